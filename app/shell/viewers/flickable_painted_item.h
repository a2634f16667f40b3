// The painted item every viewer stands on: a picture of some content seen
// through a movable, zoomable viewport, letterboxed into the item. It keeps
// the viewport, translates between item and content coordinates, reports the
// hovered content position, and turns mouse drags, the wheel, one- and
// two-finger touches and double clicks (or taps) into moves, zooms and resets.
// The arithmetic is in viewport_math.h.
//
// Content: in content mode 1 the content is the input image (imageWidth x
// imageHeight, set by the derived viewer); in mode 0 it is the item itself
// (its width x height in pixels). FollowImageSize(true) selects mode 1 and
// keeps the viewport on the same part of the image when the image size
// changes; FollowItemSize(true) selects mode 0 and does the same on a resize.
//
// Threads: input handlers, properties, invokables and the size following run
// on the GUI thread. ValidateViewport and ComputeFit may also run on a pool
// thread (a viewer's preparation). The view state (viewport, fit, sizes) is
// guarded by state_mutex_; the item's size is read from a copy the GUI thread
// keeps (geometryChanged), never from the item on another thread. viewportChanged and
// inputImageSizeChanged reach their receivers on the GUI thread: a commit on
// another thread posts its emission there.
// Not registered as a QML type itself; the viewers are.
#pragma once

#include <mutex>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPoint>
#include <QQuickPaintedItem>
#include <QRect>
#include <QSize>

#include "app/shell/viewers/viewport_math.h"

class QHoverEvent;
class QMouseEvent;
class QTouchEvent;
class QWheelEvent;

namespace mirstad_sdk {

class QmltypeFlickablePaintedItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(float mousePosX READ GetMousePosX NOTIFY mousePosChanged)
    Q_PROPERTY(float mousePosY READ GetMousePosY NOTIFY mousePosChanged)
    Q_PROPERTY(int viewportX READ viewportX NOTIFY viewportChanged)
    Q_PROPERTY(int viewportY READ viewportY NOTIFY viewportChanged)
    Q_PROPERTY(int viewportWidth READ viewportWidth NOTIFY viewportChanged)
    Q_PROPERTY(int viewportHeight READ viewportHeight NOTIFY viewportChanged)
    Q_PROPERTY(int imageWidth READ imageWidth NOTIFY inputImageSizeChanged)
    Q_PROPERTY(int imageHeight READ imageHeight NOTIFY inputImageSizeChanged)
    Q_PROPERTY(bool acceptHoverEvent READ acceptHoverEvent WRITE SetAcceptHoverEvent NOTIFY acceptHoverEventChanged)
    // Where the pointer last hovered, item pixels: a read-out goes beside it.
    Q_PROPERTY(QPoint hoverPosition READ hoverPosition NOTIFY mousePosChanged)

public:
    // A wheel notch zooms in by this much (the viewport's sides times it) and
    // out by its inverse, about the point under the pointer.
    static constexpr double kWheelZoomFactor = 0.8;
    // The smallest viewport side a zoom in leaves, content pixels.
    static constexpr int kSmallestViewport = 10;
    // A second tap this soon and this near (Manhattan) resets the viewport.
    static constexpr int kDoubleTapMs = 500;
    static constexpr int kDoubleTapDistance = 15;

    explicit QmltypeFlickablePaintedItem(QQuickItem* parent = nullptr);
    ~QmltypeFlickablePaintedItem() override;

    // The hovered position; -1, -1 outside the image. Viewers may give it in
    // their own coordinates.
    virtual float GetMousePosX();
    virtual float GetMousePosY();
    // Emits updateRequested and, with update on request set, repaints `rect`
    // (an empty one: the whole item).
    virtual void RequestUpdate(QRect rect);

    int viewportX() const;
    int viewportY() const;
    int viewportWidth() const;
    int viewportHeight() const;
    int imageWidth() const;
    int imageHeight() const;
    bool acceptHoverEvent() const { return acceptHoverEvent_; }
    QPoint hoverPosition() const { return hoverPosition_; }
    void SetAcceptHoverEvent(bool accept);

    Q_INVOKABLE QPoint GetItemToImageCoord(QPoint p);
    Q_INVOKABLE QPoint GetImageToItemCoord(QPoint p);
    Q_INVOKABLE void SetViewport(QPoint point, QSize size);
    Q_INVOKABLE void ZoomIn();
    Q_INVOKABLE void ZoomOut();
    Q_INVOKABLE void MoveViewport(QPoint direction);

signals:
    void mousePosChanged(QHoverEvent* event);
    bool acceptHoverEventChanged(bool accept);
    void hoverLeaved(QHoverEvent* event);
    void viewportChanged();
    void inputImageSizeChanged();
    void mousePressed(QMouseEvent* event);
    void updateRequested();

protected:
    // The viewport and its fit as one consistent picture of the view.
    struct ViewSnapshot {
        Viewport viewport;
        ViewportFit fit;
    };

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void touchUngrabEvent() override;
    void wheelEvent(QWheelEvent* event) override;
    void touchEvent(QTouchEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    // Keeps the copy of the item's size and follows it (FollowItemSize).
    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

    // Any thread. Repairs the viewport (committing it when it changed).
    void ValidateViewport();
    // Any thread. Letterboxes the viewport into the item and keeps the fit.
    ViewSnapshot ComputeFit();
    // GUI thread. Zooms at an item point by `delta` content pixels.
    void ZoomAt(QPoint anchor, float delta);
    // GUI thread. Zooms by `factor` about the content under an item point.
    void ZoomAbout(QPoint anchor, double factor);
    void ResetViewport();
    void FollowImageSize(bool follow);
    void FollowItemSize(bool follow);
    // GUI thread. Stores the input image size; the caller emits
    // inputImageSizeChanged. Returns whether it changed.
    bool SetImageSize(int width, int height);
    // Any thread. Stores the input image size and, when it changed, emits
    // inputImageSizeChanged on the GUI thread.
    void UpdateImageSize(int width, int height);
    void SetHorizontalZoom(bool on);
    void SetVerticalZoom(bool on);
    void SetUpdateOnRequest(bool on) { updateOnRequest_ = on; }
    // The stored hovered position (content pixels).
    QPointF StoredMousePos() const;
    // Emits `signal` (viewportChanged or inputImageSizeChanged) now on the
    // GUI thread, or posts it there from another.
    void EmitOnGuiThread(void (QmltypeFlickablePaintedItem::*signal)());

private slots:
    // The GUI thread's side of EmitOnGuiThread.
    void PostedViewportChanged() { emit viewportChanged(); }
    void PostedInputImageSizeChanged() { emit inputImageSizeChanged(); }

private:
    struct ViewState {
        Viewport viewport;
        ViewportFit fit;
        int contentMode = 0;
        int imageWidth = 0;
        int imageHeight = 0;
        double itemWidth = 0;  // the GUI thread's copy of the item's size
        double itemHeight = 0;
        float recordedContentWidth = 0;
        float recordedContentHeight = 0;
        float recordedItemWidth = 0;
        float recordedItemHeight = 0;
        float contentAspect = 0;
        bool horizontalZoom = true;
        bool verticalZoom = true;
        float mousePosX = -1;
        float mousePosY = -1;
    };

    // Content size (C, B) of the state's content mode; state_mutex_ held.
    static QSize ContentSize(const ViewState& s);
    // Records the sizes (state_mutex_ held by the caller through `lock`),
    // releases the lock and emits viewportChanged on the GUI thread.
    void Commit(std::unique_lock<std::mutex>& lock);
    void Drag(QPoint now);
    void Pinch(QPoint anchor, float distance);

    mutable std::mutex state_mutex_;
    ViewState state_;  // guarded by state_mutex_

    // GUI thread only.
    bool updateOnRequest_ = true;
    bool followItemSize_ = false;
    QMetaObject::Connection followFirst_;
    QMetaObject::Connection followSecond_;
    QElapsedTimer tapTimer_;
    QPoint lastPointer_{0, 0};
    bool dragging_ = false;
    float lastPinchDistance_ = -1;
    bool acceptHoverEvent_ = true;
    QPoint hoverPosition_{-1, -1};
};

}  // namespace mirstad_sdk
