// The camera system, the camera and its acquisition thread over the real SDK
// and producer, with the camera emulator in a namespace pair: discovery and
// connection, Mono8 frames byte for byte, held frames, the stream's unlocking
// after a stop, a camera that falls silent while it streams, and one whose
// emulator is gone mid-run and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "tests/app/camera/camera_on_emulator.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::Beam;
using tavric::testing::Collector;
using tavric::testing::kHeight;
using tavric::testing::kOffsetX;
using tavric::testing::kOffsetY;
using tavric::testing::kSensorHeight;
using tavric::testing::kSensorWidth;
using tavric::testing::kWidth;
using tavric::testing::QtLogCapture;
using tavric::testing::StreamingOnEmulator;

// Runs three stages on one connection: a stream of Mono8 frames compared with a computed image, a
// look at the stream lock after the stop, and a second stream with frames held. The second stage
// relies on SetStreaming(false) having returned before the lock is read.
TEST_F(StreamingOnEmulator, FramesReachTheirReceiversAsTheCameraSendsThem) {
    Connect();
    camera_->SetPixelFormat(TavricCamera::PIXELFORMAT_MONO8);
    // The receiver keeps clones because copying a cv::Mat copies only its header and shares the
    // pixels, so a kept frame could change once the slot has returned. The connection is direct
    // because the test runs no event loop that could deliver a queued call.
    Collector<cv::Mat> mono8(50);
    QObject::connect(
        camera_.get(), &TavricCamera::frameGrabbed, camera_.get(), [&](cv::Mat frame) { mono8.Add(frame.clone()); },
        Qt::DirectConnection);

    ASSERT_TRUE(camera_->SetStreaming(true));
    ASSERT_TRUE(mono8.WaitFor(50));
    ASSERT_TRUE(camera_->SetStreaming(false));
    const tavric::camemu::BeamParams beam = Beam();
    // Row-major, one byte per pixel. The sample function takes sensor coordinates, so the region's
    // offset is added: frame pixel (0, 0) is compared with the sensor sample at (kOffsetX,
    // kOffsetY).
    std::vector<uint8_t> expected(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            expected[size_t(y) * kWidth + x] =
                tavric::testing::Mono8BeamSample(beam, x + kOffsetX, y + kOffsetY, kSensorWidth, kSensorHeight);
    for (const cv::Mat& frame : mono8.Items()) {
        // The size is asserted before the bytes because std::equal takes its length from expected
        // alone and would read past a smaller frame. A clone is stored without gaps between rows,
        // so one pass over data covers the whole image.
        ASSERT_EQ(frame.rows, kHeight);
        ASSERT_EQ(frame.cols, kWidth);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), frame.data));
    }
    // Starts at -1 so that a value that was never written can't pass for the unlocked 0.
    int64_t locked = -1;
    ASSERT_TRUE(emulator_->FeatureInt("TLParamsLocked", &locked));
    EXPECT_EQ(locked, 0);

    // Held: the camera goes on sending and every image goes back, unshown.
    camera_->framesHeld = true;
    // Both counters run on from the first stream, so they are read here as baselines: sending must
    // pass sent + 20 while the receiver's count stays at shown. The receiver is still connected
    // and would count a frame that got through.
    const size_t shown = mono8.Count();
    const uint64_t sent = emulator_->Stats().frames_sent;
    ASSERT_TRUE(camera_->SetStreaming(true));
    EXPECT_TRUE(emulator_->WaitForFrames(sent + 20, std::chrono::seconds(10)));
    ASSERT_TRUE(camera_->SetStreaming(false));
    EXPECT_EQ(mono8.Count(), shown);
    camera_->framesHeld = false;
}

TEST_F(StreamingOnEmulator, ACameraThatFallsSilentIsLostAndConnectsAgain) {
    Connect();
    order_.Track(&TavricCamera::beforeStreamingFinished, "beforeStreamingFinished");
    order_.Track(&TavricCamera::afterStreamingFinished, "afterStreamingFinished");
    order_.Track(&TavricCamera::deviceLostExceptionThrown, "deviceLostExceptionThrown");
    // Names recorded up to here belong to the connection; mid(connected) later drops them, leaving
    // what the streaming run and its loss emitted.
    const int connected = order_.Names().size();
    QtLogCapture log;
    ASSERT_TRUE(camera_->SetStreaming(true));
    // Five further frames prove that the stream is running before the camera is silenced, so the
    // loss hits the acquisition and not its start.
    ASSERT_TRUE(emulator_->WaitForFrames(emulator_->Stats().frames_sent + 5, std::chrono::seconds(10)));
    emulator_->UpdateControlFaults([](tavric::camemu::ControlFaults& f) { f.silent = true; });
    // wait returns true only when the camera's thread has ended, so its log lines and signals are
    // complete before they are read below.
    ASSERT_TRUE(camera_->wait(30000));
    EXPECT_TRUE(log.Critical().contains("Camera streaming failed: Device connection lost"));
    const QStringList names = order_.Names().mid(connected);
    // The other signals of the disconnection precede connectedChanged, so the comparison starts at
    // that name. indexOf gives -1 when it is missing, which the assertion stops on with the
    // recorded names as its message.
    const int lost = names.indexOf("connectedChanged");
    ASSERT_GE(lost, 0) << names.join(' ').toStdString();
    EXPECT_EQ(names.mid(lost), (QStringList{"connectedChanged", "deviceLostExceptionThrown", "beforeStreamingFinished",
                                            "afterStreamingFinished", "streamingChanged"}));
    EXPECT_FALSE(camera_->connected);
    EXPECT_TRUE(system_->DestroyDevice(camera_));

    // The fault must be lifted before Find, since the emulator has to answer again for the new
    // connection.
    emulator_->UpdateControlFaults([](tavric::camemu::ControlFaults& f) { f.silent = false; });
    ASSERT_TRUE(system_->CreateDevice(camera_, Find()));
    EXPECT_TRUE(camera_->connected);
}

// The camera gone mid-run (its emulator stopped, nothing answers): the loss is
// announced within 10 s of the last frame, the device goes without waiting out
// replies from the dead camera, and once the camera is back a new connection
// streams again.
TEST_F(StreamingOnEmulator, ACameraGoneMidRunIsSeenLostWithinTenSecondsAndStreamsOnceBack) {
    using Clock = std::chrono::steady_clock;
    Connect();
    // Tick counts of the steady clock, with 0 meaning not yet. They are atomic because the direct
    // slots write them on the emitting thread while the test reads them on its own.
    std::atomic<Clock::rep> lastFrame{0};
    std::atomic<Clock::rep> lostAt{0};
    Collector<int> frames(0);
    QObject::connect(
        camera_.get(), &TavricCamera::frameGrabbed, camera_.get(),
        [&](cv::Mat) {
            // The time is stored before the frame is counted, so once WaitFor(10) succeeds
            // lastFrame is set.
            lastFrame = Clock::now().time_since_epoch().count();
            frames.Add(0);
        },
        Qt::DirectConnection);
    QObject::connect(
        camera_.get(), &TavricCamera::connectedChanged, camera_.get(),
        [&](bool connected) {
            // Keeps the first loss only: a later disconnection finds lostAt set, and the
            // reconnection's true is ignored.
            if (!connected && lostAt == 0) lostAt = Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    QtLogCapture log;
    ASSERT_TRUE(camera_->SetStreaming(true));
    ASSERT_TRUE(frames.WaitFor(10));
    emulator_->Stop();
    ASSERT_TRUE(camera_->wait(30000));
    ASSERT_NE(lostAt, 0) << "no loss announced";
    EXPECT_FALSE(camera_->connected);
    // The limit is checked on the full clock ticks; the milliseconds serve the printed and failure
    // messages only.
    const auto seen = Clock::duration(lostAt - lastFrame);
    const auto seenMs = std::chrono::duration_cast<std::chrono::milliseconds>(seen).count();
    std::printf("lost camera: announced %lld ms after its last frame\n", static_cast<long long>(seenMs));
    EXPECT_LT(seen, std::chrono::seconds(10)) << seenMs << " ms";

    const auto before = Clock::now();
    EXPECT_TRUE(system_->DestroyDevice(camera_));
    const auto destroyMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
    std::printf("lost camera: destroyed in %lld ms\n", static_cast<long long>(destroyMs));
    EXPECT_LT(destroyMs, 5000);

    std::string error;
    emulator_ = StartCameraInPair(*pair_, cfg_, &error);
    ASSERT_TRUE(emulator_) << error;
    ASSERT_TRUE(system_->CreateDevice(camera_, Find()));
    EXPECT_TRUE(camera_->connected);
    // The same camera object is reused, so its slots are still connected and the count goes on
    // from the first run. Ten frames beyond before2 must therefore come from the new connection.
    const size_t before2 = frames.Count();
    ASSERT_TRUE(camera_->SetStreaming(true));
    EXPECT_TRUE(frames.WaitFor(before2 + 10));
    ASSERT_TRUE(camera_->SetStreaming(false));
}

}  // namespace
