// How far the beam lies from its target against time ("BeamErrorGraphViewer"
// 1.0): the x and y error of the centroid (or of the peak) as two curves, in
// one of three layouts: absolute values, both signed on one axis, or each
// signed on an axis of its own. The view prints the labels from dataMax.
// The model hold, colours, time axis, visible window, canvas, pictures and
// hover search are the time graphs' (graph_support.h, graph_scaling.h).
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

#include "app/shell/viewers/graph_support.h"

namespace mirstad_sdk {

class QmltypeBeamErrorGraphViewer : public TimeGraphViewer {
    Q_OBJECT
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

    explicit QmltypeBeamErrorGraphViewer(QQuickItem* parent = nullptr);
    ~QmltypeBeamErrorGraphViewer() override;

    void paint(QPainter* painter) override;
    void Prepare() override;

    void SetModel(BeamDataModel* model) override;
    QColor xColor() const { return Colour(2); }
    QColor yColor() const { return Colour(3); }
    double dataMax() const { return dataMax_; }
    int errorType() const { return errorType_; }

signals:
    void dxColorChanged(QColor color);
    void dyColorChanged(QColor color);
    void typeChanged();
    void hoveredIdxChanged(int hoveredIdx);
    void dataMaxChanged();
    void errorTypeChanged(int type);

public slots:
    void SetDxColor(QColor color) { SetColour(2, color); }
    void SetDyColor(QColor color) { SetColour(3, color); }
    int GetType() { return type_; }
    void SetType(int type);
    double GetHoveredDataX() { return HoveredError(0); }
    double GetHoveredDataY() { return HoveredError(1); }
    QDateTime GetHoveredDataTime();
    int GetHoveredPosition();
    void SetErrorType(int type);

private:
    void CurveColourChanged(int which, const QColor& color) override;
    bool Hoverable(int index) override;
    void HoveredIndexChanged(int index) override { emit hoveredIdxChanged(index); }
    double HoveredError(int axis);
    // The error list the error type selects (prepare_mutex_ held).
    const std::deque<QPointF>* ErrorSeries() const;
    // Scales dx_ and dy_ in the visible window for the graph type.
    void ScaleErrors(int start, int end, double max, int h1, double mid);
    void DrawReferenceLines(cv::Mat& picture, int x0, int xr, int yTop, int yMid, int yBot, int yUpper,
                            int yLower) const;

    std::atomic<int> type_{ERRORGRAPH_ABSOLUTE};
    std::atomic<double> dataMax_{0.0};

    int errorSeries_ = ERRORTYPE_CENTROID;  // prepare_mutex_: the list followed
    std::atomic<int> errorType_{ERRORTYPE_CENTROID};
    std::vector<double> dx_;  // prepare_mutex_
    std::vector<double> dy_;  // prepare_mutex_
};

}  // namespace mirstad_sdk
