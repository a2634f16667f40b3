/*
 * Turns the model's list of error points into two time curves, dx and dy, over reference lines.
 * Setters record what to show and ask for a preparation. Prepare then copies the lists under a
 * read guard, scales them to the drawn area, maps the visible part through the zoom, draws into
 * the back slot and flips it for paint. The hover read-outs take their values from the model's
 * lists but their position from the work vectors of the last preparation, so both run under
 * prepare_mutex_, taken before the model's read guard.
 */
#include "app/shell/viewers/error_graph_viewer.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/graph_scaling.h"
#include "app/shell/viewers/graph_support.h"
#include "app/shell/viewers/image_decorator.h"
#include "app/store/list_model_read_guard.h"

namespace mirstad_sdk {

namespace {

// Truncates toward zero: 25.5 gives 25 and -0.5 gives 0.
int Pixel(double v) { return static_cast<int>(v); }

}  // namespace

QmltypeBeamErrorGraphViewer::QmltypeBeamErrorGraphViewer(QQuickItem* parent) : TimeGraphViewer(parent) {
    SetPreparation([this] { QmltypeBeamErrorGraphViewer::Prepare(); });
    // The range labels follow the picture shown, not each repaint.
    connect(this, &AsyncDrawer::pictureShown, this, [this] { emit dataMaxChanged(); });
}

// Must happen here and not in a base destructor: the preparation calls this class's Prepare, which
// needs the members still alive.
QmltypeBeamErrorGraphViewer::~QmltypeBeamErrorGraphViewer() { StopPreparing(); }

void QmltypeBeamErrorGraphViewer::CurveColourChanged(int which, const QColor& color) {
    if (which == 2) {
        emit dxColorChanged(color);
    } else {
        emit dyColorChanged(color);
    }
}

void QmltypeBeamErrorGraphViewer::SetModel(BeamDataModel* model) {
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    // An error type chosen before there was a model was kept in errorType_ alone, so it is taken
    // over into errorSeries_ once the model is attached.
    if (!model_.Attach(model, this, [this] { RequestPrepare(); })) return;
    const int type = errorType_;
    if (type == ERRORTYPE_CENTROID || type == ERRORTYPE_PEAK) errorSeries_ = type;
}

void QmltypeBeamErrorGraphViewer::SetType(int type) {
    if (type_.exchange(type) == type) return;
    emit typeChanged();
    RequestPrepare();
}

// errorType_ holds the value asked for, errorSeries_ the list in use. A value that is neither
// centroid nor peak changes the first and is announced, but the curves stay on the list they had.
void QmltypeBeamErrorGraphViewer::SetErrorType(int type) {
    if (errorType_.exchange(type) == type) return;
    bool assigned = false;
    {
        std::lock_guard<std::mutex> lock(prepare_mutex_);
        assigned = model_.model() != nullptr;
        if (assigned && (type == ERRORTYPE_CENTROID || type == ERRORTYPE_PEAK)) errorSeries_ = type;
    }
    if (assigned) {
        if (type == ERRORTYPE_CENTROID) qDebug().noquote() << "QmltypeBeamErrorGraphViewer::SetErrorType CENTROID";
        if (type == ERRORTYPE_PEAK) qDebug().noquote() << "QmltypeBeamErrorGraphViewer::SetErrorType PEAK";
        RequestPrepare();
    }
    // Emitted after the lock is released: a directly connected slot that reads a hover value takes
    // prepare_mutex_ again, which would deadlock.
    emit errorTypeChanged(type);
}

// Null only without a model, so callers check the model first and then dereference. The list
// belongs to the model and may be read only while a read guard is held.
const std::deque<QPointF>* QmltypeBeamErrorGraphViewer::ErrorSeries() const {
    BeamDataModel* model = model_.model();
    if (model == nullptr) return nullptr;
    return errorSeries_ == ERRORTYPE_PEAK ? &model->PeakErrorList() : &model->ErrorList();
}

void QmltypeBeamErrorGraphViewer::ScaleErrors(int start, int end, double max, int h1, double mid) {
    const int type = type_;
    if (type == ERRORGRAPH_SIGNED_ONE_AXIS || type == ERRORGRAPH_SIGNED_TWO_AXES) {
        // Rows grow downward, so the sign is flipped to put positive errors at the top. With rows
        // 1 to 99 and a max of 2, a dx of 2 lands on row 1, 0 on row 50 and -2 on row 99.
        for (int k = start; k < end; ++k) {
            dx_[k] = -dx_[k];
            dy_[k] = -dy_[k];
        }
        const bool shared = type == ERRORGRAPH_SIGNED_ONE_AXIS;
        // With one axis both curves span the full height around the same zero. With two, dx gets
        // the upper half and dy the lower, each with its zero at the centre of its half, where
        // yUpper and yLower are drawn.
        ScaleWindow(dx_, start, end, -max, max, 1, shared ? h1 : mid, scratch_);
        ScaleWindow(dy_, start, end, -max, max, shared ? 1 : mid, h1, scratch_);
        return;
    }
    // Absolute values (and any other type): dx above the middle line, dy below.
    for (int k = start; k < end; ++k) {
        dx_[k] = -std::fabs(dx_[k]);
        dy_[k] = std::fabs(dy_[k]);
    }
    ScaleWindow(dx_, start, end, 0, -max, 1, mid, scratch_);
    ScaleWindow(dy_, start, end, 0, max, mid, h1, scratch_);
}

void QmltypeBeamErrorGraphViewer::DrawReferenceLines(cv::Mat& picture, int x0, int xr, int yTop, int yMid, int yBot,
                                                     int yUpper, int yLower) const {
    const cv::Scalar c = ToScalar(primary());
    const auto solid = [&](cv::Point a, cv::Point b) { cv::line(picture, a, b, c, 1, cv::LINE_8); };
    const auto dashed = [&](int y) {
        ImageDecorator::DrawDashedLine(picture, {x0, y}, {xr, y}, kDashLength, c, 1, cv::LINE_8);
    };
    const auto frame = [&] {
        cv::rectangle(picture,
                      cv::Rect(std::min(x0, xr), std::min(yTop, yBot), std::abs(xr - x0), std::abs(yBot - yTop)), c, 1,
                      cv::LINE_8);
    };
    const int type = type_;
    if (type == ERRORGRAPH_SIGNED_ONE_AXIS) {
        solid({x0, yTop}, {x0, yBot});
        solid({xr, yTop}, {xr, yBot});
        dashed(yTop);
        dashed(yBot);
        solid({x0, yMid}, {xr, yMid});
        // Divides each half into thirds. With yTop 1, yMid 50 and yBot 99 the step is 49 / 3, cut
        // to 16, giving dashes at 17 and 33 above and at 83 and 67 below.
        const int stepUp = Pixel((yMid - yTop) / 3.0), stepDown = Pixel((yBot - yMid) / 3.0);
        for (int m : {1, 2}) {
            dashed(yTop + m * stepUp);
            dashed(yBot - m * stepDown);
        }
    } else if (type == ERRORGRAPH_SIGNED_TWO_AXES) {
        frame();
        // Two lines with a free row between them separate the dx half from the dy half.
        solid({x0, yMid - 1}, {xr, yMid - 1});
        solid({x0, yMid + 1}, {xr, yMid + 1});
        solid({x0, yUpper}, {xr, yUpper});
        solid({x0, yLower}, {xr, yLower});
    } else {
        frame();
        dashed(yMid);
    }
}

void QmltypeBeamErrorGraphViewer::Prepare() {
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    BeamDataModel* model = model_.model();
    if (model == nullptr) return;
    ListModelReadGuard read(model, model_.readerId());
    // Without read access nothing is flipped, so the picture shown before stays.
    if (!read.ok()) return;
    const std::deque<QPointF>& errors = *ErrorSeries();
    const std::deque<std::int64_t>& times = model->TimeList();
    PictureSlots::Slot& back = slots_.Back();
    // Errors and times are paired by index, so lists of different lengths cannot be drawn. The
    // blank canvas is still flipped in, which removes the earlier curves.
    if (errors.empty() || times.empty() || errors.size() != times.size()) {
        read.Unmark();
        back.picture = FilledCanvas(canvases_[slots_.BackIndex()]);
        back.placement = QRect(0, 0, 0, 0);
        preparedHasPoints_ = false;
        slots_.Flip();
        PictureReady();
        return;
    }
    const std::size_t n = times.size();
    x_.resize(n);
    dx_.resize(n);
    dy_.resize(n);
    for (std::size_t i = 0; i < n; ++i) x_[i] = static_cast<double>(times[i]);
    ValidateViewport();
    const ViewSnapshot view = ComputeFit();
    const ViewportFit& fit = view.fit;
    const int w1 = fit.drawnWidth - 1, h1 = fit.drawnHeight - 1;
    // Halfway between the first and last rows used, 1 and h1: a drawn height of 100 gives h1 = 99
    // and mid = 50.
    const double mid = (h1 - 1) * 0.5 + 1;
    ScaleTimes(x_, w1);
    // Hover boundaries and visible window are both found from x_ in unzoomed drawn coordinates, so
    // they must come before the loop below that applies the zoom.
    HoverBoundaries(x_, w1, boundaries_);
    const auto [start, end] = VisibleWindow(x_, view.viewport.x, view.viewport.width, 0);
    visibleStart_ = start;
    visibleEnd_ = end;

    double max = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        dx_[i] = errors[i].x();
        dy_[i] = errors[i].y();
    }
    // One maximum for both curves, taken over the visible points only: dx and dy stay comparable,
    // and the scale follows the zoom.
    for (int k = start; k < end; ++k) max = std::max({max, std::fabs(dx_[k]), std::fabs(dy_[k])});
    // The errors and times are copied by now, so the model is released before the slower drawing.
    read.Unmark();
    ScaleErrors(start, end, max, h1, mid);

    const double ox = fit.originX, oy = fit.originY, sx = fit.scaleX, sy = fit.scaleY;
    // Only the visible entries become item coordinates. The rest of x_ stays unzoomed, which is
    // why GetHoveredPosition refuses an index outside the window.
    for (int k = start; k < end; ++k) {
        x_[k] = (x_[k] - ox) * sx;
        dx_[k] = (dx_[k] - oy) * sy;
        dy_[k] = (dy_[k] - oy) * sy;
    }
    const auto itemY = [&](double y) { return Pixel((y - oy) * sy); };
    const int x0 = Pixel((1 - ox) * sx), xr = Pixel((w1 - ox) * sx);
    const int yTop = itemY(1), yMid = itemY(mid), yBot = itemY(h1);
    const int yUpper = itemY(mid - (mid - 1) * 0.5), yLower = itemY((h1 - mid) * 0.5 + mid);

    cv::Mat& canvas = FilledCanvas(canvases_[slots_.BackIndex()]);
    const cv::Rect drawn(fit.drawnX, fit.drawnY, fit.drawnWidth, fit.drawnHeight);
    cv::Mat picture = DrawingArea(canvas, drawn);
    // Read after DrawingArea, which may have changed the canvas size.
    canvasWidth_ = canvas.cols;
    canvasHeight_ = canvas.rows;
    DrawReferenceLines(picture, x0, xr, yTop, yMid, yBot, yUpper, yLower);

    const cv::Scalar xColour = ToScalar(xColor()), yColour = ToScalar(yColor());
    // A single point has no segment to draw, so each curve becomes a dot. An empty window falls to
    // the loop, which then draws nothing.
    if (end - start == 1) {
        cv::circle(picture, {Pixel(x_[start]), Pixel(dx_[start])}, 1, xColour, cv::FILLED);
        cv::circle(picture, {Pixel(x_[start]), Pixel(dy_[start])}, 1, yColour, cv::FILLED);
    } else {
        for (int k = start + 1; k < end; ++k) {
            const int a = Pixel(x_[k - 1]), b = Pixel(x_[k]);
            cv::line(picture, {a, Pixel(dx_[k - 1])}, {b, Pixel(dx_[k])}, xColour, 1, cv::LINE_AA);
            cv::line(picture, {a, Pixel(dy_[k - 1])}, {b, Pixel(dy_[k])}, yColour, 1, cv::LINE_AA);
        }
    }

    back.picture = picture;
    back.placement = QRect(drawn.x, drawn.y, drawn.width, drawn.height);
    preparedHasPoints_ = end > start;
    // Stored before PictureReady, so a label answering pictureShown finds the range of this
    // picture.
    dataMax_ = max;
    slots_.Flip();
    PictureReady();
}

void QmltypeBeamErrorGraphViewer::paint(QPainter* painter) { slots_.Paint(painter); }

bool QmltypeBeamErrorGraphViewer::Hoverable(int index) {
    BeamDataModel* model = model_.model();
    if (model == nullptr) return false;
    ListModelReadGuard read(model, model_.readerId());
    return read.ok() && index < static_cast<int>(model->TimeList().size());
}

double QmltypeBeamErrorGraphViewer::HoveredError(int axis) {
    // Gives the signed error even when the graph shows absolute values, and -1 when no valid point
    // is hovered.
    return ReadModel(prepare_mutex_, model_, -1.0, [this, axis](BeamDataModel&) {
        const std::deque<QPointF>& errors = *ErrorSeries();
        const int i = hoveredIndex_;
        if (i < 0 || i >= static_cast<int>(errors.size())) return -1.0;
        return axis == 0 ? errors[i].x() : errors[i].y();
    });
}

QDateTime QmltypeBeamErrorGraphViewer::GetHoveredDataTime() {
    return ReadModel(prepare_mutex_, model_, QDateTime(), [this](BeamDataModel& model) {
        const std::deque<std::int64_t>& times = model.TimeList();
        return ListTime(times.size(), hoveredIndex_, [&](std::size_t i) { return times[i]; });
    });
}

int QmltypeBeamErrorGraphViewer::GetHoveredPosition() {
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    BeamDataModel* model = model_.model();
    const int i = hoveredIndex_;
    if (model == nullptr || i < visibleStart_ || i >= visibleEnd_) return -1;
    ListModelReadGuard read(model, model_.readerId());
    if (!read.ok()) return -1;
    // The list may have changed since the last preparation, so the index must fit both the current
    // series and the prepared x_.
    if (i >= static_cast<int>(ErrorSeries()->size()) || i >= static_cast<int>(x_.size())) return -1;
    return static_cast<int>(x_[i]);
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_error_graph_viewer.cpp"
