// Region of interest, binning, pixel format and the centred zoom over the fake
// camera: the grid rule, what is re-read and announced, and the refusals.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <string>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;
using tavric::testing::SignalOrder;
using Writes = std::vector<std::string>;

class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        device.SetRange("Width", 64, 1936, 16);
        device.SetRange("Height", 64, 1216, 4);
        // The offset maxima are the full size less the smallest region: 1936 - 64 = 1872, and 1216
        // - 64 = 1152 below.
        device.SetRange("OffsetX", 0, 1872, 16);
        device.SetRange("OffsetY", 0, 1152, 4);
        device.SetInt("Width", 1936);
        device.SetInt("Height", 1216);
        device.SetRange("BinningHorizontal", 1, 2, 1);
        device.SetRange("BinningVertical", 1, 2, 1);
        device.SetInt("BinningHorizontal", 1);
        device.SetRange("AcquisitionFrameRate", 1, 100);
        camera.SetDevice(&device);
        // Connecting may access the camera, so the record is emptied last and a test sees only
        // what its own calls did.
        device.ClearRecord();
    }
    // Declared before the camera and so destroyed after it: the camera keeps a raw pointer to this
    // device and may still stop a stream on it in its destructor.
    FakeCameraDevice device;
    TavricCamera camera;
};

// Ties a setter, held as a member pointer, to the feature it writes, so that one table of cases
// runs against the whole region.
struct RegionSetter {
    const char* name;
    const char* feature;
    void (TavricCamera::*set)(int);
};

const RegionSetter kRegionSetters[] = {
    {"SetWidth", "Width", &TavricCamera::SetWidth},
    {"SetHeight", "Height", &TavricCamera::SetHeight},
    {"SetOffsetX", "OffsetX", &TavricCamera::SetOffsetX},
    {"SetOffsetY", "OffsetY", &TavricCamera::SetOffsetY},
};

TEST_F(Geometry, RegionSettersClampAndSnapDownOntoTheGrid) {
    struct Case {
        int min, max, inc, value, written;
    };
    // The clamp comes first, then the snap down in whole steps counted from the minimum. With 64,
    // 1930 and 16, a request of 5000 becomes 1930; 1866 / 16 holds 116 whole steps, and 64 + 116 x
    // 16 = 1920. An increment of 0 must skip the snap, which would divide by it.
    const Case cases[] = {
        {64, 1936, 16, 1000, 992},                        // 64 + 58 x 16
        {0, 1216, 4, 7, 4},         {0, 1216, 4, -5, 0},  // below the minimum
        {64, 1936, 16, 5000, 1936},                       // the maximum lies on the grid
        {64, 1930, 16, 5000, 1920},                       // it does not: the largest grid value below it
        {64, 1936, 16, 1024, 1024},                       // on the grid already
        {0, 100, 0, 37, 37},                              // no increment: only the clamp
        {0, 100, 0, 170, 100},
    };
    for (const RegionSetter& setter : kRegionSetters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(setter.name) + " " + std::to_string(c.value));
            device.SetRange(setter.feature, c.min, c.max, c.inc);
            device.ClearRecord();
            QtLogCapture log;
            (camera.*setter.set)(c.value);
            EXPECT_EQ(device.WritesTo(setter.feature), Writes{std::to_string(c.written)});
            // The whole line is compared, double spaces included. It is expected only when the
            // clamp or the snap changed the value; a request written as it stands must log
            // nothing.
            const QString clipped = QStringLiteral(" TavricCamera::%1 value clipped from  %2  to  %3")
                                        .arg(setter.name)
                                        .arg(c.value)
                                        .arg(c.written);
            EXPECT_EQ(log.Lines(), c.value == c.written ? QStringList{} : QStringList{clipped});
        }
    }
}

TEST_F(Geometry, RegionSettersAnnounceTheValueReadBackAndTheDependentRanges) {
    // The camera keeps its width; the signal must say so, not echo the request.
    device.IgnoreWritesTo("Width");
    SignalOrder order(&camera);
    order.TrackSettings();
    QSignalSpy width(&camera, &TavricCamera::roiWidthChanged);
    QSignalSpy offsetRange(&camera, &TavricCamera::roiOffsetXRangeChanged);
    camera.SetWidth(1024);
    ASSERT_EQ(width.count(), 1);
    EXPECT_EQ(width[0][0].toInt(), 1936);
    ASSERT_EQ(offsetRange.count(), 1);
    EXPECT_EQ(offsetRange[0][0].toInt(), 0);
    EXPECT_EQ(offsetRange[0][1].toInt(), 1872);
    std::vector<std::string> limits;
    // rfind from position 0 is a prefix test, so a read of the OffsetX value itself would be
    // listed too. Only the two limits may be read, each once, the maximum first.
    for (const auto& a : device.Accesses())
        if (!a.write && a.name.rfind("OffsetX", 0) == 0) limits.push_back(a.name);
    EXPECT_EQ(limits, (Writes{"OffsetX.Max", "OffsetX.Min"}));

    // The tracker is not reset, so the list below spans both calls. A new width moves the limits
    // of the offset on its axis, and a new offset those of the height.
    camera.SetOffsetY(8);
    EXPECT_EQ(order.Names(), (QStringList{"roiWidthChanged", "roiOffsetXRangeChanged", "fpsRangeChanged",
                                          "roiOffsetYChanged", "roiHeightRangeChanged"}));
}

TEST_F(Geometry, BinningIsClampedWrittenToBothAxesAndReannouncesTheGeometry) {
    SignalOrder order(&camera);
    order.TrackSettings();
    QSignalSpy binning(&camera, &TavricCamera::binningChanged);
    QtLogCapture log;
    // 3 is above the maximum of 2, so 2 is written and announced, and the clamp is not logged as
    // critical. Sizes and offsets are counted in binned pixels, so the geometry is announced
    // again, each range ahead of its value and the binning last.
    camera.SetBinning(3);
    EXPECT_EQ(device.Writes(), (Writes{"BinningHorizontal=2", "BinningVertical=2"}));
    EXPECT_EQ(order.Names(),
              (QStringList{"roiOffsetXRangeChanged", "roiOffsetXChanged", "roiOffsetYRangeChanged", "roiOffsetYChanged",
                           "roiWidthRangeChanged", "roiWidthChanged", "roiHeightRangeChanged", "roiHeightChanged",
                           "fpsRangeChanged", "fpsChanged", "binningChanged"}));
    ASSERT_EQ(binning.count(), 1);
    EXPECT_EQ(binning[0][0].toInt(), 2);
    EXPECT_TRUE(log.Critical().isEmpty());
}

TEST_F(Geometry, UnequalBinningIsLoggedAndTheHorizontalValueAnnounced) {
    // Dropping this write leaves the two axes unequal. The setter logs that but still finishes,
    // with the horizontal 2 in its signal.
    device.IgnoreWritesTo("BinningVertical");
    QSignalSpy binning(&camera, &TavricCamera::binningChanged);
    QtLogCapture log;
    camera.SetBinning(2);
    EXPECT_EQ(log.Critical(),
              QStringList{"Camera internal error: Horizontal and vertical binning values are different."});
    ASSERT_EQ(binning.count(), 1);
    EXPECT_EQ(binning[0][0].toInt(), 2);
}

TEST_F(Geometry, BinningModesWriteKnownModesAndAnnounceWhatTheCameraHolds) {
    device.SetText("BinningHorizontalMode", "Average");
    QSignalSpy modeX(&camera, &TavricCamera::binningModeXChanged);
    QSignalSpy modeY(&camera, &TavricCamera::binningModeYChanged);
    // 5 is no known mode, so nothing is written, yet the signal still goes out with Average, which
    // the fake was given above.
    camera.SetBinningModeX(static_cast<TavricCamera::BinningMode>(5));
    camera.SetBinningModeY(TavricCamera::BINNINGMODE_AVERAGE);
    EXPECT_EQ(device.Writes(), (Writes{"BinningVerticalMode=Average"}));
    ASSERT_EQ(modeX.count(), 1);
    EXPECT_EQ(modeX[0][0].value<TavricCamera::BinningMode>(), TavricCamera::BINNINGMODE_AVERAGE);
    ASSERT_EQ(modeY.count(), 1);
    EXPECT_EQ(modeY[0][0].value<TavricCamera::BinningMode>(), TavricCamera::BINNINGMODE_AVERAGE);
    camera.SetBinningModeX(TavricCamera::BINNINGMODE_SUM);
    EXPECT_EQ(camera.GetBinningModeX(), TavricCamera::BINNINGMODE_SUM);
}

TEST_F(Geometry, PixelFormatIsWrittenAndReadBackThenTheRateRangeFollows) {
    SignalOrder order(&camera);
    order.TrackSettings();
    QSignalSpy format(&camera, &TavricCamera::pixelFormatChanged);
    camera.SetPixelFormat(TavricCamera::PIXELFORMAT_MONO8);
    // 7 maps to no format: no second write follows, but both signals fire again with the Mono8
    // read back, so listeners hear the format in force and not the request.
    camera.SetPixelFormat(static_cast<TavricCamera::PixelFormat>(7));
    EXPECT_EQ(device.Writes(), (Writes{"PixelFormat=Mono8"}));
    EXPECT_EQ(order.Names(),
              (QStringList{"pixelFormatChanged", "fpsRangeChanged", "pixelFormatChanged", "fpsRangeChanged"}));
    ASSERT_EQ(format.count(), 2);
    EXPECT_EQ(format[1][0].value<TavricCamera::PixelFormat>(), TavricCamera::PIXELFORMAT_MONO8);
}

TEST_F(Geometry, PixelFormatIsRefusedWhileTheCameraThreadRuns) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    QSignalSpy format(&camera, &TavricCamera::pixelFormatChanged);
    ASSERT_TRUE(tavric::testing::StartStreaming(camera, device));
    ASSERT_TRUE(camera.isRunning());
    QtLogCapture log;
    camera.SetPixelFormat(TavricCamera::PIXELFORMAT_MONO8);
    EXPECT_EQ(log.Critical(), QStringList{"Cannot change pixel format in streaming mode."});
    // Streaming ends before the counts are read, which also shows that the refused format is not
    // applied later, once the thread has stopped.
    ASSERT_TRUE(camera.SetStreaming(false));
    EXPECT_EQ(format.count(), 0);
    EXPECT_TRUE(device.Writes().empty());
}

TEST_F(Geometry, ZoomCentresANarrowerRegionOnBothAxes) {
    // The expected sizes and offsets are all multiples of 64, which is also the minimum size from
    // SetUp. Sizes go up, 968 / 64 = 15.1 to 16 steps, and offsets go down, 456 / 64 = 7.1 to 7
    // steps.
    camera.ZoomRoi(2);
    // Width: 968 raised to 1024; offset (1936 - 1024) / 2 = 456 snapped to 448.
    // Height: 608 raised to 640; offset (1216 - 640) / 2 = 288 snapped to 256.
    EXPECT_EQ(device.WritesTo("Width"), Writes{"1024"});
    EXPECT_EQ(device.WritesTo("Height"), Writes{"640"});
    // Each offset goes to 0 and then to the centre. Offset and size must fit the sensor together,
    // so an old offset could limit the size. WritesTo looks at one feature, so the order between
    // size and offset writes is not checked here.
    EXPECT_EQ(device.WritesTo("OffsetX"), (Writes{"0", "448"}));
    EXPECT_EQ(device.WritesTo("OffsetY"), (Writes{"0", "256"}));
}

TEST_F(Geometry, ZoomDoesNothingBelowOneOrWithoutAMinimumSize) {
    camera.ZoomRoi(0);
    // A zero minimum on the height alone blocks the whole zoom. No width or offset is written
    // either, so the limits have to be checked ahead of the first write.
    device.SetRange("Height", 0, 1216, 4);
    camera.ZoomRoi(2);
    EXPECT_TRUE(device.Writes().empty());
}

TEST_F(Geometry, SensorAndPixelSizeAreRead) {
    device.SetInt("SensorWidth", 1936);
    device.SetInt("SensorHeight", 1216);
    device.SetFloat("PhysicalPixelSize", 5.86);
    EXPECT_EQ(camera.GetSensorWidth(), 1936);
    EXPECT_EQ(camera.GetSensorHeight(), 1216);
    // An exact match is asked for: the getter must hand on the camera's double without rounding or
    // scaling.
    EXPECT_EQ(camera.GetPhysicalPixelSize(), 5.86);
    EXPECT_EQ(camera.GetIncrementRoiWidth(), 16);
    EXPECT_EQ(camera.GetMaxBinning(), 2);
}

}  // namespace
