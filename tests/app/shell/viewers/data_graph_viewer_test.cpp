// The data graph viewer: scaling, the visible window, the axes and dashed
// reference lines, the hover search and read-outs, and loading a series.
#include <gtest/gtest.h>

#include <QHoverEvent>
#include <QSignalSpy>

#include "app/shell/viewers/data_graph_viewer.h"
#include "app/shell/viewers/graph_scaling.h"
#include "support/qt_log_capture.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::kBlack;
using tavric::testing::kRed;
using tavric::testing::kWhite;
using tavric::testing::WaitUntil;

// A hidden 200 x 100 graph (scale 1) on a model without a database, plotting
// the power.
class DataGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer_.setVisible(false);
        viewer_.setSize({200, 100});
        viewer_.SetModel(&model_);
        Load(BeamDataModel::INDEX_POWER);
    }
    void Load(int field) {
        QSignalSpy finished(&viewer_, &QmltypeBeamDataGraphViewer::loadingFinished);
        viewer_.LoadData(field);
        ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }));
    }
    void Add(double power, double peak = 0) {
        auto r = std::make_shared<MetaImage>();
        r->time = time_ += 1000;
        r->data[BeamDataModel::INDEX_POWER] = power;
        r->data[BeamDataModel::INDEX_PEAK] = peak;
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
    QmltypeBeamDataGraphViewer viewer_;
    std::int64_t time_ = QDateTime::currentMSecsSinceEpoch() - 100'000;
};

// The value range is at least 1 % of the value: one point, and equal
// values, lie on the middle line (y = 50) of a range about them.
TEST_F(DataGraphTest, OnePointIsADotAtTheLeftOfTheMiddleLine) {
    Add(5);
    const cv::Mat picture = Prepared();
    ASSERT_EQ(picture.size(), cv::Size(200, 100));
    EXPECT_EQ(picture.at<cv::Vec3b>(50, 2), kRed);  // radius 1 around (1, 50)
    EXPECT_EQ(picture.at<cv::Vec3b>(51, 1), kRed);
    EXPECT_DOUBLE_EQ(viewer_.dataMin(), 4.975);
    EXPECT_DOUBLE_EQ(viewer_.dataMax(), 5.025);
}

TEST_F(DataGraphTest, EqualValuesLieAlongTheMiddle) {
    for (int i = 0; i < 3; ++i) Add(7);
    const cv::Mat picture = Prepared();
    for (int x : {20, 100, 190}) {  // anti-aliased over the dashed middle line
        EXPECT_GT(std::max(picture.at<cv::Vec3b>(49, x)[2], picture.at<cv::Vec3b>(50, x)[2]), 200) << x;
        EXPECT_EQ(picture.at<cv::Vec3b>(30, x), kBlack) << x;
        EXPECT_EQ(picture.at<cv::Vec3b>(2, x), kBlack) << x;
    }
}

// A power of 27188 varying by one unit is a nearly flat line across the
// middle, not a barcode over the whole height; a range of 0 at 0 stays.
TEST_F(DataGraphTest, ValuesAUnitApartStayNearTheirLevel) {
    for (int i = 0; i < 8; ++i) Add(27188 + i % 2);
    const cv::Mat picture = Prepared();
    EXPECT_NEAR(viewer_.dataMax() - viewer_.dataMin(), 271.89, 1e-6);  // 1 % of 27189
    EXPECT_DOUBLE_EQ((viewer_.dataMax() + viewer_.dataMin()) / 2, 27188.5);
    for (int y : {10, 40, 60, 90})  // away from the middle: nothing of the curve
        for (int x = 2; x < 199; ++x) ASSERT_NE(picture.at<cv::Vec3b>(y, x)[2], 255) << x << " " << y;
    EXPECT_EQ(AutoscaleRange(0, 0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(AutoscaleRange(-200, 100), std::make_pair(-200.0, 100.0));
}

TEST_F(DataGraphTest, AxesAndDashedReferenceLines) {
    for (int i = 0; i < 3; ++i) Add(0);  // the curve along y = 1, away from the lines
    const cv::Mat picture = Prepared();
    // X0 = 1, Xr = 199; Ytop = 1, Ymid = 50, Ybot = 99: lines at 25, 50 and 75.
    for (int y : {25, 50, 75}) {
        for (int x = 1; x <= 5; ++x) EXPECT_EQ(picture.at<cv::Vec3b>(y, x), kWhite) << y << " " << x;
        for (int x = 6; x <= 8; ++x) EXPECT_EQ(picture.at<cv::Vec3b>(y, x), kBlack) << y << " " << x;
        for (int x = 9; x <= 13; ++x) EXPECT_EQ(picture.at<cv::Vec3b>(y, x), kWhite) << y << " " << x;
    }
    EXPECT_EQ(picture.at<cv::Vec3b>(60, 1), kWhite);    // the left axis
    EXPECT_EQ(picture.at<cv::Vec3b>(99, 120), kWhite);  // the bottom axis
    EXPECT_EQ(picture.at<cv::Vec3b>(60, 120), kBlack);
}

TEST_F(DataGraphTest, EmptySeriesDrawsTheBackgroundOnly) {
    Add(3);
    Add(4);
    Prepared();
    BeamDataModel empty;
    viewer_.SetModel(&empty);  // the power is registered there, and empty
    QSignalSpy minChanged(&viewer_, &QmltypeBeamDataGraphViewer::dataMinChanged);
    const cv::Mat picture = Prepared();
    EXPECT_EQ(cv::countNonZero(picture.reshape(1)), 0);
    EXPECT_EQ(viewer_.Shown().placement, QRect(0, 0, 0, 0));
    EXPECT_EQ(viewer_.dataMin(), 3);
    EXPECT_EQ(viewer_.dataMax(), 4);
}

// x positions 1 + 22 k for k = 0 .. 9; a viewport over half the width shows
// five or six of them and one more on each side.
TEST_F(DataGraphTest, ZoomedRangeCoversTheVisiblePointsAndOneMore) {
    for (int k = 0; k < 10; ++k) Add(k);
    viewer_.SetViewport({100, 0}, {100, 50});
    Prepared();
    EXPECT_EQ(viewer_.dataMin(), 4);
    EXPECT_EQ(viewer_.dataMax(), 9);
    viewer_.SetViewport({0, 0}, {100, 50});
    Prepared();
    EXPECT_EQ(viewer_.dataMin(), 0);
    EXPECT_EQ(viewer_.dataMax(), 5);
}

TEST_F(DataGraphTest, HoverAndReadOuts) {
    for (int k = 0; k < 4; ++k) Add(10 + k);
    Prepared();
    EXPECT_EQ(viewer_.GetHoveredData(), 13);  // nothing hovered: the newest
    EXPECT_EQ(viewer_.GetHoveredDataTime(), QDateTime::fromMSecsSinceEpoch(time_));
    EXPECT_EQ(viewer_.GetHoveredPosition(), -1);

    QSignalSpy hovered(&viewer_, &QmltypeBeamDataGraphViewer::hoveredIdxChanged);
    Hover({500, 50});  // off the item: mousePosX -1
    ASSERT_EQ(hovered.count(), 1);
    EXPECT_EQ(viewer_.GetHoveredIndex(), 0);
    Hover({98, 50});  // x 1, 67, 133, 199: boundaries 34, 100, 166, 199
    EXPECT_EQ(viewer_.GetHoveredIndex(), 1);
    EXPECT_EQ(viewer_.GetHoveredData(), 11);
    EXPECT_NEAR(viewer_.GetHoveredPosition(), 67, 1);  // truncated from about 67
    Hover({200, 50});                                  // beyond the last boundary
    EXPECT_EQ(viewer_.GetHoveredIndex(), 4);
    EXPECT_EQ(viewer_.GetHoveredData(), -1.0);
    EXPECT_EQ(viewer_.GetHoveredDataTime(), QDateTime::fromSecsSinceEpoch(0));
    EXPECT_EQ(viewer_.GetHoveredPosition(), -1);

    hovered.clear();
    viewer_.SetHoveredIndex(4);  // the current value
    viewer_.SetHoveredIndex(7);  // not below the count
    EXPECT_EQ(hovered.count(), 0);
    viewer_.setProperty("hoveredIndex", 2);
    EXPECT_EQ(hovered.count(), 1);
    EXPECT_EQ(viewer_.property("hoveredData").toDouble(), 12);
}

// Without a model a load ends at once and is said to have failed; the views'
// graphs share that one cause (no store), so it is said once for all of them
// until one gets a model, and then again.
TEST(DataGraphLoading, WithoutAModelItIsSaidOnceForEveryViewer) {
    QmltypeBeamDataGraphViewer viewers[2];
    const QString failed = QStringLiteral("QmltypeBeamDataGraphViewer::LoadData failed: Model is not defined.");
    auto loadEach = [&](int times) {
        tavric::testing::QtLogCapture log;
        for (int i = 0; i < times; ++i)
            for (QmltypeBeamDataGraphViewer& viewer : viewers) {
                QSignalSpy started(&viewer, &QmltypeBeamDataGraphViewer::loadingStarted);
                QSignalSpy finished(&viewer, &QmltypeBeamDataGraphViewer::loadingFinished);
                viewer.LoadData(BeamDataModel::INDEX_POWER);
                EXPECT_TRUE(WaitUntil([&] { return finished.count() == 1; }));
                EXPECT_EQ(started.count(), 1);
                EXPECT_EQ(viewer.GetHoveredData(), -1.0);
            }
        return log.Critical();
    };
    EXPECT_EQ(loadEach(3), QStringList{failed});
    BeamDataModel model;
    QmltypeBeamDataGraphViewer withModel;
    withModel.SetModel(&model);
    EXPECT_EQ(loadEach(1), QStringList{failed});
}

TEST_F(DataGraphTest, SecondLoadWaitsForTheFirst) {
    for (int k = 0; k < 3; ++k) Add(k, 100 + k);
    QSignalSpy started(&viewer_, &QmltypeBeamDataGraphViewer::loadingStarted);
    QSignalSpy finished(&viewer_, &QmltypeBeamDataGraphViewer::loadingFinished);
    viewer_.LoadData(BeamDataModel::INDEX_PEAK_X);
    viewer_.LoadData(BeamDataModel::INDEX_PEAK);
    ASSERT_TRUE(WaitUntil([&] { return finished.count() == 2; }));
    EXPECT_EQ(started.count(), 2);
    Add(3, 103);
    Prepared();
    // The peak is plotted: the one new point, in the middle of its range.
    EXPECT_DOUBLE_EQ((viewer_.dataMin() + viewer_.dataMax()) / 2, 103);
}

}  // namespace
