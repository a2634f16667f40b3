// How far the beam lies from its target against time ("BeamErrorGraphViewer"
// 1.0): the x and y error of the centroid (or of the peak) as two curves, in
// one of three layouts: absolute values, both signed on one axis, or each
// signed on an axis of its own. The view prints the labels from dataMax.
// The time axis, visible window, canvas, pictures and hover search are those
// of the data graph (graph_scaling.h); zoom is horizontal only.
//
// Threads: properties, hover and read-outs on the GUI thread; Prepare on a
// pool thread. Lock order: prepare_mutex_ (work vectors, visible window, the
// model hold) before the model's locks and before the slots' display lock.
// The model's lists are read only inside a ListModelReadGuard.
// Destruction waits for the preparation, then leaves the model.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <QColor>
#include <QDateTime>

#include "app/shell/viewers/async_drawer.h"
#include "app/shell/viewers/graph_support.h"
#include "app/shell/viewers/model_reader.h"
#include "app/shell/viewers/picture_slots.h"

namespace mirstad_sdk {

class QmltypeBeamErrorGraphViewer : public AsyncDrawer {
    Q_OBJECT
    Q_PROPERTY(BeamDataModel* model READ model WRITE SetModel)
    Q_PROPERTY(QColor background READ background WRITE SetBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor primary READ primary WRITE SetPrimaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(QColor xColor READ xColor WRITE SetDxColor NOTIFY dxColorChanged)
    Q_PROPERTY(QColor yColor READ yColor WRITE SetDyColor NOTIFY dyColorChanged)
    Q_PROPERTY(int type READ GetType WRITE SetType NOTIFY typeChanged)
    Q_PROPERTY(double hoveredDataX READ GetHoveredDataX NOTIFY hoveredIdxChanged)
    Q_PROPERTY(double hoveredDataY READ GetHoveredDataY NOTIFY hoveredIdxChanged)
    Q_PROPERTY(QDateTime hoveredDataTime READ GetHoveredDataTime NOTIFY hoveredIdxChanged)
    Q_PROPERTY(int hoveredPosition READ GetHoveredPosition NOTIFY hoveredIdxChanged)
    Q_PROPERTY(int hoveredIndex READ GetHoveredIndex WRITE SetHoveredIndex NOTIFY hoveredIdxChanged)
    Q_PROPERTY(double dataMax READ dataMax NOTIFY dataMaxChanged)
    Q_PROPERTY(int errorType READ errorType WRITE SetErrorType NOTIFY errorTypeChanged)

public:
    enum ErrorGraphType {
        ERRORGRAPH_ABSOLUTE = 0,
        ERRORGRAPH_SIGNED_ONE_AXIS = 1,
        ERRORGRAPH_SIGNED_TWO_AXES = 2,
    };
    Q_ENUM(ErrorGraphType)
    enum ErrorType {
        ERRORTYPE_CENTROID = 0,
        ERRORTYPE_PEAK = 1,
    };
    Q_ENUM(ErrorType)

    static constexpr int kDashLength = 4;

    explicit QmltypeBeamErrorGraphViewer(QQuickItem* parent = nullptr);
    ~QmltypeBeamErrorGraphViewer() override;

    void paint(QPainter* painter) override;
    void Prepare() override;

    void SetModel(BeamDataModel* model);
    BeamDataModel* model();
    QColor background() const { return Colour(0); }
    QColor primary() const { return Colour(1); }
    QColor xColor() const { return Colour(2); }
    QColor yColor() const { return Colour(3); }
    double dataMax() const { return dataMax_; }
    int errorType() const { return errorType_; }

    // The shown picture and its placement (a copy), for tests.
    PictureSlots::Slot Shown() const { return slots_.Front(); }

signals:
    void backgroundColorChanged(QColor color);
    void primaryColorChanged(QColor color);
    void dxColorChanged(QColor color);
    void dyColorChanged(QColor color);
    void typeChanged();
    void hoveredIdxChanged(int hoveredIdx);
    void dataMaxChanged();
    void errorTypeChanged(int type);

public slots:
    void SetBackgroundColor(QColor color) { SetColour(0, color); }
    void SetPrimaryColor(QColor color) { SetColour(1, color); }
    void SetDxColor(QColor color) { SetColour(2, color); }
    void SetDyColor(QColor color) { SetColour(3, color); }
    int GetType() { return type_; }
    void SetType(int type);
    double GetHoveredDataX() { return HoveredError(0); }
    double GetHoveredDataY() { return HoveredError(1); }
    QDateTime GetHoveredDataTime();
    int GetHoveredPosition();
    int GetHoveredIndex() { return hoveredIndex_; }
    void SetHoveredIndex(int index);
    void SetErrorType(int type);

private slots:
    void __SetHoverDataFromMousePos();

private:
    QColor Colour(int which) const { return colours_.Get(which); }
    void SetColour(int which, const QColor& color);
    double HoveredError(int axis);
    // The error list the error type selects (prepare_mutex_ held).
    const std::deque<QPointF>* ErrorSeries() const;
    cv::Mat& FilledCanvas(cv::Mat& canvas);
    // Scales dx_ and dy_ in the visible window for the graph type.
    void ScaleErrors(int start, int end, double max, int h1, double mid);
    void DrawReferenceLines(cv::Mat& picture, int x0, int xr, int yTop, int yMid, int yBot, int yUpper,
                            int yLower) const;

    // Background, primary and the curves' colours.
    ColourSet<4> colours_{{{QColor(0, 0, 0), QColor(255, 255, 255), QColor(255, 0, 0), QColor(0, 0, 255)}}};

    PictureSlots slots_;
    std::array<cv::Mat, 2> canvases_;

    std::atomic<int> type_{ERRORGRAPH_ABSOLUTE};
    std::atomic<int> hoveredIndex_{-1};
    std::atomic<double> dataMax_{0.0};
    std::atomic<int> canvasWidth_{1600};
    std::atomic<int> canvasHeight_{900};

    std::mutex prepare_mutex_;
    ModelReader model_;                     // prepare_mutex_
    int errorSeries_ = ERRORTYPE_CENTROID;  // prepare_mutex_: the list followed
    std::atomic<int> errorType_{ERRORTYPE_CENTROID};
    std::vector<double> x_;           // prepare_mutex_
    std::vector<double> dx_;          // prepare_mutex_
    std::vector<double> dy_;          // prepare_mutex_
    std::vector<double> boundaries_;  // prepare_mutex_
    std::vector<double> scratch_;     // prepare_mutex_
    int visibleStart_ = 0;            // prepare_mutex_
    int visibleEnd_ = 0;              // prepare_mutex_
};

}  // namespace mirstad_sdk
