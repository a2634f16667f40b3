/*
 * Ties a time graph's canvas size, hover state and colours to the signals of its item. A resize or
 * a changed colour asks for a new picture, while hover moves look up the point in boundaries_
 * under prepare_mutex_. The hover and colour notifications go out with that lock released, because
 * a receiver may call model(), which takes the same non-recursive mutex.
 */
#include "app/shell/viewers/graph_support.h"

#include "app/shell/viewers/graph_scaling.h"

namespace mirstad_sdk {

TimeGraphViewer::TimeGraphViewer(QQuickItem* parent) : AsyncDrawer(parent) {
    FollowItemSize(true);
    SetVerticalZoom(false);
    connect(this, &QmltypeFlickablePaintedItem::mousePosChanged, this, &TimeGraphViewer::__SetHoverDataFromMousePos);
    connect(this, &QmltypeFlickablePaintedItem::hoverLeaved, this, [this] {
        hoveredIndex_ = -1;
        HoveredIndexChanged(-1);
    });
    connect(this, &AsyncDrawer::pictureShown, this, [this] {
        // The flag follows the picture on screen, not the one being prepared, so the change is
        // signalled when the picture appears and only if the answer differs.
        if (shownHasPoints_ == preparedHasPoints_) return;
        shownHasPoints_ = preparedHasPoints_;
        emit hasPointsChanged();
    });
    connect(this, &QQuickItem::widthChanged, this, [this] {
        canvasWidth_ = static_cast<int>(width());
        RequestPrepare();
    });
    connect(this, &QQuickItem::heightChanged, this, [this] {
        canvasHeight_ = static_cast<int>(height());
        RequestPrepare();
    });
}

TimeGraphViewer::~TimeGraphViewer() {
    // Preparation ends before the model is detached, since Prepare works with the model that
    // model_ holds.
    StopPreparing();
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    model_.Detach();
}

BeamDataModel* TimeGraphViewer::model() {
    std::lock_guard<std::mutex> lock(prepare_mutex_);
    return model_.model();
}

void TimeGraphViewer::SetColour(int which, const QColor& color) {
    if (!colours_.Set(which, color)) return;
    if (which == 0) {
        emit backgroundColorChanged(color);
    } else if (which == 1) {
        emit primaryColorChanged(color);
    } else {
        CurveColourChanged(which, color);
    }
    RequestPrepare();
}

cv::Mat& TimeGraphViewer::FilledCanvas(cv::Mat& canvas) {
    FillCanvas(canvas, {canvasWidth_, canvasHeight_}, ToScalar(background()));
    // This may run on a pool thread; UpdateImageSize posts its change signal to the GUI thread.
    UpdateImageSize(canvas.cols, canvas.rows);
    return canvas;
}

void TimeGraphViewer::__SetHoverDataFromMousePos() {
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(prepare_mutex_);
        index = HoveredBoundary(boundaries_, static_cast<float>(StoredMousePos().x()));
        hoveredIndex_ = index;
    }
    HoveredIndexChanged(index);
}

void TimeGraphViewer::SetHoveredIndex(int index) {
    if (index == hoveredIndex_) return;
    {
        std::lock_guard<std::mutex> lock(prepare_mutex_);
        // An index the graph refuses leaves the present hover untouched and signals nothing.
        if (!Hoverable(index)) return;
    }
    hoveredIndex_ = index;
    HoveredIndexChanged(index);
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_graph_support.cpp"
