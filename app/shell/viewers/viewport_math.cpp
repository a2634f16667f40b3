/*
 * Converts between item pixels and content pixels for a zoomable picture, and moves or resizes the
 * part of the content on show. A Viewport is that part, in content pixels, edited in place;
 * ComputeFit derives from it where it lands in the item and at what scale. The point conversions
 * and ZoomViewportAbout work from that fit, so it must be computed again after the viewport or
 * item changes. No state is kept between calls.
 */
#include "app/shell/viewers/viewport_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QtGlobal>

namespace mirstad_sdk {

// The drawn rectangle takes the ratio of the whole content, not of the viewport, so scaleX and
// scaleY agree only when the viewport has that ratio too. Content of 200 x 100 in a 300 x 300 item
// gives aspect 2, a drawn size of 300 x 150 and drawnY 75.
ViewportFit ComputeFit(const Viewport& viewport, float contentWidth, float contentHeight, double itemWidth,
                       double itemHeight) {
    ViewportFit fit;
    fit.originX = viewport.x;
    fit.originY = viewport.y;
    // Written as a negation so that a NaN size also returns here, with only the origin filled in.
    if (!(contentWidth > 0 && contentHeight > 0)) return fit;
    const float a = static_cast<float>((1.0 / static_cast<double>(contentHeight)) * static_cast<double>(contentWidth));
    fit.aspect = a;
    const int w = static_cast<int>(itemWidth);
    const int h = static_cast<int>(itemHeight);
    if (static_cast<float>(w) > static_cast<float>(h) * a) {
        fit.drawnWidth = static_cast<int>(static_cast<float>(h) * a);
        fit.drawnX = static_cast<int>(w * 0.5 - fit.drawnWidth * 0.5);
        fit.drawnY = 0;
        fit.drawnHeight = h;
    } else {
        fit.drawnX = 0;
        fit.drawnWidth = w;
        if (static_cast<float>(h) > static_cast<float>(w) / a) {
            fit.drawnHeight = static_cast<int>(static_cast<float>(w) / a);
            fit.drawnY = static_cast<int>(h * 0.5 - fit.drawnHeight * 0.5);
        } else {
            fit.drawnY = 0;
            fit.drawnHeight = h;
        }
    }
    if (viewport.width != 0) fit.scaleX = static_cast<float>(fit.drawnWidth) / static_cast<float>(viewport.width);
    if (viewport.height != 0) fit.scaleY = static_cast<float>(fit.drawnHeight) / static_cast<float>(viewport.height);
    return fit;
}

// Brings a viewport inside content of width c and height b and to its ratio, returning whether
// anything changed. A side below 1 means the full content side, cut at the edge.
bool ValidateViewport(Viewport& v, int c, int b) {
    if (c < 1 || b < 1) return false;
    const Viewport before = v;
    if (v.x < 0 || v.x >= c) v.x = 0;
    if (v.y < 0 || v.y >= b) v.y = 0;
    if (v.width < 1) v.width = c;
    if (v.x + v.width > c) v.width = c - v.x;
    if (v.height < 1) v.height = b;
    if (v.y + v.height > b) v.height = b - v.y;
    // Of the two ways to restore the ratio, the one that alters its side less wins, width on a
    // tie. With content 200 x 100 and a viewport of 50 x 40, the width would become 80 (30 off) or
    // the height 25 (15 off), so the height changes.
    if (v.width >= 1 && v.height >= 1) {
        // 64-bit products: a 2 x 2 gigapixel product does not fit an int.
        const auto wB = static_cast<int>(std::max<long long>((1LL * v.height * c + b / 2) / b, 1));
        const auto hC = static_cast<int>(std::max<long long>((1LL * v.width * b + c / 2) / c, 1));
        if (std::abs(wB - v.width) <= std::abs(hC - v.height))
            v.width = wB;
        else
            v.height = hC;
    }
    if (v.width > c) {
        v.width = c;
        v.height = static_cast<int>(std::max<long long>((1LL * b * c + c / 2) / c, 1));
    }
    if (v.height > b) {
        v.height = b;
        v.width = static_cast<int>(std::max<long long>((1LL * b * c + b / 2) / b, 1));
    }
    // Matching the ratio may have widened the viewport past the edge, so it slides back: in
    // content 100 wide, x 80 with width 30 becomes x 70.
    if (v.x + v.width > c) v.x = std::max(c - v.width, 0);
    if (v.y + v.height > b) v.y = std::max(b - v.height, 0);
    return !(v == before);
}

// A positive delta enlarges the viewport, which zooms out. Nothing here holds the result within
// the content; ValidateViewport does that.
bool ZoomViewport(Viewport& v, int contentWidth, int contentHeight, QPoint anchor, float delta, bool horizontal,
                  bool vertical, float* aspect) {
    if (contentWidth < 1 || contentHeight < 1) return false;
    const float a = static_cast<float>(contentWidth) / static_cast<float>(contentHeight);
    // Set before the viewport is checked, so the caller gets the ratio even when the zoom is
    // refused.
    if (aspect != nullptr) *aspect = a;
    if (v.width < 1 || v.height < 1 || (!horizontal && !vertical)) return false;
    const float sx = static_cast<float>(contentWidth) / static_cast<float>(v.width);
    const float sy = static_cast<float>(contentHeight) / static_cast<float>(v.height);
    const float m = horizontal && vertical ? static_cast<float>((double(sx) + double(sy)) * 0.5) : horizontal ? sx : sy;
    const QPoint q(qRound(anchor.x() / double(m)), qRound(anchor.y() / double(m)));
    const float fx = static_cast<float>(q.x()) / static_cast<float>(v.width);
    const float fy = static_cast<float>(q.y()) / static_cast<float>(v.height);
    // The step shrinks as magnification grows: content 200 x 100 seen through 100 x 50 has m 2, so
    // delta -10 gives t -5 and a viewport of 90 x 45.
    const float t = delta / m;
    if (horizontal && vertical) {
        int width = static_cast<int>(t * a + static_cast<float>(v.width));
        int height = static_cast<int>(t + static_cast<float>(v.height));
        // Truncation can swallow a small step and leave a side as it was; the undivided delta is
        // then applied on top.
        if (width == v.width || height == v.height) {
            width = static_cast<int>(delta / a + static_cast<float>(width));
            height = static_cast<int>(static_cast<float>(height) + delta);
        }
        v.width = width;
        v.height = height;
        v.x = static_cast<int>(v.x - double(t) * double(fx));
        v.y = static_cast<int>(v.y - double(t) * double(fy));
    } else if (horizontal) {
        int width = static_cast<int>(t * a + static_cast<float>(v.width));
        if (width == v.width) width = static_cast<int>(delta / a + static_cast<float>(width));
        v.width = width;
        v.x = static_cast<int>(v.x - double(t) * double(fx));
    } else {
        int height = static_cast<int>(static_cast<float>(v.height) + t);
        if (height == v.height) height = static_cast<int>(static_cast<float>(height) + delta);
        v.height = height;
        v.y = static_cast<int>(v.y - double(t) * double(fy));
    }
    return true;
}

// Multiplies the chosen sides by factor, below 1 zooming in, while the content under the anchor,
// an item position, stays put.
bool ZoomViewportAbout(Viewport& v, const ViewportFit& fit, QPoint anchor, double factor, bool horizontal,
                       bool vertical, int minimum) {
    if (v.width < 1 || v.height < 1 || fit.drawnWidth < 1 || fit.drawnHeight < 1 || (!horizontal && !vertical))
        return false;
    const auto side = [&](int length) {
        int scaled = static_cast<int>(std::lround(length * factor));
        // Zooming in takes off at least one pixel, so rounding cannot stall it, but stops at
        // minimum; a side already shorter than that keeps its length.
        if (factor < 1) scaled = std::max(std::min(scaled, length - 1), std::min(length, minimum));
        return std::max(scaled, 1);
    };
    const auto place = [](int position, int length, int scaled, double fraction) {
        // With position 0, length 100 scaled to 80 and fraction 0.25, the result is 5: content
        // pixel 25 is still a quarter of the way along.
        return static_cast<int>(std::lround(position + fraction * (length - scaled)));
    };
    // An anchor in the margin beside the drawn picture counts as its nearest edge.
    const double fx = std::clamp(double(anchor.x() - fit.drawnX) / fit.drawnWidth, 0.0, 1.0);
    const double fy = std::clamp(double(anchor.y() - fit.drawnY) / fit.drawnHeight, 0.0, 1.0);
    if (horizontal) {
        const int width = side(v.width);
        // The position needs the old width, so it is worked out before the width is replaced.
        v.x = place(v.x, v.width, width, fx);
        v.width = width;
    }
    if (vertical) {
        const int height = side(v.height);
        v.y = place(v.y, v.height, height, fy);
        v.height = height;
    }
    return true;
}

int ZoomStep(int contentWidth, int contentHeight) { return std::max(contentWidth, contentHeight) / 30; }

int ZoomInStep(const Viewport& v, int step) {
    // Shortens a step that would leave either side at 10 or less, so the shorter one ends at 10:
    // for 100 x 40, a step of 35 becomes 30.
    if (v.width - step <= 10 || v.height - step <= 10) return std::min(v.width, v.height) - 10;
    return step;
}

QPoint ZoomAnchor(const Viewport& v) { return {(v.width - v.x) / 2 + v.x, (v.height - v.y) / 2 + v.y}; }

// Each axis is judged alone, and a step that would cross an edge is dropped whole, not shortened;
// a diagonal move can therefore slide along an edge.
void MoveViewport(Viewport& v, QPoint direction, int imageWidth, int imageHeight) {
    const int x = v.x + direction.x();
    if (x >= 0 && x + v.width <= imageWidth) v.x = x;
    const int y = v.y + direction.y();
    if (y >= 0 && y + v.height <= imageHeight) v.y = y;
}

// The viewport moves against the mouse so that the content follows it. At 4 item pixels per
// content pixel, dragging 8 to the right gives -2.
QPoint DragDirection(const Viewport& v, double itemWidth, double itemHeight, QPoint last, QPoint now) {
    if (v.width < 1 || v.height < 1) return {};
    const float m = static_cast<float>((itemWidth / v.width + itemHeight / v.height) * 0.5);
    if (!(m > 0)) return {};
    return {qRound((last.x() - now.x()) / double(m)), qRound((last.y() - now.y()) / double(m))};
}

// The result is not clamped: a point in the margin maps outside the viewport. Without a positive
// scale the viewport's origin is returned.
QPoint ItemToContent(const ViewportFit& f, QPoint p) {
    if (!(f.scaleX > 0 && f.scaleY > 0)) return {f.originX, f.originY};
    return {static_cast<int>(static_cast<float>(p.x() - f.drawnX) / f.scaleX + static_cast<float>(f.originX)),
            static_cast<int>(static_cast<float>(p.y() - f.drawnY) / f.scaleY + static_cast<float>(f.originY))};
}

// Reverses ItemToContent up to truncation: at scale 3 with zero offsets, item 100 becomes content
// 33 and comes back as 99.
QPoint ContentToItem(const ViewportFit& f, QPoint p) {
    return {static_cast<int>(static_cast<float>(p.x() - f.originX) * f.scaleX + static_cast<float>(f.drawnX)),
            static_cast<int>(static_cast<float>(p.y() - f.originY) * f.scaleY + static_cast<float>(f.drawnY))};
}

QPointF HoveredContent(const ViewportFit& f, QPoint p, int imageWidth, int imageHeight) {
    if (!(f.scaleX > 0 && f.scaleY > 0)) return {-1, -1};
    const float x = static_cast<float>(p.x() - f.drawnX) / f.scaleX + static_cast<float>(f.originX);
    const float y = static_cast<float>(p.y() - f.drawnY) / f.scaleY + static_cast<float>(f.originY);
    // The far edges count as inside, so x may equal imageWidth; bound it before using it as a
    // pixel index. (-1, -1) stands for no hit.
    if (x < 0 || x > static_cast<float>(imageWidth) || y < 0 || y > static_cast<float>(imageHeight)) return {-1, -1};
    return {x, y};
}

// Rescales one axis when the size it was recorded against changes: from 200 to 300, position 11
// becomes 16 and length 50 becomes 75. Fractions are dropped at each call.
bool FollowAxis(int& position, int& length, float size, float recorded) {
    if (recorded == 0) return false;
    const float factor = size / recorded;
    position = static_cast<int>(static_cast<float>(position) * factor);
    length = static_cast<int>(static_cast<float>(length) * factor);
    return true;
}

}  // namespace mirstad_sdk
