// Pointer input on an offscreen window: the wheel, taps and drags, two-finger
// pinches and hovering, each against the viewport arithmetic it should apply.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTouchDevice>

#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::ShowIn;
using tavric::testing::TestFlickable;

// A 2440 x 2048 image in a 610 x 512 item (scale 0.25, no bars), or in a
// wider item with bars left and right.
class FlickableInput : public ::testing::Test {
protected:
    void Show(QSize size) {
        item_.FollowImageSize(true);
        item_.setSize(size);
        item_.SetImage(2440, 2048);
        item_.SetViewport({}, {});
        item_.ComputeFit();
        window_ = ShowIn(&item_, size);
    }
    void SetUp() override { Show({610, 512}); }
    void TearDown() override { item_.setParentItem(nullptr); }

    void Wheel(QPoint at, QPoint angle) {
        QWheelEvent wheel(at, item_.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(window_.get(), &wheel);
    }

    // Touch events reach the window through the event queue.
    static void Deliver() { QCoreApplication::processEvents(); }

    TestFlickable item_;
    std::unique_ptr<QQuickWindow> window_;
    // One for the process: Qt keeps every touch device to the end.
    static inline QTouchDevice* touch_ = QTest::createTouchDevice();
};

TEST_F(FlickableInput, WheelZoomsAtThePointerOnlyVertically) {
    const Viewport whole = item_.viewport();
    Wheel({100, 100}, {120, 0});  // horizontal only
    EXPECT_EQ(item_.viewport(), whole);
    Wheel({100, 100}, {0, 120});              // up: zoom in at the pointer
    EXPECT_EQ(item_.viewport().width, 1952);  // 2440 x 0.8
    EXPECT_EQ(item_.viewport().height, 1638);
    Wheel({100, 100}, {0, -120});  // down: out again by the same factor
    EXPECT_EQ(item_.viewport(), whole);
}

// Each notch zooms by the same visible factor from the first one on, and the
// content under the pointer stays under it, wherever the pointer is: in the
// middle, near each corner, in the bars beside a letterboxed picture (its
// nearest edge stays).
TEST_F(FlickableInput, EveryNotchZoomsAboutTheContentUnderThePointer) {
    const struct {
        QSize item;
        QPoint at;
        bool vertical;  // as the image views have it
    } cases[] = {
        {{610, 512}, {305, 256}, true}, {{610, 512}, {20, 20}, true},   {{610, 512}, {590, 30}, true},
        {{610, 512}, {40, 500}, true},  {{610, 512}, {600, 500}, true}, {{900, 400}, {450, 200}, true},
        {{900, 400}, {30, 200}, true},  {{900, 400}, {880, 60}, true},
    };
    for (const auto& c : cases) {
        item_.setParentItem(nullptr);
        window_.reset();
        Show(c.item);
        item_.SetVerticalZoom(c.vertical);
        const std::string where = std::to_string(c.item.width()) + "x" + std::to_string(c.item.height()) + " at " +
                                  std::to_string(c.at.x()) + "," + std::to_string(c.at.y());
        // The picture's own point nearest the pointer.
        const ViewportFit start = item_.ComputeFit().fit;
        const QPoint onPicture(std::clamp(c.at.x(), start.drawnX, start.drawnX + start.drawnWidth),
                               std::clamp(c.at.y(), start.drawnY, start.drawnY + start.drawnHeight));
        for (int notch = 1; notch <= 3; ++notch) {
            const Viewport before = item_.viewport();
            const QPoint under = item_.GetItemToImageCoord(onPicture);
            Wheel(c.at, {0, 120});
            const Viewport after = item_.viewport();
            EXPECT_LE(after.width, before.width * 0.85) << where << " notch " << notch;
            if (c.vertical)
                EXPECT_LE(after.height, before.height * 0.85) << where << " notch " << notch;
            else
                EXPECT_EQ(after.height, before.height) << where;
            const QPoint now = item_.GetItemToImageCoord(onPicture);
            // Within the rounding of a viewport side and an item pixel.
            const int reach = 2 + static_cast<int>(before.width / double(start.drawnWidth));
            EXPECT_NEAR(now.x(), under.x(), reach) << where << " notch " << notch;
            if (c.vertical) EXPECT_NEAR(now.y(), under.y(), reach) << where << " notch " << notch;
        }
        item_.SetVerticalZoom(true);
    }
}

TEST_F(FlickableInput, MouseDragMovesAndDoubleClickResets) {
    item_.SetViewport({400, 400}, {1220, 1024});
    QTest::mousePress(window_.get(), Qt::LeftButton, {}, {300, 300});
    QTest::mouseMove(window_.get(), {280, 290});
    QTest::mouseRelease(window_.get(), Qt::LeftButton, {}, {280, 290});
    // m = (610 / 1220 + 512 / 1024) / 2 = 0.5: 20 and 10 item pixels are 40 and 20 image pixels.
    EXPECT_EQ(item_.viewport(), (Viewport{440, 420, 1220, 1024}));
    QTest::mouseDClick(window_.get(), Qt::LeftButton, {}, {280, 290});
    EXPECT_EQ(item_.viewport(), (Viewport{0, 0, 2440, 2048}));
}

TEST_F(FlickableInput, SecondTapNearAndSoonResets) {
    item_.SetViewport({400, 400}, {1220, 1024});
    QTest::touchEvent(window_.get(), touch_).press(0, {200, 200});
    Deliver();
    QTest::touchEvent(window_.get(), touch_).release(0, {200, 200});
    Deliver();
    QTest::touchEvent(window_.get(), touch_).press(0, {207, 207});  // 14 pixels away
    QTest::touchEvent(window_.get(), touch_).release(0, {207, 207});
    Deliver();
    EXPECT_EQ(item_.viewport(), (Viewport{0, 0, 2440, 2048}));
}

TEST_F(FlickableInput, SecondTapFarStartsANewDrag) {
    item_.SetViewport({400, 400}, {1220, 1024});
    QTest::touchEvent(window_.get(), touch_).press(0, {200, 200});
    Deliver();
    QTest::touchEvent(window_.get(), touch_).release(0, {200, 200});
    Deliver();
    QTest::touchEvent(window_.get(), touch_).press(0, {208, 207});  // 15 pixels away: a drag
    EXPECT_EQ(item_.viewport(), (Viewport{400, 400, 1220, 1024}));
    QTest::touchEvent(window_.get(), touch_).move(0, {198, 207});  // the content follows the finger
    QTest::touchEvent(window_.get(), touch_).release(0, {198, 207});
    Deliver();
    EXPECT_EQ(item_.viewport(), (Viewport{420, 400, 1220, 1024}));
}

TEST_F(FlickableInput, PinchRecordsFirstThenZooms) {
    QTest::touchEvent(window_.get(), touch_).press(0, {200, 200}).press(1, {300, 300});
    Deliver();
    EXPECT_EQ(item_.viewport(), (Viewport{0, 0, 2440, 2048}));  // first two-finger event: the distance only
    QTest::touchEvent(window_.get(), touch_).move(0, {190, 190}).move(1, {310, 310});  // apart by 40
    Viewport expected{0, 0, 2440, 2048};
    ZoomViewport(expected, 2440, 2048, {190, 190}, -40, true, true);
    EXPECT_EQ(item_.viewport(), expected);
    QTest::touchEvent(window_.get(), touch_).release(0, {190, 190}).release(1, {310, 310});
    Deliver();
}

TEST_F(FlickableInput, HoverInTheBarsIsOffTheImage) {
    item_.setParentItem(nullptr);
    window_.reset();
    Show({1000, 512});  // bars of 195 pixels left and right
    int moves = 0;
    QObject::connect(&item_, &TestFlickable::mousePosChanged, [&] { ++moves; });
    QTest::mouseMove(window_.get(), {499, 255});  // enters the item
    QTest::mouseMove(window_.get(), {500, 256});
    ASSERT_TRUE(tavric::testing::WaitUntil([&] { return moves > 0; }));
    EXPECT_NEAR(item_.GetMousePosX(), 1220, 4);
    EXPECT_NEAR(item_.GetMousePosY(), 1024, 4);
    QTest::mouseMove(window_.get(), {100, 256});
    ASSERT_TRUE(tavric::testing::WaitUntil([&] { return moves > 1; }));
    EXPECT_EQ(item_.property("mousePosX").toFloat(), -1.0f);
    EXPECT_EQ(item_.property("mousePosY").toFloat(), -1.0f);
}

}  // namespace
