// The camera's node access rule: defaults without a camera, the texts of a
// missing device and a lost connection, SDK failures, the device reset, and the
// release of the device while other threads read.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/app/camera/fake_camera_device.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;

TEST(CameraNeverConnected, GettersGiveDefaultsAndNothingIsLoggedOrReached) {
    FakeCameraDevice device;
    TavricCamera camera;
    // The device is set and only then disconnected. The camera still holds the pointer, so the
    // empty access record at the end shows that the connected flag, not a null device, held the
    // calls back.
    camera.SetDevice(&device);
    camera.SetConnected(false);
    device.ClearRecord();
    QtLogCapture log;

    EXPECT_EQ(camera.GetExposure(), 0.0);
    EXPECT_EQ(camera.GetMaxFrameRate(), 0.0);
    EXPECT_EQ(camera.GetMinFrameRate(), 0.0);
    EXPECT_EQ(camera.GetRoiWidth(), 0);
    EXPECT_EQ(camera.GetMaxBinning(), 0);
    EXPECT_FALSE(camera.GetPtpEnable());
    EXPECT_FALSE(camera.GetOptoStrobeOutputEnabled());
    EXPECT_EQ(camera.GetSerialNumber(), QString());
    // The default number 0 is turned into text here, while the serial number, which is text
    // already, comes back empty.
    EXPECT_EQ(camera.GetMacAddress(), QStringLiteral("0"));
    // An enum getter falls back to a fixed entry or to -1, so a caller cannot tell Mono12 or Sum
    // from a missing camera by the value alone.
    EXPECT_EQ(camera.GetPixelFormat(), TavricCamera::PIXELFORMAT_MONO12);
    EXPECT_EQ(camera.GetBinningModeX(), TavricCamera::BINNINGMODE_SUM);
    EXPECT_EQ(camera.GetTriggerSource(), -1);
    EXPECT_EQ(camera.GetTriggerActivation(), -1);
    EXPECT_EQ(camera.GetAcquisitionStartMode(), -1);

    QSignalSpy exposure(&camera, &TavricCamera::exposureChanged);
    QSignalSpy fps(&camera, &TavricCamera::fpsChanged);
    QSignalSpy exposureRange(&camera, &TavricCamera::exposureRangeChanged);
    QSignalSpy lost(&camera, &TavricCamera::deviceLostExceptionThrown);
    // The setters still announce without a camera, and the signals carry the defaults read back,
    // 0.0, not the 5 and 30 asked for.
    camera.SetExposure(5);
    camera.SetFrameRate(30);
    camera.ZoomRoi(2);
    camera.SetOptoStrobeOutputEnabled(true);
    camera.DeviceReset();
    ASSERT_EQ(exposure.count(), 1);
    EXPECT_EQ(exposure[0][0].toDouble(), 0.0);
    ASSERT_EQ(fps.count(), 1);
    EXPECT_EQ(fps[0][0].toDouble(), 0.0);
    ASSERT_EQ(exposureRange.count(), 1);
    EXPECT_EQ(exposureRange[0][0].toDouble(), 0.0);
    EXPECT_EQ(exposureRange[0][1].toDouble(), 0.0);
    EXPECT_EQ(lost.count(), 1);  // DeviceReset's own report only
    EXPECT_TRUE(log.Critical().isEmpty()) << log.Critical().join("\n").toStdString();
    EXPECT_TRUE(device.Accesses().empty());
}

// One accessor of each kind, all asked for the same feature.
struct AccessorCase {
    // The two texts begin differently, so both are kept: prefix opens the log line for a missing
    // device, leadIn the one for a lost connection.
    const char* prefix;
    const char* leadIn;
    std::function<void(TavricCamera&)> call;
};

std::vector<AccessorCase> AccessorCases() {
    // Each lambda copies the name, because the cases outlive this local variable.
    const std::string name = "ExposureTime";
    return {
        {"GetNodeValue ", "Camera GetNodeValue '", [name](TavricCamera& c) { c.GetNodeValue<double>(name); }},
        {"GetNodeMin ", "Camera GetNodeMin '", [name](TavricCamera& c) { c.GetNodeMin<double>(name); }},
        {"GetNodeMax ", "Camera GetNodeMax '", [name](TavricCamera& c) { c.GetNodeMax<int64_t>(name); }},
        {"GetNodeInc ", "Camera GetNodeInc '", [name](TavricCamera& c) { c.GetNodeInc<int64_t>(name); }},
        {"SetNodeValue ", "Camera SetNodeValue '", [name](TavricCamera& c) { c.SetNodeValue<double>(name, 1.0); }},
        {"ExecuteNode ", "Camera ExecuteNode '", [name](TavricCamera& c) { c.ExecuteNode(name); }},
    };
}

TEST(CameraNodeAccess, WithoutADeviceEachAccessorNamesItselfAndTheFeature) {
    for (const AccessorCase& c : AccessorCases()) {
        SCOPED_TRACE(c.prefix);
        TavricCamera camera;
        // Setting the flag by hand gives a camera that counts as connected but has no device. With
        // the flag false, the accessors would return their defaults and log nothing.
        camera.connected = true;
        QtLogCapture log;
        c.call(camera);
        ASSERT_EQ(log.Critical().size(), 1);
        EXPECT_EQ(log.Critical()[0], QString(c.prefix) + "ExposureTime failed: Camera is not specified.");
    }
    TavricCamera camera;
    camera.connected = true;
    // A getter in this state still returns its default to the caller; the failure is not thrown
    // on.
    EXPECT_EQ(camera.GetExposure(), 0.0);
}

TEST(CameraNodeAccess, ALostConnectionIsLoggedAndReportedOnEveryAccess) {
    for (const AccessorCase& c : AccessorCases()) {
        SCOPED_TRACE(c.prefix);
        FakeCameraDevice device;
        // This is the device's own state, apart from the camera's flag: the camera still counts as
        // connected while the device says it is not.
        device.connected = false;
        TavricCamera camera;
        camera.SetDevice(&device);
        QSignalSpy lost(&camera, &TavricCamera::deviceLostExceptionThrown);
        QtLogCapture log;
        c.call(camera);
        // The second call must log and signal again. Nothing remembers the first failure, so a
        // listener has to cope with repeated signals.
        c.call(camera);
        ASSERT_EQ(log.Critical().size(), 2);
        EXPECT_EQ(log.Critical()[0], QString(c.leadIn) + " ExposureTime ' failed: Device connection lost");
        ASSERT_EQ(lost.count(), 2);
        EXPECT_EQ(lost[0][0].toString(), QString());
        // The accessor reports the loss but leaves the flag alone, which is why the next access
        // gets as far as reporting it again.
        EXPECT_TRUE(camera.connected);
        // The connection is checked ahead of the feature, so a lost device sees no access at all.
        EXPECT_TRUE(device.Accesses().empty());
    }
}

TEST(CameraNodeAccess, AFeatureTheCameraLacksGivesTheSdkTextAndTheDefault) {
    // The feature is left out of the fake, so the lookup itself fails. That is not a lost device:
    // the SDK's text is logged, but no signal goes out and the camera stays connected.
    FakeCameraDevice device(FakeCameraDevice::CameraFeaturesWithout({"PTPSyncFrameRate"}));
    TavricCamera camera;
    camera.SetDevice(&device);
    QSignalSpy lost(&camera, &TavricCamera::deviceLostExceptionThrown);
    QtLogCapture log;
    EXPECT_EQ(camera.GetNodeValue<double>("PTPSyncFrameRate"), 0.0);
    ASSERT_EQ(log.Critical().size(), 1);
    EXPECT_EQ(log.Critical()[0],
              QStringLiteral("RuntimeException: Node PTPSyncFrameRate not implemented (GenApiCustom, "
                             "Pellix::GetNodeValue)"));
    EXPECT_EQ(lost.count(), 0);
    EXPECT_TRUE(camera.connected);
}

TEST(CameraNodeAccess, ValuesOfEveryKindReachTheCamera) {
    FakeCameraDevice device;
    device.SetFloat("ExposureTime", 1234.5);
    device.SetRange("Width", 16, 1936, 8);
    device.SetBool("PtpEnable", true);
    device.SetText("DeviceModelName", "Model A");
    device.SetText("PixelFormat", "Mono8");
    TavricCamera camera;
    camera.SetDevice(&device);
    QtLogCapture log;
    EXPECT_EQ(camera.GetNodeValue<double>("ExposureTime"), 1234.5);
    EXPECT_EQ(camera.GetNodeMin<int64_t>("Width"), 16);
    EXPECT_EQ(camera.GetNodeMax<int64_t>("Width"), 1936);
    EXPECT_EQ(camera.GetNodeInc<int64_t>("Width"), 8);
    EXPECT_TRUE(camera.GetNodeValue<bool>("PtpEnable"));
    // gcstring is the SDK's string type, so it is copied into a std::string for the comparison.
    EXPECT_EQ(std::string(camera.GetNodeValue<GenICam::gcstring>("DeviceModelName").c_str()), "Model A");
    EXPECT_EQ(camera.GetPixelFormat(), TavricCamera::PIXELFORMAT_MONO8);
    // 64 lies on the grid set above: 16 + 6 x 8.
    camera.SetNodeValue<int64_t>("Width", 64);
    camera.SetNodeValue<GenICam::gcstring>("PixelFormat", "Mono12");
    EXPECT_EQ(device.Int("Width"), 64);
    EXPECT_EQ(device.Text("PixelFormat"), "Mono12");
    EXPECT_TRUE(log.Critical().isEmpty()) << log.Critical().join("\n").toStdString();
}

TEST(CameraNodeAccess, AFailingCameraCallIsLoggedWithItsText) {
    FakeCameraDevice device;
    // The feature exists and the device is connected; only the call throws. The exception ends in
    // the accessor, so the caller sees 0.0 and the log alone tells of the failure.
    device.FailOn("Gain");
    TavricCamera camera;
    camera.SetDevice(&device);
    QtLogCapture log;
    EXPECT_EQ(camera.GetGain(), 0.0);
    ASSERT_EQ(log.Critical().size(), 1);
    EXPECT_TRUE(log.Critical()[0].contains("FakeCameraDevice: Gain fails")) << log.Critical()[0].toStdString();
}

TEST(CameraDeviceReset, ExecutesTheCommandThenReportsTheDeviceLost) {
    FakeCameraDevice device;
    TavricCamera camera;
    camera.SetDevice(&device);
    std::vector<std::string> writesAtSignal;
    QObject::connect(&camera, &TavricCamera::deviceLostExceptionThrown,
                     [&](const QString&) { writesAtSignal = device.Writes(); });
    camera.DeviceReset();
    EXPECT_EQ(writesAtSignal, std::vector<std::string>{"DeviceReset=1"});
}

TEST(CameraDevice, SetDeviceAnnouncesAndSetConnectedAnnouncesOnlyChanges) {
    FakeCameraDevice device;
    TavricCamera camera;
    QSignalSpy connectedSpy(&camera, &TavricCamera::connectedChanged);
    camera.SetDevice(&device);
    EXPECT_TRUE(camera.connected);
    EXPECT_EQ(camera.GetDevice(), &device);
    ASSERT_EQ(connectedSpy.count(), 1);
    // SetDevice has already set the flag, so this changes nothing and must stay silent.
    camera.SetConnected(true);
    EXPECT_EQ(connectedSpy.count(), 1);
    camera.SetConnected(false);
    ASSERT_EQ(connectedSpy.count(), 2);
    EXPECT_FALSE(connectedSpy[1][0].toBool());
    EXPECT_EQ(camera.GetDevice(), &device);  // kept, but unused while disconnected
    // The device is still set, so the refusal rests on the connected flag alone.
    EXPECT_FALSE(camera.SetStreaming(true));
    EXPECT_FALSE(camera.GetIsStreaming());
}

// The holder destroys the device right after ReleaseDevice returns; a getter on
// another thread must then neither touch it nor log.
TEST(CameraDevice, ReleaseWaitsForCallsInFlightAndLaterCallsGiveDefaults) {
    auto device = std::make_unique<FakeCameraDevice>();
    device->SetFloat("ExposureTime", 10.0);
    TavricCamera camera;
    camera.SetDevice(device.get());
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            // The loop is bounded as well as stoppable, so a reader ends even if it never sees
            // stop.
            for (int i = 0; i < 2000 && !stop; ++i) {
                const double v = camera.GetExposure();
                // A read either reaches the device and gets 10.0 or comes after the release and
                // gets the default. Any other value would be neither.
                EXPECT_TRUE(v == 10.0 || v == 0.0) << v;
                ++calls;
            }
        });
    // Let the readers get going (bounded), then pull the device away.
    for (int spin = 0; spin < 1000000 && calls < 20; ++spin) std::this_thread::yield();
    // The capture starts here, so it covers the release and the calls after it. A reader that
    // loses its camera midway must get the default without a log line.
    QtLogCapture log;
    camera.ReleaseDevice();
    // Read while the device still exists. A count above zero shows that the readers had really
    // reached it and that the release had something to contend with.
    const size_t accessesAtRelease = device->Accesses().size();
    device.reset();  // a use after this would be caught by the sanitizers
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_GT(accessesAtRelease, 0u);
    EXPECT_EQ(camera.GetExposure(), 0.0);
    EXPECT_TRUE(log.Lines().isEmpty());
}

// Pollers (GUI, worker, remote, brightness) keep reading a slow camera while
// its holder releases it: the release waits only for the call already inside,
// not behind the readers that keep coming (a reader-preferring lock starved it:
// the release never returned). The bound is loose for a busy, sanitized run;
// a starved release is still far past it while the readers keep their 50 ms
// reads going.
TEST(CameraDevice, ReleaseIsNotStarvedByReadersOfASlowCamera) {
    // The more readers there are, the fewer moments are left in which none of them is inside, so a
    // starved release shows more clearly as the count grows.
    for (const int readerCount : {4, 20, 100}) {
        SCOPED_TRACE(readerCount);
        auto device = std::make_unique<FakeCameraDevice>();
        TavricCamera camera;
        camera.SetDevice(device.get());
        // Set after SetDevice, so that connecting is not slowed by 50 ms for each access.
        device->accessDelayMs = 50;
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < readerCount; ++t)
            readers.emplace_back([&] {
                for (int i = 0; i < 1000 && !stop; ++i) {
                    camera.GetExposure();
                    ++calls;
                }
            });
        const auto started = std::chrono::steady_clock::now();
        // Two finished calls show that the readers are running. The 10 s limit keeps a stuck
        // camera from holding the test here for good.
        while (calls < 2 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
            std::this_thread::yield();
        ASSERT_GE(calls, 2);
        const auto before = std::chrono::steady_clock::now();
        // The release runs on its own thread so that this one can give up waiting and set stop.
        // Called directly, a starved release would also block the line that ends it.
        auto release = std::async(std::launch::async, [&] { camera.ReleaseDevice(); });
        constexpr auto kBound = std::chrono::seconds(2);
        // The wait is a second longer than the bound. A release that takes 2.5 s counts as
        // returned and fails on its measured time; one past 3 s fails both checks.
        const bool returned = release.wait_for(kBound + std::chrono::seconds(1)) == std::future_status::ready;
        // Taken before stop is set, so the time the readers need to finish is not counted.
        const auto took = std::chrono::steady_clock::now() - before;
        stop = true;  // ends a starved release too
        // The device may be destroyed only once the release is over, even a late one. With stop
        // set, no reader begins another round and the release can get its turn.
        release.wait();
        device.reset();  // a use after the release would be caught by the sanitizers
        for (auto& r : readers) r.join();
        EXPECT_TRUE(returned);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        EXPECT_LT(took, kBound) << ms << " ms";
        std::printf("%d readers: the release took %lld ms\n", readerCount, static_cast<long long>(ms));
        EXPECT_EQ(camera.GetExposure(), 0.0);
    }
}

}  // namespace

namespace {

TEST(CameraLifetime, DestroyingAStreamingCameraEndsItsThreadFirst) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    // Disconnected while streaming (cleared elsewhere), the loop ends by itself.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        QtLogCapture log;
        FakeCameraDevice device;
        {
            // The inner scope ends the camera while the device and the log live on, so both can be
            // questioned about what the destructor did.
            TavricCamera camera;
            camera.SetDevice(&device);
            ASSERT_TRUE(tavric::testing::StartStreaming(camera, device));
            ASSERT_TRUE(camera.isRunning());
            // Only the flag is cleared, so neither the stream nor the thread is stopped from here.
            if (!connected) camera.connected = false;
        }  // returns only once the thread has ended
        // contains matches a whole line. The message is expected only in the disconnected run; an
        // orderly stop must not log it.
        EXPECT_EQ(log.Critical().contains("SetStreaming error: Object has disconnected."), !connected);
        // With a connection the last stream call is the stop. Without one the device gets no
        // further stream call, so the start remains the last entry.
        EXPECT_EQ(device.StreamCalls().back(), connected ? "StopStream" : "StartStream(20)");
    }
}

}  // namespace
