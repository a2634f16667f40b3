// The stream-channel negotiation helpers against a register map, and the packet
// test against a loopback camera in a private namespace.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gentl/hal/stream_channel_negotiation.h"
#include "netns/netns_pair.h"
#include "tests/gentl/gvcp/log_capture.h"
#include "tests/gentl/hal/loopback_camera.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using namespace gvsp_reg;
using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::LogCapture;
using tavric::testing::LoopbackCamera;
using tavric::testing::HalOp;
using tavric::testing::RegisterHal;
using tavric::testing::RegisterOp;
using tavric::testing::StoredEntries;
using tavric::testing::Wrote;

// The expected value is three times the packet delay in milliseconds, raised to 40 when it is
// lower. With 12500000 ticks at 125000000 Hz the delay is 100 ms and the time-out 300; with
// 1000000 ticks at 1 GHz it is 1 ms, and 3 becomes 40. A failed read of either register named in
// the table ends at the same floor of 40.
TEST(InterPacketTimeout, ThreeTimesThePacketDelayAtLeast40) {
    const struct {
        uint32_t delay;
        uint64_t hz;
        uint32_t failing;  // register whose read fails, 0: none
        uint32_t timeout;
    } cases[] = {
        {0, 125000000, 0, 40},          // no delay
        {12500000, 0, 0, 40},           // no tick frequency
        {12500000, 125000000, 0, 300},  // 100 ms
        {1000000, 1000000000, 0, 40},   // 1 ms -> 3
        {1, 1ull << 32, 0, 40},         // the high word counts
        {30000000, 1000000000, 0, 90}, {12500000, 125000000, kScpd, 40}, {12500000, 125000000, kTickFrequencyLow, 40},
    };
    for (const auto& c : cases) {
        RegisterHal hal;
        hal.SetReg(kScpd, c.delay);
        // The tick frequency is a 64-bit value spread over two 32-bit registers, so the test has
        // to fill both halves.
        hal.SetReg(kTickFrequencyHigh, uint32_t(c.hz >> 32));
        hal.SetReg(kTickFrequencyLow, uint32_t(c.hz));
        if (c.failing) hal.FailAlways(HalOp::ReadReg, c.failing, GC_ERR_TIMEOUT);
        LogCapture log;
        // Starting from 0 shows that the call itself writes the floor, even when a read fails.
        uint32_t timeout = 0;
        HALGvsp::GetInterPacketTimeout(&hal, nullptr, timeout);
        EXPECT_EQ(timeout, c.timeout) << c.delay << " at " << c.hz;
        // The call's result is not looked at here, so a failed read shows through the fallback of
        // 40 and this log line, which carries the register address in decimal.
        if (c.failing) {
            EXPECT_TRUE(log.Contains(hal_log::Level::kError, "GenTL::HALGvsp::Start(): ReadReg " +
                                                                 std::to_string(c.failing) + " with err: -1011"));
        }
    }
}

// With a window, the expiry is its duration and the attempts are the expiry divided by the
// inter-packet time-out. Ten frames at 25 fps last 400 ms, which gives 400 / 40 = 10 attempts. One
// frame at 100 fps lasts only 10 ms, so the expiry rises to 50, and 50 / 40 = 1 attempt rises to
// 3.
TEST(ResendTiming, WithAWindowAndWithout) {
    const struct {
        uint64_t window;
        double fps;
        uint32_t delay;  // ticks at 1 kHz, i.e. ms
        // The inter-packet value follows the rule of the test above: a delay of 100 ms gives 300,
        // and since 400 / 300 is 1, the floor of 3 attempts applies.
        uint32_t expiry, interPacket, attempts;
    } cases[] = {
        {10, 25, 0, 400, 40, 10},
        {1, 100, 0, 50, 40, 3},  // both floors
        {10, 25, 100, 400, 300, 3},
        // Without a usable frame rate the window has no duration: the rule without a
        // window (two inter-packet time-outs, at least one attempt).
        {5, 0, 0, 80, 40, 2},
        {5, -30, 0, 80, 40, 2},
        {5, std::numeric_limits<double>::infinity(), 0, 80, 40, 2},
        {5, std::nan(""), 0, 80, 40, 2},
        {0xFFFFFFFFFFFFFFFFULL, 0.001, 0, 0xFFFFFFFFu, 40, 0xFFFFFFFFu / 40},  // no overflow
    };
    for (const auto& c : cases) {
        RegisterHal hal;
        hal.SetReg(kScpd, c.delay);
        // With 1000 ticks per second, the delay column reads directly as milliseconds. The high
        // word is left unset in this test.
        hal.SetReg(kTickFrequencyLow, 1000);
        uint32_t expiry = 0, interPacket = 0, attempts = 0;
        ComputeResendTimeouts(&hal, nullptr, c.window, c.fps, expiry, interPacket, attempts);
        EXPECT_EQ(expiry, c.expiry) << c.window << " frames at " << c.fps;
        EXPECT_EQ(interPacket, c.interPacket) << c.window << " frames at " << c.fps;
        EXPECT_EQ(attempts, c.attempts) << c.window << " frames at " << c.fps;
    }
    uint32_t expiry = 0, attempts = 0;
    // Without a window the expiry starts at two inter-packet time-outs, 2 x 40 = 80. A larger
    // second argument shortens it, to 66 for 30, and the attempts follow by whole division: 66 /
    // 40 = 1.
    ResendTimingWithoutWindow(40, 0, expiry, attempts);
    EXPECT_EQ(expiry, 80u);
    EXPECT_EQ(attempts, 2u);
    ResendTimingWithoutWindow(40, 30, expiry, attempts);
    EXPECT_EQ(expiry, 66u);
    EXPECT_EQ(attempts, 1u);
    // The expiry stops at 50 here, the same lower bound as in the one-frame row of the table.
    ResendTimingWithoutWindow(40, 100, expiry, attempts);
    EXPECT_EQ(expiry, 50u);
}

// Each combination of 2.0 registers appears with the legacy flag both off and on, and the flag
// changes the result in none of them. What decides is the version first, then the capability bits,
// and for a camera with 0x40000000 the same bit in the configuration register.
TEST(ExtendedId, VersionCapabilityAndConfiguration) {
    const struct {
        uint32_t version, caps, config;
        bool legacy, extended;
    } cases[] = {
        {0x00010002, 0x40000000, 0x40000000, false, false},  // 1.2: never, whatever its bits say
        {0x00010002, 0x00000000, 0x00000000, false, false},  // 1.2
        {0x00020000, 0x80000000, 0x00000000, false, true},   // 2.0 without 16-bit ids
        {0x00020000, 0x80000000, 0x00000000, true, true},   {0x00020000, 0x40000000, 0x40000000, false, true},
        {0x00020000, 0x40000000, 0x40000000, true, true},   {0x00020000, 0x40000000, 0x00000000, false, false},
        {0x00020000, 0x40000000, 0x00000000, true, false},
    };
    for (const auto& c : cases) {
        RegisterHal hal;
        hal.SetReg(kVersion, c.version);
        hal.SetReg(kGvspCapability, c.caps);
        hal.SetReg(kGvspConfiguration, c.config);
        // Starting from the opposite of the expected value makes a call that leaves the flag
        // untouched fail the check.
        bool extended = !c.extended;
        // Zero stands for a value not read yet, so each case makes the call fetch both registers
        // anew.
        uint32_t version = 0, caps = 0;
        ASSERT_EQ(HALGvsp::ConfigureExtendedId(&hal, nullptr, c.legacy, extended, version, caps), 0);
        EXPECT_EQ(extended, c.extended) << std::hex << c.version << " " << c.caps << " " << c.config << c.legacy;
        EXPECT_EQ(version, c.version);
        EXPECT_TRUE(hal.Writes().empty());  // the configuration is only read
    }
}

// The version and capability arguments double as the caller's cache: a nonzero value is used as it
// is and saves the register read. The test checks this with two calls in a row, then lets the
// capability read and the configuration read fail in turn.
TEST(ExtendedId, CachesAreReadOnceAndFailuresReturnTheReadsCode) {
    RegisterHal hal;
    hal.SetReg(kVersion, 0x00020000);
    hal.SetReg(kGvspCapability, 0x80000000);
    uint32_t version = 0, caps = 0;
    bool extended = false;
    ASSERT_EQ(HALGvsp::ConfigureExtendedId(&hal, nullptr, false, extended, version, caps), 0);
    ASSERT_EQ(HALGvsp::ConfigureExtendedId(&hal, nullptr, false, extended, version, caps), 0);
    // Two calls leave one read of each register. The configuration register is absent because the
    // capability 0x80000000 already settles the answer.
    EXPECT_EQ(hal.Reads(), (std::vector<uint32_t>{kVersion, kGvspCapability}));

    RegisterHal failing;
    failing.SetReg(kVersion, 0x00020000);
    failing.FailAlways(HalOp::ReadReg, kGvspCapability, GC_ERR_TIMEOUT);
    // The cache must be emptied when changing to another register map, or the values of the first
    // one would be used and the failing read would not happen.
    version = caps = 0;
    LogCapture log;
    EXPECT_EQ(HALGvsp::ConfigureExtendedId(&failing, nullptr, false, extended, version, caps), GC_ERR_TIMEOUT);
    EXPECT_TRUE(log.Contains(hal_log::Level::kError,
                             "GenTL::HALGvsp::ConfigureExtendedId ReadReg sk_addrGvspCaps = 2348 with err: -1011"));
    EXPECT_EQ(version, 0x00020000u);  // what was read stays
    failing.ClearFailures(HalOp::ReadReg);
    failing.FailAlways(HalOp::ReadReg, kGvspConfiguration, GC_ERR_IO);
    // Capability 0x40000000 is the value that makes the call go on to the configuration register,
    // where the failure now waits.
    failing.SetReg(kGvspCapability, 0x40000000);
    // Only the capability is cleared. The version stays cached as 2.0 from the call before.
    caps = 0;
    // Resetting the flag shows that the true expected below was set by this call before its last
    // read failed.
    extended = false;
    EXPECT_EQ(HALGvsp::ConfigureExtendedId(&failing, nullptr, false, extended, version, caps), GC_ERR_IO);
    EXPECT_TRUE(extended);  // the version's verdict stays
}

// Support can only switch the caller's flag off, not on. A missing bit and a failed read both
// clear it, each with its own return code, so a caller can tell them apart.
TEST(PacketResendSupport, TheGvcpCapabilityBit2) {
    ClearStoredError();
    RegisterHal hal;
    hal.SetReg(kGvcpCapability, 0x00000004);
    bool enable = true;
    EXPECT_EQ(HALGvsp::GetCameraPacketResendSupport(&hal, nullptr, enable), 0);
    EXPECT_TRUE(enable);
    enable = false;
    EXPECT_EQ(HALGvsp::GetCameraPacketResendSupport(&hal, nullptr, enable), 0);
    EXPECT_FALSE(enable);  // the caller's setting stands

    // Every bit except 0x00000004 is set, so a check of any other bit would wrongly report
    // support.
    hal.SetReg(kGvcpCapability, 0xFFFFFFFB);
    enable = true;
    LogCapture log;
    EXPECT_EQ(HALGvsp::GetCameraPacketResendSupport(&hal, nullptr, enable), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_FALSE(enable);
    // Missing support is returned and logged but not stored as an error, hence the empty list
    // after the clearing at the start.
    EXPECT_TRUE(StoredEntries().empty());
    EXPECT_TRUE(log.Contains(hal_log::Level::kError,
                             "GenTL::HALGvsp::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported"));

    hal.FailAlways(HalOp::ReadReg, kGvcpCapability, GC_ERR_TIMEOUT);
    enable = true;
    EXPECT_EQ(HALGvsp::GetCameraPacketResendSupport(&hal, nullptr, enable), GC_ERR_TIMEOUT);
    EXPECT_FALSE(enable);
}

// The packet test on loopback: the camera fires only packets that fit its path MTU.
class PacketTest : public ::testing::Test {
protected:
    // The skip returns from here before the camera and the socket exist, which is why TearDown
    // tests the socket pointer. The port range is state shared by all sockets of the process, so
    // it is reset on both sides of a test.
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        cam_ = std::make_unique<LoopbackCamera>(hal_);
        MakeOverlappedSocketHolder(channel_);
        ASSERT_EQ(channel_.m_pSocket->OpenAndBindSocket(Ipv4Endpoint::FromHostOrder(tavric::testing::kLoopbackIp, 0)),
                  0);
        const Ipv4Endpoint at = channel_.m_pSocket->LocalAddress();
        // The register map gets the socket's real address and port after the bind, because the
        // port is not known earlier. The camera works from this same map, so its test packets
        // reach the socket.
        hal_.SetReg(kScda, at.HostAddress());
        hal_.SetReg(kScp, at.HostPort());
    }
    void TearDown() override {
        if (channel_.m_pSocket) channel_.m_pSocket->Close();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    // Filters the map's recorded writes down to the packet size register, in their order. A write
    // that was made to fail is listed too, which AFailingFirstWriteEndsTheNegotiation relies on.
    // Values placed with SetReg are not recorded.
    std::vector<RegisterOp> ScpsWrites() {
        std::vector<RegisterOp> w;
        for (const auto& op : hal_.Writes())
            if (op.address == kScps) w.push_back(op);
        return w;
    }
    tavric::testing::ScopedWorkDir dir_;
    // Declared before the camera, which is built on it, so that the map is destroyed after the
    // camera.
    RegisterHal hal_;
    std::unique_ptr<LoopbackCamera> cam_;
    ChannelSocket channel_;
};

// The candidates go down from 9000 through 7500, 6000, 4500 and 3000 to 1500, the first that fits
// the path. The size sits in the low bits, as 0x2328 is 9000. Test shots carry 0xC0000000, and the
// last write repeats the found size with 0x40000000 so that it fires nothing. The 576 set
// beforehand does not limit the search.
TEST_F(PacketTest, NegotiationKeepsTheLargestSizeThatArrives) {
    cam_->pathMtu = 1500;
    StreamStartConfig config;
    config.packetSize = 576;
    ASSERT_EQ(TestPacketSize(&hal_, &cam_->device, channel_, config, true), 0);
    EXPECT_EQ(config.packetSize, 1500u);
    EXPECT_EQ(ScpsWrites(),
              (std::vector<RegisterOp>{Wrote(kScps, 0xC0002328), Wrote(kScps, 0xC0001D4C), Wrote(kScps, 0xC0001770),
                                       Wrote(kScps, 0xC0001194), Wrote(kScps, 0xC0000BB8), Wrote(kScps, 0xC00005DC),
                                       Wrote(kScps, 0x400005DC)}));
    // The time-out set for the test packets is still in force on the socket afterwards.
    EXPECT_EQ(channel_.m_pSocket->ReceiveTimeoutMs(), kTestPacketTimeoutMs);
}

// With no candidate through, the camera gets the size from before back, so that
// its packets match the offsets the receiver computes from the record.
TEST_F(PacketTest, FailedNegotiationWritesTheOldSizeBack) {
    cam_->pathMtu = 500;
    StreamStartConfig config;
    config.packetSize = 1400;
    // Finding no size is not a failure of the call: it returns 0 and the record keeps 1400.
    ASSERT_EQ(TestPacketSize(&hal_, &cam_->device, channel_, config, true), 0);
    EXPECT_EQ(config.packetSize, 1400u);
    const auto w = ScpsWrites();
    // Seven candidates are tried, the six from 9000 to 1500 and then 576, and the eighth write
    // restores the old size, 0x578 or 1400.
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[6], Wrote(kScps, 0xC0000240));  // 576
    EXPECT_EQ(w[7], Wrote(kScps, 0x40000578));
    EXPECT_EQ(hal_.Reg(kScps), 0x40000578u);
}

// The candidates that did not come through pushed their receive time-outs onto the
// thread's stored error; a negotiation that succeeds leaves the stored error as it
// found it, so the consumer's next GCGetLastError shows no error of this call.
TEST_F(PacketTest, ASuccessfulNegotiationLeavesTheStoredErrorAsItWas) {
    for (const bool earlier : {false, true}) {
        for (const uint32_t mtu : {1500u, 500u}) {  // a size found, none found
            SCOPED_TRACE(std::string(earlier ? "an earlier error" : "no error") + ", path MTU " + std::to_string(mtu));
            ClearStoredError();
            // An entry from before the call must survive it, so clearing the whole stored error at
            // the end would fail this half of the test.
            if (earlier) RaiseError(GC_ERR_IO, "GenTL::Earlier", 7, "an earlier failure");
            const auto before = StoredEntries();
            cam_->pathMtu = mtu;
            StreamStartConfig config;
            config.packetSize = 1400;
            ASSERT_EQ(TestPacketSize(&hal_, &cam_->device, channel_, config, true), 0);
            EXPECT_EQ(config.packetSize, mtu == 1500u ? 1500u : 1400u);
            const auto after = StoredEntries();
            // Sizes are compared with ASSERT because the loop below indexes both lists by the same
            // position.
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i].code, before[i].code);
                EXPECT_EQ(after[i].message, before[i].message);
            }
        }
    }
}

// A register write that fails is different from a packet that does not arrive: it ends the search
// at 9000 with the write's code, and no smaller candidate or old size is written.
TEST_F(PacketTest, AFailingFirstWriteEndsTheNegotiation) {
    hal_.FailAlways(HalOp::WriteReg, kScps, GC_ERR_TIMEOUT);
    StreamStartConfig config;
    config.packetSize = 1500;
    EXPECT_EQ(TestPacketSize(&hal_, &cam_->device, channel_, config, true), GC_ERR_TIMEOUT);
    EXPECT_EQ(ScpsWrites().size(), 1u);
    auto entries = StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].code, GC_ERR_TIMEOUT);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TestPacketSize",
                            "auto packet size test sent a test packet to device but it failed. Sent packet size was "
                            "9000"));
}

// With the last argument false, only the size in the record is tested: one write, 0xC00005DC for
// 1500, and no second write without the test bit. A packet that does not arrive is now an error,
// and the record is left alone.
TEST_F(PacketTest, ConfirmingTheCurrentSizeFiresOnce) {
    StreamStartConfig config;
    config.packetSize = 1500;
    ASSERT_EQ(TestPacketSize(&hal_, &cam_->device, channel_, config, false), 0);
    EXPECT_EQ(ScpsWrites(), std::vector<RegisterOp>{Wrote(kScps, 0xC00005DC)});
    EXPECT_EQ(cam_->testPacketsSent, 1);

    cam_->pathMtu = 1000;
    EXPECT_EQ(TestPacketSize(&hal_, &cam_->device, channel_, config, false), GC_ERR_TIMEOUT);
    auto entries = StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TestPacketSize",
                            "test packet failed. Could be because mtu is < than that of the device"));
    EXPECT_EQ(config.packetSize, 1500u);
}

// The capability value 0x40000000 makes the call return 0 without touching the map or the network.
// With 0x80000000 it reads the source port register and sends the camera one datagram of 4 bytes.
TEST_F(PacketTest, TraversalOnlyForCamerasWithASourcePort) {
    ASSERT_EQ(TraverseFirewall(&hal_, &cam_->device, channel_, 0x40000000), 0);
    EXPECT_TRUE(cam_->Received().empty());
    EXPECT_TRUE(hal_.Log().empty());
    ASSERT_EQ(TraverseFirewall(&hal_, &cam_->device, channel_, 0x80000000), 0);
    EXPECT_EQ(cam_->Received(), std::vector<size_t>{4});
    EXPECT_EQ(hal_.Reads(), std::vector<uint32_t>{kScsp});
    EXPECT_EQ(TraverseFirewall(nullptr, &cam_->device, channel_, 0x80000000), GC_ERR_INVALID_HANDLE);
    hal_.FailAlways(HalOp::ReadReg, kScsp, GC_ERR_IO);
    EXPECT_EQ(TraverseFirewall(&hal_, &cam_->device, channel_, 0x80000000), GC_ERR_IO);
    // The earlier 4-byte datagram was taken out by the first check, so an empty list means that
    // neither failing call sent anything.
    EXPECT_TRUE(cam_->Received().empty());
}

}  // namespace
}  // namespace GenTL
