// Exposure, gain, frame rate, PTP and trigger over the fake camera, as recorded
// feature writes and emitted signals.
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

// Drives a TavricCamera over a fake device whose features have known ranges and values, then
// compares the recorded writes, in order, with the expected "Feature=value" lines. The tests
// prepare a state by setting features on the device directly, which adds nothing to Writes(), and
// act through the camera, so the record holds just what the camera did. Signal spies and the log
// capture cover the remaining effects: what is announced, and what is refused with a message.
class AcquisitionControl : public ::testing::Test {
protected:
    void SetUp() override {
        device.SetRange("ExposureTime", 10, 1e6);
        device.SetFloat("ExposureTime", 5000);
        device.SetRange("Gain", 0, 24);
        device.SetRange("AcquisitionFrameRate", 1, 100);
        device.SetFloat("AcquisitionFrameRate", 10);
        device.SetBool("AcquisitionFrameRateEnable", true);
        // The lower end differs from the 1 of AcquisitionFrameRate, so a test can tell which of
        // the two features a limit was read from.
        device.SetRange("PTPSyncFrameRate", 0.5, 100);
        device.SetText("TriggerSource", "Line0");
        device.SetText("TriggerActivation", "AnyEdge");
        camera.SetDevice(&device);
        // Comes last, so that nothing recorded while attaching the device counts towards a test.
        device.ClearRecord();
    }
    // Puts the device into the synchronised state, which takes both features: some tests set just
    // one of them to show which one a rule depends on.
    void PtpSync() {
        device.SetBool("PtpEnable", true);
        device.SetText("AcquisitionStartMode", "PTPSync");
    }

    // Declared before the camera, so it is destroyed after it: the camera is given a pointer to
    // this object.
    FakeCameraDevice device;
    TavricCamera camera;
};

// With the ranges from SetUp, 2e6 becomes 1e6 and 1 becomes 10, and the signals carry the clamped
// value rather than the request. The Off write is repeated on every call, even when the previous
// call has just made it.
TEST_F(AcquisitionControl, ExposureAndGainAreClampedAndAutoIsSwitchedOffFirst) {
    QSignalSpy exposure(&camera, &TavricCamera::exposureChanged);
    QSignalSpy gain(&camera, &TavricCamera::gainChanged);
    camera.SetExposure(2e6);
    camera.SetExposure(1);
    camera.SetGain(3.5);
    EXPECT_EQ(device.Writes(), (Writes{"ExposureAuto=Off", "ExposureTime=1000000", "ExposureAuto=Off",
                                       "ExposureTime=10", "GainAuto=Off", "Gain=3.5"}));
    ASSERT_EQ(exposure.count(), 2);
    EXPECT_EQ(exposure[0][0].toDouble(), 1e6);
    EXPECT_EQ(exposure[1][0].toDouble(), 10.0);
    ASSERT_EQ(gain.count(), 1);
    EXPECT_EQ(gain[0][0].toDouble(), 3.5);
}

TEST_F(AcquisitionControl, FrameRateSnapsToItsEndsAndSkipsWritesCloseToTheCurrentRate) {
    struct Case {
        double current;
        double asked;
        Writes written;
        double emitted;
    };
    // In the first row 1.05 lies 0.05 above the minimum of 1, so it snaps to 1. In the fifth,
    // 30.05 lies 0.05 from the current 30, so the write is skipped, yet the signal carries 30.05.
    const Case cases[] = {
        {10, 1.05, {"AcquisitionFrameRate=1"}, 1},       // within 0.1 above the minimum
        {10, 99.95, {"AcquisitionFrameRate=100"}, 100},  // within 0.1 below the maximum
        {10, 0.2, {"AcquisitionFrameRate=1"}, 1},        // below the range
        {10, 30, {"AcquisitionFrameRate=30"}, 30},
        {30, 30.05, {}, 30.05},  // close to the current rate: nothing written, still emitted
        {100, 99.95, {}, 100},   // the comparison is with the request, not the clamped rate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        device.SetFloat("AcquisitionFrameRate", c.current);
        device.ClearRecord();
        QSignalSpy fps(&camera, &TavricCamera::fpsChanged);
        // The exposure range is announced on every call, also when no rate was written. The fake's
        // range does not move with the rate, so it stays 10 to 1e6.
        QSignalSpy range(&camera, &TavricCamera::exposureRangeChanged);
        camera.SetFrameRate(c.asked);
        EXPECT_EQ(device.Writes(), c.written);
        ASSERT_EQ(fps.count(), 1);
        EXPECT_DOUBLE_EQ(fps[0][0].toDouble(), c.emitted);
        ASSERT_EQ(range.count(), 1);
        EXPECT_EQ(range[0][0].toDouble(), 10.0);
        EXPECT_EQ(range[0][1].toDouble(), 1e6);
    }
}

// The switch has to be written before the rate. SetUp leaves it on, which is why the other frame
// rate tests see no such write.
TEST_F(AcquisitionControl, FrameRateSwitchesTheRateControlOnWhenItIsOff) {
    device.SetBool("AcquisitionFrameRateEnable", false);
    camera.SetFrameRate(30);
    EXPECT_EQ(device.Writes(), (Writes{"AcquisitionFrameRateEnable=1", "AcquisitionFrameRate=30"}));
}

TEST_F(AcquisitionControl, InPtpSyncTheSyncRateFollowsUnlessItIsAlreadyClose) {
    PtpSync();
    device.SetFloat("PTPSyncFrameRate", 10);
    camera.SetFrameRate(30);
    // The sync rate is set 0.02 below the requested rate: 30 gives 29.98.
    EXPECT_EQ(device.Writes(), (Writes{"AcquisitionFrameRate=30", "PTPSyncFrameRate=29.98"}));

    device.SetFloat("AcquisitionFrameRate", 10);
    // Only 0.03 from the 29.98 that would be written, so the sync rate is left alone, while the
    // acquisition rate still goes from 10 to 30.
    device.SetFloat("PTPSyncFrameRate", 29.95);
    device.ClearRecord();
    camera.SetFrameRate(30);
    EXPECT_EQ(device.Writes(), (Writes{"AcquisitionFrameRate=30"}));
}

TEST_F(AcquisitionControl, InPtpSyncWithTriggerModeTheFrameRateIsOnlyWarnedAbout) {
    PtpSync();
    // Set on the member because SetTriggerMode(true) would move the start mode to Normal and so
    // leave the state under test.
    camera.triggerMode = true;
    QSignalSpy fps(&camera, &TavricCamera::fpsChanged);
    QtLogCapture log;
    camera.SetFrameRate(30);
    EXPECT_EQ(log.Lines(), QStringList{"SetFrameRate warning: When trigger mode, ptp fps is not writable."});
    EXPECT_TRUE(device.Writes().empty());
    EXPECT_EQ(fps.count(), 0);
}

TEST_F(AcquisitionControl, FrameRateLimitsFollowPtpAndTriggerMode) {
    // An upper end other than 100 shows that the maxima expected below come from
    // AcquisitionFrameRate.
    device.SetRange("PTPSyncFrameRate", 0.5, 90);
    EXPECT_EQ(camera.GetMinFrameRate(), 1.0);
    EXPECT_EQ(camera.GetMaxFrameRate(), 100.0);
    // PtpEnable alone switches the minimum to the sync feature; the start mode has not been set to
    // PTPSync here.
    device.SetBool("PtpEnable", true);
    EXPECT_EQ(camera.GetMinFrameRate(), 0.5);
    // Trigger mode takes precedence over PTP: both limits fall back to the AcquisitionFrameRate
    // range, each with its own warning.
    camera.triggerMode = true;
    QtLogCapture log;
    EXPECT_EQ(camera.GetMinFrameRate(), 1.0);
    EXPECT_EQ(camera.GetMaxFrameRate(), 100.0);
    EXPECT_EQ(log.Lines(),
              (QStringList{"Camera GetMinFrameRate warning: When trigger mode, ptp fps is not readable.",
                           "Camera GetMaxFrameRate warning: When trigger mode, ptp fps is not readable."}));
}

// The rate control is switched on before the rate is raised, and PTP comes last. Switching PTP off
// writes that one feature and does not bring the earlier rate back.
TEST_F(AcquisitionControl, PtpEnableRaisesTheRateToItsMaximumFirst) {
    device.SetBool("AcquisitionFrameRateEnable", false);
    camera.SetPtpEnable(true);
    camera.SetPtpEnable(false);
    EXPECT_EQ(device.Writes(),
              (Writes{"AcquisitionFrameRateEnable=1", "AcquisitionFrameRate=100", "PtpEnable=1", "PtpEnable=0"}));
    device.SetText("PtpStatus", "Master");
    EXPECT_EQ(camera.GetPtpStatus(), QStringLiteral("Master"));
}

TEST_F(AcquisitionControl, StartModeCodesMapToTheirEntriesAndAnUnknownCodeIsRefused) {
    camera.SetAcquisitionStartMode(1);
    EXPECT_EQ(camera.GetAcquisitionStartMode(), 1);
    camera.SetAcquisitionStartMode(2);
    camera.SetAcquisitionStartMode(0);
    // The codes were sent in the order 1, 2, 0, so 0 is Normal, 1 is LowLatency and 2 is PTPSync.
    EXPECT_EQ(device.WritesTo("AcquisitionStartMode"), (Writes{"LowLatency", "PTPSync", "Normal"}));
    device.ClearRecord();
    QtLogCapture log;
    camera.SetAcquisitionStartMode(5);
    EXPECT_EQ(log.Critical(), QStringList{"Acquisition Start Mode  5 is not defined."});
    EXPECT_TRUE(device.Writes().empty());
}

TEST_F(AcquisitionControl, TriggerModeWithPtpMovesBetweenNormalAndPtpSync) {
    device.SetBool("PtpEnable", true);
    SignalOrder order(&camera);
    order.TrackSettings();
    EXPECT_TRUE(camera.SetTriggerMode(true));
    // The start mode leaves PTPSync and the rate rises from 10 to its maximum before the trigger
    // goes on. The two rate signals below come from that rise, hence ahead of triggerModeChanged.
    EXPECT_EQ(device.Writes(), (Writes{"AcquisitionStartMode=Normal", "AcquisitionFrameRate=100", "TriggerMode=On"}));
    EXPECT_EQ(order.Names(), (QStringList{"fpsChanged", "exposureRangeChanged", "triggerModeChanged"}));
    EXPECT_TRUE(camera.GetTriggerMode());

    device.ClearRecord();
    QSignalSpy mode(&camera, &TavricCamera::triggerModeChanged);
    EXPECT_TRUE(camera.SetTriggerMode(false));
    // The way back runs in reverse, trigger off before PTPSync returns, and writes no frame rate.
    EXPECT_EQ(device.Writes(), (Writes{"TriggerMode=Off", "AcquisitionStartMode=PTPSync"}));
    ASSERT_EQ(mode.count(), 1);
    EXPECT_FALSE(mode[0][0].toBool());
}

// The result is not a plain success flag: a real change gives true in both directions, a repeat
// gives the mode already in force, and a refusal while streaming gives false.
TEST_F(AcquisitionControl, TriggerModeRepeatsAndStreamingChangeNothing) {
    QSignalSpy mode(&camera, &TavricCamera::triggerModeChanged);
    EXPECT_FALSE(camera.SetTriggerMode(false));  // a fresh object is already off
    EXPECT_TRUE(camera.SetTriggerMode(true));
    device.ClearRecord();
    EXPECT_TRUE(camera.SetTriggerMode(true));
    EXPECT_TRUE(device.Writes().empty());
    EXPECT_EQ(mode.count(), 1);

    // Raised for this one call only; the checks after it show that the refused call left the mode
    // on.
    camera.streaming = true;
    QtLogCapture log;
    EXPECT_FALSE(camera.SetTriggerMode(false));
    camera.streaming = false;
    EXPECT_EQ(log.Critical(),
              QStringList{"Camera::SetTriggerMode error: Cannot change trigger mode when camera is streaming."});
    EXPECT_TRUE(camera.GetTriggerMode());
    EXPECT_TRUE(device.Writes().empty());
}

TEST_F(AcquisitionControl, TriggerSourceAndActivationMapTheirCodes) {
    EXPECT_EQ(camera.GetTriggerSource(), TavricCamera::TRIGGERSOURCE_LINE0);
    EXPECT_EQ(camera.GetTriggerActivation(), TavricCamera::TRIGGERACTIVATION_ANYEDGE);
    QSignalSpy source(&camera, &TavricCamera::triggerSourceChanged);
    QSignalSpy activation(&camera, &TavricCamera::triggerActivationChanged);
    camera.SetTriggerSource(TavricCamera::TRIGGERSOURCE_ACTION0);
    // The repeat neither writes nor signals, so the source count below stays at 1.
    camera.SetTriggerSource(TavricCamera::TRIGGERSOURCE_ACTION0);  // already set
    camera.SetTriggerActivation(TavricCamera::TRIGGERACTIVATION_LEVELLOW);
    EXPECT_EQ(device.Writes(), (Writes{"TriggerSource=Action0", "TriggerActivation=LevelLow"}));
    EXPECT_EQ(source.count(), 1);
    EXPECT_EQ(activation.count(), 1);
    device.SetText("TriggerSource", "Line3");
    // The code is not the line's number: Line3 reads back as 4.
    EXPECT_EQ(camera.GetTriggerSource(), 4);
}

TEST_F(AcquisitionControl, AnUnassignedTriggerSourceIsRefusedByTheCameraAndStillAnnounced) {
    QSignalSpy source(&camera, &TavricCamera::triggerSourceChanged);
    QtLogCapture log;
    // The code is passed on and the device turns it down, which logs one critical line and keeps
    // Line0. The signal carries the requested 2, so it does not prove what the device holds.
    camera.SetTriggerSource(2);
    EXPECT_EQ(log.Critical().size(), 1);
    EXPECT_EQ(device.Text("TriggerSource"), "Line0");
    ASSERT_EQ(source.count(), 1);
    EXPECT_EQ(source[0][0].toInt(), 2);
}

TEST_F(AcquisitionControl, PtpBlocksTheTriggerSourceButNotTheActivation) {
    // PTP is on without the PTPSync start mode: that is enough to block the source, without a
    // write or a signal, but not the activation.
    device.SetBool("PtpEnable", true);
    QSignalSpy source(&camera, &TavricCamera::triggerSourceChanged);
    camera.SetTriggerSource(TavricCamera::TRIGGERSOURCE_SOFTWARE);
    camera.SetTriggerActivation(TavricCamera::TRIGGERACTIVATION_FALLINGEDGE);
    EXPECT_EQ(device.Writes(), (Writes{"TriggerActivation=FallingEdge"}));
    EXPECT_EQ(source.count(), 0);
}

TEST_F(AcquisitionControl, InPtpSyncTriggerSettingsReadZeroAndCannotChange) {
    // Here the start mode alone decides, since PtpEnable is not set.
    device.SetText("AcquisitionStartMode", "PTPSync");
    device.ClearRecord();
    EXPECT_EQ(camera.GetTriggerSource(), 0);
    EXPECT_EQ(camera.GetTriggerActivation(), 0);
    camera.SetTriggerActivation(TavricCamera::TRIGGERACTIVATION_LEVELHIGH);
    // Looks for the names in Accesses() instead of comparing Writes(), so the zeros above must
    // have come without touching either feature.
    for (const auto& a : device.Accesses()) {
        EXPECT_NE(a.name, "TriggerSource");
        EXPECT_NE(a.name, "TriggerActivation");
    }
}

// A command appears in the record as a write of 1. It is sent although trigger mode is off here.
TEST_F(AcquisitionControl, SoftwareTriggerExecutesItsCommand) {
    camera.SoftwareTrigger();
    EXPECT_EQ(device.Writes(), (Writes{"TriggerSoftware=1"}));
}

}  // namespace
