// One metric of the run against time ("BeamDataGraphViewer" 1.0): the series
// of one BeamDataModel::DataIndex as a curve with a left and a bottom axis and
// dashed reference lines at a quarter, half and three quarters of the height.
// The view prints the value labels from dataMin and dataMax. Zoom is
// horizontal only; the content is the item itself.
//
// Threads: properties, LoadData, hover and read-outs on the GUI thread;
// Prepare on a pool thread; the loader of LoadData on a thread of its own
// (one at a time: a new LoadData waits for the previous one). Lock order:
// prepare_mutex_ (work vectors, visible window, the model hold, the selected
// series) before the model's locks and before the slots' display lock.
// The model's lists are read only inside a ListModelReadGuard, and only to
// copy the points out.
// Destruction waits for the loader and the preparation, then leaves the model.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QThread>

#include "app/shell/viewers/async_drawer.h"
#include "app/shell/viewers/graph_support.h"
#include "app/shell/viewers/model_reader.h"
#include "app/shell/viewers/picture_slots.h"

namespace mirstad_sdk {

class QmltypeBeamDataGraphViewer : public AsyncDrawer {
    Q_OBJECT
    Q_PROPERTY(BeamDataModel* model READ model WRITE SetModel)
    Q_PROPERTY(QColor background READ background WRITE SetBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor primary READ primary WRITE SetPrimaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(QColor plotColor READ plotColor WRITE SetPlotColor NOTIFY plotColorChanged)
    Q_PROPERTY(double dataMin READ dataMin NOTIFY dataMinChanged)
    Q_PROPERTY(double dataMax READ dataMax NOTIFY dataMaxChanged)
    Q_PROPERTY(int hoveredIndex READ GetHoveredIndex WRITE SetHoveredIndex NOTIFY hoveredIdxChanged)
    Q_PROPERTY(double hoveredData READ GetHoveredData NOTIFY hoveredIdxChanged)
    Q_PROPERTY(QDateTime hoveredDataTime READ GetHoveredDataTime NOTIFY hoveredIdxChanged)
    Q_PROPERTY(int hoveredPosition READ GetHoveredPosition NOTIFY hoveredIdxChanged)

public:
    // Every 4th pixel of a dashed line is a mark; odd marks join the previous.
    static constexpr int kDashLength = 4;

    explicit QmltypeBeamDataGraphViewer(QQuickItem* parent = nullptr);
    ~QmltypeBeamDataGraphViewer() override;

    void paint(QPainter* painter) override;
    void Prepare() override;

    void SetModel(BeamDataModel* model);
    BeamDataModel* model();
    QColor background() const { return Colour(0); }
    QColor primary() const { return Colour(1); }
    QColor plotColor() const { return Colour(2); }
    double dataMin() const { return dataMin_; }
    double dataMax() const { return dataMax_; }

    // The shown picture and its placement (a copy), for tests.
    PictureSlots::Slot Shown() const { return slots_.Front(); }
    // Blocks until the last LoadData's loader has ended (tests and shutdown).
    void WaitForLoader();

signals:
    void backgroundColorChanged(QColor color);
    void primaryColorChanged(QColor color);
    void plotColorChanged(QColor color);
    void dataMinChanged();
    void dataMaxChanged();
    void loadingStarted();
    void loadingFinished();
    void hoveredIdxChanged(int index);

public slots:
    void SetBackgroundColor(QColor color) { SetColour(0, color); }
    void SetPrimaryColor(QColor color) { SetColour(1, color); }
    void SetPlotColor(QColor color) { SetColour(2, color); }
    double GetHoveredData();
    QDateTime GetHoveredDataTime();
    int GetHoveredPosition();
    int GetHoveredIndex() { return hoveredIndex_; }
    void SetHoveredIndex(int index);
    void LoadData(int field_index);

private slots:
    void __SetHoverDataFromMousePos();

private:
    QColor Colour(int which) const { return colours_.Get(which); }
    void SetColour(int which, const QColor& color);
    void Load(int field_index);
    // Fills `picture` with the background at the canvas size.
    cv::Mat& FilledCanvas(cv::Mat& canvas);

    // Background, primary and the curves' colours.
    ColourSet<3> colours_{{{QColor(0, 0, 0), QColor(255, 255, 255), QColor(255, 0, 0)}}};

    PictureSlots slots_;
    std::array<cv::Mat, 2> canvases_;

    std::atomic<double> dataMin_{0.0};
    std::atomic<double> dataMax_{0.0};
    std::atomic<int> hoveredIndex_{-1};
    std::atomic<int> canvasWidth_{1600};
    std::atomic<int> canvasHeight_{900};

    std::mutex prepare_mutex_;
    ModelReader model_;               // prepare_mutex_
    int selectedField_ = -1;          // prepare_mutex_
    std::vector<double> x_;           // prepare_mutex_: unzoomed, then the visible window transformed
    std::vector<double> boundaries_;  // prepare_mutex_: unzoomed, for the hover search
    std::vector<double> y_;           // prepare_mutex_
    std::vector<double> scratch_;     // prepare_mutex_
    int visibleStart_ = 0;            // prepare_mutex_
    int visibleEnd_ = 0;              // prepare_mutex_

    std::unique_ptr<QThread> loader_;  // GUI thread
};

}  // namespace mirstad_sdk
