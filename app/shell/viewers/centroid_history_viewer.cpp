/*
 * Turns a list of measured positions into a dot plot on a pool thread and answers hover queries
 * against it on the GUI thread. Prepare copies the positions out of the model, scales them onto a
 * fixed square canvas, then through the current viewport into picture pixels, and flips the
 * finished slot to the front for paint. The hover search uses the canvas positions that the last
 * preparation left behind, and the read-outs use the index it finds. data_mutex_ ties the two
 * sides together, so a read-out waits while a preparation runs. Changed signals go out with that
 * mutex released, because the read-outs bound to them take it again.
 */
#include "app/shell/viewers/centroid_history_viewer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormaps.h"
#include "app/shell/viewers/graph_scaling.h"
#include "app/shell/viewers/graph_support.h"
#include "app/shell/viewers/image_decorator.h"
#include "app/store/list_model_read_guard.h"

namespace mirstad_sdk {

namespace {}  // namespace

QmltypeBeamCentroidHistoryViewer::QmltypeBeamCentroidHistoryViewer(QQuickItem* parent) : AsyncDrawer(parent) {
    SetPreparation([this] { QmltypeBeamCentroidHistoryViewer::Prepare(); });
    FollowImageSize(true);
    // Squared distances for whole-pixel offsets 0 to 600, filled once and only read afterwards.
    // The hover search looks them up by offset, e.g. [3][4] is 25.
    distance_.assign(kCanvasSize + 1, std::vector<double>(kCanvasSize + 1));
    for (int i = 0; i <= kCanvasSize; ++i)
        for (int j = 0; j <= kCanvasSize; ++j) distance_[i][j] = double(i) * i + double(j) * j;
    connect(this, &QmltypeFlickablePaintedItem::mousePosChanged, this,
            &QmltypeBeamCentroidHistoryViewer::__SetHoverDataFromMousePos);
    // The direct connection runs the lambda inside the emit, so the index is already -1 when the
    // emit returns.
    connect(
        this, &QmltypeFlickablePaintedItem::hoverLeaved, this,
        [this] {
            hoveredIndex_ = -1;
            emit hoveredIdxChanged(-1);
        },
        Qt::DirectConnection);
    // The canvas keeps its size, but the picture is resized to the drawn size in the item, so a
    // new item size needs a new picture.
    connect(this, &QQuickItem::widthChanged, this, &AsyncDrawer::RequestPrepare);
    connect(this, &QQuickItem::heightChanged, this, &AsyncDrawer::RequestPrepare);
}

QmltypeBeamCentroidHistoryViewer::~QmltypeBeamCentroidHistoryViewer() {
    // Must come before the lock: a running Prepare holds data_mutex_, and waiting for it with the
    // mutex held would deadlock. It also has to finish before the members it uses are destroyed.
    StopPreparing();
    std::lock_guard<std::mutex> lock(data_mutex_);
    model_.Detach();
}

BeamDataModel* QmltypeBeamCentroidHistoryViewer::model() {
    std::lock_guard<std::mutex> lock(data_mutex_);
    return model_.model();
}

void QmltypeBeamCentroidHistoryViewer::SetModel(BeamDataModel* model) {
    std::lock_guard<std::mutex> lock(data_mutex_);
    model_.Attach(model, this, [this] { RequestPrepare(); });
}

QColor QmltypeBeamCentroidHistoryViewer::background() const { return colours_.Get(0); }
QColor QmltypeBeamCentroidHistoryViewer::primary() const { return colours_.Get(1); }
cv::Scalar QmltypeBeamCentroidHistoryViewer::BackgroundScalar() const { return ToScalar(background()); }

void QmltypeBeamCentroidHistoryViewer::SetBackgroundColor(QColor color) {
    if (!colours_.Set(0, color)) return;
    emit backgroundColorChanged(color);
    RequestPrepare();
}

void QmltypeBeamCentroidHistoryViewer::SetPrimaryColor(QColor color) {
    if (!colours_.Set(1, color)) return;
    emit primaryColorChanged(color);
    RequestPrepare();
}

void QmltypeBeamCentroidHistoryViewer::SetColormap(int colormap) {
    // exchange returns the previous value, so setting the same colormap again neither signals nor
    // prepares.
    if (colormap_.exchange(colormap) == colormap) return;
    emit colormapChanged(colormap);
    RequestPrepare();
}

void QmltypeBeamCentroidHistoryViewer::SetHoveredIndex(int index) {
    if (index == hoveredIndex_) return;
    // The size is cast to int so that a negative index passes and clears the hover; in an unsigned
    // comparison -1 would be a huge number and be refused. With no readable model the fallback
    // false leaves the index as it is.
    if (!ReadModel(data_mutex_, model_, false,
                   [index](BeamDataModel& model) { return index < static_cast<int>(model.CentroidList().size()); }))
        return;
    hoveredIndex_ = index;
    emit hoveredIdxChanged(index);
}

void QmltypeBeamCentroidHistoryViewer::PrepareCanvas(cv::Mat& canvas) {
    FillCanvas(canvas, {kCanvasSize, kCanvasSize}, BackgroundScalar());
    UpdateImageSize(canvas.cols, canvas.rows);
}

double QmltypeBeamCentroidHistoryViewer::PlotHalfWidth() const {
    std::lock_guard<std::mutex> lock(data_mutex_);
    return halfWidth_;
}

void QmltypeBeamCentroidHistoryViewer::Prepare() {
    std::lock_guard<std::mutex> lock(data_mutex_);
    BeamDataModel* model = model_.model();
    if (model == nullptr) return;
    ListModelReadGuard read(model, model_.readerId());
    if (!read.ok()) return;
    const std::deque<QPointF>& centroids = model->CentroidList();
    const std::size_t n = centroids.size();
    PictureSlots::Slot& back = slots_.Back();
    // The two lists are parallel, one time per centroid. Unequal lengths are treated like an empty
    // list, and without a Flip the front slot is untouched.
    if (n == 0 || n != model->TimeList().size()) {
        read.Unmark();
        PrepareCanvas(back.picture);
        // The canvas has its size now: the viewport covers all of it, as it
        // does once points come, so an empty plot is not taken for a zoomed one.
        ValidateViewport();
        back.placement = QRect();
        return;  // the shown picture stays
    }
    cv::Mat& canvas = canvases_[slots_.BackIndex()];
    PrepareCanvas(canvas);
    ValidateViewport();
    const ViewSnapshot view = ComputeFit();

    // Image positions (y down) of the centroids and the target.
    const double w = beamSensorWidth_, h = beamSensorHeight_;
    // Local copies, so the model can be released before the drawing. On a 2440 x 2048 sensor the
    // centred position (10, 20) becomes (1230, 1004).
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) {
        xs[i] = w * 0.5 + centroids[i].x();
        ys[i] = h - centroids[i].y() - h * 0.5;
    }
    const QPointF target = model->TargetPosition();
    // The reference centroids must not be read below this point; the rest works on xs, ys and the
    // copied target.
    read.Unmark();
    const double tx = w * 0.5 + target.x();
    const double ty = h - target.y() - h * 0.5;

    // The square plotted: centred on the cloud, five times its larger extent,
    // the target at least 10 image pixels inside.
    const auto [minX, maxX] = std::minmax_element(xs.begin(), xs.end());
    const auto [minY, maxY] = std::minmax_element(ys.begin(), ys.end());
    const double rx = *maxX - *minX, ry = *maxY - *minY;
    const double cx = *minX + rx / 2, cy = *minY + ry / 2;
    // This is half the side: a cloud 4 wide and 2 high gives half = 20, a square of 40 image
    // pixels in which the cloud spans 60 of the 600 canvas pixels.
    double half = 5 * std::max(rx, ry);
    // The target's offset from the centre on the axis where it is farther away, sign included,
    // hence the fabs below.
    const double o = std::fabs(tx - cx) < std::fabs(ty - cy) ? ty - cy : tx - cx;
    // Widens the square for a distant target: with half = 20 and an offset of 30 it becomes 40. It
    // also keeps half at 10 or more when there is a single point, whose extent is 0, so plot never
    // divides by zero.
    if (half < std::fabs(o) + 10) half = std::fabs(o) + 10;
    halfWidth_ = half;
    // Maps c - half to 0 and c + half to size. With half = 20 and size 600, a value 2 above the
    // centre lands at 22 * 600 / 40 = 330.
    const auto plot = [&](double v, double c, int size) { return (v - (c - half)) * size / (2 * half); };
    plotX_.resize(n);
    plotY_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        plotX_[i] = plot(xs[i], cx, canvas.cols);
        plotY_[i] = plot(ys[i], cy, canvas.rows);
    }
    const double ptx = plot(tx, cx, canvas.cols), pty = plot(ty, cy, canvas.rows);

    const Viewport& v = view.viewport;
    const ViewportFit& fit = view.fit;
    // cv::resize throws on an empty target size or an empty source, so both are ruled out first.
    // Returning here leaves the front picture in place.
    if (fit.drawnWidth < 1 || fit.drawnHeight < 1) return;
    const cv::Rect region = cv::Rect(v.x, v.y, v.width, v.height) & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (region.empty()) return;
    cv::Mat picture;
    // Only the background is scaled. Crosshair, dots and border are drawn afterwards in picture
    // pixels, so they keep their thickness at every zoom.
    cv::resize(canvas(region), picture, cv::Size(fit.drawnWidth, fit.drawnHeight), 0, 0, cv::INTER_LINEAR);

    // Canvas to picture pixels: with an origin of 150 and a scale of 2, plot position 330 becomes
    // 360. Points outside the viewport stay in the list, so indices still match the centroids, and
    // cv::circle clips their dots.
    itemPoints_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        itemPoints_[i] = {(plotX_[i] - fit.originX) * fit.scaleX, (plotY_[i] - fit.originY) * fit.scaleY};
    const int X = static_cast<int>((ptx - fit.originX) * fit.scaleX);
    const int Y = static_cast<int>((pty - fit.originY) * fit.scaleY);

    // Oldest first; the newest point gets 255.
    cv::Mat ramp(static_cast<int>(n), 1, CV_8UC1), colours;
    // Four points get 64, 128, 191 and 255; a single point gets 255.
    for (std::size_t l = 0; l < n; ++l)
        ramp.at<uchar>(static_cast<int>(l)) = static_cast<uchar>(std::lround(double(l + 1) * 255.0 / double(n)));
    ApplyColormap(ramp, colours, ToColormapCode(colormap_));

    const cv::Scalar primaryColour = ToScalar(primary());
    ImageDecorator::DrawDashedLine(picture, {X, 0}, {X, static_cast<int>(v.height * fit.scaleY)}, 2, primaryColour, 1,
                                   cv::LINE_AA);
    ImageDecorator::DrawDashedLine(picture, {0, Y}, {static_cast<int>(v.width * fit.scaleX), Y}, 2, primaryColour, 1,
                                   cv::LINE_AA);
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Vec3b c = colours.at<cv::Vec3b>(static_cast<int>(i));
        const cv::Point at(static_cast<int>(std::nearbyint(itemPoints_[i].x())),
                           static_cast<int>(std::nearbyint(itemPoints_[i].y())));
        cv::circle(picture, at, 1, cv::Scalar(c[0], c[1], c[2]), cv::FILLED, cv::LINE_8);
    }
    // Drawn last so that the border lies over the dots and the crosshair.
    cv::rectangle(picture, cv::Rect(0, 0, picture.cols, picture.rows), primaryColour, 1, kBorderLineType);

    // Picture and placement must both be in the back slot before Flip makes them visible, and the
    // update is announced only after that.
    back.picture = picture;
    back.placement = QRect(fit.drawnX, fit.drawnY, fit.drawnWidth, fit.drawnHeight);
    slots_.Flip();
    PictureReady();
}

void QmltypeBeamCentroidHistoryViewer::paint(QPainter* painter) { slots_.Paint(painter); }

// Linear search over the canvas positions of the last preparation. Without a readable model, or
// when the list has become shorter than the plotted points, it returns with the index unchanged
// and no signal.
void QmltypeBeamCentroidHistoryViewer::__SetHoverDataFromMousePos() {
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        BeamDataModel* model = model_.model();
        if (model == nullptr) return;
        const std::size_t k = plotX_.size();
        {
            // The count is read under the handshake: the camera thread appends.
            ListModelReadGuard read(model, model_.readerId());
            if (!read.ok() || model->CentroidList().size() < k) return;
        }
        const QPointF mouse = StoredMousePos();
        const int mx = static_cast<int>(mouse.x()), my = static_cast<int>(mouse.y());
        double best = std::numeric_limits<double>::max();
        for (std::size_t i = 0; i < k; ++i) {
            const double fx = std::fabs(mx - plotX_[i]), fy = std::fabs(my - plotY_[i]);
            // Keeps the table lookup in range; the negated form also catches NaN. The cloud spans
            // at most a tenth of the canvas around its centre, so a pointer on the canvas stays
            // well below the limit, while one far outside it ends with no hover.
            if (!(fx < kCanvasSize) || !(fy < kCanvasSize)) {
                index = -1;
                break;
            }
            // Offsets are truncated to whole pixels, so (3.2, 4.7) and (3.9, 4.1) both count as
            // 25. The <= below then lets the later, newer point win.
            const double d = distance_[static_cast<int>(fx)][static_cast<int>(fy)];
            if (d <= best) {
                best = d;
                index = static_cast<int>(i);
            }
        }
        hoveredIndex_ = index;
    }
    // Emitted after the block has released data_mutex_, since the read-outs it triggers lock it
    // themselves. It is sent even if the index is the same as before.
    emit hoveredIdxChanged(index);
}

double QmltypeBeamCentroidHistoryViewer::HoveredCentroid(int axis) {
    return ReadModel(data_mutex_, model_, -1.0, [this, axis](BeamDataModel& model) {
        const std::deque<QPointF>& centroids = model.CentroidList();
        // Read once into a local so that the check and the access use the same index. The list can
        // have changed since the hover, hence the new range check.
        const int i = hoveredIndex_;
        if (i < 0 || i >= static_cast<int>(centroids.size())) return -1.0;
        return axis == 0 ? centroids[i].x() : centroids[i].y();
    });
}

double QmltypeBeamCentroidHistoryViewer::GetHoveredDataX() { return HoveredCentroid(0); }
double QmltypeBeamCentroidHistoryViewer::GetHoveredDataY() { return HoveredCentroid(1); }

QDateTime QmltypeBeamCentroidHistoryViewer::GetHoveredDataTime() {
    return ReadModel(data_mutex_, model_, QDateTime(), [this](BeamDataModel& model) {
        const std::deque<std::int64_t>& times = model.TimeList();
        return ListTime(times.size(), hoveredIndex_, [&](std::size_t i) { return times[i]; });
    });
}

// Checked against itemPoints_, not the model's list, which may have grown since the last
// preparation. The result is relative to the picture's top left corner, without its placement in
// the item; (-1, -1) means no hovered point.
QPoint QmltypeBeamCentroidHistoryViewer::GetHoveredPosition() {
    return ReadModel(data_mutex_, model_, QPoint(-1, -1), [this](BeamDataModel&) {
        const int i = hoveredIndex_;
        if (i < 0 || i >= static_cast<int>(itemPoints_.size())) return QPoint(-1, -1);
        return QPoint(static_cast<int>(itemPoints_[i].x()), static_cast<int>(itemPoints_[i].y()));
    });
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_centroid_history_viewer.cpp"
