// The acquisition thread over the fake device's scripted stream: frames over
// the SDK's pixels, the start and stop sequences, held frames, the requeue of
// every image, the start-up report and the failure paths.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <QSignalSpy>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "tests/app/camera/camera_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::Eventually;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;
using tavric::testing::SignalOrder;
using tavric::testing::StartStreaming;

// What a frame receiver saw of one frame.
struct Seen {
    int rows, cols, type;
    // Only compared as an address once the run is over. Pixel values are read from `bytes`, which
    // is copied while the receiver still runs.
    const uint8_t* data;
    std::vector<uint8_t> bytes;
};

// A connected camera over a fake device, and what its receivers saw.
class Rig {
public:
    // The idle predicate turns true as soon as either flag clears, so it covers both a stop and a
    // lost connection. It captures `this`, as the receivers below do, so a Rig has to stay at one
    // address while it is in use.
    Rig() {
        device.SetText("PixelFormat", "Mono8");
        device.SetText("DeviceUserID", "cam");
        camera.SetDevice(&device);
        device.idleUntil = [this] { return !camera.streaming || !camera.connected; };
    }
    // The acquisition thread uses the device, the mutex and the recorded frames, so it has to end
    // before any member is destroyed. The stop is asked for only while connected, because a
    // disconnected camera refuses it. The wait runs in both cases and covers a run that is ending
    // by itself.
    ~Rig() {
        if (camera.connected) camera.SetStreaming(false);
        camera.wait();
    }
    // Records every frame; throws what `thrower` throws for the frame it names.
    void Receive() {
        // The direct connection runs the receiver inside the emission, on the emitting thread. The
        // pixels are therefore copied while the image is still lent out, and an exception from the
        // receiver goes back into the acquisition loop.
        QObject::connect(
            &camera, &TavricCamera::frameGrabbed, &camera,
            [this](cv::Mat frame) {
                // Bytes, not samples: a 6 x 4 frame of CV_16UC1 has 24 elements of 2 bytes, so 48
                // are copied.
                const size_t n = frame.total() * frame.elemSize();
                std::lock_guard<std::mutex> lock(seenMutex);
                seen.push_back({frame.rows, frame.cols, frame.type(), frame.data,
                                std::vector<uint8_t>(frame.data, frame.data + n)});
                // Called after the frame is stored, so the first frame gives 1 and a frame whose
                // receiver throws still counts as seen. The mutex is held here, so a thrower that
                // called Frames() would deadlock.
                if (thrower) thrower(seen.size());
            },
            Qt::DirectConnection);
    }
    // Queues a w x h image of the given sample size; gives its pixels' address.
    const uint8_t* Queue(uint32_t w, uint32_t h, size_t sample, uint8_t first, uint64_t bufferSize = 0) {
        std::vector<uint8_t> pixels(size_t(w) * h * sample);
        // Values count up from `first` and wrap at 256, so the first byte tells queued images
        // apart.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(first + i);
        // Taken before the move, which hands the same heap block on and leaves `pixels` without
        // it. Reading the address afterwards would not give the image's.
        const uint8_t* at = pixels.data();
        device.QueueImage(w, h, std::move(pixels), bufferSize);
        return at;
    }
    // The lifecycle signals and the stream calls, in the order they came.
    void TrackLifecycle() {
        // Call this before the start, or the first entries are missed. The signals with a bool are
        // connected by hand further down, so that their value becomes part of the entry.
        order.Track(&TavricCamera::beforeStreamingStarted, "beforeStreamingStarted");
        order.Track(&TavricCamera::streamingFailed, "streamingFailed");
        order.Track(&TavricCamera::beforeStreamingFinished, "beforeStreamingFinished");
        order.Track(&TavricCamera::afterStreamingFinished, "afterStreamingFinished");
        order.Track(&TavricCamera::deviceLostExceptionThrown, "deviceLostExceptionThrown");
        QObject::connect(
            &camera, &TavricCamera::streamingChanged, &camera,
            [this](bool on) { order.Add(on ? "streamingChanged(true)" : "streamingChanged(false)"); },
            Qt::DirectConnection);
        QObject::connect(
            &camera, &TavricCamera::connectedChanged, &camera,
            [this](bool on) { order.Add(on ? "connectedChanged(true)" : "connectedChanged(false)"); },
            Qt::DirectConnection);
        // Requeue calls are left out because their number follows the images, which would make the
        // expected start and stop sequences depend on them.
        device.onStreamCall = [this](const char* call) {
            if (std::string(call) != "RequeueBuffer") order.Add(call);
        };
    }
    std::vector<Seen> Frames() {
        // Gives a copy made under the lock, so a caller can look through it without holding up the
        // receiver.
        std::lock_guard<std::mutex> lock(seenMutex);
        return seen;
    }

    // Declared before `camera`, which is given its address, so that it is destroyed after it.
    FakeCameraDevice device;
    TavricCamera camera;
    SignalOrder order{&camera};
    std::mutex seenMutex;
    std::vector<Seen> seen;
    std::function<void(size_t)> thrower;
};

// Each test gets its own Rig, already connected but not yet streaming.
class Streaming : public ::testing::Test, public Rig {};

// The critical lines but the idle wait's own time-out at the stop.
QStringList Criticals(const QtLogCapture& log) {
    // Drops lines by a piece of their text, so a test that expects no critical lines is not upset
    // by the way an idle run ends.
    QStringList out;
    for (const QString& line : log.Critical())
        if (!line.contains("FakeCameraDevice: no image")) out << line;
    return out;
}

TEST_F(Streaming, FramesAreHeadersOverTheImagesInTheRunsFormat) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    struct Case {
        const char* format;
        size_t sample;
        int type;
    };
    Receive();
    // Both passes use one connected camera and change the format between runs, so a format
    // remembered from the connection or from the first run would fail the second pass.
    for (const Case& c : {Case{"Mono8", 1, CV_8UC1}, Case{"Mono12", 2, CV_16UC1}}) {
        SCOPED_TRACE(c.format);
        device.SetText("PixelFormat", c.format);
        seen.clear();
        const uint8_t* first = Queue(6, 4, c.sample, 1);
        const uint8_t* second = Queue(6, 4, c.sample, 100);
        // The wait counts on from what has already been requeued, so the second pass cannot be
        // satisfied by the first pass's two images.
        const size_t before = device.Requeued().size();
        ASSERT_TRUE(StartStreaming(camera, device));
        ASSERT_TRUE(device.WaitForRequeued(before + 2));
        ASSERT_TRUE(camera.SetStreaming(false));
        const std::vector<Seen> frames = Frames();
        ASSERT_EQ(frames.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(frames[i].rows, 4);
            EXPECT_EQ(frames[i].cols, 6);
            EXPECT_EQ(frames[i].type, c.type);
            EXPECT_EQ(frames[i].bytes.size(), 24 * c.sample);
            EXPECT_EQ(frames[i].bytes[0], i == 0 ? 1 : 100);
        }
        // Equal addresses show that the frame is a header over the queued pixels; a copy with the
        // same content would fail here.
        EXPECT_EQ(frames[0].data, first);
        EXPECT_EQ(frames[1].data, second);
    }
}

TEST_F(Streaming, StartAndStopRunInOrderAndRepeatsAreRefused) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    TrackLifecycle();
    QtLogCapture log;
    // Starts as true so that the check below also fails if streamingChanged(true) never arrives.
    bool reportBeforeStreaming = true;
    QObject::connect(
        &camera, &TavricCamera::streamingChanged, &camera,
        [&](bool on) {
            // Looks at the log during the emission itself, which is what proves that the report is
            // written after the signal and not before it.
            if (on) reportBeforeStreaming = log.Contains("[Start Stream - cam]");
        },
        Qt::DirectConnection);

    ASSERT_TRUE(StartStreaming(camera, device));
    // The stream is started on the caller's thread, not on the acquisition thread.
    EXPECT_EQ(device.StartThread(), std::this_thread::get_id());
    // The report follows the signal, so the start may return before it is written; hence the
    // polling.
    ASSERT_TRUE(Eventually([&] { return log.Contains("[Start Stream - cam]"); }));
    EXPECT_FALSE(reportBeforeStreaming);
    // The repeated start and the repeated stop below return false and must leave no entry in
    // either list that follows.
    EXPECT_FALSE(camera.SetStreaming(true));
    EXPECT_TRUE(camera.SetStreaming(false));
    // A successful stop returns only after the thread has ended, so no further wait is needed.
    EXPECT_FALSE(camera.isRunning());
    EXPECT_FALSE(camera.SetStreaming(false));
    EXPECT_EQ(device.StreamCalls(), (std::vector<std::string>{"StartStream(20)", "StopStream"}));
    EXPECT_EQ(order.Names(),
              (QStringList{"StartStream", "beforeStreamingStarted", "streamingChanged(true)", "beforeStreamingFinished",
                           "StopStream", "afterStreamingFinished", "streamingChanged(false)"}));
}

TEST_F(Streaming, HeldFramesAreTakenAndRequeuedButNotShown) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    Receive();
    // Set before the start so that even the first image falls under the hold.
    camera.framesHeld = true;
    for (int i = 0; i < 3; ++i) Queue(4, 4, 1, uint8_t(i));
    ASSERT_TRUE(StartStreaming(camera, device));
    ASSERT_TRUE(device.WaitForRequeued(3));
    ASSERT_TRUE(camera.SetStreaming(false));
    EXPECT_EQ(device.ImagesTaken(), 3u);
    EXPECT_TRUE(Frames().empty());
}

TEST_F(Streaming, EveryImageGoesBackOnceInOrderWhateverItsReceiversDo) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    device.SetText("PixelFormat", "Mono12");
    Receive();
    // Throws one SDK exception and one standard exception, since the loop has to survive both
    // kinds. The count is of frames seen: images 1, 2 and 3 arrive as 1, 2 and 3, images 4 and 5
    // are skipped, and image 6 arrives as 4 and passes.
    thrower = [](size_t n) {
        if (n == 2) throw GenICam::RuntimeException("receiver failed", __FILE__, __LINE__);
        if (n == 3) throw std::runtime_error("receiver broke");
    };
    QtLogCapture log;
    Queue(4, 4, 2, 0);
    Queue(4, 4, 2, 0);
    Queue(4, 4, 2, 0);
    Queue(4, 4, 2, 0, 16);  // a Mono8-sized buffer: 4 x 4 x 2 bytes exceed it
    Queue(4, 4, 2, 0, 16);
    Queue(4, 4, 2, 0);
    ASSERT_TRUE(StartStreaming(camera, device));
    ASSERT_TRUE(device.WaitForRequeued(6));
    ASSERT_TRUE(camera.SetStreaming(false));
    // Images 2 and 3 had failing receivers and 4 and 5 were never shown, yet each number appears
    // once and in queue order.
    EXPECT_EQ(device.Requeued(), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Frames().size(), 4u);  // the two oversized images are not shown
    // Two oversized images in a row, 32 bytes against a buffer of 16, give a single line.
    EXPECT_EQ(Criticals(log),
              (QStringList{"Acquisition image failed: receiver failed", "Acquisition image failed: receiver broke",
                           "Acquisition image skipped: 4 x 4 Mono12 exceeds its buffer of 16 bytes"}));
}

TEST_F(Streaming, TheStartUpReportNamesTheStreamSettings) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    device.SetText("PtpStatus", "Disabled");
    device.SetText("AcquisitionStartMode", "Normal");
    device.SetFloat("AcquisitionFrameRate", 10);
    device.SetBool("StreamPacketResendEnable", true);
    device.SetInt("GevSCPSPacketSize", 1500);
    device.SetInt("DeviceLinkThroughputReserve", 10);
    QtLogCapture log;
    ASSERT_TRUE(StartStreaming(camera, device));
    ASSERT_TRUE(Eventually([&] { return log.Contains("[Start Stream - cam]"); }));
    ASSERT_TRUE(camera.SetStreaming(false));
    // This compares a whole log entry, so spaces and line breaks count. Settings the test leaves
    // alone are expected too, as false, 0 or -1.
    EXPECT_TRUE(log.Lines().contains(
        "\n[Start Stream - cam] \n PTP enable=false \n PTP status=Disabled \n Acquisition start mode=0 \n "
        "Acquisition frame rate=10 \n PTP sync frame rate=-1 \n Trigger mode=false \n Packet resend enable=true \n "
        "Auto negotiate packet size=false \n Packet size=1500 \n Stream channel packet delay=0 \n Stream channel "
        "frame transmission delay=0 \n Pixel format=Mono8 \n Link throughput reserve=10 \n"))
        << log.Lines().join("|").toStdString();
    EXPECT_TRUE(Criticals(log).isEmpty());
}

// A camera without a user name is named by its serial number.
TEST_F(Streaming, TheStartUpReportNamesACameraWithoutAUserNameByItsSerialNumber) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    device.SetText("DeviceUserID", "");
    device.SetText("DeviceSerialNumber", "EMU0007");
    QtLogCapture log;
    ASSERT_TRUE(StartStreaming(camera, device));
    // Waits only for the part before the name, so a wrong name fails at the last check with the
    // log printed instead of running into the time-out.
    ASSERT_TRUE(Eventually([&] { return log.Contains("[Start Stream - "); }));
    ASSERT_TRUE(camera.SetStreaming(false));
    EXPECT_TRUE(log.Contains("\n[Start Stream - EMU0007] \n")) << log.Lines().join("|").toStdString();
}

TEST_F(Streaming, AnUnreadableStreamFeatureReadsAsFalseAndTheRunGoesOn) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    device.FailOn("StreamPacketResendEnable");
    // This is the entry right after the failing one in the report, so its true value shows that
    // reading went on past the failure.
    device.SetBool("StreamAutoNegotiatePacketSize", true);
    Receive();
    Queue(4, 4, 1, 0);
    QtLogCapture log;
    ASSERT_TRUE(StartStreaming(camera, device));
    ASSERT_TRUE(device.WaitForRequeued(1));
    ASSERT_TRUE(camera.SetStreaming(false));
    EXPECT_EQ(Frames().size(), 1u);
    // Fatal, because the next line indexes the first entry.
    ASSERT_EQ(Criticals(log).size(), 1);
    EXPECT_TRUE(Criticals(log)[0].contains("StreamPacketResendEnable"));
    EXPECT_TRUE(log.Contains("Packet resend enable=false \n Auto negotiate packet size=true"));
}

// One failure each: how the camera is brought there, whether the start
// succeeds, what is then done, and what must follow.
struct FailureCase {
    const char* name;
    // Called for every case, so it may not be empty. It runs before the signals and the log are
    // recorded, so what it causes itself is not part of the expectations.
    std::function<void(Rig&)> arrange;
    bool starts;
    // Called only when `starts` is true; the other cases leave it empty, and calling it would
    // throw.
    std::function<void(Rig&, QtLogCapture&)> drive;
    QStringList criticals;
    QStringList order;  // after the start's own entries
};

void RunFailure(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig);
    rig.TrackLifecycle();
    QtLogCapture log;
    // Stays empty when the start must fail, so that the whole recorded order is then compared with
    // the case's own.
    QStringList startOrder;
    if (c.starts) {
        ASSERT_TRUE(StartStreaming(rig.camera, rig.device));
        startOrder = QStringList{"StartStream", "beforeStreamingStarted", "streamingChanged(true)"};
        c.drive(rig, log);
        // Joins the thread before the log and the order are read, so the closing signals are in. A
        // fatal check inside `drive` leaves only that lambda, and the comparisons below still run.
        ASSERT_TRUE(rig.camera.wait(10000));
    } else {
        EXPECT_FALSE(rig.camera.SetStreaming(true));
        EXPECT_FALSE(rig.camera.isRunning());
        EXPECT_FALSE(rig.camera.streaming);
    }
    EXPECT_EQ(Criticals(log), c.criticals) << Criticals(log).join("|").toStdString();
    const QStringList names = rig.order.Names();
    EXPECT_EQ(names.mid(0, startOrder.size()), startOrder);
    // In the time-out case seven entries are recorded: the first three belong to the start, and
    // the four from index 3 on are compared here.
    EXPECT_EQ(names.mid(startOrder.size()), c.order) << names.join("|").toStdString();
}

TEST(StreamingFailures, EachFailureEndsAsItShould) {
    TAVRIC_SKIP_QTHREAD_UNDER_TSAN();
    const auto nothing = [](Rig&) {};
    const std::vector<FailureCase> cases = {
        {"disconnected camera",
         [](Rig& r) { r.camera.SetConnected(false); },
         false,
         {},
         {"SetStreaming error: Object has disconnected."},
         {}},
        {"device gone at the start",
         [](Rig& r) { r.device.connected = false; },
         false,
         {},
         {"SetStreaming failed: Device connection lost"},
         {"deviceLostExceptionThrown"}},
        {"GenICam StartStream failure",
         [](Rig& r) {
             // The StartStream entry is expected although the call throws, while no
             // beforeStreamingStarted may follow it.
             r.device.FailStartWith([] { throw GenICam::AccessException("no stream", __FILE__, __LINE__); });
         },
         false,
         {},
         {"no stream"},
         {"StartStream"}},
        {"standard StartStream failure",
         [](Rig& r) { r.device.FailStartWith([] { throw std::runtime_error("stream refused"); }); },
         false,
         {},
         {"stream refused"},
         {"StartStream"}},
        {"time-outs with the device present",
         nothing,
         true,
         [](Rig& r, QtLogCapture& log) {
             r.device.QueueFailure("late one");
             r.device.QueueFailure("late two");
             // Waiting for the second text shows that the loop took another image after the first
             // failure.
             ASSERT_TRUE(Eventually([&] { return log.Contains("late two"); }));
             EXPECT_TRUE(r.camera.isRunning());
             EXPECT_TRUE(r.camera.SetStreaming(false));
         },
         {"Acquisition image failed: late one", "Acquisition image failed: late two"},
         {"beforeStreamingFinished", "StopStream", "afterStreamingFinished", "streamingChanged(false)"}},
        {"device lost while streaming",
         nothing,
         true,
         [](Rig& r, QtLogCapture&) { r.device.QueueFailure("gone", true); },
         {"Camera streaming failed: Device connection lost"},
         // No StopStream: a lost camera answers nothing, its stream goes with it.
         {"streamingChanged(false)", "connectedChanged(false)", "deviceLostExceptionThrown", "beforeStreamingFinished",
          "afterStreamingFinished", "streamingChanged(false)"}},
        {"device lost while the image wait runs",
         nothing,
         true,
         [](Rig& r, QtLogCapture& log) {
             // Gone without a failed call: the wait ends at its next slice, well
             // before the image time-out (5 s) would. The report comes right
             // before the loop's first wait.
             ASSERT_TRUE(Eventually([&] { return log.Contains("Link throughput reserve"); }));
             r.device.connected = false;
             EXPECT_TRUE(r.camera.wait(2500));
         },
         {"Camera streaming failed: Device connection lost"},
         {"streamingChanged(false)", "connectedChanged(false)", "deviceLostExceptionThrown", "beforeStreamingFinished",
          "afterStreamingFinished", "streamingChanged(false)"}},
        {"connected cleared elsewhere",
         nothing,
         true,
         [](Rig& r, QtLogCapture&) { r.camera.connected = false; },
         {"Camera run error: Object has disconnected."},
         {"beforeStreamingFinished", "streamingFailed", "streamingChanged(false)"}},
    };
    // A fatal failure returns from RunFailure only, so the remaining cases still run, each with a
    // fresh Rig.
    for (const FailureCase& c : cases) RunFailure(c);
}

}  // namespace
