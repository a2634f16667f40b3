// The video pipes: pipeline descriptions and SDP texts, unknown names, the
// open pipe's rules (pacing, settings kept, a second start, the address check)
// over real GStreamer pipelines sending to 127.0.0.1.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "app/remote/external_stream_manager.h"
#include "support/qt_log_capture.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

using Pipe = ExternalStreamManager::Pipe;
using namespace std::chrono_literals;

// The source numbers are, in order, width, height, downscale level, frames per second and pixel
// format; the network ones are host, port and MTU. An empty network keeps the struct's defaults,
// for rows that don't look at it.
struct DescriptionCase {
    const char* name;
    ExternalStreamManager::SourceConfig source;
    ExternalStreamManager::NetworkConfig network;
    std::string expected;  // the whole description, or a part of it
    bool whole;
};

// A level halves each side that many times, rounding down: 2048 x 1536 at level 1 gives 1024 x
// 768, and 1000 at level 4 gives 1000 / 16 = 62. The frame rate is also the gop-size, which puts
// one key frame in each second. Format 16 gives BGR and 0 gives GRAY8.
const DescriptionCase kDescriptions[] = {
    {"2048 x 1536 at level 1",
     {2048, 1536, 1, 30, 16},
     {"127.0.0.1", 24576, 1316},
     "appsrc ! videoconvert ! videoscale ! video/x-raw,format=BGR,width=1024,height=768,framerate=30/1 ! "
     "videoconvert ! openh264enc bitrate=2000 gop-size=30 ! h264parse ! rtph264pay mtu=1316 config-interval=1  ! "
     "udpsink host=127.0.0.1 port=24576 sync=false async=false",
     true},
    {"level 4 divides by 16", {1000, 1000, 4, 30, 16}, {}, ",width=62,height=62,", false},
    {"gray frames", {640, 480, 0, 21, 0}, {}, "video/x-raw,format=GRAY8,width=640,height=480,framerate=21/1", false},
    {"a key frame every second", {640, 480, 0, 5, 16}, {}, "openh264enc bitrate=2000 gop-size=5 !", false},
    {"the stored address and port",
     {640, 480, 0, 21, 16},
     {"cam-host.local", 5004, 512},
     "rtph264pay mtu=512 config-interval=1  ! udpsink host=cam-host.local port=5004 ",
     false},
};

TEST(StreamPipes, DescriptionsFollowTheSettings) {
    for (const DescriptionCase& c : kDescriptions) {
        Pipe pipe;
        pipe.SetSourceConfig(c.source);
        pipe.SetNetworkConfig(c.network);
        const std::string description = pipe.PipelineDescription();
        if (c.whole) {
            EXPECT_EQ(description, c.expected) << c.name;
        } else {
            // The description goes into the failure message because a partial match alone would
            // not show what was built instead.
            EXPECT_NE(description.find(c.expected), std::string::npos) << c.name << ": " << description;
        }
    }
    // A pixel format the pipe has no caps for gives an empty description, and Open then fails
    // instead of starting a pipeline.
    Pipe odd;
    odd.SetSourceConfig({640, 480, 0, 21, 24});
    EXPECT_EQ(odd.PipelineDescription(), "");
    EXPECT_FALSE(odd.Open());
}

// QML reaches these by name and signature, so a renamed method or a changed parameter type breaks
// scripts without a compile error. The list also pins the order, signals first; a new signal or
// invokable method has to be entered at its place.
TEST(StreamPipes, TheMetaObjectOffersQmlItsSignalsAndMethodsInOrder) {
    const char* expected[] = {"started(QString)",
                              "stopped(QString)",
                              "ipChanged(QString,QString)",
                              "portChanged(QString,int)",
                              "mtuChanged(QString,int)",
                              "sourceSizeChanged(QString,QSize)",
                              "sourceDownscaleLevelChanged(QString,int)",
                              "sourceFrameRateChanged(QString,int)",
                              "Start(QString)",
                              "Start(QString,QString,int)",
                              "Stop(QString)",
                              "StopAll()",
                              "IsRunning(QString)",
                              "GetRegisteredPipeNames()",
                              "Push(QString,cv::Mat)",
                              "GetSourceSize(QString)",
                              "GetSourceDownscaleLevel(QString)",
                              "SetSourceSize(QString,QSize)",
                              "SetSourceDownscaleLevel(QString,int)",
                              "GetSourceFrameRate(QString)",
                              "SetSourceFrameRate(QString,int)",
                              "SetNetworkIpAddress(QString,QString)",
                              "SetNetworkPort(QString,int)",
                              "GetNetworkIpAddress(QString)",
                              "GetNetworkPort(QString)",
                              "SetAllPipesFrameRate(int)",
                              "SetNetworkMtu(QString,int)",
                              "GetNetworkMtu(QString)",
                              "GetSdpString(QString)"};
    // The offsets skip what is inherited from QObject, so only the manager's own entries are
    // compared.
    const QMetaObject& meta = ExternalStreamManager::staticMetaObject;
    // The counts must agree before the loop, which uses one index for both lists.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        EXPECT_EQ(meta.method(meta.methodOffset() + i).methodSignature().toStdString(), expected[i]) << i;
    }
    EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), 0);
}

class Pipes : public ::testing::Test {
protected:
    // GetPipe returns a reference, so assigning through it puts a fresh pipe with default settings
    // under each name.
    void SetUp() override {
        manager.GetPipe(QStringLiteral("Raw")) = Pipe();
        manager.GetPipe(QStringLiteral("Profiled")) = Pipe();
    }
    // Call this before Start: an open pipe keeps the settings it was opened with. The small
    // default size keeps encoding cheap.
    void Configure(const QString& name, int port, int fps, QSize size = QSize(64, 48)) {
        manager.SetNetworkIpAddress(name, QStringLiteral("127.0.0.1"));
        manager.SetNetworkPort(name, port);
        manager.SetSourceSize(name, size);
        manager.SetSourceFrameRate(name, fps);
    }
    ExternalStreamManager manager;
};

TEST_F(Pipes, InitialValuesNamesAndTheSdpText) {
    const QString raw = QStringLiteral("Raw");
    // The names come back sorted, not in the order SetUp assigned them.
    EXPECT_EQ(manager.GetRegisteredPipeNames(), QStringList({"Profiled", "Raw"}));
    EXPECT_EQ(manager.GetSourceSize(raw), QSize(0, 0));
    EXPECT_EQ(manager.GetSourceDownscaleLevel(raw), 0);
    EXPECT_EQ(manager.GetNetworkIpAddress(raw), "0.0.0.0");
    EXPECT_EQ(manager.GetNetworkPort(raw), 5000);
    EXPECT_EQ(manager.GetNetworkMtu(raw), 1316);
    Configure(QStringLiteral("Profiled"), 24578, 21);
    // The address, the port and the frame rate come from the pipe's settings. The lines are joined
    // by a bare newline and the last one has none.
    EXPECT_EQ(manager.GetSdpString(QStringLiteral("Profiled")),
              "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=MIRSTAD Halo Meter\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 24578 "
              "RTP/AVP 96\na=rtpmap:96 H264/90000\na=framerate:21\na=recvonly");
}

TEST_F(Pipes, AnUnknownNameIsLoggedAndGivesEachMethodsDefault) {
    // Names are matched by case, so "raw" is unknown although "Raw" is registered.
    const QString raw = QStringLiteral("raw");
    QtLogCapture log;
    QSignalSpy stopped(&manager, &ExternalStreamManager::stopped);
    EXPECT_FALSE(manager.Start(raw));
    EXPECT_FALSE(manager.Start(raw, QStringLiteral("127.0.0.1"), 1));
    EXPECT_FALSE(manager.IsRunning(raw));
    // An unknown pipe's values differ from a new pipe's: the size is QSize's invalid -1 x -1 and
    // not 0 x 0, the level is 1 and not 0, and the port is 0 and not 5000. A caller can't take one
    // set for the other.
    EXPECT_EQ(manager.GetSourceSize(raw), QSize(-1, -1));
    EXPECT_EQ(manager.GetSourceDownscaleLevel(raw), 1);
    EXPECT_EQ(manager.GetSourceFrameRate(raw), 21);
    EXPECT_EQ(manager.GetNetworkIpAddress(raw), "");
    EXPECT_EQ(manager.GetNetworkPort(raw), 0);
    EXPECT_EQ(manager.GetNetworkMtu(raw), 0);
    EXPECT_EQ(manager.GetSdpString(raw), "");
    manager.Stop(raw);
    manager.SetNetworkMtu(raw, 1400);
    EXPECT_EQ(stopped.count(), 0);
    // Each of the twelve calls above logs one critical line: two starts, IsRunning, seven getters,
    // Stop and the MTU setter. A call added above changes this number.
    EXPECT_EQ(log.Critical().size(), 12);
    EXPECT_EQ(log.Critical().value(0), "Cannot find registered pipeline 'raw'.");
    // Looking up an unknown name must not register it as a side effect.
    EXPECT_EQ(manager.GetRegisteredPipeNames().size(), 2);
}

TEST_F(Pipes, SettersSignalOnlyChangesAndAStopOfAClosedPipeStillReports) {
    const QString raw = QStringLiteral("Raw");
    QSignalSpy mtu(&manager, &ExternalStreamManager::mtuChanged);
    QSignalSpy ip(&manager, &ExternalStreamManager::ipChanged);
    QSignalSpy stopped(&manager, &ExternalStreamManager::stopped);
    // These are the values a new pipe already has, so neither setter may signal.
    manager.SetNetworkMtu(raw, 1316);
    manager.SetNetworkIpAddress(raw, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(mtu.count() + ip.count(), 0);
    manager.SetNetworkMtu(raw, 1400);
    EXPECT_EQ(mtu.count(), 1);
    EXPECT_EQ(manager.GetNetworkMtu(raw), 1400);
    QtLogCapture log;
    // The pipe was not started in this test. Stop reports it closed all the same, with the stored
    // address and port in the log line.
    manager.Stop(raw);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_TRUE(log.Contains("Stream pipeline closed: Raw, 0.0.0.0:5000")) << log.Lines().join("\n").toStdString();
}

TEST_F(Pipes, AnOpenPipeKeepsItsSettingsAndRefusesASecondStart) {
    TAVRIC_REQUIRE_OWN_NETNS();
    const QString raw = QStringLiteral("Raw");
    Configure(raw, 24576, 30);
    QSignalSpy started(&manager, &ExternalStreamManager::started);
    QSignalSpy mtu(&manager, &ExternalStreamManager::mtuChanged);
    QtLogCapture log;
    ASSERT_TRUE(manager.Start(raw)) << log.Lines().join("\n").toStdString();
    EXPECT_TRUE(manager.IsRunning(raw));
    EXPECT_EQ(started.count(), 1);
    EXPECT_TRUE(log.Contains("Stream pipeline opened: Raw, 127.0.0.1:24576"));
    // On an open pipe the signal carries the requested value while the getter goes on giving the
    // one in use. A listener that needs the real MTU has to read it back.
    manager.SetNetworkMtu(raw, 1400);
    ASSERT_EQ(mtu.count(), 1);
    EXPECT_EQ(mtu.at(0).at(1).toInt(), 1400);
    EXPECT_EQ(manager.GetNetworkMtu(raw), 1316);
    manager.SetSourceSize(raw, QSize(128, 96));
    EXPECT_EQ(manager.GetSourceSize(raw), QSize(64, 48));
    // The second start logs the same failure as a pipeline that can't open, but the running
    // pipeline is left alone.
    EXPECT_FALSE(manager.Start(raw));
    EXPECT_TRUE(log.Contains("Failed to open stream pipeline: Raw, 127.0.0.1:24576"));
    EXPECT_TRUE(manager.IsRunning(raw));
    manager.Stop(raw);
    EXPECT_FALSE(manager.IsRunning(raw));
    // The new MTU was not kept: the next start uses the old one.
    EXPECT_NE(manager.GetPipe(raw).PipelineDescription().find("mtu=1316"), std::string::npos);
}

TEST_F(Pipes, OnlyAnAddressOrHostNameAndALevelOfZeroToFourOpen) {
    TAVRIC_REQUIRE_OWN_NETNS();
    const QString raw = QStringLiteral("Raw");
    Configure(raw, 24576, 30);
    // The address is written as plain text into the pipeline description, where a space ends a
    // value and "!" links the next element. Such texts would therefore add elements of their own,
    // a file sink for example. Empty text, a lone "-" and a malformed address are refused too.
    const char* refused[] = {"127.0.0.1 ! fakesink", "127.0.0.1\n! fakesink", "1.2.3.4 ! filesink location=x", "", "-",
                             "256.1.1.1x y"};
    for (const char* ip : refused) {
        QtLogCapture log;
        EXPECT_FALSE(manager.Start(raw, QString::fromUtf8(ip), 24576)) << ip;
        EXPECT_FALSE(manager.IsRunning(raw)) << ip;
        EXPECT_TRUE(log.Contains("Failed to open stream pipeline: ")) << ip;
        // The refusal has to leave no "Pipeline:" line in the log.
        EXPECT_FALSE(log.Contains("Pipeline:")) << ip;
    }
    // A good address is set again so that only the level can make the next starts fail.
    manager.SetNetworkIpAddress(raw, QStringLiteral("127.0.0.1"));
    for (int level : {-1, 5}) {
        manager.SetSourceDownscaleLevel(raw, level);
        EXPECT_FALSE(manager.Start(raw)) << level;
    }
    // The upper limit still opens: the fixture's 64 x 48 divided by 16 leaves a picture of 4 x 3.
    manager.SetSourceDownscaleLevel(raw, 4);
    EXPECT_TRUE(manager.Start(raw));
    manager.Stop(raw);
    // A host name is accepted as well as a numeric address. StopAll closes this pipe without being
    // given its name.
    EXPECT_TRUE(manager.Start(raw, QStringLiteral("localhost"), 24577));
    manager.StopAll();
}

// The local addresses of this network namespace's UDP sockets, from
// /proc/net/udp and udp6 ("0.0.0.0", "::", "127.0.0.1" ...).
std::vector<std::string> UdpLocalAddresses() {
    // A table that can't be opened adds nothing, since the reads below fail at once; an empty
    // result alone does not prove that there are no sockets.
    std::vector<std::string> found;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            // Only the first two fields matter: the slot number and the local "address:port" in
            // hexadecimal.
            fields >> slot >> local;
            const std::string hex = local.substr(0, local.find(':'));
            // Eight hex digits are an IPv4 address; IPv6 ones have 32.
            if (hex.size() == 8) {
                in_addr a{};
                // The kernel prints the address word as it lies in memory, so the parsed number is
                // already in network order and must not go through htonl. On a little-endian
                // machine 0100007F becomes 127.0.0.1.
                a.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
                char text[INET_ADDRSTRLEN] = {};
                inet_ntop(AF_INET, &a, text, sizeof text);
                found.emplace_back(text);
            } else {
                // Other IPv6 addresses stay in hex behind a "v6 " mark. They can't equal an IPv4
                // text, so the comparison in the test below fails on them and prints them.
                found.emplace_back(hex == std::string(32, '0') ? "::" : "v6 " + hex);
            }
        }
    }
    return found;
}

// Both pipes running send from the interface of their address alone: no
// socket of theirs waits on every address of the machine, where datagrams
// from elsewhere would land unread.
TEST_F(Pipes, ThePipesSendFromTheirDestinationsInterfaceOnly) {
    TAVRIC_REQUIRE_OWN_NETNS();
    // The tables list the sockets of the whole namespace without telling whose they are, so the
    // test can blame the pipes only if there were none before.
    ASSERT_TRUE(UdpLocalAddresses().empty()) << "the namespace has UDP sockets already";
    Configure(QStringLiteral("Raw"), 24576, 30);
    Configure(QStringLiteral("Profiled"), 24578, 30);
    ASSERT_TRUE(manager.Start(QStringLiteral("Raw")));
    ASSERT_TRUE(manager.Start(QStringLiteral("Profiled"), QStringLiteral("localhost"), 24578));
    const std::vector<std::string> addresses = UdpLocalAddresses();
    // Without this the loop below would pass on an empty list.
    EXPECT_FALSE(addresses.empty());
    for (const std::string& a : addresses) EXPECT_EQ(a, "127.0.0.1");
    manager.StopAll();
    // Closing the pipes has to release their sockets too.
    EXPECT_TRUE(UdpLocalAddresses().empty());
}

// A UDP socket on 127.0.0.1:port that the test reads the pipe's RTP from.
class RtpListener {
public:
    // The constructor doesn't report a failed socket or bind, for instance on a port in use; check
    // ok() before relying on the listener.
    explicit RtpListener(int port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RtpListener() { close(fd_); }
    bool ok() const { return ok_; }
    // The RTP time stamps of the frames received, in order, one per frame,
    // until `frames` came or a second passed without a datagram.
    std::vector<std::uint32_t> FrameStamps(std::size_t frames) {
        std::vector<std::uint32_t> stamps;
        unsigned char packet[2048];
        pollfd p{fd_, POLLIN, 0};
        // The second is counted anew for each datagram. A poll error ends the loop as a timeout
        // does, so the caller may get fewer stamps than it asked for and has to check the size.
        while (stamps.size() < frames && poll(&p, 1, 1000) == 1) {
            const ssize_t n = recv(fd_, packet, sizeof packet, 0);
            // The fixed RTP header is 12 bytes; anything shorter has no complete header to read.
            if (n < 12) continue;
            // Bytes 4 to 7 of the header hold the time stamp, most significant byte first.
            const std::uint32_t stamp = (std::uint32_t(packet[4]) << 24) | (std::uint32_t(packet[5]) << 16) |
                                        (std::uint32_t(packet[6]) << 8) | std::uint32_t(packet[7]);
            // A frame may be split over several packets that share one stamp, so a stamp equal to
            // the last one belongs to the same frame.
            if (stamps.empty() || stamps.back() != stamp) stamps.push_back(stamp);
        }
        return stamps;
    }

private:
    int fd_;
    bool ok_ = false;
};

// A pipe that declares 100 frames/s and is pushed one every 50 ms stamps its
// frames 50 ms apart (the RTP clock's 4500 ticks), so a player keeps the
// camera's real time, not the declared rate's.
TEST_F(Pipes, FramesAreStampedWithTheTimesTheyWereTaken) {
    TAVRIC_REQUIRE_OWN_NETNS();
    // The listener is bound before the pipe starts, so the first datagrams wait in its socket
    // buffer until FrameStamps reads them after the last push.
    RtpListener listener(24590);
    ASSERT_TRUE(listener.ok());
    const QString raw = QStringLiteral("Raw");
    Configure(raw, 24590, 100);
    // The pipe's clock counts milliseconds and moves only when the test moves it, so the stamps
    // don't depend on how fast the machine is.
    std::atomic<std::int64_t> now{1000};
    Pipe& pipe = manager.GetPipe(raw);
    pipe.SetClock([&] { return now.load(); });
    ASSERT_TRUE(manager.Start(raw));
    constexpr int kFrames = 8;
    for (int n = 0; n < kFrames; ++n) {
        manager.Push(raw, cv::Mat(48, 64, CV_8UC3, cv::Scalar(10 * n, 20, 30)));
        // Waiting before the clock moves on keeps the sender free for the next frame, so none is
        // passed over and no gap of 100 ms appears between stamps.
        ASSERT_TRUE(pipe.WaitSent(5s)) << n;
        now += 50;
    }
    const std::vector<std::uint32_t> stamps = listener.FrameStamps(kFrames);
    manager.Stop(raw);
    // Not every push need give a frame: one made at the moment of opening is not due yet, as the 1
    // fps row of the pacing test shows. Four stamps give three gaps to check.
    ASSERT_GE(stamps.size(), 4u);
    // 50 ms of the 90000 Hz clock are 90000 * 0.05 = 4500 ticks; the declared 100 frames/s would
    // give 900. The unsigned subtraction stays right when the stamp wraps past 2^32 between two
    // frames.
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(stamps[i] - stamps[i - 1], 4500u) << i;
}

// A frame that takes its time to make holds up only the pipe's own sender:
// the frames due meanwhile are passed over (counted) and the pushes return;
// the picture is made on the sender's thread, not the pushing one.
TEST_F(Pipes, ASlowFrameHoldsUpOnlyThePipe) {
    TAVRIC_REQUIRE_OWN_NETNS();
    const QString raw = QStringLiteral("Raw");
    Configure(raw, 24592, 10);
    std::atomic<std::int64_t> now{1000};
    Pipe& pipe = manager.GetPipe(raw);
    pipe.SetClock([&] { return now.load(); });
    ASSERT_TRUE(manager.Start(raw));
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::atomic<bool> madeElsewhere{false};
    const std::thread::id pusher = std::this_thread::get_id();
    // One interval at 10 fps is 100 ms, so the frame pushed next is due.
    now += 100;
    manager.PushMade(raw, [&] {
        madeElsewhere = std::this_thread::get_id() != pusher;
        std::unique_lock<std::mutex> lock(mutex);
        // This holds the pipe's sender in the middle of making the picture until the test sets the
        // flag.
        changed.wait(lock, [&] { return release; });
        return cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    });
    // The held frame is not made yet and so not in this count; it is the one added at the end.
    const std::uint64_t sent = pipe.FramesHandedOn();
    // Each push comes a full interval after the last and would be due, but the sender is busy. If
    // a push waited for the sender, the test would hang here, because only this thread can release
    // it.
    for (int n = 0; n < 5; ++n) {
        now += 100;
        manager.Push(raw, cv::Mat(48, 64, CV_8UC3, cv::Scalar(4, 5, 6)));
    }
    EXPECT_EQ(pipe.FramesPassedOver(), 5u);
    EXPECT_EQ(pipe.FramesHandedOn(), sent);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pipe.WaitSent(5s));
    // Just the held frame was added: the five passed over were dropped, not kept for later.
    EXPECT_EQ(pipe.FramesHandedOn(), sent + 1);
    EXPECT_TRUE(madeElsewhere);
    manager.Stop(raw);
}

// Frames pushed into pipes of several rates, on a clock of the test's own:
// which are handed on. A camera at the declared rate has every frame taken
// though its frames come a few ms early or late; a faster one is held to the
// declared rate.
TEST_F(Pipes, PushedFramesArePacedToTheFrameRate) {
    TAVRIC_REQUIRE_OWN_NETNS();
    const std::vector<int> every50 = {0, 50, 100, 150, 200, 250, 300, 350, 400, 450};
    // One case: the pipe's declared rate, the times of the pushes and how many of those frames
    // must be handed on.
    struct Rate {
        int fps;
        std::vector<int> pushedAt;  // ms after the open
        std::uint64_t handed_on;
    };
    // A push at the moment of opening is not due, so 20 fps takes nine of the ten frames that come
    // 50 ms apart. 30 fps takes nine too, as it can't send more than it is given. At 10 fps half
    // of them go out, and at 1 fps the 450 ms end before any is due.
    const Rate rates[] = {
        {10, every50, 5},
        {20, every50, 9},
        {30, every50, 9},
        {1, every50, 0},
        // 20 fps, the camera's frames 1 to 3 ms off their time
        {20, {0, 48, 101, 149, 198, 252, 300, 347, 401, 450}, 9},
        // a 100 fps camera into a 20 fps pipe: one every 50 ms
        {20,
         [] {
             // Pushes at 0, 10, ... 1000 ms make 101 frames, of which 1000 / 50 = 20 are handed
             // on.
             std::vector<int> at;
             for (int t = 0; t <= 1000; t += 10) at.push_back(t);
             return at;
         }(),
         20},
    };
    const QString raw = QStringLiteral("Raw");
    for (const Rate& r : rates) {
        Configure(raw, 24576, r.fps);
        std::atomic<std::int64_t> now{1000};
        Pipe& pipe = manager.GetPipe(raw);
        pipe.SetClock([&] { return now.load(); });
        // The pipe is the same object in each round and its count goes on over a stop and a new
        // start, so each case compares the difference.
        const std::uint64_t before = pipe.FramesHandedOn();
        ASSERT_TRUE(manager.Start(raw)) << r.fps;
        const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
        const cv::Mat other_size(24, 32, CV_8UC3, cv::Scalar(10, 20, 30));
        for (std::size_t n = 0; n < r.pushedAt.size(); ++n) {
            // The clock stood at 1000 when the pipe opened, so the times in the table count from
            // there.
            now = 1000 + r.pushedAt[n];
            // Frames of the configured 64 x 48 alternate with smaller ones of 32 x 24. cv::Mat
            // takes rows first, QSize the width. The expected counts include both, so a size that
            // differs must not cost a frame.
            manager.Push(raw, n % 2 ? frame : other_size);
            ASSERT_TRUE(pipe.WaitSent(5s)) << n;  // each taken frame is sent before the next comes
        }
        manager.Push(raw, cv::Mat());  // ignored
        EXPECT_EQ(pipe.FramesHandedOn() - before, r.handed_on) << r.fps << " fps, " << r.pushedAt.size() << " pushed";
        // Passed over means due while the sender was busy. Frames that came too early for the rate
        // are not counted there, and the wait after each push keeps the sender free.
        EXPECT_EQ(pipe.FramesPassedOver(), 0u) << r.fps << " fps";
        manager.Stop(raw);
        // A push into a closed pipe is dropped and leaves the count as it was.
        manager.Push(raw, frame);
        EXPECT_EQ(pipe.FramesHandedOn() - before, r.handed_on) << r.fps << " fps, closed";
    }
    // At 0 fps no frame would ever be due; the writer does not even open.
    Configure(raw, 24576, 0);
    const std::uint64_t before = manager.GetPipe(raw).FramesHandedOn();
    // The start is refused, so the push that follows meets a closed pipe and must not be counted.
    EXPECT_FALSE(manager.Start(raw));
    manager.Push(raw, cv::Mat(48, 64, CV_8UC3));
    EXPECT_EQ(manager.GetPipe(raw).FramesHandedOn(), before);
}

}  // namespace
}  // namespace tavric::testing
