#include "app/shell/viewers/data_graph_viewer.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <tuple>

#include <QDebug>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/graph_scaling.h"
#include "app/shell/viewers/graph_support.h"
#include "app/shell/viewers/image_decorator.h"
#include "app/store/list_model_read_guard.h"

namespace mirstad_sdk {

namespace {

// A load without a model was logged, and no viewer got one since. Shared by
// the viewers: without a store none of them has a model, one cause for all,
// said once (the first load of each view would otherwise say it again).
std::atomic<bool> g_noModelTold{false};

}  // namespace

QmltypeBeamDataGraphViewer::QmltypeBeamDataGraphViewer(QQuickItem* parent) : TimeGraphViewer(parent) {
    SetPreparation([this] { QmltypeBeamDataGraphViewer::Prepare(); });
    // The range labels follow the picture shown, not each repaint.
    connect(this, &AsyncDrawer::pictureShown, this, [this] {
        emit dataMinChanged();
        emit dataMaxChanged();
    });
}

QmltypeBeamDataGraphViewer::~QmltypeBeamDataGraphViewer() {
    WaitForLoader();
    StopPreparing();
}

void QmltypeBeamDataGraphViewer::CurveColourChanged(int which, const QColor& color) {
    if (which == 2) emit plotColorChanged(color);
}

void QmltypeBeamDataGraphViewer::SetModel(BeamDataModel* model) {
    if (model == nullptr) return;
    g_noModelTold = false;
    int field = -1;
    {
        std::lock_guard<std::mutex> lock(prepare_mutex_);
        model_.Attach(model, this, [this] { RequestPrepare(); });
        field = selectedField_;
    }
    // Registering reads the stored column: done outside our lock. False when
    // the series is there already.
    if (field >= 0) model->RegisterListModel(field);
}

void QmltypeBeamDataGraphViewer::WaitForLoader() {
    if (loader_) loader_->wait();
}

void QmltypeBeamDataGraphViewer::LoadData(int field_index) {
    emit loadingStarted();
    WaitForLoader();
    loader_.reset(QThread::create([this, field_index] { Load(field_index); }));
    // The loader's end reaches the view on the GUI thread; the viewer outlives
    // the loader (its destruction waits), and a queued call to a destroyed
    // receiver is dropped.
    connect(
        loader_.get(), &QThread::finished, this,
        [this] {
            emit loadingFinished();
            RequestPrepare();
        },
        Qt::QueuedConnection);
    loader_->start();
}

void QmltypeBeamDataGraphViewer::Load(int field_index) {
    BeamDataModel* model = nullptr;
    {
        std::lock_guard<std::mutex> lock(prepare_mutex_);
        model = model_.model();
    }
    if (model == nullptr) {
        if (!g_noModelTold.exchange(true))
            qCritical().noquote() << "QmltypeBeamDataGraphViewer::LoadData failed: Model is not defined.";
        return;
    }
    // Registering reads the stored column: done outside our lock.
    if (!model->IsListModelRegistered(field_index) && !model->RegisterListModel(field_index)) return;
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    if (model_.model() == model) selectedField_ = field_index;
}

void QmltypeBeamDataGraphViewer::Prepare() {
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    BeamDataModel* model = model_.model();
    if (model == nullptr || selectedField_ < 0) return;
    ListModelReadGuard read(model, model_.readerId());
    if (!read.ok()) return;
    const std::deque<BeamDataModel::SeriesPoint>& series = model->DataList(selectedField_);
    const std::size_t n = series.size();
    PictureSlots::Slot& back = slots_.Back();
    if (n == 0) {
        read.Unmark();
        back.picture = FilledCanvas(canvases_[slots_.BackIndex()]);
        back.placement = QRect(0, 0, 0, 0);
        preparedHasPoints_ = false;
        slots_.Flip();
        PictureReady();
        return;
    }
    x_.resize(n);
    y_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        x_[i] = static_cast<double>(series[i].first);
        y_[i] = series[i].second;
    }
    read.Unmark();

    ValidateViewport();
    const ViewSnapshot view = ComputeFit();
    const ViewportFit& fit = view.fit;
    const double vx = view.viewport.x, vw = view.viewport.width;
    const double ox = fit.originX, oy = fit.originY, sx = fit.scaleX, sy = fit.scaleY;
    const int w1 = fit.drawnWidth - 1, h1 = fit.drawnHeight - 1;
    const double mid = (h1 - 1) * 0.5 + 1;

    // Time axis over every point (the hover search needs them all).
    ScaleTimes(x_, w1);
    HoverBoundaries(x_, w1, boundaries_);
    const auto [start, end] = VisibleWindow(x_, vx, vw, 0);
    visibleStart_ = start;
    visibleEnd_ = end;

    double lowest = std::numeric_limits<double>::max(), highest = -std::numeric_limits<double>::max();
    for (int k = start; k < end; ++k) {
        lowest = std::min(lowest, y_[k]);
        highest = std::max(highest, y_[k]);
    }
    if (start < end) std::tie(lowest, highest) = AutoscaleRange(lowest, highest);
    dataMin_ = lowest;
    dataMax_ = highest;

    // Value axis: larger values to the top.
    for (int k = start; k < end; ++k) y_[k] = -y_[k];
    ScaleWindow(y_, start, end, -highest, -lowest, 1, h1, scratch_);
    for (int k = start; k < end; ++k) {
        x_[k] = (x_[k] - ox) * sx;
        y_[k] = (y_[k] - oy) * sy;
    }
    const auto px = [](double v) { return static_cast<int>(v); };
    const int x0 = px((1 - ox) * sx), xr = px((w1 - ox) * sx);
    const int yTop = px((1 - oy) * sy), yMid = px((mid - oy) * sy), yBot = px((h1 - oy) * sy);

    cv::Mat& canvas = FilledCanvas(canvases_[slots_.BackIndex()]);
    const cv::Rect drawn(fit.drawnX, fit.drawnY, fit.drawnWidth, fit.drawnHeight);
    cv::Mat picture = DrawingArea(canvas, drawn);
    canvasWidth_ = canvas.cols;  // the drawn size when the canvas had to follow it
    canvasHeight_ = canvas.rows;

    const cv::Scalar primaryColour = ToScalar(primary()), plotColour = ToScalar(plotColor());
    cv::line(picture, {x0, yTop}, {x0, yBot}, primaryColour, 1, cv::LINE_8);
    cv::line(picture, {x0, yBot}, {xr, yBot}, primaryColour, 1, cv::LINE_8);
    const int step1 = px((yMid - yTop) * 0.5), step2 = px((yBot - yMid) * 0.5);
    for (int y : {yTop + step1, yMid, yBot - step2})
        ImageDecorator::DrawDashedLine(picture, {x0, y}, {xr, y}, kDashLength, primaryColour, 1, cv::LINE_8);
    if (end - start == 1) {
        cv::circle(picture, {px(x_[start]), px(y_[start])}, 1, plotColour, cv::FILLED);
    } else {
        for (int k = start + 1; k < end; ++k)
            cv::line(picture, {px(x_[k - 1]), px(y_[k - 1])}, {px(x_[k]), px(y_[k])}, plotColour, 1, cv::LINE_AA);
    }

    back.picture = picture;
    back.placement = QRect(drawn.x, drawn.y, drawn.width, drawn.height);
    preparedHasPoints_ = end > start;
    slots_.Flip();
    PictureReady();
}

void QmltypeBeamDataGraphViewer::paint(QPainter* painter) { slots_.Paint(painter); }

bool QmltypeBeamDataGraphViewer::Hoverable(int index) { return index < static_cast<int>(x_.size()); }

double QmltypeBeamDataGraphViewer::GetHoveredData() {
    return ReadModel(prepare_mutex_, model_, -1.0, [this](BeamDataModel& model) {
        if (selectedField_ < 0) return -1.0;
        const auto& series = model.DataList(selectedField_);
        if (series.empty()) return -1.0;
        const int i = hoveredIndex_;
        if (i < 0) return series.back().second;
        return i < static_cast<int>(series.size()) ? series[i].second : -1.0;
    });
}

QDateTime QmltypeBeamDataGraphViewer::GetHoveredDataTime() {
    return ReadModel(prepare_mutex_, model_, QDateTime(), [this](BeamDataModel& model) {
        if (selectedField_ < 0) return QDateTime();
        const auto& series = model.DataList(selectedField_);
        return ListTime(series.size(), hoveredIndex_, [&](std::size_t i) { return series[i].first; });
    });
}

int QmltypeBeamDataGraphViewer::GetHoveredPosition() {
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    BeamDataModel* model = model_.model();
    const int i = hoveredIndex_;
    if (model == nullptr || i < visibleStart_ || i >= visibleEnd_) return -1;
    ListModelReadGuard read(model, model_.readerId());
    if (!read.ok() || selectedField_ < 0) return -1;
    if (i >= static_cast<int>(model->DataList(selectedField_).size()) || i >= static_cast<int>(x_.size())) return -1;
    return static_cast<int>(x_[i]);
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_data_graph_viewer.cpp"
