// The centroid history viewer: the plotted square, the crosshair, the colour
// ramp, the read-outs and the hover search, on an in-memory data model.
#include <gtest/gtest.h>

#include <QHoverEvent>
#include <QSignalSpy>

#include "app/shell/viewers/centroid_history_viewer.h"
#include "app/shell/viewers/colormaps.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::kBlack;
using tavric::testing::kWhite;

// A hidden 600 x 600 viewer (scale 1 on the 600 x 600 canvas) whose Prepare
// the test calls, reading a model without a database.
class CentroidHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer_.setVisible(false);
        viewer_.setSize({600, 600});
        viewer_.SetModel(&model_);
    }
    void Add(double x, double y, double tx = 0, double ty = 0) {
        auto r = std::make_shared<MetaImage>();
        r->time = time_ += 100;
        r->data[BeamDataModel::INDEX_CENTROID_X] = x;
        r->data[BeamDataModel::INDEX_CENTROID_Y] = y;
        r->data[BeamDataModel::INDEX_TARGET_POSITION_X] = tx;
        r->data[BeamDataModel::INDEX_TARGET_POSITION_Y] = ty;
        ASSERT_TRUE(model_.Append(r, false, false));
    }
    cv::Mat Prepared() {
        viewer_.Prepare();
        return viewer_.Shown().picture;
    }
    void Hover(QPoint at) {
        QHoverEvent move(QEvent::HoverMove, at, at);
        QCoreApplication::sendEvent(&viewer_, &move);
    }

    BeamDataModel model_;
    QmltypeBeamCentroidHistoryViewer viewer_;
    std::int64_t time_ = QDateTime::currentMSecsSinceEpoch();
};

// The anti-aliased white lines leave no pixel pure white; the dots are opaque.
bool Lit(const cv::Vec3b& p) { return p[0] > 100 && p[0] == p[1] && p[1] == p[2]; }

TEST_F(CentroidHistoryTest, PointAtTheTargetMeetsTheCrosshairInTheMiddle) {
    Add(12, -7, 12, -7);
    const cv::Mat picture = Prepared();
    ASSERT_EQ(picture.size(), cv::Size(600, 600));
    EXPECT_EQ(viewer_.PlotHalfWidth(), 10);
    EXPECT_NE(picture.at<cv::Vec3b>(300, 300), kBlack);  // the dot
    int lit = 0;                                         // the crosshair's dashes through it
    for (int d = 3; d < 20; ++d)
        lit += Lit(picture.at<cv::Vec3b>(300, 300 - d)) + Lit(picture.at<cv::Vec3b>(300 - d, 300));
    EXPECT_GT(lit, 10);
    EXPECT_TRUE(Lit(picture.at<cv::Vec3b>(0, 150)));  // the border
}

TEST_F(CentroidHistoryTest, PlotSpansFiveTimesTheCloud) {
    for (const auto& [x, y] : {std::pair{-10.0, -2.0}, {10.0, 2.0}, {0.0, 0.0}}) Add(x, y);
    Prepared();
    EXPECT_EQ(viewer_.PlotHalfWidth(), 100);  // 5 x max(20, 4)
}

TEST_F(CentroidHistoryTest, FarTargetStaysTenPixelsInside) {
    for (double x : {0.0, 0.5, 1.0}) Add(x, 0, 300.5, 0);
    const cv::Mat picture = Prepared();
    ASSERT_EQ(viewer_.PlotHalfWidth(), 310);
    // Target column: (300 + 310) x 600 / 620 = 590.3, 10 image pixels from the edge.
    int dashes = 0, beside = 0;
    for (int y = 5; y < 595; ++y) {
        dashes += Lit(picture.at<cv::Vec3b>(y, 590));
        if (std::abs(y - 300) > 3) beside += Lit(picture.at<cv::Vec3b>(y, 596));  // off the horizontal line
    }
    EXPECT_GT(dashes, 200);
    EXPECT_EQ(beside, 0);
}

TEST_F(CentroidHistoryTest, RampFromOldToNew) {
    viewer_.SetColormap(COLORMAP_NONE);
    for (double x : {-100.0, 0.0, 100.0}) Add(x, 100, 0, 0);
    const cv::Mat picture = Prepared();
    // Plot: h = 1000 around the cloud's centre: x at 270, 300, 330 on row 300
    // (the target's row is 330).
    EXPECT_EQ(picture.at<cv::Vec3b>(300, 270), cv::Vec3b(85, 85, 85));
    EXPECT_EQ(picture.at<cv::Vec3b>(300, 300), cv::Vec3b(170, 170, 170));
    EXPECT_EQ(picture.at<cv::Vec3b>(300, 330), kWhite);
}

TEST_F(CentroidHistoryTest, DecreasingValuesGiveTheTrueExtent) {
    for (double x : {30.0, 20.0, 10.0}) Add(x, 0, 20, 0);
    Prepared();
    EXPECT_EQ(viewer_.PlotHalfWidth(), 100);
}

TEST_F(CentroidHistoryTest, EmptyListKeepsThePicture) {
    Add(1, 1);
    const cv::Mat shown = Prepared();
    BeamDataModel empty;
    viewer_.SetModel(&empty);
    viewer_.Prepare();
    const cv::Mat after = viewer_.Shown().picture;
    ASSERT_EQ(after.size(), shown.size());
    EXPECT_EQ(cv::norm(after, shown, cv::NORM_INF), 0);
}

TEST_F(CentroidHistoryTest, ReadOuts) {
    QSignalSpy hovered(&viewer_, &QmltypeBeamCentroidHistoryViewer::hoveredIdxChanged);
    EXPECT_EQ(viewer_.GetHoveredDataX(), -1.0);
    EXPECT_FALSE(viewer_.GetHoveredDataTime().isValid());  // nothing listed yet
    Add(3, 4);
    Add(5, 6);
    Prepared();
    EXPECT_EQ(viewer_.GetHoveredDataX(), -1.0);
    EXPECT_EQ(viewer_.GetHoveredDataY(), -1.0);
    EXPECT_EQ(viewer_.GetHoveredDataTime(), QDateTime::fromMSecsSinceEpoch(time_));  // the newest
    EXPECT_EQ(viewer_.GetHoveredPosition(), QPoint(-1, -1));
    viewer_.SetHoveredIndex(2);  // the count: ignored
    EXPECT_EQ(viewer_.hoveredIndex(), -1);
    EXPECT_EQ(hovered.count(), 0);
    viewer_.setProperty("hoveredIndex", 0);
    EXPECT_EQ(viewer_.GetHoveredDataX(), 3.0);
    EXPECT_EQ(viewer_.GetHoveredDataY(), 4.0);
    EXPECT_EQ(viewer_.GetHoveredDataTime(), QDateTime::fromMSecsSinceEpoch(time_ - 100));
    EXPECT_NE(viewer_.GetHoveredPosition(), QPoint(-1, -1));
    viewer_.SetHoveredIndex(-1);
    EXPECT_EQ(viewer_.hoveredIndex(), -1);
    EXPECT_EQ(hovered.count(), 2);
}

TEST_F(CentroidHistoryTest, HoverPicksTheNewerOfTwoEquallyNear) {
    Add(-4, 0);
    Add(4, 0);
    Prepared();  // plot x 270 and 330, y 300
    QSignalSpy hovered(&viewer_, &QmltypeBeamCentroidHistoryViewer::hoveredIdxChanged);
    Hover({300, 300});
    ASSERT_EQ(hovered.count(), 1);
    EXPECT_EQ(hovered.at(0).at(0).toInt(), 1);
    Hover({272, 301});
    EXPECT_EQ(viewer_.hoveredIndex(), 0);
    QHoverEvent leave(QEvent::HoverLeave, {}, {272, 301});
    QCoreApplication::sendEvent(&viewer_, &leave);
    EXPECT_EQ(hovered.last().at(0).toInt(), -1);
    EXPECT_EQ(viewer_.hoveredIndex(), -1);
}

// The viewer's reader entry moves with the model and goes with the viewer:
// a writer on either model never waits for it.
TEST_F(CentroidHistoryTest, ReaderEntryFollowsTheModel) {
    BeamDataModel other;
    viewer_.SetModel(&other);
    viewer_.SetModel(&other);
    Add(1, 1);  // the first model: no entry of ours left
    auto viewer = std::make_unique<QmltypeBeamCentroidHistoryViewer>();
    viewer->SetModel(&model_);
    viewer.reset();
    Add(2, 2);
    SUCCEED();
}

}  // namespace
