// Digital lines through the line selector, and the device's identity and stream
// channel, over the fake camera.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;
using Writes = std::vector<std::string>;

class Lines : public ::testing::Test {
protected:
    void SetUp() override {
        // LineMode and LineSource act on the line that LineSelector names. The strobe uses Line1
        // as an output, so this start is wrong for it in all three features and each needed write
        // shows in the record.
        device.SetText("LineSelector", "Line4");
        device.SetText("LineMode", "Input");
        device.SetText("LineSource", "Off");
        camera.SetDevice(&device);
        device.ClearRecord();
    }
    FakeCameraDevice device;
    TavricCamera camera;
};

TEST_F(Lines, StrobeOnSelectsLineOneMakesItAnOutputAndDrivesItByExposure) {
    QSignalSpy strobe(&camera, &TavricCamera::optoStrobeOutputEnabledChanged);
    camera.SetOptoStrobeOutputEnabled(true);
    EXPECT_EQ(device.Writes(), (Writes{"LineSelector=Line1", "LineMode=Output", "LineSource=ExposureActive"}));
    ASSERT_EQ(strobe.count(), 1);
    EXPECT_TRUE(strobe[0][0].toBool());
    EXPECT_TRUE(camera.GetOptoStrobeOutputEnabled());

    device.ClearRecord();
    // Switching off takes one write. Line1 is still selected, so the selector is not written
    // again, and the line stays an output with no source.
    camera.SetOptoStrobeOutputEnabled(false);
    EXPECT_EQ(device.Writes(), (Writes{"LineSource=Off"}));
    EXPECT_EQ(device.Text("LineMode"), "Output");
    EXPECT_FALSE(camera.GetOptoStrobeOutputEnabled());
}

TEST_F(Lines, ReadingTheStrobeSelectsLineOneFirst) {
    // The fake already holds ExposureActive while Line4 is selected, so a getter that forgot to
    // select would return true as well. Only the record, with Line1 selected and LineSource
    // accessed last, proves the order.
    device.SetText("LineSource", "ExposureActive");
    EXPECT_TRUE(camera.GetOptoStrobeOutputEnabled());
    const auto accesses = device.Accesses();
    ASSERT_GE(accesses.size(), 3u);
    EXPECT_EQ(device.Writes(), (Writes{"LineSelector=Line1"}));
    EXPECT_EQ(accesses.back().name, "LineSource");
}

TEST_F(Lines, VoltageOutputIsLineFour) {
    // SetUp leaves Line4 selected, which would hide the selector write this test looks for.
    device.SetText("LineSelector", "Line1");
    QSignalSpy voltage(&camera, &TavricCamera::voltageExternalEnabledChanged);
    camera.SetVoltageExternalEnabled(true);
    EXPECT_EQ(device.Writes(), (Writes{"LineSelector=Line4", "VoltageExternalEnable=1"}));
    ASSERT_EQ(voltage.count(), 1);
    EXPECT_TRUE(voltage[0][0].toBool());
    EXPECT_TRUE(camera.GetVoltageExternalEnabled());
}

TEST_F(Lines, LineHelpersMapTheirCodes) {
    // An empty written list means that no write is expected, because the source is already held.
    // The row for code 2 starts from ExposureActive, since Off on top of Off would leave nothing
    // to see.
    struct SourceCase {
        const char* current;
        int code;
        Writes written;
    };
    const SourceCase sources[] = {
        {"ExposureActive", 2, {"Off"}},  // an unassigned code
        {"Off", 13, {"Timer0Active"}},
        {"Off", 16, {"Counter1Active"}},
        {"Timer0Active", 13, {}},  // already so
    };
    for (const SourceCase& c : sources) {
        SCOPED_TRACE(c.code);
        device.SetText("LineSource", c.current);
        device.ClearRecord();
        camera.SetLineSource(c.code);
        EXPECT_EQ(device.WritesTo("LineSource"), c.written);
    }
    device.SetText("LineSource", "Timer2Active");  // an entry the table lacks
    // A source name without a code reads as 0, so the caller gets a value even for an entry the
    // table cannot map.
    EXPECT_EQ(camera.GetLineSource(), 0);
    device.SetText("LineSource", "UserOutput2");
    EXPECT_EQ(camera.GetLineSource(), TavricCamera::LINESOURCE_USEROUTPUT2);

    device.SetText("LineSelector", "Line3");
    device.ClearRecord();
    // 7 is no known line and falls back to Line0. That is why the next call finds Line0 selected
    // and writes nothing: three calls, two writes.
    camera.SetLineSelector(static_cast<TavricCamera::LineSelector>(7));
    camera.SetLineSelector(TavricCamera::LINESELECTOR_LINE0);  // already selected
    camera.SetLineSelector(TavricCamera::LINESELECTOR_LINE2);
    EXPECT_EQ(device.WritesTo("LineSelector"), (Writes{"Line0", "Line2"}));

    device.ClearRecord();
    // An undefined mode is not ignored: it turns the line, an input since SetUp, into an output.
    camera.SetLineMode(TavricCamera::LINEMODE_UNDEFINED);
    EXPECT_EQ(camera.GetLineMode(), TavricCamera::LINEMODE_OUTPUT);
    camera.SetLineMode(TavricCamera::LINEMODE_INPUT);
    EXPECT_EQ(device.WritesTo("LineMode"), (Writes{"Output", "Input"}));
}

TEST_F(Lines, IdentityAndStreamChannel) {
    device.SetInt("GevMACAddress", 0x000000000100);
    device.SetText("DeviceSerialNumber", "SN42");
    device.SetText("DeviceModelName", "Model \xc3\xa9");
    // 0x100 is 256: the address comes back as the decimal text of one number, not as pairs of hex
    // digits.
    EXPECT_EQ(camera.GetMacAddress(), QStringLiteral("256"));
    EXPECT_EQ(camera.GetSerialNumber(), QStringLiteral("SN42"));
    // The bytes c3 a9 are one letter in UTF-8. Decoded as Latin-1 they would give two characters
    // and a different name.
    EXPECT_EQ(camera.GetModelName(), QString::fromUtf8("Model \xc3\xa9"));
    camera.SetStreamChannelPacketSize(8192);
    camera.SetStreamChannelPacketDelay(700);
    camera.SetStreamChannelFrameTransmissionDelay(0);
    EXPECT_EQ(device.Writes(), (Writes{"GevSCPSPacketSize=8192", "GevSCPD=700", "GevSCFTD=0"}));
    EXPECT_EQ(camera.GetStreamChannelPacketSize(), 8192);
    EXPECT_EQ(camera.GetStreamChannelPacketDelay(), 700);
    EXPECT_EQ(camera.GetStreamChannelFrameTransmissionDelay(), 0);
}

TEST_F(Lines, UserNameIsLoggedWrittenAndAnnouncedAsAsked) {
    QSignalSpy name(&camera, &TavricCamera::userNameChanged);
    QtLogCapture log;
    camera.SetUserName(QStringLiteral("Bob"));
    // The stored name is changed directly in the fake, so that the empty write below is seen to
    // replace something.
    device.SetText("DeviceUserID", "kept");
    camera.SetUserName(QString());
    EXPECT_EQ(device.WritesTo("DeviceUserID"), (Writes{"Bob", ""}));
    EXPECT_EQ(device.Text("DeviceUserID"), "");
    ASSERT_EQ(name.count(), 2);
    // Qt compares a null and an empty QString as equal, so this check accepts either.
    EXPECT_EQ(name[1][0].toString(), QString());
    EXPECT_EQ(log.Lines()[0], QStringLiteral("SetUserName  \"Bob\" called"));
    EXPECT_EQ(camera.GetUserName(), QString());
}

// Each line feature access must happen while its own line is selected: a
// sequence of one thread interleaved with another's would break that.
TEST_F(Lines, StrobeAndVoltageSequencesOnTwoThreadsStayWhole) {
    // Both threads start together so that their sequences overlap.
    device.yieldOnAccess = true;
    std::atomic<int> ready{0};
    auto startTogether = [&ready] {
        ++ready;
        // The wait is bounded: if the other thread is slow to start, the test goes on with less
        // overlap instead of hanging.
        for (int spin = 0; spin < 10000000 && ready < 2; ++spin) std::this_thread::yield();
    };
    std::thread strobe([&] {
        startTogether();
        for (int i = 0; i < 200; ++i) {
            camera.SetOptoStrobeOutputEnabled(i % 2 == 0);
            camera.GetOptoStrobeOutputEnabled();
        }
    });
    std::thread voltage([&] {
        startTogether();
        for (int i = 0; i < 200; ++i) {
            camera.SetVoltageExternalEnabled(i % 2 == 0);
            camera.GetVoltageExternalEnabled();
        }
    });
    strobe.join();
    voltage.join();
    // The record is replayed in order. Following the selector writes gives the line that was
    // selected at the moment of each access, starting from the Line4 of SetUp.
    std::string selected = "Line4";
    int lineAccesses = 0;
    for (const auto& a : device.Accesses()) {
        if (a.name == "LineSelector" && a.write) selected = a.value;
        if (a.name == "LineMode" || a.name == "LineSource") {
            ASSERT_EQ(selected, "Line1") << a.name;
            ++lineAccesses;
        }
        if (a.name == "VoltageExternalEnable") {
            ASSERT_EQ(selected, "Line4");
            ++lineAccesses;
        }
    }
    // Two threads make 200 rounds of two calls, and each call touches a line feature at least
    // once: 2 x 200 x 2 = 800. The floor shows that the loop above had accesses to check.
    EXPECT_GE(lineAccesses, 800);
}

}  // namespace
