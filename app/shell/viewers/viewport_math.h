// The viewport arithmetic of the painted viewers, as plain functions over a
// plain viewport: which part of the content is shown, how it is letterboxed
// into the item, and how zooming, moving and resizing change it.
//
// Coordinates: the content is the input image (content mode 1) or the item
// itself (content mode 0); a viewport is in content pixels, the fit's drawn
// rectangle in item pixels. The precision of every step is part of the
// behaviour (single precision where the operands are floats, ints truncated
// toward zero step by step), so a picture lands on the same pixels each time.
//
// Threads: reentrant.
#pragma once

#include <QPoint>
#include <QPointF>

namespace mirstad_sdk {

struct Viewport {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Viewport&) const = default;
};

// The viewport letterboxed into the item.
struct ViewportFit {
    int originX = 0;  // the viewport's x and y at the time of the fit
    int originY = 0;
    float scaleX = 0;  // drawn width / viewport width
    float scaleY = 0;
    int drawnX = 0;  // where the picture of the viewport goes inside the item
    int drawnY = 0;
    int drawnWidth = 0;
    int drawnHeight = 0;
    float aspect = 0;  // content width / content height

    bool operator==(const ViewportFit&) const = default;
};

// Letterboxes `viewport` into an item of itemWidth x itemHeight at the aspect
// ratio of a content of contentWidth x contentHeight. A content or viewport of
// no size gives scales of 0 and (for no content) an empty drawn rectangle.
ViewportFit ComputeFit(const Viewport& viewport, float contentWidth, float contentHeight, double itemWidth,
                       double itemHeight);

// Keeps `viewport` inside a content of contentWidth x contentHeight and at its
// aspect ratio (correcting the side that needs the smaller change, the width
// on a tie). Returns whether anything changed; a content below 1 pixel either
// way changes nothing.
bool ValidateViewport(Viewport& viewport, int contentWidth, int contentHeight);

// Zooms at `anchor` (item pixels) by `delta` content pixels: a negative delta
// shrinks the viewport (zooms in). Only the enabled axes change. Returns false
// (nothing changed) for a content or viewport below 1 pixel, or no axis.
// Does not validate. `aspect` receives the content aspect when it is computed.
bool ZoomViewport(Viewport& viewport, int contentWidth, int contentHeight, QPoint anchor, float delta, bool horizontal,
                  bool vertical, float* aspect = nullptr);

// A wheel notch's zoom: the viewport's sides times `factor` (below 1 zooms
// in), about the content point under item point `anchor` of `fit`, which stays
// under it (a point in the bars counts as the nearest edge of the picture).
// Only the enabled axes change; a zoom in shrinks a side by at least one
// pixel and leaves none below `minimum` (nor below its size). Does not
// validate. False (nothing changed) for a viewport below 1 pixel, a fit
// that draws nothing or no axis.
bool ZoomViewportAbout(Viewport& viewport, const ViewportFit& fit, QPoint anchor, double factor, bool horizontal,
                       bool vertical, int minimum);

// The zoom step of a content: its larger side / 30.
int ZoomStep(int contentWidth, int contentHeight);
// The step ZoomIn and the wheel use: `step`, or min(width, height) - 10 when
// the step would leave a side of 10 pixels or less.
int ZoomInStep(const Viewport& viewport, int step);
// ZoomIn's anchor: the middle of (x, y)..(width, height), as the views have it.
QPoint ZoomAnchor(const Viewport& viewport);

// Moves by `direction` on each axis on its own, only where the viewport then
// still lies inside the image.
void MoveViewport(Viewport& viewport, QPoint direction, int imageWidth, int imageHeight);

// The content shift of a drag from `last` to `now` (item pixels) at the
// viewport's mean scale over an item of itemWidth x itemHeight.
QPoint DragDirection(const Viewport& viewport, double itemWidth, double itemHeight, QPoint last, QPoint now);

QPoint ItemToContent(const ViewportFit& fit, QPoint p);
QPoint ContentToItem(const ViewportFit& fit, QPoint p);
// The hovered content position of item point `p`, or (-1, -1) outside the image.
QPointF HoveredContent(const ViewportFit& fit, QPoint p, int imageWidth, int imageHeight);

// Scales one axis of a viewport (its position and length) by size / recorded,
// single precision, truncated. Returns false, changing nothing, when nothing
// was recorded (recorded == 0).
bool FollowAxis(int& position, int& length, float size, float recorded);

}  // namespace mirstad_sdk
