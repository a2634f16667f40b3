// Where the beam centre has been ("BeamCentroidHistoryViewer" 1.0): every
// centroid of the data model's list as a dot on a square plot, coloured old to
// new, with a dashed crosshair at the newest target. The plot centres itself
// on the cloud (five times its larger extent, the target always at least 10
// image pixels inside); the base's viewport zooms further. Hovering finds the
// nearest dot (the newer of two equally near).
//
// Coordinates: the model's positions are centred and y-up; they become image
// positions (y down) on a sensor of beamSensorWidth x beamSensorHeight, then
// plot positions on the 600 x 600 canvas, which is the content the base sees.
// Threads: properties, hover and read-outs on the GUI thread; Prepare on a
// pool thread. Lock order: data_mutex_ (the plot and item points, the model
// hold) before the model's handshake lock, and before the slots' display lock.
// The model's lists are read only inside a ListModelReadGuard.
// Destruction waits for a running preparation and then leaves the model.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QPoint>
#include <QPointF>

#include "app/shell/viewers/async_drawer.h"
#include "app/shell/viewers/graph_support.h"
#include "app/shell/viewers/model_reader.h"
#include "app/shell/viewers/picture_slots.h"

namespace mirstad_sdk {

class QmltypeBeamCentroidHistoryViewer : public AsyncDrawer {
    Q_OBJECT
    Q_PROPERTY(BeamDataModel* model READ model WRITE SetModel)
    Q_PROPERTY(int beamSensorWidth READ beamSensorWidth WRITE SetBeamSensorWidth)
    Q_PROPERTY(int beamSensorHeight READ beamSensorHeight WRITE SetBeamSensorHeight)
    Q_PROPERTY(QColor background READ background WRITE SetBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor primary READ primary WRITE SetPrimaryColor NOTIFY primaryColorChanged)
    Q_PROPERTY(double hoveredDataX READ GetHoveredDataX NOTIFY hoveredIdxChanged)
    Q_PROPERTY(double hoveredDataY READ GetHoveredDataY NOTIFY hoveredIdxChanged)
    Q_PROPERTY(QDateTime hoveredDataTime READ GetHoveredDataTime NOTIFY hoveredIdxChanged)
    Q_PROPERTY(QPoint hoveredPosition READ GetHoveredPosition NOTIFY hoveredIdxChanged)
    Q_PROPERTY(int colormap READ colormap WRITE SetColormap NOTIFY colormapChanged)
    Q_PROPERTY(int hoveredIndex READ hoveredIndex WRITE SetHoveredIndex NOTIFY hoveredIdxChanged)

public:
    static constexpr int kCanvasSize = 600;
    static constexpr int kBorderLineType = 16;  // cv::LINE_AA

    explicit QmltypeBeamCentroidHistoryViewer(QQuickItem* parent = nullptr);
    ~QmltypeBeamCentroidHistoryViewer() override;

    void paint(QPainter* painter) override;
    void Prepare() override;

    void SetModel(BeamDataModel* model);
    BeamDataModel* model();
    int beamSensorWidth() const { return beamSensorWidth_; }
    int beamSensorHeight() const { return beamSensorHeight_; }
    void SetBeamSensorWidth(int width) { beamSensorWidth_ = width; }
    void SetBeamSensorHeight(int height) { beamSensorHeight_ = height; }
    QColor background() const;
    QColor primary() const;
    int colormap() const { return colormap_; }
    void SetColormap(int colormap);
    int hoveredIndex() const { return hoveredIndex_; }
    void SetHoveredIndex(int index);

    // The shown picture and its placement (a copy), for tests.
    PictureSlots::Slot Shown() const { return slots_.Front(); }
    // The half width of the plotted square of the last preparation, image pixels.
    double PlotHalfWidth() const;

signals:
    void hoveredIdxChanged(int hoveredIdx);
    void backgroundColorChanged(QColor color);
    void primaryColorChanged(QColor color);
    void colormapChanged(int type);

public slots:
    void SetBackgroundColor(QColor color);
    void SetPrimaryColor(QColor color);
    double GetHoveredDataX();
    double GetHoveredDataY();
    QDateTime GetHoveredDataTime();
    QPoint GetHoveredPosition();

private slots:
    void __SetHoverDataFromMousePos();

private:
    // The centroid's coordinate (0: x, 1: y) at the hovered index, or -1.
    double HoveredCentroid(int axis);
    // Background-filled canvas of the canvas size (the base's image size).
    void PrepareCanvas(cv::Mat& canvas);
    cv::Scalar BackgroundScalar() const;

    std::atomic<int> beamSensorWidth_{2440};
    std::atomic<int> beamSensorHeight_{2048};
    std::atomic<int> colormap_{1};  // COLORMAP_JET
    std::atomic<int> hoveredIndex_{-1};

    // Background and primary.
    ColourSet<2> colours_{{QColor(0, 0, 0), QColor(255, 255, 255)}};

    PictureSlots slots_;
    std::array<cv::Mat, 2> canvases_;

    mutable std::mutex data_mutex_;
    ModelReader model_;                // data_mutex_
    std::vector<double> plotX_;        // data_mutex_: plot positions of the last preparation
    std::vector<double> plotY_;        // data_mutex_
    std::vector<QPointF> itemPoints_;  // data_mutex_: the same in picture pixels
    double halfWidth_ = 0;             // data_mutex_
    // distance_[i][j] = i^2 + j^2 for the hover search.
    std::vector<std::vector<double>> distance_;
};

}  // namespace mirstad_sdk
