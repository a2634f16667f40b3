// The viewport arithmetic as tables, and the item operations built on it
// (commits, size following) on a bare flickable item.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/shell/viewers/viewport_math.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::TestFlickable;

struct ValidateCase {
    const char* what;
    Viewport in;
    int contentWidth, contentHeight;
    Viewport out;
    bool changed;
};

TEST(ViewportMath, ValidateViewport) {
    const ValidateCase cases[] = {
        {"negative x and no size: the whole image", {-5, 10, 0, 0}, 2440, 2048, {0, 0, 2440, 2048}, true},
        {"square request: the height takes the image's aspect",
         {100, 100, 500, 500},
         2440,
         2048,
         {100, 100, 500, 420},
         true},
        {"already valid", {100, 100, 500, 420}, 2440, 2048, {100, 100, 500, 420}, false},
        {"too wide: the width follows the height", {0, 0, 5000, 2048}, 2440, 2048, {0, 0, 2440, 2048}, true},
        {"past the right edge: cut there, then the height follows",
         {2000, 0, 1220, 1024},
         2440,
         2048,
         {2000, 0, 440, 369},
         true},
        {"no content width: nothing changes", {3, 4, 5, 6}, 0, 2048, {3, 4, 5, 6}, false},
        {"no content height: nothing changes", {3, 4, 5, 6}, 2440, 0, {3, 4, 5, 6}, false},
    };
    for (const ValidateCase& c : cases) {
        Viewport v = c.in;
        EXPECT_EQ(ValidateViewport(v, c.contentWidth, c.contentHeight), c.changed) << c.what;
        EXPECT_EQ(v, c.out) << c.what << ": " << v.x << "," << v.y << " " << v.width << "x" << v.height;
    }
}

TEST(ViewportMath, ComputeFitLetterboxes) {
    const Viewport whole{0, 0, 2440, 2048};
    // Wider item: bars left and right. A = 2440 / 2048 = 1.19140625.
    const ViewportFit wide = ComputeFit(whole, 2440, 2048, 1000, 500);
    EXPECT_EQ(wide.drawnWidth, 595);
    EXPECT_EQ(wide.drawnX, 202);  // int(500 - 297.5)
    EXPECT_EQ(wide.drawnY, 0);
    EXPECT_EQ(wide.drawnHeight, 500);
    EXPECT_FLOAT_EQ(wide.scaleX, 595.0f / 2440.0f);
    EXPECT_FLOAT_EQ(wide.scaleY, 500.0f / 2048.0f);
    EXPECT_FLOAT_EQ(wide.aspect, 1.19140625f);
    // Taller item: bars above and below.
    const ViewportFit tall = ComputeFit(whole, 2440, 2048, 500.9, 1000.7);
    EXPECT_EQ(tall.drawnX, 0);
    EXPECT_EQ(tall.drawnWidth, 500);
    EXPECT_EQ(tall.drawnHeight, 419);  // int(500 / 1.19140625)
    EXPECT_EQ(tall.drawnY, 290);       // int(500 - 209.5)
    EXPECT_FLOAT_EQ(tall.scaleX, 500.0f / 2440.0f);
    EXPECT_FLOAT_EQ(tall.scaleY, 419.0f / 2048.0f);
    // A zoomed viewport keeps the drawn rectangle and scales up; the origin follows it.
    const ViewportFit zoomed = ComputeFit({100, 200, 1220, 1024}, 2440, 2048, 1000, 500);
    EXPECT_EQ(zoomed.originX, 100);
    EXPECT_EQ(zoomed.originY, 200);
    EXPECT_FLOAT_EQ(zoomed.scaleX, 595.0f / 1220.0f);
    // No content: nothing is drawn, and no scale is infinite.
    const ViewportFit none = ComputeFit({}, 0, 0, 1000, 500);
    EXPECT_EQ(none.drawnWidth, 0);
    EXPECT_EQ(none.scaleX, 0.0f);
}

TEST(ViewportMath, ZoomSteps) {
    EXPECT_EQ(ZoomStep(2448, 2048), 81);
    EXPECT_EQ(ZoomStep(600, 900), 30);
    const struct {
        Viewport v;
        int k;
    } cases[] = {
        {{0, 0, 2448, 2048}, 81}, {{0, 0, 92, 200}, 81},  // 92 - 81 = 11 leaves more than 10
        {{0, 0, 50, 200}, 40},                            // min(width, height) - 10
        {{0, 0, 12, 12}, 2},      {{0, 0, 8, 8}, -2},     // narrower than 10: a negative step, which widens
    };
    for (const auto& c : cases) EXPECT_EQ(ZoomInStep(c.v, 81), c.k) << c.v.width << "x" << c.v.height;
    EXPECT_EQ(ZoomAnchor({100, 50, 1000, 800}), QPoint(550, 425));  // ((w - x) / 2 + x, (h - y) / 2 + y)
}

TEST(ViewportMath, ZoomViewport) {
    // Both axes at the centre of the whole image: width and height shrink by
    // t x A and t, and x, y move by t x f.
    Viewport v{0, 0, 2440, 2048};
    float aspect = 0;
    ASSERT_TRUE(ZoomViewport(v, 2440, 2048, {305, 256}, -81, true, true, &aspect));
    EXPECT_FLOAT_EQ(aspect, 2440.0f / 2048.0f);
    EXPECT_EQ(v.width, 2343);  // int(-81 x 1.19140625 + 2440)
    EXPECT_EQ(v.height, 1967);
    EXPECT_EQ(v.x, 10);  // q = (305, 256), fx = 0.125 -> int(0 + 81 x 0.125)
    EXPECT_EQ(v.y, 10);
    // Horizontal only (the graphs): the height and y stay.
    Viewport h{0, 0, 600, 300};
    ASSERT_TRUE(ZoomViewport(h, 600, 300, {300, 150}, -20, true, false));
    EXPECT_EQ(h.height, 300);
    EXPECT_EQ(h.y, 0);
    EXPECT_EQ(h.width, 600 - 40);
    EXPECT_EQ(h.x, 10);
    // Zooming out of a small viewport: t = 81 / m is below 1 and leaves the
    // height, so the raw delta is used on both sides.
    Viewport small{0, 0, 24, 20};
    ASSERT_TRUE(ZoomViewport(small, 2440, 2048, {0, 0}, 81, true, true));
    EXPECT_EQ(small, (Viewport{0, 0, 91, 101}));
    // Nothing to zoom: no content, no viewport, no axis.
    Viewport same{0, 0, 10, 10};
    EXPECT_FALSE(ZoomViewport(same, 0, 10, {}, -1, true, true));
    EXPECT_FALSE(ZoomViewport(same, 10, 10, {}, -1, false, false));
    Viewport empty{};
    EXPECT_FALSE(ZoomViewport(empty, 10, 10, {}, -1, true, true));
}

TEST(ViewportMath, MoveViewportPerAxis) {
    const struct {
        const char* what;
        Viewport in;
        QPoint d;
        Viewport out;
    } cases[] = {
        {"no partial move past the left edge", {10, 10, 100, 100}, {-20, 0}, {10, 10, 100, 100}},
        {"valid in y only: y moves", {10, 10, 100, 100}, {-20, 5}, {10, 15, 100, 100}},
        {"valid in x only: x moves", {10, 1990, 100, 50}, {5, 20}, {15, 1990, 100, 50}},
        {"right up to the edge", {0, 0, 100, 100}, {2340, 1948}, {2340, 1948, 100, 100}},
    };
    for (const auto& c : cases) {
        Viewport v = c.in;
        MoveViewport(v, c.d, 2440, 2048);
        EXPECT_EQ(v, c.out) << c.what;
    }
}

TEST(ViewportMath, CoordinatesAndFollowing) {
    const ViewportFit fit = ComputeFit({100, 100, 1220, 1024}, 2440, 2048, 1000, 500);
    const QPoint item = ContentToItem(fit, {700, 600});
    EXPECT_NEAR(ItemToContent(fit, item).x(), 700, 2);
    EXPECT_NEAR(ItemToContent(fit, item).y(), 600, 2);
    EXPECT_EQ(HoveredContent(fit, {fit.drawnX, 0}, 2440, 2048), QPointF(100, 100));
    const ViewportFit whole = ComputeFit({0, 0, 2440, 2048}, 2440, 2048, 1000, 500);
    EXPECT_EQ(HoveredContent(whole, {whole.drawnX - 5, 10}, 2440, 2048), QPointF(-1, -1));  // the left bar
    EXPECT_EQ(HoveredContent(whole, {990, 10}, 2440, 2048), QPointF(-1, -1));               // the right one
    int x = 100, w = 500;
    EXPECT_TRUE(FollowAxis(x, w, 1200, 600));
    EXPECT_EQ(x, 200);
    EXPECT_EQ(w, 1000);
    EXPECT_FALSE(FollowAxis(x, w, 1200, 0));
    EXPECT_EQ(w, 1000);
}

// SetViewport commits once, and once more when the validation repaired it.
TEST(FlickableItem, SetViewportSignals) {
    TestFlickable item;
    item.FollowImageSize(true);
    item.SetImage(2440, 2048);
    QSignalSpy changed(&item, &TestFlickable::viewportChanged);
    item.SetViewport({100, 100}, {500, 500});
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(item.viewport(), (Viewport{100, 100, 500, 420}));
    changed.clear();
    item.SetViewport({100, 100}, {500, 420});
    EXPECT_EQ(changed.count(), 1);
    item.SetViewport({-5, 10}, {0, 0});
    EXPECT_EQ(item.viewport(), (Viewport{0, 0, 2440, 2048}));

    TestFlickable empty;  // content smaller than 1: validation changes nothing and emits nothing
    empty.FollowImageSize(true);
    QSignalSpy none(&empty, &TestFlickable::viewportChanged);
    empty.ValidateViewport();
    EXPECT_EQ(none.count(), 0);
}

TEST(FlickableItem, ZoomInAndOut) {
    TestFlickable item;
    item.FollowImageSize(true);
    item.setSize({610, 512});
    item.SetImage(2440, 2048);
    item.SetViewport({0, 0}, {12, 10});  // validated to 12 x 10
    ASSERT_EQ(item.viewport().width, 12);
    item.ZoomIn();  // k = 10 - 10 = 0: the raw delta 0 keeps the size
    EXPECT_LE(item.viewport().width, 12);
    item.SetViewport({0, 0}, {8, 7});
    const int before = item.viewport().width;
    item.ZoomIn();  // k = 7 - 10 < 0: the viewport widens
    EXPECT_GT(item.viewport().width, before);
    item.SetViewport({0, 0}, {0, 0});
    item.ZoomOut();  // no larger than the image: repaired at once
    EXPECT_EQ(item.viewport(), (Viewport{0, 0, 2440, 2048}));
    QSignalSpy changed(&item, &QmltypeFlickablePaintedItem::viewportChanged);
    item.ValidateViewport();  // nothing left for the next preparation to repair
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(item.viewport(), (Viewport{0, 0, 2440, 2048}));
}

// The image size scales the viewport by each axis' recorded size.
TEST(FlickableItem, FollowImageSize) {
    TestFlickable item;
    item.FollowImageSize(true);
    item.SetImage(2440, 2048);
    item.SetViewport({244, 204}, {1220, 1024});
    ASSERT_EQ(item.viewport(), (Viewport{244, 204, 1220, 1024}));
    item.SetImage(1220, 4096);
    EXPECT_EQ(item.viewport(), (Viewport{122, 408, 610, 2048}));
}

// The item size scales the viewport by each axis' own recorded size, also
// when both sides change at once.
TEST(FlickableItem, FollowItemSize) {
    TestFlickable item;
    item.FollowItemSize(true);
    item.setSize({600, 300});
    item.SetViewport({100, 50}, {200, 100});
    ASSERT_EQ(item.viewport(), (Viewport{100, 50, 200, 100}));
    item.setSize({1200, 900});
    EXPECT_EQ(item.viewport(), (Viewport{200, 150, 400, 300}));
    item.setWidth(600);
    EXPECT_EQ(item.viewport(), (Viewport{100, 150, 200, 300}));
    item.FollowItemSize(false);
    item.setWidth(1200);
    EXPECT_EQ(item.viewport(), (Viewport{100, 150, 200, 300}));
}

}  // namespace
