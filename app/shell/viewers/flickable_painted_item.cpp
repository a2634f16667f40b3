/*
 * Keeps a viewport, the rectangle of the content on show, and changes it on mouse, wheel, touch
 * and resize input or on request. Most changes run the same way: the viewport is altered under
 * state_mutex_, Commit records the sizes it was made for and lets the lock go, viewportChanged
 * goes out, and a repaint is requested. ComputeFit stores the mapping between item and content
 * that the hover position is later worked out from. state_mutex_ is not recursive and receivers
 * may call the getters here, so no signal is emitted while it is held.
 */
#include "app/shell/viewers/flickable_painted_item.h"

#include <algorithm>
#include <cmath>

#include <QHoverEvent>
#include <QMouseEvent>
#include <QThread>
#include <QTouchEvent>
#include <QWheelEvent>

namespace mirstad_sdk {

namespace {

int Manhattan(QPoint a, QPoint b) { return (a - b).manhattanLength(); }

}  // namespace

QmltypeFlickablePaintedItem::QmltypeFlickablePaintedItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // A QQuickItem gets neither mouse buttons nor hover events until it asks for them, so without
    // these calls the handlers below would stay silent.
    setAcceptTouchEvents(true);
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
}

// The connections end here because QObject's own destructor would cut them only after state_ and
// its mutex, which the connected lambda uses, are gone.
QmltypeFlickablePaintedItem::~QmltypeFlickablePaintedItem() {
    disconnect(followFirst_);
    disconnect(followSecond_);
}

float QmltypeFlickablePaintedItem::GetMousePosX() { return static_cast<float>(StoredMousePos().x()); }
float QmltypeFlickablePaintedItem::GetMousePosY() { return static_cast<float>(StoredMousePos().y()); }

// Both coordinates are read under one lock and so belong to the same hover event; GetMousePosX and
// GetMousePosY each lock anew, so a pair of calls may straddle two events.
QPointF QmltypeFlickablePaintedItem::StoredMousePos() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return {state_.mousePosX, state_.mousePosY};
}

// An empty rectangle, such as the QRect() passed by the zoom methods, stands for the whole item.
// The signal goes out even when updateOnRequest_ is off; the item then schedules no repaint of its
// own here.
void QmltypeFlickablePaintedItem::RequestUpdate(QRect rect) {
    emit updateRequested();
    if (!updateOnRequest_) return;
    if (rect.isEmpty())
        update();
    else
        update(rect);
}

// Each viewport getter locks for itself, so four calls in a row may mix two viewports. Code that
// needs one consistent rectangle takes the snapshot ComputeFit returns.
int QmltypeFlickablePaintedItem::viewportX() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.viewport.x;
}
int QmltypeFlickablePaintedItem::viewportY() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.viewport.y;
}
int QmltypeFlickablePaintedItem::viewportWidth() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.viewport.width;
}
int QmltypeFlickablePaintedItem::viewportHeight() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.viewport.height;
}
int QmltypeFlickablePaintedItem::imageWidth() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.imageWidth;
}
int QmltypeFlickablePaintedItem::imageHeight() const {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_.imageHeight;
}

void QmltypeFlickablePaintedItem::SetAcceptHoverEvent(bool accept) {
    // Setting the same value again ends here, so two properties bound to each other do not signal
    // back and forth.
    if (accept == acceptHoverEvent_) return;
    acceptHoverEvent_ = accept;
    setAcceptHoverEvents(accept);
    emit acceptHoverEventChanged(accept);
}

QSize QmltypeFlickablePaintedItem::ContentSize(const ViewState& s) {
    if (s.contentMode == 1) return {s.imageWidth, s.imageHeight};
    return {static_cast<int>(s.itemWidth), static_cast<int>(s.itemHeight)};
}

// Must be called with the lock held and returns with it released, so the caller may not touch
// state_ afterwards without locking again. The recorded sizes are what FollowAxis later gets as
// the old size; a viewport changed without recording them would be followed from the wrong
// starting point.
void QmltypeFlickablePaintedItem::Commit(std::unique_lock<std::mutex>& lock) {
    state_.recordedContentWidth = static_cast<float>(state_.imageWidth);
    state_.recordedContentHeight = static_cast<float>(state_.imageHeight);
    state_.recordedItemWidth = static_cast<float>(state_.itemWidth);
    state_.recordedItemHeight = static_cast<float>(state_.itemHeight);
    lock.unlock();
    EmitOnGuiThread(&QmltypeFlickablePaintedItem::viewportChanged);
}

void QmltypeFlickablePaintedItem::EmitOnGuiThread(void (QmltypeFlickablePaintedItem::*signal)()) {
    // On the item's own thread the signal runs at once, so its receivers are done when this
    // returns; from another thread they run later, from the event loop.
    if (QThread::currentThread() == thread()) {
        (this->*signal)();
        return;
    }
    // A pool thread: the receivers (QML bindings among them) belong to the GUI
    // thread. Posted by name, so nothing of ours crosses the event queue; Qt
    // drops a posted call whose receiver is gone, and the viewer's destruction
    // waits for its preparation anyway.
    const char* poster = signal == &QmltypeFlickablePaintedItem::viewportChanged ? "PostedViewportChanged"
                                                                                 : "PostedInputImageSizeChanged";
    // The name is looked up at run time, so it must stay equal to that of an invokable method. Any
    // signal other than viewportChanged is posted as the image size one: a third signal needs a
    // branch of its own above.
    QMetaObject::invokeMethod(this, poster, Qt::QueuedConnection);
}

void QmltypeFlickablePaintedItem::ValidateViewport() {
    std::unique_lock<std::mutex> lock(state_mutex_);
    const QSize c = ContentSize(state_);
    // The namespace is spelled out because the member of the same name hides the free function. A
    // viewport that needed no repair sends no signal.
    if (mirstad_sdk::ValidateViewport(state_.viewport, c.width(), c.height())) Commit(lock);
}

// Besides returning viewport and fit from one moment, it leaves the fit in state_ for
// hoverMoveEvent and the aspect for ZoomAt. Nothing is committed, as the viewport itself does not
// change. Unlike ContentSize it keeps the fraction of the item's size.
QmltypeFlickablePaintedItem::ViewSnapshot QmltypeFlickablePaintedItem::ComputeFit() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ViewState& s = state_;
    const bool image = s.contentMode == 1;
    const float cw = image ? static_cast<float>(s.imageWidth) : static_cast<float>(s.itemWidth);
    const float ch = image ? static_cast<float>(s.imageHeight) : static_cast<float>(s.itemHeight);
    s.fit = mirstad_sdk::ComputeFit(s.viewport, cw, ch, s.itemWidth, s.itemHeight);
    s.contentAspect = s.fit.aspect;
    return {s.viewport, s.fit};
}

// A negative delta zooms in and a positive one out, as ZoomIn and ZoomOut pass them. When
// ZoomViewport returns false there is neither a signal nor a repaint.
void QmltypeFlickablePaintedItem::ZoomAt(QPoint anchor, float delta) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    const QSize c = ContentSize(state_);
    if (!ZoomViewport(state_.viewport, c.width(), c.height(), anchor, delta, state_.horizontalZoom, state_.verticalZoom,
                      &state_.contentAspect))
        return;
    // Repaired here as the next preparation would, so that it finds nothing
    // to change and no second picture follows.
    mirstad_sdk::ValidateViewport(state_.viewport, c.width(), c.height());
    Commit(lock);
    RequestUpdate(QRect());
}

void QmltypeFlickablePaintedItem::ZoomAbout(QPoint anchor, double factor) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    ViewState& s = state_;
    const QSize c = ContentSize(s);
    if (c.width() < 1 || c.height() < 1) return;
    // The fit of the viewport as it is shown now.
    const ViewportFit fit = mirstad_sdk::ComputeFit(s.viewport, static_cast<float>(c.width()),
                                                    static_cast<float>(c.height()), s.itemWidth, s.itemHeight);
    const Viewport before = s.viewport;
    if (!ZoomViewportAbout(s.viewport, fit, anchor, factor, s.horizontalZoom, s.verticalZoom, kSmallestViewport))
        return;
    mirstad_sdk::ValidateViewport(s.viewport, c.width(), c.height());
    // Zoom and repair can cancel out, for instance at the edge of the permitted range; then no
    // signal or repaint follows.
    if (s.viewport == before) return;
    Commit(lock);
    RequestUpdate(QRect());
}

void QmltypeFlickablePaintedItem::ResetViewport() {
    std::unique_lock<std::mutex> lock(state_mutex_);
    const QSize c = ContentSize(state_);
    state_.viewport = {0, 0, c.width(), c.height()};
    Commit(lock);
    RequestUpdate(QRect());
}

void QmltypeFlickablePaintedItem::SetViewport(QPoint point, QSize size) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    state_.viewport = {point.x(), point.y(), size.width(), size.height()};
    const QSize c = ContentSize(state_);
    if (mirstad_sdk::ValidateViewport(state_.viewport, c.width(), c.height())) {
        Commit(lock);
        // Commit has released the lock. Without taking it again the second Commit would write
        // state_ unguarded, and its unlock would throw, as the lock is not owned.
        lock.lock();
    }
    Commit(lock);
}

void QmltypeFlickablePaintedItem::ZoomIn() {
    Viewport v;
    int step = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        v = state_.viewport;
        const QSize c = ContentSize(state_);
        step = ZoomInStep(v, ZoomStep(c.width(), c.height()));
    }
    ZoomAt(ZoomAnchor(v), static_cast<float>(-step));
}

void QmltypeFlickablePaintedItem::ZoomOut() {
    Viewport v;
    int step = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        v = state_.viewport;
        const QSize c = ContentSize(state_);
        step = ZoomStep(c.width(), c.height());
    }
    ZoomAt(ZoomAnchor(v), static_cast<float>(step));
}

void QmltypeFlickablePaintedItem::MoveViewport(QPoint direction) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    mirstad_sdk::MoveViewport(state_.viewport, direction, state_.imageWidth, state_.imageHeight);
    Commit(lock);
    RequestUpdate(QRect());
}

// Works out the current fit on each call instead of using the stored one, and stores it as a side
// effect, so the next hover event uses it too.
QPoint QmltypeFlickablePaintedItem::GetItemToImageCoord(QPoint p) { return ItemToContent(ComputeFit().fit, p); }

QPoint QmltypeFlickablePaintedItem::GetImageToItemCoord(QPoint p) { return ContentToItem(ComputeFit().fit, p); }

// Returns whether the size changed and emits nothing, leaving that to the caller. The recorded
// content size stays as it was: the follower needs the old size beside the new one.
bool QmltypeFlickablePaintedItem::SetImageSize(int width, int height) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (state_.imageWidth == width && state_.imageHeight == height) return false;
    state_.imageWidth = width;
    state_.imageHeight = height;
    return true;
}

void QmltypeFlickablePaintedItem::UpdateImageSize(int width, int height) {
    if (SetImageSize(width, height)) EmitOnGuiThread(&QmltypeFlickablePaintedItem::inputImageSizeChanged);
}

void QmltypeFlickablePaintedItem::SetHorizontalZoom(bool on) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.horizontalZoom = on;
}

void QmltypeFlickablePaintedItem::SetVerticalZoom(bool on) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.verticalZoom = on;
}

void QmltypeFlickablePaintedItem::FollowImageSize(bool follow) {
    // Earlier connections are cut first, so that calling this twice does not make the viewport
    // follow one size change twice.
    disconnect(followFirst_);
    disconnect(followSecond_);
    if (!follow) return;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_.contentMode = 1;
    }
    // The signal may have been posted from another thread, so the size is read when this runs, not
    // when it was sent. Each axis gets a variable of its own because calling FollowAxis twice
    // within one || would skip the height whenever the width had been followed.
    followFirst_ = connect(this, &QmltypeFlickablePaintedItem::inputImageSizeChanged, this, [this] {
        std::unique_lock<std::mutex> lock(state_mutex_);
        ViewState& s = state_;
        const bool x =
            FollowAxis(s.viewport.x, s.viewport.width, static_cast<float>(s.imageWidth), s.recordedContentWidth);
        const bool y =
            FollowAxis(s.viewport.y, s.viewport.height, static_cast<float>(s.imageHeight), s.recordedContentHeight);
        if (x || y) Commit(lock);
    });
}

void QmltypeFlickablePaintedItem::FollowItemSize(bool follow) {
    // The item and the image are not followed through the same path: this ends the image
    // connection, while the item's size is followed in geometryChanged, which checks
    // followItemSize_.
    disconnect(followFirst_);
    disconnect(followSecond_);
    followItemSize_ = follow;
    if (!follow) return;
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.contentMode = 0;
}

void QmltypeFlickablePaintedItem::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) {
    // Both axes are followed here, before widthChanged and heightChanged go
    // out, so each uses the size recorded before this resize even when both
    // sides change at once.
    std::unique_lock<std::mutex> lock(state_mutex_);
    ViewState& s = state_;
    s.itemWidth = newGeometry.width();
    s.itemHeight = newGeometry.height();
    bool followed = false;
    if (followItemSize_) {
        if (newGeometry.width() != oldGeometry.width())
            followed |= FollowAxis(s.viewport.x, s.viewport.width, static_cast<float>(static_cast<int>(s.itemWidth)),
                                   s.recordedItemWidth);
        if (newGeometry.height() != oldGeometry.height())
            followed |= FollowAxis(s.viewport.y, s.viewport.height, static_cast<float>(static_cast<int>(s.itemHeight)),
                                   s.recordedItemHeight);
    }
    // Either way the lock is free before the base class runs, because that sends widthChanged and
    // heightChanged, whose receivers may read the viewport.
    if (followed)
        Commit(lock);
    else
        lock.unlock();
    QQuickPaintedItem::geometryChanged(newGeometry, oldGeometry);
}

void QmltypeFlickablePaintedItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && contains(event->localPos())) {
        lastPointer_ = event->pos();
        dragging_ = true;
    } else {
        QQuickPaintedItem::mousePressEvent(event);
    }
    // Sent for any button, after the drag has been set up. The event is Qt's and lives only for
    // this delivery, so receivers must use it during the call.
    emit mousePressed(event);
}

void QmltypeFlickablePaintedItem::Drag(QPoint now) {
    Viewport v;
    double w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        v = state_.viewport;
        w = state_.itemWidth;
        h = state_.itemHeight;
    }
    MoveViewport(DragDirection(v, w, h, lastPointer_, now));
    // Moved on after each step, so the next one covers only the new distance: from 10 to 14 and
    // then 20 the steps are 4 and 6, not 4 and 10.
    lastPointer_ = now;
}

void QmltypeFlickablePaintedItem::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) Drag(event->pos());
}

void QmltypeFlickablePaintedItem::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void QmltypeFlickablePaintedItem::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && contains(event->localPos())) ResetViewport();
}

// Another item has taken the touch and no release will come. Both gestures end here, and -1 means
// that no pinch is under way.
void QmltypeFlickablePaintedItem::touchUngrabEvent() {
    dragging_ = false;
    lastPinchDistance_ = -1;
}

void QmltypeFlickablePaintedItem::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    // A notch (120) is one step, a touchpad's smaller deltas their part of it.
    const double notches = delta / 120.0;
    // Powers make parts add up: two deltas of 60 each zoom by the square root of the factor,
    // together one notch, and a delta of -120 gives the inverse.
    ZoomAbout(event->position().toPoint(), std::pow(kWheelZoomFactor, notches));
}

void QmltypeFlickablePaintedItem::Pinch(QPoint anchor, float distance) {
    // The first call of a pinch has no earlier distance to compare with, so it only records one.
    if (lastPinchDistance_ >= 0) {
        Viewport v;
        int larger = 0;
        double w = 0, h = 0;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            v = state_.viewport;
            const QSize c = ContentSize(state_);
            larger = std::max(c.width(), c.height());
            w = state_.itemWidth;
            h = state_.itemHeight;
        }
        const int fx = static_cast<int>(w / 30.0);
        const int fy = static_cast<int>(h / 30.0);
        const float g = lastPinchDistance_ - distance;
        // Fingers apart on a viewport that is already small enough: no zoom.
        if (g < 0 && (v.width - fx <= 10 || v.height - fy <= 10)) return;
        if (g > 0) {
            // The shorter side decides, with a thirtieth of the item added. For content of 640 by
            // 480 the sum must reach 1282 to stop the zoom, as 1281 / 2 is cut to 640.
            const int s = v.width >= v.height ? v.height + fy : v.width + fx;
            if (s / 2 > larger) return;  // already wider than the content
        }
        ZoomAt(anchor, g);
    }
    lastPinchDistance_ = distance;
}

void QmltypeFlickablePaintedItem::touchEvent(QTouchEvent* event) {
    const QList<QTouchEvent::TouchPoint>& points = event->touchPoints();
    const bool ended = event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel;
    if (points.size() == 1) {
        const QPoint at = points.first().pos().toPoint();
        if (ended || points.first().state() == Qt::TouchPointReleased) {
            dragging_ = false;  // the finger lifted: the drag ends
        } else if (dragging_) {
            Drag(at);
        } else if (!tapTimer_.isValid() || tapTimer_.elapsed() > kDoubleTapMs ||
                   Manhattan(lastPointer_, at) >= kDoubleTapDistance) {
            lastPointer_ = at;
            tapTimer_.restart();
            dragging_ = true;
        } else {
            ResetViewport();
        }
    } else if (points.size() == 2) {
        dragging_ = false;
        const QPoint first = points.first().pos().toPoint();
        const auto distance = static_cast<float>(Manhattan(first, points.last().pos().toPoint()));
        Pinch(first, distance);
        // Cleared after Pinch, which has just stored the last distance; otherwise the next pinch
        // would zoom by the gap between the two gestures.
        if (ended) lastPinchDistance_ = -1;
    } else {
        dragging_ = false;
        lastPinchDistance_ = -1;
    }
    // Accepting keeps the touch sequence coming to this item and stops Qt from making mouse events
    // of it, which would drag the viewport as well.
    event->accept();
}

void QmltypeFlickablePaintedItem::hoverMoveEvent(QHoverEvent* event) {
    hoverPosition_ = event->pos();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Uses the fit last stored by ComputeFit, read under the same lock as the image size. The
        // signal follows after the block, so a receiver can call GetMousePosX.
        const QPointF p = HoveredContent(state_.fit, event->pos(), state_.imageWidth, state_.imageHeight);
        state_.mousePosX = static_cast<float>(p.x());
        state_.mousePosY = static_cast<float>(p.y());
    }
    emit mousePosChanged(event);
}

// The stored mouse position is left as it was, so the getters go on giving the last hovered point.
void QmltypeFlickablePaintedItem::hoverLeaveEvent(QHoverEvent* event) { emit hoverLeaved(event); }

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_flickable_painted_item.cpp"
