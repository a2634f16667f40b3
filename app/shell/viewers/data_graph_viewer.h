// One metric of the run against time ("BeamDataGraphViewer" 1.0): the series
// of one BeamDataModel::DataIndex as a curve with a left and a bottom axis and
// dashed reference lines at a quarter, half and three quarters of the height.
// The view prints the value labels from dataMin and dataMax. The model hold,
// colours, hover search and time axis are the time graphs' (graph_support.h).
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

#include "app/shell/viewers/graph_support.h"

namespace mirstad_sdk {

class QmltypeBeamDataGraphViewer : public TimeGraphViewer {
    Q_OBJECT
    Q_PROPERTY(QColor plotColor READ plotColor WRITE SetPlotColor NOTIFY plotColorChanged)
    Q_PROPERTY(double dataMin READ dataMin NOTIFY dataMinChanged)
    Q_PROPERTY(double dataMax READ dataMax NOTIFY dataMaxChanged)
    Q_PROPERTY(int hoveredIndex READ GetHoveredIndex WRITE SetHoveredIndex NOTIFY hoveredIdxChanged)
    Q_PROPERTY(double hoveredData READ GetHoveredData NOTIFY hoveredIdxChanged)
    Q_PROPERTY(QDateTime hoveredDataTime READ GetHoveredDataTime NOTIFY hoveredIdxChanged)
    Q_PROPERTY(int hoveredPosition READ GetHoveredPosition NOTIFY hoveredIdxChanged)

public:
    explicit QmltypeBeamDataGraphViewer(QQuickItem* parent = nullptr);
    ~QmltypeBeamDataGraphViewer() override;

    void paint(QPainter* painter) override;
    void Prepare() override;

    void SetModel(BeamDataModel* model) override;
    QColor plotColor() const { return Colour(2); }
    double dataMin() const { return dataMin_; }
    double dataMax() const { return dataMax_; }

    // Blocks until the last LoadData's loader has ended (tests and shutdown).
    void WaitForLoader();

signals:
    void plotColorChanged(QColor color);
    void dataMinChanged();
    void dataMaxChanged();
    void loadingStarted();
    void loadingFinished();
    void hoveredIdxChanged(int index);

public slots:
    void SetPlotColor(QColor color) { SetColour(2, color); }
    double GetHoveredData();
    QDateTime GetHoveredDataTime();
    int GetHoveredPosition();
    void LoadData(int field_index);

private:
    void CurveColourChanged(int which, const QColor& color) override;
    bool Hoverable(int index) override;
    void HoveredIndexChanged(int index) override { emit hoveredIdxChanged(index); }
    void Load(int field_index);

    std::atomic<double> dataMin_{0.0};
    std::atomic<double> dataMax_{0.0};

    int selectedField_ = -1;  // prepare_mutex_
    std::vector<double> y_;   // prepare_mutex_

    std::unique_ptr<QThread> loader_;  // GUI thread
};

}  // namespace mirstad_sdk
