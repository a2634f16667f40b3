// The UDP stream-channel HAL: its three deliveries, its failures with their
// clean-up, the resend timing it hands back and the leader rendezvous, against a
// register map with a loopback camera in a private namespace.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gentl/api/gentl.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/hal_gvsp_udp_evs.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "netns/netns_pair.h"
#include "tests/gentl/hal/loopback_camera.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using namespace gvsp_reg;
using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::kLoopbackIp;
using tavric::testing::LoopbackCamera;
using tavric::testing::HalOp;
using tavric::testing::RegisterHal;
using tavric::testing::RegisterOp;
using tavric::testing::StoredEntries;
using tavric::testing::Wrote;

// Drives HALGvspUDP and its event-sensor counterpart through Start and Stop against a register map
// whose onWrite hook lets a loopback camera react. Start points the camera at its socket through
// SCDA and SCP, then writes SCPS with the top bit set; the hook answers that write with a test
// packet to the port in SCP, so the three writes must come in that order. Start also puts its
// results, the packet size and the resend timing, back into the config it is given. The block-size
// reads need just registers, and the leader rendezvous needs neither camera nor namespace.
constexpr uint32_t kGroup = 0xEF0A0A0A;  // 239.10.10.10
constexpr const char* kStart = "GenTL::HALGvspUDP::Start";

class UdpHal : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ASSERT_EQ(std::system("ip link set lo multicast on"), 0);
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        cam_ = std::make_unique<LoopbackCamera>(hal_);
        config_.deviceAccessMode = DEVICE_ACCESS_CONTROL;
    }
    // Also runs after a skipped SetUp, when cam_ is still null, so it must not touch cam_.
    void TearDown() override {
        // The hook leads into the camera, which is destroyed before hal_, and in one test to
        // locals of a test body that has already ended. It goes first so that no later register
        // write can follow it.
        hal_.onWrite = nullptr;
        udp_.reset();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    // Start changes config_ in place, so a second start in the same test begins with the values
    // the first one left.
    GC_ERROR Start() { return udp_->Start(&hal_, &cam_->device, config_); }
    // The newest entry of the thread's error.
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }

    tavric::testing::ScopedWorkDir dir_;
    RegisterHal hal_;
    std::unique_ptr<LoopbackCamera> cam_;
    std::unique_ptr<HALGvspUDP> udp_ = std::make_unique<HALGvspUDP>();
    StreamStartConfig config_;
};

TEST_F(UdpHal, UnicastWithControlProgramsTheChannelAndTestsTheSize) {
    config_.packetSize = 9000;  // replaced by what the camera has
    ASSERT_EQ(Start(), 0) << Newest();
    EXPECT_EQ(config_.packetSize, 1500u);
    EXPECT_EQ(udp_->Socket().LocalAddress().HostPort(), kStreamPortBase);
    // 0xC00005DC is the fire bit 0x80000000, the don't-fragment bit 0x40000000 and 0x5DC, the
    // camera's 1500. The port is the base because SetUp reset the range.
    EXPECT_EQ(hal_.Writes(), (std::vector<RegisterOp>{Wrote(kScda, kLoopbackIp), Wrote(kScp, kStreamPortBase),
                                                      Wrote(kScps, 0xC00005DC)}));
    EXPECT_EQ(cam_->Received(), std::vector<size_t>{4});  // one traversal
    EXPECT_EQ(cam_->testPacketsSent, 1);
    // No resend window, frame rate 0, no packet delay.
    EXPECT_EQ(config_.interPacketTimeoutMs, 40u);
    EXPECT_EQ(config_.bufferExpiryMs, 80u);
    EXPECT_EQ(config_.resendAttempts, 2u);
    EXPECT_TRUE(StoredEntries().empty());
    EXPECT_TRUE(udp_->Socket().IsOpen());

    ASSERT_EQ(udp_->Stop(&hal_, &cam_->device, config_.packetSize, DEVICE_ACCESS_CONTROL), 0);
    EXPECT_EQ(hal_.Writes().back(), Wrote(kScp, 0));
    EXPECT_FALSE(udp_->Socket().IsOpen());
}

TEST_F(UdpHal, ResendTimingFollowsWindowAndFrameRate) {
    config_.frameRate = 30;
    ASSERT_EQ(Start(), 0);
    // Two frames at 30 a second last 66.7 ms, cut to 66, and 66 / 40 gives one attempt.
    EXPECT_EQ(config_.bufferExpiryMs, 66u);
    EXPECT_EQ(config_.resendAttempts, 1u);
    udp_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL);

    // 100 ticks at 1000 ticks a second are a packet delay of 100 ms, and the expected time-out is
    // three times that. Ten frames at 25 a second give the 400 ms expiry. The 3 attempts are not
    // 400 / 300, so the quotient that fits the cases without a delay does not fit here.
    hal_.SetReg(kScpd, 100);
    hal_.SetReg(kTickFrequencyLow, 1000);
    config_.resendWindowFrames = 10;
    config_.frameRate = 25;
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(config_.interPacketTimeoutMs, 300u);
    EXPECT_EQ(config_.bufferExpiryMs, 400u);
    EXPECT_EQ(config_.resendAttempts, 3u);
}

TEST_F(UdpHal, UnicastReadOnlyIsRefusedWithNothingWritten) {
    config_.deviceAccessMode = DEVICE_ACCESS_READONLY;
    EXPECT_EQ(Start(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "unicast read-only not implimented"));
    EXPECT_TRUE(hal_.Writes().empty());
    EXPECT_FALSE(udp_->Socket().IsOpen());
}

TEST_F(UdpHal, MulticastWithControlTestsOnUnicastThenMovesToTheGroup) {
    config_.multicast = true;
    config_.deviceAccessMode = DEVICE_ACCESS_EXCLUSIVE;
    ASSERT_EQ(Start(), 0) << Newest();
    const auto w = hal_.Writes();
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], Wrote(kScda, kLoopbackIp));
    EXPECT_EQ(w[1], Wrote(kScp, kStreamPortBase));
    EXPECT_EQ(w[2], Wrote(kScps, 0xC00005DC));
    EXPECT_EQ(w[3], Wrote(kScda, kGroup));
    EXPECT_EQ(w[4].address, kScp);
    // The group is received on a second socket, so the port is read from it instead of being
    // assumed to be the base.
    EXPECT_EQ(w[4].value, udp_->Socket().LocalAddress().HostPort());
    EXPECT_TRUE(udp_->Socket().IsMulticast());
    EXPECT_EQ(cam_->Received().size(), 2u);  // a traversal from each socket
    EXPECT_EQ(cam_->testPacketsSent, 1);
}

// A second receiver beside the controlling application reads SCP and writes nothing.
TEST_F(UdpHal, TheListenerOnlyReadsThePort) {
    config_.multicast = true;
    config_.deviceAccessMode = DEVICE_ACCESS_READONLY;
    // The listener must bind to the port the controller has already set, since the camera sends to
    // that one port.
    hal_.SetReg(kScp, 51234);
    ASSERT_EQ(Start(), 0) << Newest();
    EXPECT_TRUE(hal_.Writes().empty());
    EXPECT_EQ(udp_->Socket().LocalAddress().HostPort(), 51234);
    EXPECT_TRUE(udp_->Socket().IsMulticast());
    EXPECT_EQ(cam_->testPacketsAsked, 0);
    ASSERT_EQ(udp_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_READONLY), 0);
    EXPECT_TRUE(hal_.Writes().empty());  // read-only: SCP stays the controller's
    EXPECT_FALSE(udp_->Socket().IsOpen());
}

// Each failing step: the code, the stored text and what is cleaned up.
TEST_F(UdpHal, FailuresAndTheirCleanUp) {
    enum Fail { kRead, kWrite, kMac, kMtu };
    // Access values 2, 3 and 4 are read-only, control and exclusive. A case stops the channel if
    // it fails after SCP has been given a port: the two test-packet cases and the adapter case.
    // The others fail earlier or, as a listener, have nothing of their own to stop.
    const struct {
        const char* name;
        Fail kind;
        uint32_t address;
        bool multicast;
        uint32_t access;
        GC_ERROR rc;
        const char* text;  // with the function line unless bare
        bool bare;
        bool stopped;  // SCP written 0 at the end
    } cases[] = {
        {"capability", kRead, kGvspCapability, false, 3, GC_ERR_TIMEOUT, "unable to read  \"GVSP Capability\" register",
         false, false},
        {"packet size", kRead, kScps, false, 3, GC_ERR_IO,
         "unable to read \"First Stream Channel Packet Size\" register", false, false},
        {"destination", kWrite, kScda, false, 3, GC_ERR_ACCESS_DENIED,
         "unable to write to \"First Stream Channel Destination Address\" register", false, false},
        {"port", kWrite, kScp, false, 4, GC_ERR_IO, "unable to write to \"First Stream Channel Port\" register", false,
         false},
        {"listener port", kRead, kScp, true, 2, GC_ERR_TIMEOUT, "unable to read \"First Stream Channel Port\" register",
         false, false},
        {"test packet", kMtu, 0, false, 3, GC_ERR_TIMEOUT,
         "GenTL::HALGvspUDP::Start TestPacketSize Failed with err: -1011", false, true},
        {"test packet multicast", kMtu, 0, true, 3, GC_ERR_TIMEOUT,
         "GenTL::HALGvspUDP::Start TestPacketSize Failed with err: -1011", false, true},
        {"adapter", kMac, 0, false, 3, GC_ERR_INVALID_ADDRESS,
         "GenTL::HALGvspUDP::Start GetMacAddress Failed with err: -1015", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegisterHal hal;
        LoopbackCamera cam(hal);
        HALGvspUDP udp;
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        if (c.kind == kRead) hal.FailAlways(HalOp::ReadReg, c.address, c.rc);
        if (c.kind == kWrite) hal.FailAlways(HalOp::WriteReg, c.address, c.rc);
        if (c.kind == kMac) hal.FailHostMac(c.rc);
        // The camera still reports 1500 bytes, which do not fit a path of 1000, so no test packet
        // arrives and the wait times out.
        if (c.kind == kMtu) cam.pathMtu = 1000;
        StreamStartConfig config;
        config.multicast = c.multicast;
        config.deviceAccessMode = c.access;
        EXPECT_EQ(udp.Start(&hal, &cam.device, config), c.rc);
        const std::string newest = StoredEntries().empty() ? "" : StoredEntries()[0].message;
        if (c.bare)
            EXPECT_EQ(newest, c.text);
        else
            EXPECT_TRUE(IsErrorLine(newest, kStart, c.text)) << newest;
        EXPECT_FALSE(udp.Socket().IsOpen());
        const auto w = hal.Writes();
        EXPECT_EQ(!w.empty() && w.back() == Wrote(kScp, 0), c.stopped);
        // The hook leads into cam, which is destroyed before hal at the end of the pass.
        hal.onWrite = nullptr;
    }
}

// The traversal is not critical: its failure stays stored after a good start.
// The test packet counts only from the camera's stream source port: one from another
// port of its address, sent when the camera is asked to fire, does not pass the test.
TEST_F(UdpHal, ATestPacketFromAnotherSenderDoesNotCount) {
    cam_->pathMtu = 0;  // the camera itself fires nothing
    tavric::platform::UdpSocket stranger;
    ASSERT_EQ(stranger.Open(), 0);
    // Same address as the camera but another port, so the port alone marks the packet as foreign.
    ASSERT_EQ(stranger.Bind(Ipv4Endpoint::FromHostOrder(kLoopbackIp, 0)), 0);
    const auto cameraHook = hal_.onWrite;
    hal_.onWrite = [&](uint32_t address, uint32_t value) {
        cameraHook(address, value);
        if (address != kScps || !(value & 0x80000000)) return;
        // 28 bytes are the IP and UDP headers: for 1500 the payload is 1472. The size is right,
        // which leaves the sender as the one reason to reject the packet.
        const std::vector<uint8_t> packet((value & 0xFFFF) - 28, 0);
        size_t sent = 0;
        stranger.SendTo(packet.data(), packet.size(),
                        Ipv4Endpoint::FromHostOrder(kLoopbackIp, uint16_t(hal_.Reg(kScp))), &sent);
    };
    EXPECT_EQ(Start(), GC_ERR_TIMEOUT);
    EXPECT_EQ(udp_->Socket().ForeignDatagrams(), 1u);
}

TEST_F(UdpHal, AFailedTraversalIsLeftForTheThread) {
    // Without SCSP there is no port to send the traversal to, yet the start succeeds. The error
    // stays stored, so an entry found after a return of 0 does not mean that the start failed.
    hal_.FailAlways(HalOp::ReadReg, kScsp, GC_ERR_TIMEOUT);
    ASSERT_EQ(Start(), 0);
    auto entries = StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].code, GC_ERR_TIMEOUT);
    EXPECT_TRUE(IsErrorLine(entries[0].message, kStart, "non critical \"Firewall Traveres\" didn't work"));
    EXPECT_TRUE(cam_->Received().empty());
}

TEST_F(UdpHal, NoTraversalWithoutASourcePort) {
    // The capability is non-zero, so it is the source-port bit that must decide. SCSP may not even
    // be read.
    hal_.SetReg(kGvspCapability, 0x40000000);
    ASSERT_EQ(Start(), 0);
    EXPECT_TRUE(cam_->Received().empty());
    for (uint32_t a : hal_.Reads()) EXPECT_NE(a, kScsp);
}

// Each HAL keeps what it read of its own camera: a second camera opened later in
// the process is not set up with the first one's version and capability.
TEST_F(UdpHal, TwoCamerasKeepTheirOwnCapabilities) {
    RegisterHal second;
    LoopbackCamera other(second);
    second.SetReg(kVersion, 0x00010002);
    second.SetReg(kGvspCapability, 0x00000000);   // no source port
    hal_.SetReg(kGvspConfiguration, 0x40000000);  // 64-bit ids on
    bool extended = false;
    ASSERT_EQ(udp_->ConfigureExtendedId(&hal_, &cam_->device, false, extended), 0);
    EXPECT_TRUE(extended);
    HALGvspUDP udp2;
    // The flag still holds true from the first camera, so the false below proves that this call
    // writes it.
    ASSERT_EQ(udp2.ConfigureExtendedId(&second, &other.device, false, extended), 0);
    EXPECT_FALSE(extended);
    ASSERT_EQ(udp2.Start(&second, &other.device, config_), 0);
    EXPECT_TRUE(other.Received().empty());
    udp2.Stop(&second, &other.device, 0, DEVICE_ACCESS_CONTROL);
    second.onWrite = nullptr;
}

TEST_F(UdpHal, StopOutcomes) {
    ASSERT_EQ(udp_->Stop(nullptr, &cam_->device, 0, DEVICE_ACCESS_CONTROL), GC_ERR_INVALID_HANDLE);
    ASSERT_EQ(Start(), 0);
    hal_.FailAlways(HalOp::WriteReg, kScp, GC_ERR_IO);
    EXPECT_EQ(udp_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL), GC_ERR_IO);
    EXPECT_TRUE(udp_->Socket().IsOpen());  // not closed on a failed stop
    // Replaces the I/O failure on the same register. The second Stop works on the socket the first
    // one left open, and a time-out does not keep it from closing that socket.
    hal_.FailAlways(HalOp::WriteReg, kScp, GC_ERR_TIMEOUT);
    EXPECT_EQ(udp_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL), 0);  // a time-out goes on
    EXPECT_FALSE(udp_->Socket().IsOpen());
    EXPECT_EQ(udp_->Start(nullptr, &cam_->device, config_), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Newest(), "Invalid Handle");
}

// ---- The event-sensor channel: the same bodies under its own name, and the block size ----

class EvsHal : public UdpHal {
protected:
    GC_ERROR StartEvs() { return evs_->Start(&hal_, &cam_->device, config_); }
    void TearDown() override {
        evs_.reset();
        UdpHal::TearDown();
    }
    std::unique_ptr<HALGvspUDPEvs> evs_ = std::make_unique<HALGvspUDPEvs>();
};

TEST_F(EvsHal, ResendTimingAsTheUdpChannel) {
    // A window and rate of 0 take the default 80 ms. At 30 frames a second, no window means two
    // frames, 66 ms, and a window of 10 means 333 ms; divided by 40 ms these give 1 and 8
    // attempts.
    const struct {
        uint64_t window;
        double fps;
        uint32_t expiryMs, attempts;
    } cases[] = {{0, 0, 80, 2}, {0, 30, 66, 1}, {10, 30, 333, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window * 1000 + c.fps);
        config_.resendWindowFrames = c.window;
        config_.frameRate = c.fps;
        ASSERT_EQ(StartEvs(), 0) << Newest();
        EXPECT_EQ(config_.interPacketTimeoutMs, 40u);
        EXPECT_EQ(config_.bufferExpiryMs, c.expiryMs);
        EXPECT_EQ(config_.resendAttempts, c.attempts);
        ASSERT_EQ(evs_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL), 0);
    }
}

TEST_F(EvsHal, ItsTextsNameItsClass) {
    config_.deviceAccessMode = DEVICE_ACCESS_READONLY;
    EXPECT_EQ(StartEvs(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::HALGvspUDPEvs::Start", "unicast read-only not implimented")) << Newest();
    EXPECT_FALSE(evs_->Socket().IsOpen());

    // SCPS is read before the first write, so the failure leaves the camera untouched; the check
    // at the end covers both starts.
    hal_.FailAlways(HalOp::ReadReg, kScps, GC_ERR_IO);
    config_.deviceAccessMode = DEVICE_ACCESS_CONTROL;
    EXPECT_EQ(StartEvs(), GC_ERR_IO);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::HALGvspUDPEvs::Start",
                            "unable to read \"First Stream Channel Packet Size\" register"))
        << Newest();
    EXPECT_TRUE(hal_.Writes().empty());
}

TEST_F(EvsHal, AReadOnlyListenerWritesNothing) {
    config_.multicast = true;
    config_.deviceAccessMode = DEVICE_ACCESS_READONLY;
    hal_.SetReg(kScp, 51235);
    ASSERT_EQ(StartEvs(), 0) << Newest();
    EXPECT_EQ(evs_->Socket().LocalAddress().HostPort(), 51235);
    ASSERT_EQ(evs_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_READONLY), 0);
    EXPECT_TRUE(hal_.Writes().empty());
}

TEST_F(EvsHal, StopToleratesATimedOutPortWrite) {
    ASSERT_EQ(StartEvs(), 0);
    hal_.FailAlways(HalOp::WriteReg, kScp, GC_ERR_TIMEOUT);
    EXPECT_EQ(evs_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL), 0);
    EXPECT_FALSE(evs_->Socket().IsOpen());
    hal_.FailAlways(HalOp::WriteReg, kScp, 0);
    ASSERT_EQ(StartEvs(), 0);
    hal_.FailAlways(HalOp::WriteReg, kScp, GC_ERR_IO);
    EXPECT_EQ(evs_->Stop(&hal_, &cam_->device, 0, DEVICE_ACCESS_CONTROL), GC_ERR_IO);
}

TEST(EvsHalBlockSize, HighAndLowRegisters) {
    constexpr const char* kFn = "GenTL::HALGvspUDPEvs::GetMaxBlockSize";
    // The high register forms the upper 32 bits: 1 and 0 give 4294967296. If the high read fails,
    // the size is 0 and the low half is not added; if the low read fails, the size keeps 2 << 32,
    // so a caller must check the code before using the size.
    const struct {
        uint32_t high, low;
        uint32_t failing;  // register whose read fails (0: none)
        GC_ERROR rc;
        uint64_t size;
        const char* text;
    } cases[] = {
        {1, 0, 0, 0, 4294967296ULL, nullptr},
        {0, 1048576, 0, 0, 1048576, nullptr},
        {2, 7, kMaxBlockSizeHigh, GC_ERR_TIMEOUT, 0,
         "unable to read  \"GVSP Stream Channel Max Block Size High\" register"},
        {2, 7, kMaxBlockSizeLow, GC_ERR_IO, 2ULL << 32,
         "unable to read  \"GVSP Stream Channel Max Block Size Low\" register"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        RegisterHal hal;
        DeviceHandle* device = hal.NewDevice();
        hal.SetReg(device, kMaxBlockSizeHigh, c.high);
        hal.SetReg(device, kMaxBlockSizeLow, c.low);
        if (c.failing) hal.FailAlways(HalOp::ReadReg, c.failing, c.rc);
        ClearStoredError();
        HALGvspUDPEvs evs;
        uint64_t size = 0;
        EXPECT_EQ(evs.GetMaxBlockSize(&hal, device, size), c.rc);
        EXPECT_EQ(size, c.size);
        if (c.text) {
            EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, kFn, c.text)) << StoredEntries()[0].message;
        }
    }
}

TEST(LeaderRendezvous, OneSignalReleasesOneWait) {
    ClearStoredError();
    HALGvspUDP udp;
    EXPECT_EQ(udp.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    // No one is waiting yet, so the signal has to be kept; the first wait then consumes it and the
    // second times out.
    EXPECT_EQ(udp.SignalLeader(), 0);
    EXPECT_EQ(udp.WaitForNextLeader(0), 0);
    EXPECT_EQ(udp.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    // 2^32 is one more than 32 bits hold. It is refused; cut to 32 bits it would turn into a wait
    // of 0.
    EXPECT_EQ(udp.WaitForNextLeader(0x100000000ULL), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(udp.SignalLeader(), 0);
    EXPECT_EQ(udp.ResetWaitForNextLeader(), 0);
    EXPECT_EQ(udp.WaitForNextLeader(1), GC_ERR_TIMEOUT);
    auto entries = StoredEntries();
    // Four waits failed above, yet a single entry is left, so the failures do not pile up.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Operation Timed Out");
}

TEST(LeaderRendezvous, AWaitWithoutLimitEndsAtTheSignal) {
    HALGvspUDP udp;
    std::atomic<int> results{0};
    std::atomic<GC_ERROR> rc{-1};
    std::thread waiter([&] {
        // All 64 bits set means no time limit, unlike the 2^32 that is refused as a parameter.
        rc = udp.WaitForNextLeader(0xFFFFFFFFFFFFFFFFULL);
        ++results;
    });
    // May run before the waiter has begun to wait; that is fine because a signal is kept until a
    // wait takes it.
    udp.SignalLeader();
    waiter.join();  // bounded by the signal
    EXPECT_EQ(rc.load(), 0);
    // Of two timed waiters one takes the leader, the other runs out.
    std::atomic<int> zeros{0}, timeouts{0};
    std::vector<std::thread> two;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 2; ++i)
        two.emplace_back([&] {
            // Counted before the wait, so the signal below can come a moment early; the kept
            // signal covers that gap.
            ++waiting;
            const GC_ERROR r = udp.WaitForNextLeader(300);
            (r == 0 ? zeros : timeouts)++;
        });
    while (waiting < 2) std::this_thread::yield();
    udp.SignalLeader();
    for (auto& t : two) t.join();
    EXPECT_EQ(zeros + timeouts, 2);
    // One signal must release one waiter: 2 here would mean that it was not consumed, 0 that it
    // was lost.
    EXPECT_EQ(zeros.load(), 1);
}

}  // namespace
}  // namespace GenTL
