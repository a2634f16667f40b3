// The beam image profiler's own rules: validation, detection, coordinates,
// averaging, history, property write rules, messages and the store insert.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/profiler/beam_image_profiler.h"
#include "support/qt_log_capture.h"
#include "beamgen/synthetic_beams.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::Gaussian;
using LogCapture = tavric::testing::QtLogCapture;

// The lit block covers columns 30 to 34 and rows 20 to 24, so a frame must be at least 35 x 25 or
// the sub-rectangle is out of range and OpenCV throws. Its middle is column 32, row 22.
cv::Mat Spot(int type, int level, int width = 64, int height = 48) {
    cv::Mat frame = cv::Mat::zeros(height, width, type);
    frame(cv::Rect(30, 20, 5, 5)).setTo(level);
    return frame;
}

// The frame is 160 x 120, so a beam at (80, 60) sits on its centre and has centred coordinates (0,
// 0). The peaks of 4000 and 250 stay below the full scales of 4095 and 255, so the beam is not
// flattened by saturation.
cv::Mat GaussianAt(double cx, double cy, int type = CV_16UC1) {
    Gaussian g;
    g.centreX = cx;
    g.centreY = cy;
    g.sigmaMajor = 8;
    g.sigmaMinor = 8;
    g.width = 160;
    g.height = 120;
    g.type = type;
    g.peak = type == CV_16UC1 ? 4000 : 250;
    return tavric::testing::MakeGaussian(g);
}

// Gives the format argument that matches the frame's depth. Tests that need a mismatch must call
// SetRawImage themselves, because Process goes through here.
int FormatOf(const cv::Mat& frame) { return frame.depth() == CV_16U ? 1 : 0; }

// gtest builds a new fixture object for each test, so settings, history and averaging window start
// from their defaults every time. The data container is static and shared by the whole suite.
class ProfilerTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, which needs the container to set its target table. The
    // plain TEST further down belongs to another suite and does not come through here.
    static void SetUpTestSuite() { BeamDataContainer::Init(QStringLiteral("profiler_test.sqlite")); }

    // Completed results go to the in-memory model of a table of their own
    // (no SQL rows, so results of the same millisecond are no conflict).
    void SetUp() override { ASSERT_TRUE(profiler_.dbSetTargetTable(QStringLiteral("results"), false)); }

    // gtest calls this even when SetUp failed, and some tests drop the table themselves. In both
    // cases the name is empty and there is nothing to drop.
    void TearDown() override {
        if (!profiler_.dbGetTargetTableName().isEmpty()) profiler_.dbDropTargetTable(true);
    }

    // Relies on SetRawImage doing its work before it returns, so that the newest record is the one
    // for this frame. Had the frame been rejected, the result would be an older record, or a
    // default one with time 0. The exposure 1.5 and gain 2.5 are checked again in NotFoundRecord.
    std::shared_ptr<MetaImage> Process(const cv::Mat& frame) {
        profiler_.SetRawImage(frame, 1.5, 2.5, FormatOf(frame));
        return profiler_.GetRecentMetaImage();
    }

    // Returns -1 when the query fails, which keeps a missing table apart from an empty one (0).
    // The name is put into the text because SQL cannot bind identifiers. The value has to be read
    // before finish(), which ends the result set.
    static std::int64_t RowCount(const QString& table) {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        if (!q->exec(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)) || !q->next()) return -1;
        const std::int64_t n = q->value(0).toLongLong();
        q->finish();
        return n;
    }

    BeamImageProfiler profiler_;
};

// Names and order of the meta-object are what QML and remote access rely on.
TEST_F(ProfilerTest, MetaObjectOrder) {
    const QMetaObject& mo = BeamImageProfiler::staticMetaObject;
    EXPECT_STREQ(mo.className(), "mirstad_sdk::BeamImageProfiler");
    const QStringList properties = {"image",
                                    "clipLevel",
                                    "sensorThreshold",
                                    "firstOrderMomentOnly",
                                    "model",
                                    "tableName",
                                    "ipX",
                                    "ipY",
                                    "averageCount",
                                    "realFps",
                                    "beamSensorWidth",
                                    "beamSensorHeight",
                                    "lowpassFilterEnabled",
                                    "backgroundRemovalEnabled",
                                    "medianFilterEnabled",
                                    "backgroundRemovalFactor",
                                    "medianFilterKernelSize",
                                    "thresholdEnabled",
                                    "thresholdGaussianSigma",
                                    "beamClipped"};
    // Starting at propertyOffset() leaves out what is inherited from QObject, such as objectName.
    // A property added, removed or moved in the class has to be changed at the same place in this
    // list.
    ASSERT_EQ(mo.propertyCount() - mo.propertyOffset(), properties.size());
    for (int i = 0; i < properties.size(); ++i) {
        EXPECT_EQ(QString(mo.property(mo.propertyOffset() + i).name()), properties[i]);
    }
    EXPECT_STREQ(mo.property(mo.indexOfProperty("image")).typeName(), "std::shared_ptr<MetaImage>");
    EXPECT_STREQ(mo.property(mo.indexOfProperty("model")).typeName(), "BeamDataModel*");

    // moc lists signals ahead of slots and invokable methods, and gives a method one more entry
    // for each default argument that can be left out. That is why SetRawImage takes four entries,
    // longest first; removing one default would shift everything after it.
    const QStringList methods = {"databaseTableChanged()",
                                 "newProfilingCompleted(std::shared_ptr<MetaImage>)",
                                 "imageChanged()",
                                 "beamNotFound()",
                                 "clipLevelChanged(double)",
                                 "modelChanged()",
                                 "firstOrderMomentOnlyChanged(bool)",
                                 "ipXChanged(double)",
                                 "ipYChanged(double)",
                                 "averageCountChanged(int)",
                                 "realFpsChanged(double)",
                                 "beamSensorWidthChanged(int)",
                                 "beamSensorHeightChanged(int)",
                                 "sensorThresholdChanged(double)",
                                 "dbInsertFailed()",
                                 "lowpassFilterEnabledChanged()",
                                 "backgroundRemovalEnabledChanged()",
                                 "medianFilterEnabledChanged()",
                                 "backgroundRemovalFactorChanged()",
                                 "medianFilterKernelSizeChanged()",
                                 "thresholdEnabledChanged()",
                                 "thresholdGaussianSigmaChanged()",
                                 "beamClippedChanged(bool)",
                                 "SetRawImage(cv::Mat,double,double,int)",
                                 "SetRawImage(cv::Mat,double,double)",
                                 "SetRawImage(cv::Mat,double)",
                                 "SetRawImage(cv::Mat)",
                                 "SetFirstOrderMomentOnly(bool)",
                                 "SetClipLevel(double)",
                                 "SetIpX(double)",
                                 "SetIpY(double)",
                                 "GetRecentMetaImage()",
                                 "FlushImage()",
                                 "GetModel()",
                                 "dbSetTargetTable(QString,bool)",
                                 "dbSetTargetTable(QString)",
                                 "dbGetTargetTableName()",
                                 "dbDropTargetTable(bool)",
                                 "dbDropTargetTable()",
                                 "setInterestPoint(double,double)",
                                 "resetRealFps()"};
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), methods.size());
    for (int i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(QString(mo.method(mo.methodOffset() + i).methodSignature()), methods[i]);
    }
    // For a method, typeName() is the return type. The signal is therefore expected to be declared
    // as returning double, where signals normally return void.
    EXPECT_STREQ(mo.method(mo.indexOfSignal("clipLevelChanged(double)")).typeName(), "double");
}

// Uses no fixture, so no target table has been set: the table name is empty, yet a model must
// already exist.
TEST(BeamImageProfiler, Defaults) {
    BeamImageProfiler profiler_;
    EXPECT_DOUBLE_EQ(profiler_.clipLevel(), 0.135);
    EXPECT_EQ(profiler_.sensorThreshold(), 0.0);
    EXPECT_FALSE(profiler_.firstOrderMomentOnly());
    EXPECT_NE(profiler_.model(), nullptr);
    EXPECT_EQ(profiler_.GetModel(), profiler_.model());
    EXPECT_TRUE(profiler_.dbGetTargetTableName().isEmpty());
    EXPECT_EQ(profiler_.averageCount(), 1);
    EXPECT_EQ(profiler_.realFps(), 0.0);
    // The sensor size before any frame has arrived. The first accepted frame replaces it with its
    // own width and height.
    EXPECT_EQ(profiler_.beamSensorWidth(), 2440);
    EXPECT_EQ(profiler_.beamSensorHeight(), 2048);
    EXPECT_FALSE(profiler_.lowpassFilterEnabled());
    EXPECT_FALSE(profiler_.backgroundRemovalEnabled());
    EXPECT_FALSE(profiler_.medianFilterEnabled());
    EXPECT_DOUBLE_EQ(profiler_.backgroundRemovalFactor(), 0.01);
    EXPECT_EQ(profiler_.medianFilterKernelSize(), 5);
    EXPECT_TRUE(profiler_.thresholdEnabled());
    EXPECT_DOUBLE_EQ(profiler_.thresholdGaussianSigma(), 0.5);
    EXPECT_TRUE(profiler_.recordingEnabled);
    // The history is empty: a fresh default record.
    const auto r = profiler_.GetRecentMetaImage();
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->beamFound);
    EXPECT_EQ(r->time, 0);
}

// Frames that are rejected log their reason and change nothing.
TEST_F(ProfilerTest, RejectedFramesLogAndChangeNothing) {
    struct Case {
        const char* name;
        cv::Mat frame;
        int format;
        const char* message;
    };
    // Format 0 goes with CV_8UC1 and 1 with CV_16UC1. The colour frame has the right 8-bit depth
    // and fails on its three channels, so the check must compare the full type and not just the
    // depth.
    const std::vector<Case> cases = {
        {"empty", cv::Mat(), 0, "BeamImageProfiler::SetRawImage error: Image is empty"},
        {"16-bit as 8-bit", Spot(CV_16UC1, 1000), 0,
         "BeamImageProfiler::SetRawImage error: Image type is not compatible"},
        {"8-bit as 12-bit", Spot(CV_8UC1, 100), 1,
         "BeamImageProfiler::SetRawImage error: Image type is not compatible"},
        {"unsupported format", Spot(CV_8UC1, 100), 2, "BeamImageProfiler::SetRawImage error: Unsupported image depth"},
        {"colour frame", cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(100)), 0,
         "BeamImageProfiler::SetRawImage error: Image type is not compatible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the spies are created inside the loop, so each case counts from zero.
        LogCapture log;
        QSignalSpy image(&profiler_, &BeamImageProfiler::imageChanged);
        QSignalSpy notFound(&profiler_, &BeamImageProfiler::beamNotFound);
        QSignalSpy width(&profiler_, &BeamImageProfiler::beamSensorWidthChanged);
        // Called directly, because Process would derive a format that fits the frame and hide the
        // mismatch.
        EXPECT_NO_THROW(profiler_.SetRawImage(c.frame, 0, 0, c.format));
        // Comparing the whole list also demands that exactly one critical line was written.
        EXPECT_EQ(log.Critical(), QStringList{c.message});
        EXPECT_EQ(image.count(), 0);
        EXPECT_EQ(notFound.count(), 0);
        EXPECT_EQ(width.count(), 0);
        EXPECT_EQ(profiler_.GetRecentMetaImage()->time, 0);  // history still empty
    }
}

// A beam cut by the frame's edge: the property follows every frame, the log
// says it at the first cut frame of a run only.
TEST_F(ProfilerTest, ABeamCutByTheEdgeIsToldEveryFrameAndLoggedOnceARun) {
    // sigma 8: D4sigma 32, its integration area 48 px about the centroid.
    const cv::Mat inside = GaussianAt(80, 60), cut = GaussianAt(30, 60);
    // Counts over everything captured so far, so the expected numbers below are running totals.
    auto cutLines = [](const LogCapture& log) {
        int n = 0;
        for (const QString& line : log.Lines()) n += line.contains("Beam cut by the frame's edge") ? 1 : 0;
        return n;
    };
    LogCapture log;
    QSignalSpy changes(&profiler_, &BeamImageProfiler::beamClippedChanged);
    // Around (80, 60) the area spans columns 32 to 128 and rows 12 to 108, which fits in 160 x
    // 120. Around x = 30 it would begin at 30 - 48 = -18, left of the frame. The property starts
    // as false, so this uncut frame sends no change.
    Process(inside);
    EXPECT_FALSE(profiler_.beamClipped());
    EXPECT_FALSE(profiler_.GetRecentMetaImage()->beamClipped);
    EXPECT_EQ(changes.count(), 0);
    for (int i = 0; i < 3; ++i) {
        Process(cut);
        EXPECT_TRUE(profiler_.beamClipped()) << i;
        EXPECT_TRUE(profiler_.GetRecentMetaImage()->beamClipped) << i;
    }
    Process(inside);
    EXPECT_FALSE(profiler_.beamClipped());
    Process(cut);
    EXPECT_EQ(changes.count(), 3);  // on, off, on
    // An uncut frame in between does not re-arm the message: the beam was cut, whole and cut
    // again, and there is still one line.
    EXPECT_EQ(cutLines(log), 1);
    // Starting a new run re-arms the message. The two cut frames that follow add one line between
    // them, which makes 2 in total.
    profiler_.BeginRun();
    Process(cut);
    Process(cut);
    EXPECT_EQ(cutLines(log), 2);
    // No beam is no cut beam.
    Process(cv::Mat::zeros(120, 160, CV_16UC1));
    // The frame before was cut, so the property was true; a frame without a beam has to clear it.
    EXPECT_FALSE(profiler_.beamClipped());
}

// A filter that fails on its input drops the frame with a message; nothing
// escapes the slot.
TEST_F(ProfilerTest, FailingFilterDropsFrame) {
    profiler_.SetMedianFilterEnabled(true);
    profiler_.SetMedianFilterKernelSize(1001);  // beyond OpenCV's 8-bit median
    LogCapture log;
    QSignalSpy image(&profiler_, &BeamImageProfiler::imageChanged);
    // OpenCV throws on this kernel size. The exception has to be caught inside SetRawImage and
    // turned into a log line.
    EXPECT_NO_THROW(profiler_.SetRawImage(Spot(CV_8UC1, 200), 0, 0, 0));
    ASSERT_EQ(log.Critical().size(), 1);
    // Just the prefix is compared, which leaves the wording of the actual error open.
    EXPECT_TRUE(log.Critical()[0].startsWith("BeamImageProfiler::SetRawImage error: "));
    EXPECT_EQ(image.count(), 0);
    // The failure must leave the profiler usable. A 3 x 3 median keeps 21 of the spot's 25 pixels:
    // at a corner 4 of 9 neighbours are lit and the pixel is lost, on an edge 6 of 9 are and it
    // stays.
    profiler_.SetMedianFilterKernelSize(3);
    EXPECT_TRUE(Process(Spot(CV_8UC1, 200))->beamFound);
}

// Detection levels 3.825 (8-bit, threshold on, sensorThreshold 0) and 61.425
// (12-bit, threshold off): a spot at the next level up is found, one below not.
TEST_F(ProfilerTest, DetectionLevel) {
    struct Case {
        const char* name;
        int type;
        bool thresholdEnabled;
        int below;
        int above;
    };
    // Both levels are 1.5 % of full scale: 255 * 0.015 = 3.825 and 4095 * 0.015 = 61.425. Pixels
    // are whole numbers, so 3 and 4, and 61 and 62, are the closest values on either side.
    const std::vector<Case> cases = {
        {"8-bit threshold on", CV_8UC1, true, 3, 4},
        {"12-bit threshold off", CV_16UC1, false, 61, 62},
    };
    // With smoothing on, the small spot would be spread out and its peak lowered, and the exact
    // levels below would no longer hold. The setting stays for the rest of the test.
    profiler_.SetThresholdGaussianSigma(0);  // keep the spot's level as it is
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        profiler_.SetThresholdEnabled(c.thresholdEnabled);
        EXPECT_FALSE(Process(Spot(c.type, c.below))->beamFound);
        EXPECT_TRUE(Process(Spot(c.type, c.above))->beamFound);
    }
    // A sensor threshold removes what is not above it and raises the level:
    // t = 25.5, level = 25.5 + 229.5 * 0.015 = 28.94.
    profiler_.SetThresholdEnabled(true);
    profiler_.SetSensorThreshold(0.1);
    // 28 lies above the threshold of 0.1 * 255 = 25.5 but below the detection level of 28.94, so
    // the pixels survive and still do not count as a beam.
    EXPECT_FALSE(Process(Spot(CV_8UC1, 28))->beamFound);
    EXPECT_TRUE(Process(Spot(CV_8UC1, 29))->beamFound);
    // 25 lies below the threshold itself, so all pixels of the spot are erased from the record's
    // frame.
    EXPECT_EQ(cv::countNonZero(Process(Spot(CV_8UC1, 25))->frame), 0);
}

TEST_F(ProfilerTest, NotFoundRecord) {
    // Set before the frame is processed, because the record takes the interest point and clip
    // level in force at that time.
    profiler_.setInterestPoint(5, 3);
    profiler_.SetClipLevel(0.2);
    QSignalSpy notFound(&profiler_, &BeamImageProfiler::beamNotFound);
    QSignalSpy image(&profiler_, &BeamImageProfiler::imageChanged);
    QSignalSpy completed(&profiler_, &BeamImageProfiler::newProfilingCompleted);
    const auto r = Process(cv::Mat::zeros(48, 64, CV_8UC1));
    EXPECT_EQ(notFound.count(), 1);
    EXPECT_EQ(image.count(), 1);
    EXPECT_EQ(completed.count(), 0);
    EXPECT_FALSE(r->beamFound);
    // valid says that the record is still in the history, not that a beam was found.
    EXPECT_TRUE(r->valid);
    EXPECT_EQ(r->exposure, 1.5);
    EXPECT_EQ(r->gain, 2.5);
    EXPECT_GT(r->time, 0);
    EXPECT_DOUBLE_EQ(r->data[VALUE_CLIP_LEVEL], 0.2);
    // Without a beam the target stays in frame coordinates, with y pointing down: for 64 x 48 this
    // gives 32 + 5 = 37 and 24 - 3 = 21. Records with a beam hold it in centred coordinates
    // instead, as the rotated Gaussian test shows.
    EXPECT_DOUBLE_EQ(r->data[VALUE_TARGET_POSITION_X], 32 + 5);
    EXPECT_DOUBLE_EQ(r->data[VALUE_TARGET_POSITION_Y], 24 - 3);
    // Clip level and target position take up indices 0 to 2; every measured value after them must
    // be zero.
    for (int i = 3; i < VALUE_COUNT; ++i) EXPECT_EQ(r->data[i], 0.0) << i;
    // (-1, -1) marks an axis that has not been measured.
    EXPECT_EQ(r->majorAxis[0], cv::Point2d(-1, -1));
}

// The 30-degree 12-bit Gaussian of 640 x 480 through the whole pipeline at
// default settings: widths, azimuth (counter-clockwise, y up) and the
// centroid in centred coordinates.
TEST_F(ProfilerTest, RotatedGaussianInCentredCoordinates) {
    // One centre on a whole pixel and two between pixels, so the centroid is also checked to a
    // fraction of a pixel.
    for (const cv::Point2d centre : {cv::Point2d(330, 250), cv::Point2d(330.3, 250.5), cv::Point2d(300.5, 180.2)}) {
        SCOPED_TRACE(testing::Message() << centre);
        // Sigmas and frame size come from the defaults of Gaussian. The widths of 80 and 40
        // expected below are four times sigma, that is sigmas of 20 and 10.
        Gaussian g;
        g.centreX = centre.x;
        g.centreY = centre.y;
        g.azimuth = 30 * tavric::testing::kPi / 180;
        profiler_.setInterestPoint(4, -2);
        const auto r = Process(tavric::testing::MakeGaussian(g));
        ASSERT_TRUE(r->beamFound);
        EXPECT_NEAR(r->data[VALUE_D4SIG_MAJOR], 80, 0.4);
        EXPECT_NEAR(r->data[VALUE_D4SIG_MINOR], 40, 0.2);
        EXPECT_NEAR(r->data[VALUE_ELLIPSE], 0.5236, 0.005);
        // Centred coordinates have their origin in the middle of the 640 x 480 frame and y
        // pointing up. The centre (330, 250) becomes (10, -10), and (300.5, 180.2) becomes (-19.5,
        // 59.8).
        const double x = centre.x - 320, y = 480 - centre.y - 240;
        EXPECT_NEAR(r->data[VALUE_CENTROID_X], x, 0.02);
        EXPECT_NEAR(r->data[VALUE_CENTROID_Y], y, 0.02);
        EXPECT_DOUBLE_EQ(r->data[VALUE_TARGET_POSITION_X], 4);
        EXPECT_DOUBLE_EQ(r->data[VALUE_TARGET_POSITION_Y], -2);
        // Errors stay as measured in frame coordinates.
        EXPECT_NEAR(r->data[VALUE_ERROR_X], 4 - x, 0.02);
        // Both errors are target minus centroid, but in frame coordinates, where y points down, so
        // the sign of y is reversed here. For (330, 250) the target is at (324, 242), which gives
        // errors of -6 and -8.
        EXPECT_NEAR(r->data[VALUE_ERROR_Y], y - (-2), 0.02);
        // The peak is a whole pixel, not interpolated: 330.3 gives 330 - 320 = 10, and 300.5
        // rounds up to 301, which gives -19.
        EXPECT_DOUBLE_EQ(r->data[VALUE_PEAK_X], std::round(centre.x) - 320);
        // The major axis leaves the centroid towards the upper right (y up).
        const cv::Point2d c(r->data[VALUE_CENTROID_X], r->data[VALUE_CENTROID_Y]);
        // The order of the two end points is left open, so the right-hand one is picked before the
        // angle is taken.
        const cv::Point2d right = r->majorAxis[0].x > r->majorAxis[1].x ? r->majorAxis[0] : r->majorAxis[1];
        // Comes out right only if the axis end points were converted to centred coordinates
        // together with the centroid, including the flip of y.
        EXPECT_NEAR(std::atan2(right.y - c.y, right.x - c.x), 0.5236, 0.005);
        EXPECT_EQ(profiler_.beamSensorWidth(), 640);
        EXPECT_EQ(profiler_.beamSensorHeight(), 480);
    }
}

TEST_F(ProfilerTest, BeamAboveCentreHasPositiveY) {
    profiler_.SetFirstOrderMomentOnly(true);
    const auto centred = Process(GaussianAt(80, 60));
    EXPECT_NEAR(centred->data[VALUE_CENTROID_X], 0.0, 1e-3);
    EXPECT_NEAR(centred->data[VALUE_CENTROID_Y], 0.0, 1e-3);
    // Row 40 is 20 rows above the middle row 60, so y has to be +20.
    const auto above = Process(GaussianAt(80, 40));
    EXPECT_NEAR(above->data[VALUE_CENTROID_Y], 20.0, 1e-3);
    EXPECT_EQ(above->data[VALUE_D4SIG_MAJOR], 0.0);  // first moments only
}

// The record never shares pixels with the caller's buffer, which the camera
// reuses once SetRawImage returns; the caller's pixels are not written.
TEST_F(ProfilerTest, RecordOwnsItsPixels) {
    struct Case {
        const char* name;
        bool threshold;
        bool background;
        bool median;
    };
    // The row with no step switched on matters most: no filter makes a new image there, so the
    // profiler has to copy the pixels itself.
    const std::vector<Case> cases = {
        {"defaults", true, false, false},
        {"no filtering step", false, false, false},
        {"background removal", false, true, false},
        {"median", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        profiler_.SetThresholdEnabled(c.threshold);
        profiler_.SetBackgroundRemovalEnabled(c.background);
        profiler_.SetMedianFilterEnabled(c.median);
        cv::Mat buffer = GaussianAt(80, 60);
        const cv::Mat original = buffer.clone();
        const auto r = Process(buffer);
        ASSERT_TRUE(r->beamFound);
        // NORM_INF is the largest absolute difference, so 0 means that every pixel is the same.
        EXPECT_EQ(cv::norm(buffer, original, cv::NORM_INF), 0.0);
        // Has to be a clone: copying a cv::Mat shares its pixels, and the comparison below would
        // then compare the frame with itself.
        const cv::Mat analysed = r->frame.clone();
        // Stands in for the camera writing its next frame into the same buffer.
        buffer.setTo(0);
        EXPECT_EQ(cv::norm(r->frame, analysed, cv::NORM_INF), 0.0);
        EXPECT_NE(r->frame.data, buffer.data);
    }
}

TEST_F(ProfilerTest, FilteringSteps) {
    // The threshold step smooths by default and would alter the exact pixel values checked here.
    profiler_.SetThresholdEnabled(false);
    profiler_.SetBackgroundRemovalEnabled(true);
    profiler_.SetBackgroundRemovalFactor(0.1);  // 409 for 12-bit frames
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(400));
    frame(cv::Rect(30, 20, 5, 5)).setTo(1000);
    auto r = Process(frame);
    // 400 - 409 has to stop at 0; wrapping around in an unsigned pixel would give a very bright
    // background.
    EXPECT_EQ(r->frame.at<std::uint16_t>(0, 0), 0);
    EXPECT_EQ(r->frame.at<std::uint16_t>(22, 32), 1000 - 409);

    // A 7 x 7 median on a 12-bit frame removes an isolated pixel.
    profiler_.SetBackgroundRemovalEnabled(false);
    profiler_.SetMedianFilterEnabled(true);
    // OpenCV's median takes 16-bit images with kernels of 3 and 5 only, so a 7 x 7 kernel on a
    // 12-bit frame needs handling of its own.
    profiler_.SetMedianFilterKernelSize(7);
    frame = GaussianAt(80, 60);
    // Far from the beam, where the Gaussian is practically zero. A single bright pixel among the
    // 49 under the kernel cannot move the median.
    frame.at<std::uint16_t>(5, 5) = 4095;
    r = Process(frame);
    EXPECT_LT(r->frame.at<std::uint16_t>(5, 5), 10);

    // The low-pass keeps the frame's size and maximum.
    profiler_.SetMedianFilterEnabled(false);
    profiler_.SetLowpassFilterEnabled(true);
    r = Process(GaussianAt(80, 60));
    EXPECT_EQ(r->frame.size(), cv::Size(160, 120));
    EXPECT_TRUE(r->beamFound);
}

// With N = 3 the average completes on frames 3, 6, 9; the records between
// carry the previous average (zeros before the first) and their own time.
TEST_F(ProfilerTest, AveragingCompletesEveryNthFoundFrame) {
    profiler_.SetThresholdEnabled(false);
    profiler_.SetFirstOrderMomentOnly(true);
    profiler_.SetAverageCount(3);
    QSignalSpy completed(&profiler_, &BeamImageProfiler::newProfilingCompleted);
    std::vector<int> completedOn;
    std::vector<std::shared_ptr<MetaImage>> records;
    for (int frame = 1; frame <= 9; ++frame) {
        // Comparing the count before and after the call tells which frame completed an average.
        const int before = completed.count();
        records.push_back(Process(GaussianAt(60 + frame, 60)));
        if (completed.count() > before) completedOn.push_back(frame);
        // A frame without a beam takes no part in the window.
        Process(cv::Mat::zeros(120, 160, CV_16UC1));
    }
    EXPECT_EQ(completedOn, (std::vector<int>{3, 6, 9}));
    // Frames 1 and 2 have no earlier average to carry, so their measurements stay at zero and the
    // axis unset, though the beam was found.
    for (int i : {0, 1}) {
        EXPECT_EQ(records[i]->data[VALUE_CENTROID_X], 0.0);
        EXPECT_EQ(records[i]->majorAxis[0], cv::Point2d(-1, -1));
        EXPECT_GT(records[i]->time, 0);
        EXPECT_TRUE(records[i]->beamFound);
    }
    // Frames 1..3 lie at x = 61..63 (centred: -19..-17): mean -18.
    EXPECT_NEAR(records[2]->data[VALUE_CENTROID_X], -18, 1e-3);
    EXPECT_NEAR(records[3]->data[VALUE_CENTROID_X], -18, 1e-3);  // carries the last average
    // Frames 4 to 6 lie at x = 64 to 66, mean 65 - 80 = -15. Frames 7 to 9 give 68 - 80 = -12.
    // Each window starts afresh and does not slide.
    EXPECT_NEAR(records[5]->data[VALUE_CENTROID_X], -15, 1e-3);
    EXPECT_NEAR(records[8]->data[VALUE_CENTROID_X], -12, 1e-3);
    ASSERT_EQ(completed.count(), 3);
    // The signal hands out the very record that is in the history, not a copy of it.
    EXPECT_EQ(completed.at(2).at(0).value<std::shared_ptr<MetaImage>>(), records[8]);

    // Lowering the count below the frames gathered closes the window at once.
    Process(GaussianAt(70, 60));
    Process(GaussianAt(72, 60));
    // Two frames are already gathered, so the next one makes three against a count of 2. The
    // window must close on reaching or passing the count; a test for equality would miss it.
    profiler_.SetAverageCount(2);
    const int before = completed.count();
    const auto closed = Process(GaussianAt(74, 60));
    EXPECT_EQ(completed.count(), before + 1);
    // All three frames take part: (70 + 72 + 74) / 3 = 72. The last two alone would give 73.
    EXPECT_NEAR(closed->data[VALUE_CENTROID_X], 72 - 80, 1e-3);
}

TEST_F(ProfilerTest, HistoryKeepsFiftyNewest) {
    profiler_.SetFirstOrderMomentOnly(true);
    // Holding the records here keeps them alive after they leave the history, so their valid flags
    // can still be read.
    std::vector<std::shared_ptr<MetaImage>> records;
    // 51 frames are one more than the history holds, so just the first drops out. Frames with and
    // without a beam alternate, which shows that both kinds take up a place.
    for (int i = 0; i < 51; ++i)
        records.push_back(Process(i % 2 ? GaussianAt(80, 60) : cv::Mat::zeros(120, 160, CV_16UC1)));
    EXPECT_FALSE(records[0]->valid);
    for (int i = 1; i < 51; ++i) EXPECT_TRUE(records[i]->valid) << i;
    EXPECT_EQ(profiler_.GetRecentMetaImage(), records[50]);

    profiler_.FlushImage();
    // Emptying the history also clears the flag of records that are still held outside it.
    for (const auto& r : records) EXPECT_FALSE(r->valid);
    EXPECT_EQ(profiler_.GetRecentMetaImage()->time, 0);
}

// Frames reuse the buffers of records that left the history, but never one
// that someone still holds.
TEST_F(ProfilerTest, EvictedRecordBuffersAreReusedUnlessHeld) {
    profiler_.SetFirstOrderMomentOnly(true);
    const cv::Mat frame = GaussianAt(80, 60);
    // Plain addresses that are compared and not read. Keeping the records themselves would count
    // as holding them and prevent the reuse being tested.
    std::vector<const uchar*> buffers;
    auto held = Process(GaussianAt(50, 40));  // kept: its pixels must survive
    const cv::Mat heldPixels = held->frame.clone();
    for (int i = 0; i < BeamImageProfiler::kHistorySize + 10; ++i) {
        buffers.push_back(Process(frame)->frame.data);
    }
    // Confirms that the record really left the history, since otherwise its untouched pixels would
    // prove nothing.
    EXPECT_FALSE(held->valid);
    EXPECT_EQ(cv::norm(held->frame, heldPixels, cv::NORM_INF), 0.0);
    // The last frames were written into buffers of the first ones.
    const std::vector<const uchar*> first(buffers.begin(), buffers.begin() + 10);
    int reused = 0;
    // With a history of 50, the held record drops out at i = 49 and the first ten buffers follow
    // one by one from i = 50 to 59, so those are the ones that can come back here.
    for (std::size_t i = BeamImageProfiler::kHistorySize; i < buffers.size(); ++i) {
        reused += std::find(first.begin(), first.end(), buffers[i]) != first.end();
        EXPECT_NE(buffers[i], held->frame.data);
    }
    // Asks for some reuse and not for ten, so the exact moment at which a buffer is taken up again
    // stays open.
    EXPECT_GT(reused, 0);
    EXPECT_TRUE(Process(frame)->beamFound);
}

TEST_F(ProfilerTest, ClipLevelWriteRule) {
    QSignalSpy spy(&profiler_, &BeamImageProfiler::clipLevelChanged);
    struct Step {
        double value;
        double stored;
        int notified;
    };
    // The steps build on each other and notified is a running total. 1.5 and -0.1 are out of range
    // and leave the default of 0.135; both ends, 0 and 1, are accepted; writing 1.0 twice notifies
    // once.
    const std::vector<Step> steps = {{1.5, 0.135, 0}, {-0.1, 0.135, 0}, {1.0, 1.0, 1}, {1.0, 1.0, 1}, {0.0, 0.0, 2}};
    for (const Step& s : steps) {
        profiler_.SetClipLevel(s.value);
        EXPECT_EQ(profiler_.clipLevel(), s.stored) << s.value;
        EXPECT_EQ(spy.count(), s.notified) << s.value;
    }
    // Writing through the meta-object has to follow the same path as the setter, notification
    // included.
    EXPECT_TRUE(profiler_.setProperty("clipLevel", 0.5));
    EXPECT_EQ(profiler_.clipLevel(), 0.5);
    EXPECT_EQ(spy.last().at(0).toDouble(), 0.5);
}

TEST_F(ProfilerTest, MedianKernelSizeWriteRule) {
    struct Case {
        int current;
        int written;
        int stored;
    };
    // An even size moves on to the next odd one in the direction of the change: from 5, writing 4
    // gives 3, while from 3, writing 4 gives 5. The result depends on the current size, so a step
    // of one up or down does not get stuck.
    const std::vector<Case> cases = {{5, 4, 3}, {5, 6, 7}, {3, 4, 5}, {7, 7, 7}, {3, 2, 1}};
    for (const Case& c : cases) {
        // Sets the starting size first; odd sizes are stored as they are. The spy is created
        // afterwards so that this write is not counted.
        profiler_.SetMedianFilterKernelSize(c.current);
        ASSERT_EQ(profiler_.medianFilterKernelSize(), c.current);
        QSignalSpy spy(&profiler_, &BeamImageProfiler::medianFilterKernelSizeChanged);
        profiler_.SetMedianFilterKernelSize(c.written);
        EXPECT_EQ(profiler_.medianFilterKernelSize(), c.stored) << c.current << " <- " << c.written;
        EXPECT_EQ(spy.count(), c.stored != c.current ? 1 : 0);
    }
}

// Every setting notifies only on a change; a NaN always counts as one.
TEST_F(ProfilerTest, SettingsNotifyOnChange) {
    QSignalSpy threshold(&profiler_, &BeamImageProfiler::sensorThresholdChanged);
    // 0 is already the default, so this write sends nothing; of the two writes of 0.2 the first
    // one notifies.
    profiler_.SetSensorThreshold(0);
    profiler_.SetSensorThreshold(0.2);
    profiler_.SetSensorThreshold(0.2);
    EXPECT_EQ(threshold.count(), 1);
    // Written before the spy exists. The second NaN still counts as a change, because NaN compares
    // unequal to itself.
    profiler_.SetThresholdGaussianSigma(NAN);
    QSignalSpy sigma(&profiler_, &BeamImageProfiler::thresholdGaussianSigmaChanged);
    profiler_.SetThresholdGaussianSigma(NAN);
    EXPECT_EQ(sigma.count(), 1);
    QSignalSpy average(&profiler_, &BeamImageProfiler::averageCountChanged);
    profiler_.SetAverageCount(-4);  // no range check
    EXPECT_EQ(profiler_.averageCount(), -4);
    profiler_.SetAverageCount(-4);
    EXPECT_EQ(average.count(), 1);
    QSignalSpy ipX(&profiler_, &BeamImageProfiler::ipXChanged);
    profiler_.SetIpX(0);
    profiler_.SetIpX(3);
    EXPECT_EQ(ipX.count(), 1);
    QSignalSpy model(&profiler_, &BeamImageProfiler::modelChanged);
    profiler_.SetModel(profiler_.model());
    EXPECT_EQ(model.count(), 0);
}

TEST_F(ProfilerTest, InterestPointAlwaysNotifies) {
    profiler_.setInterestPoint(2, 3);
    QSignalSpy x(&profiler_, &BeamImageProfiler::ipXChanged);
    QSignalSpy y(&profiler_, &BeamImageProfiler::ipYChanged);
    // The same values again: both signals are sent all the same, unlike SetIpX, which stays silent
    // when nothing changes.
    profiler_.setInterestPoint(2, 3);
    ASSERT_EQ(x.count(), 1);
    ASSERT_EQ(y.count(), 1);
    EXPECT_EQ(x.at(0).at(0).toDouble(), 2.0);
    EXPECT_EQ(y.at(0).at(0).toDouble(), 3.0);
}

TEST_F(ProfilerTest, SensorSizeNotifiesOnChange) {
    QSignalSpy width(&profiler_, &BeamImageProfiler::beamSensorWidthChanged);
    QSignalSpy height(&profiler_, &BeamImageProfiler::beamSensorHeightChanged);
    // cv::Mat::zeros takes rows first, so this frame is 64 wide and 48 high. It changes both
    // defaults, the second frame changes neither and the third changes the height alone: one width
    // signal, two height signals.
    Process(cv::Mat::zeros(48, 64, CV_8UC1));
    Process(cv::Mat::zeros(48, 64, CV_8UC1));
    Process(cv::Mat::zeros(2048, 64, CV_8UC1));
    EXPECT_EQ(width.count(), 1);
    EXPECT_EQ(height.count(), 2);
    EXPECT_EQ(profiler_.beamSensorHeight(), 2048);
}

TEST_F(ProfilerTest, ResetRealFps) {
    QSignalSpy fps(&profiler_, &BeamImageProfiler::realFpsChanged);
    // The rate is 0 already, but a reset notifies regardless.
    profiler_.resetRealFps();
    ASSERT_EQ(fps.count(), 1);
    EXPECT_EQ(fps.at(0).at(0).toDouble(), 0.0);
    EXPECT_EQ(profiler_.realFps(), 0.0);
}

// Without a target table the store refuses the result: two critical lines
// and dbInsertFailed.
TEST_F(ProfilerTest, InsertFailureIsReported) {
    // Takes away the table that SetUp chose, which leaves the profiler without a target.
    profiler_.dbDropTargetTable(true);
    QSignalSpy failed(&profiler_, &BeamImageProfiler::dbInsertFailed);
    LogCapture log;
    const auto r = Process(GaussianAt(80, 60));
    ASSERT_TRUE(r->beamFound);
    EXPECT_EQ(failed.count(), 1);
    const QStringList lines = log.Critical();
    // Other critical lines may come first, so just the last two are compared.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("Insert failed"));
    // The second line carries the time of the refused result, with a space at either end that is
    // part of the text.
    EXPECT_EQ(lines.last(), QStringLiteral(" > %1 ").arg(r->time));
}

TEST_F(ProfilerTest, TargetTableReceivesCompletedResults) {
    // Drops the table from SetUp so that the profiler is back on its own model, which is
    // remembered below. The spies come after this, so the drop is not counted.
    profiler_.dbDropTargetTable(true);
    QSignalSpy table(&profiler_, &BeamImageProfiler::databaseTableChanged);
    QSignalSpy model(&profiler_, &BeamImageProfiler::modelChanged);
    BeamDataModel* own = profiler_.model();
    // Leaves out the second argument, unlike SetUp, which passes false for no SQL rows. The row
    // counted below depends on this.
    ASSERT_TRUE(profiler_.dbSetTargetTable(QStringLiteral("profiled")));
    EXPECT_EQ(profiler_.dbGetTargetTableName(), QStringLiteral("profiled"));
    EXPECT_EQ(profiler_.property("tableName").toString(), QStringLiteral("profiled"));
    EXPECT_EQ(profiler_.model(), BeamDataContainer::GetDataModel(QStringLiteral("profiled")));
    EXPECT_NE(profiler_.model(), own);
    EXPECT_EQ(table.count(), 1);
    EXPECT_EQ(model.count(), 1);

    QSignalSpy failed(&profiler_, &BeamImageProfiler::dbInsertFailed);
    // The average count is 1 by default, so a single frame with a beam completes a result and
    // inserts it.
    const auto r = Process(GaussianAt(80, 60));
    ASSERT_TRUE(r->beamFound);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(RowCount(QStringLiteral("profiled")), 1);

    // Not recording: no announcement and no insert, the rest goes on.
    profiler_.recordingEnabled = false;
    QSignalSpy completed(&profiler_, &BeamImageProfiler::newProfilingCompleted);
    QSignalSpy image(&profiler_, &BeamImageProfiler::imageChanged);
    const auto quiet = Process(GaussianAt(90, 60));
    EXPECT_TRUE(quiet->beamFound);
    EXPECT_EQ(completed.count(), 0);
    EXPECT_EQ(image.count(), 1);
    // The history goes on while recording is off, even though nothing is announced or stored.
    EXPECT_EQ(profiler_.GetRecentMetaImage(), quiet);
    EXPECT_EQ(RowCount(QStringLiteral("profiled")), 1);
    profiler_.recordingEnabled = true;

    // Dropping the target clears the history and falls back to the own model.
    profiler_.dbDropTargetTable(true);
    EXPECT_TRUE(profiler_.dbGetTargetTableName().isEmpty());
    EXPECT_EQ(profiler_.model(), own);
    // Both records lose their valid flag, including the one that was not inserted, because it was
    // in the history too.
    EXPECT_FALSE(r->valid);
    EXPECT_FALSE(quiet->valid);
    EXPECT_EQ(table.count(), 2);
    EXPECT_EQ(model.count(), 2);
}

// Settings are written from other threads while frames are processed.
TEST_F(ProfilerTest, SettingsWrittenWhileProcessing) {
    profiler_.SetFirstOrderMomentOnly(true);
    std::atomic<bool> done{false};
    // The thread uses the profiler and the flag by reference, so it has to be joined before either
    // goes away.
    std::thread writer([&] {
        // The upper bound ends the writer by itself even if frames take very long to process.
        for (int i = 0; !done && i < 100000; ++i) {
            // The values run from 0.0 to 0.9, all within the accepted range, so none of the writes
            // is turned away.
            profiler_.SetClipLevel((i % 10) / 10.0);
            profiler_.SetThresholdEnabled(i % 2);
            profiler_.setInterestPoint(i % 7, i % 5);
            // Reads the history while the main thread is adding records to it.
            profiler_.GetRecentMetaImage();
        }
    });
    for (int i = 0; i < 40; ++i) Process(GaussianAt(80, 60));
    done = true;
    writer.join();
    // Which settings applied to which frame is left to chance, so no measured value is checked,
    // just that the beam is found under any mix of them.
    EXPECT_TRUE(profiler_.GetRecentMetaImage()->beamFound);
}

}  // namespace
