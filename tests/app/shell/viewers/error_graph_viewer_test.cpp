// The error graph viewer: the three layouts' scaling and reference lines,
// the error type switch, and the read-outs.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/shell/viewers/error_graph_viewer.h"
#include "support/qt_log_capture.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::kBlack;
using tavric::testing::kBlue;
using tavric::testing::kRed;
using tavric::testing::kWhite;
using Viewer = QmltypeBeamErrorGraphViewer;

// Anti-aliased curves, also over a white frame line or another curve: the
// colour's own channel clearly above the other two.
bool Mostly(const cv::Vec3b& p, int channel) {
    const int own = p[channel];
    return own > 150 && own > p[(channel + 1) % 3] + 80 && own > p[(channel + 2) % 3] + 80;
}

// A hidden 200 x 100 graph (scale 1; Ytop 1, Ymid 50, Ybot 99) on a model
// without a database.
class ErrorGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer_.setVisible(false);
        viewer_.setSize({200, 100});
        viewer_.SetModel(&model_);
    }
    void Add(double dx, double dy, double peakDx = 0, double peakDy = 0) {
        auto r = std::make_shared<MetaImage>();
        r->time = time_ += 1000;
        r->data[BeamDataModel::INDEX_ERROR_X] = dx;
        r->data[BeamDataModel::INDEX_ERROR_Y] = dy;
        r->data[BeamDataModel::INDEX_PEAK_ERROR_X] = peakDx;
        r->data[BeamDataModel::INDEX_PEAK_ERROR_Y] = peakDy;
        ASSERT_TRUE(model_.Append(r, false, false));
    }
    cv::Mat Prepared() {
        viewer_.Prepare();
        return viewer_.Shown().picture;
    }

    BeamDataModel model_;
    Viewer viewer_;
    std::int64_t time_ = QDateTime::currentMSecsSinceEpoch() - 100'000;
};

// All errors zero: every value goes to the lower bound of its range.
TEST_F(ErrorGraphTest, ZeroErrorsPerLayout) {
    for (int i = 0; i < 3; ++i) Add(0, 0);
    const struct {
        int type;
        int dxRow, dyRow;
    } cases[] = {
        {Viewer::ERRORGRAPH_ABSOLUTE, 1, 50},
        {Viewer::ERRORGRAPH_SIGNED_ONE_AXIS, 1, 1},
        {Viewer::ERRORGRAPH_SIGNED_TWO_AXES, 1, 50},
    };
    for (const auto& c : cases) {
        viewer_.SetType(c.type);
        const cv::Mat picture = Prepared();
        // dy is drawn after dx: where both lie on one row, dy shows.
        EXPECT_TRUE(Mostly(picture.at<cv::Vec3b>(c.dyRow, 100), 0)) << c.type;
        if (c.dxRow != c.dyRow) {
            EXPECT_TRUE(Mostly(picture.at<cv::Vec3b>(c.dxRow, 100), 2)) << c.type;
        }
        EXPECT_EQ(viewer_.dataMax(), 0) << c.type;
    }
}

TEST_F(ErrorGraphTest, OneResultIsTwoDotsAtTheLeft) {
    Add(-3, 4);  // absolute: max 4; dx 3 of 4 at 1 + 49 / 4, dy 4 at the bottom
    const cv::Mat picture = Prepared();
    EXPECT_EQ(picture.at<cv::Vec3b>(13, 1), kRed);
    EXPECT_EQ(picture.at<cv::Vec3b>(99, 1), kBlue);
    EXPECT_EQ(viewer_.dataMax(), 4);
}

TEST_F(ErrorGraphTest, OneAxisReferenceLines) {
    viewer_.SetType(Viewer::ERRORGRAPH_SIGNED_ONE_AXIS);
    Add(2, -2);  // the two dots at x 1, top and bottom: clear of the lines further right
    const cv::Mat picture = Prepared();
    EXPECT_EQ(picture.at<cv::Vec3b>(50, 7), kWhite);  // the solid zero line
    EXPECT_EQ(picture.at<cv::Vec3b>(50, 100), kWhite);
    // Dashed: the top, the bottom and the third levels 1 + 16, 1 + 32, 99 - 16, 99 - 32.
    for (int y : {1, 17, 33, 67, 83, 99}) {
        EXPECT_EQ(picture.at<cv::Vec3b>(y, 9), kWhite) << y;
        EXPECT_EQ(picture.at<cv::Vec3b>(y, 7), kBlack) << y;
    }
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 1), kWhite);    // the vertical line at X0
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 199), kWhite);  // and at Xr
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 100), kBlack);
}

TEST_F(ErrorGraphTest, ErrorTypeSwitch) {
    Viewer unassigned;
    QSignalSpy typeChanged(&unassigned, &Viewer::errorTypeChanged);
    unassigned.SetErrorType(Viewer::ERRORTYPE_PEAK);
    EXPECT_EQ(typeChanged.count(), 1);
    unassigned.SetErrorType(Viewer::ERRORTYPE_PEAK);
    EXPECT_EQ(typeChanged.count(), 1);

    Add(1, 1, 8, 8);
    tavric::testing::QtLogCapture log;
    viewer_.SetErrorType(Viewer::ERRORTYPE_PEAK);
    EXPECT_TRUE(log.Contains(QStringLiteral("QmltypeBeamErrorGraphViewer::SetErrorType PEAK")));
    Prepared();
    EXPECT_EQ(viewer_.dataMax(), 8);
    QSignalSpy changed(&viewer_, &Viewer::errorTypeChanged);
    viewer_.SetErrorType(5);  // no such list: the peak error stays plotted
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(viewer_.errorType(), 5);
    Prepared();
    EXPECT_EQ(viewer_.dataMax(), 8);
    viewer_.SetErrorType(Viewer::ERRORTYPE_CENTROID);
    EXPECT_TRUE(log.Contains(QStringLiteral("QmltypeBeamErrorGraphViewer::SetErrorType CENTROID")));
    Prepared();
    EXPECT_EQ(viewer_.dataMax(), 1);
}

TEST_F(ErrorGraphTest, ReadOuts) {
    Viewer unassigned;
    QSignalSpy ignored(&unassigned, &Viewer::hoveredIdxChanged);
    unassigned.SetHoveredIndex(0);
    EXPECT_EQ(ignored.count(), 0);

    Add(1.5, -2.5);
    Add(3.5, -4.5);
    Prepared();
    EXPECT_EQ(viewer_.GetHoveredDataX(), -1.0);  // nothing hovered: no newest point here
    EXPECT_EQ(viewer_.GetHoveredDataY(), -1.0);
    EXPECT_EQ(viewer_.GetHoveredDataTime(), QDateTime::fromMSecsSinceEpoch(time_));
    viewer_.SetHoveredIndex(2);  // the count: ignored
    EXPECT_EQ(viewer_.GetHoveredIndex(), -1);
    viewer_.SetHoveredIndex(0);
    EXPECT_EQ(viewer_.GetHoveredDataX(), 1.5);
    EXPECT_EQ(viewer_.GetHoveredDataY(), -2.5);
    EXPECT_NEAR(viewer_.GetHoveredPosition(), 1, 1);  // truncated from about 1
}

}  // namespace
