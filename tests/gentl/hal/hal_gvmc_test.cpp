// The message-channel receiver against a register map and a camera on loopback in a
// private namespace: what each start programs for unicast and multicast, with
// control and read-only access, with and without an MCSP register; the firewall
// datagram; failures with their clean-up; stop; and what a receive reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/hal/hal_gvmc.h"
#include "netns/netns_pair.h"
#include "tests/gentl/gvcp/log_capture.h"
#include "tests/gentl/hal/loopback_camera.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using namespace gvmc_reg;
using tavric::testing::ClearStoredError;
using tavric::testing::kLoopbackIp;
using tavric::testing::LogCapture;
using tavric::testing::HalOp;
using tavric::testing::RegisterHal;
using tavric::testing::RegisterOp;
using tavric::testing::StoredEntries;
using tavric::testing::Wrote;

// Runs HALGvmc through start, receive, send and stop against RegisterHal, which logs register
// reads and writes and can be told to fail them, and a plain UDP socket on loopback that plays the
// camera's end. The fixture puts that socket's port into MCSP, so the datagram Start sends through
// the firewall arrives there, and one sent from it reaches the receiver with a sender the test
// knows. The private namespace comes first, then the sockets and registers, then Start, and Stop
// with the same access mode.
constexpr uint16_t kControllersPort = 0xC345;  // MCP as another application left it

class Gvmc : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        // Joining a group over loopback needs the multicast flag on lo. It is set after the switch
        // of namespace, so the host's own lo keeps its flags.
        ASSERT_EQ(std::system("ip link set lo multicast on"), 0);
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
        ASSERT_EQ(mcsp_.Open(), 0);
        ASSERT_EQ(mcsp_.Bind(Ipv4Endpoint::FromHostOrder(kLoopbackIp, 0)), 0);
        // AtMcsp drains the socket until a receive fails, so its last read must time out instead
        // of blocking.
        mcsp_.SetReceiveTimeout(1);
        Ipv4Endpoint at;
        mcsp_.LocalEndpoint(&at);
        mcspPort_ = at.HostPort();
        hal_.SetReg(kMcsp, mcspPort_);
        hal_.SetReg(kMcp, kControllersPort);
        device_.socket = std::make_unique<tavric::testing::LoopbackCommSocket>();
    }
    void TearDown() override { OverlappedSocket::ResetPortRangeForTesting(); }

    // The datagrams that reached the camera's MCSP port so far.
    std::vector<std::vector<uint8_t>> AtMcsp() {
        std::vector<std::vector<uint8_t>> got;
        uint8_t buf[64];
        size_t n = 0;
        while (mcsp_.ReceiveFrom(buf, sizeof buf, &n, nullptr) == 0) got.emplace_back(buf, buf + n);
        return got;
    }

    tavric::testing::ScopedWorkDir dir_;
    RegisterHal hal_;
    DeviceHandle device_;
    tavric::platform::UdpSocket mcsp_;
    uint16_t mcspPort_ = 0;
    HALGvmc gvmc_;
};

struct StartCase {
    bool multicast;
    bool control;
    bool mcsp;
};

std::string Name(const ::testing::TestParamInfo<StartCase>& i) {
    return std::string(i.param.multicast ? "Multicast" : "Unicast") + (i.param.control ? "Control" : "ReadOnly") +
           (i.param.mcsp ? "WithMcsp" : "WithoutMcsp");
}

class GvmcStart : public Gvmc, public ::testing::WithParamInterface<StartCase> {};

TEST_P(GvmcStart, ProgramsTheCameraForItsAccess) {
    const StartCase c = GetParam();
    // The value without MCSP is still non-zero, so a start that merely checks for a non-zero
    // capability would fail here; the top bit has to decide.
    hal_.SetReg(kMessageChannelCapability, c.mcsp ? 0x80000000 : 0x00000001);
    const int32_t access = c.control ? DEVICE_ACCESS_CONTROL : DEVICE_ACCESS_READONLY;
    LogCapture log;
    const GC_ERROR rc = gvmc_.Start(&hal_, &device_, c.multicast, access);

    // Refused whatever the capability says, before a socket, a write or a datagram. The test ends
    // here because the checks below need a running channel.
    if (!c.multicast && !c.control) {
        EXPECT_EQ(rc, GC_ERR_RESOURCE_IN_USE);
        EXPECT_FALSE(gvmc_.Socket().IsOpen());
        EXPECT_TRUE(hal_.Writes().empty());
        EXPECT_TRUE(AtMcsp().empty());
        EXPECT_TRUE(log.Contains(hal_log::Level::kError, "GenTL::HALGvmc::Start unicast read-only failure"));
        return;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(gvmc_.Socket().IsOpen());
    const uint16_t port = gvmc_.Socket().LocalAddress().HostPort();
    if (c.control) {
        const uint32_t destination = c.multicast ? kMulticastGroup : kLoopbackIp;
        // Comparing the whole list also fixes the order and rules out further writes: the
        // destination is in place before a non-zero port opens the channel.
        EXPECT_EQ(hal_.Writes(), (std::vector<RegisterOp>{Wrote(kMcda, destination), Wrote(kMcp, port)}));
    } else {
        EXPECT_TRUE(hal_.Writes().empty());
        EXPECT_EQ(port, kControllersPort);  // the port the camera already sends to
        auto reads = hal_.Reads();
        // Later reads depend on the capability, so just the first two are compared. Were there
        // fewer, resize would pad with 0 and the comparison would fail.
        reads.resize(2);
        EXPECT_EQ(reads, (std::vector<uint32_t>{kMessageChannelCapability, kMcp}));
    }
    const auto traversal = AtMcsp();
    if (c.mcsp) {
        ASSERT_EQ(traversal.size(), 1u);
        EXPECT_EQ(traversal[0], (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_TRUE(StoredEntries().empty());
    } else {
        // Start has already returned 0 by now: a missing MCSP costs the firewall datagram but not
        // the channel. It leaves a log line, worded by access, and a stored -1014, which is
        // GC_ERR_NOT_AVAILABLE.
        EXPECT_TRUE(traversal.empty());
        const std::string text = c.control ? "GenTL::HALGvmc::Start TraverseFirewall: -1014"
                                           : "GenTL::HALGvmc::Start TraverseFirewall Failed with err: -1014";
        EXPECT_TRUE(log.Contains(hal_log::Level::kError, text)) << text;
        ASSERT_FALSE(StoredEntries().empty());
        EXPECT_EQ(StoredEntries()[0].code, GC_ERR_NOT_AVAILABLE);
    }

    // Drops the log of Start, so the lists below hold the writes of Stop alone: MCP 0 with
    // control, nothing for a listener, whose MCP belongs to the controller.
    hal_.ClearLog();
    ASSERT_EQ(gvmc_.Stop(&hal_, &device_, access), 0);
    EXPECT_FALSE(gvmc_.Socket().IsOpen());
    if (c.control)
        EXPECT_EQ(hal_.Writes(), (std::vector<RegisterOp>{Wrote(kMcp, 0)}));
    else
        EXPECT_TRUE(hal_.Writes().empty());
}

INSTANTIATE_TEST_SUITE_P(AccessAndCapability, GvmcStart,
                         ::testing::Values(StartCase{false, true, true}, StartCase{false, true, false},
                                           StartCase{false, false, true}, StartCase{false, false, false},
                                           StartCase{true, true, true}, StartCase{true, true, false},
                                           StartCase{true, false, true}, StartCase{true, false, false}),
                         Name);

TEST_F(Gvmc, ARefusedRegisterWriteClosesTheSocket) {
    hal_.SetReg(kMessageChannelCapability, 0x80000000);
    // The same receiver is started again after the first failure, so a failed start must leave it
    // usable.
    for (uint32_t failing : {kMcda, kMcp}) {
        SCOPED_TRACE(failing);
        // Without this the MCDA failure of the first pass would end the second before it reached
        // MCP.
        hal_.ClearFailures(HalOp::WriteReg);
        hal_.FailAlways(HalOp::WriteReg, failing, GC_ERR_ACCESS_DENIED);
        LogCapture log;
        EXPECT_EQ(gvmc_.Start(&hal_, &device_, false, DEVICE_ACCESS_EXCLUSIVE), GC_ERR_ACCESS_DENIED);
        EXPECT_FALSE(gvmc_.Socket().IsOpen());
        // The firewall datagram has to wait for both writes, so neither failure may let one
        // escape.
        EXPECT_TRUE(AtMcsp().empty());
        EXPECT_TRUE(log.Contains(hal_log::Level::kError, std::string("GenTL::HALGvmc::Start WriteReg ") +
                                                             (failing == kMcda ? "MCDA" : "MCP") + ": -1005"));
    }
    // A camera whose capability cannot be read: nothing opened.
    hal_.ClearFailures(HalOp::WriteReg);
    hal_.ClearFailures(HalOp::ReadReg);
    hal_.FailAlways(HalOp::ReadReg, kMessageChannelCapability, GC_ERR_IO);
    EXPECT_EQ(gvmc_.Start(&hal_, &device_, true, DEVICE_ACCESS_CONTROL), GC_ERR_IO);
    EXPECT_FALSE(gvmc_.Socket().IsOpen());
    // A refused MCP write at stop keeps the socket.
    hal_.ClearFailures(HalOp::ReadReg);
    ASSERT_EQ(gvmc_.Start(&hal_, &device_, false, DEVICE_ACCESS_CONTROL), 0);
    hal_.ClearFailures(HalOp::WriteReg);
    // Set after the start, which writes MCP itself and would fail on it.
    hal_.FailAlways(HalOp::WriteReg, kMcp, GC_ERR_IO);
    EXPECT_EQ(gvmc_.Stop(&hal_, &device_, DEVICE_ACCESS_CONTROL), GC_ERR_IO);
    EXPECT_TRUE(gvmc_.Socket().IsOpen());
}

TEST_F(Gvmc, WithoutAControlChannelNothingStarts) {
    EXPECT_EQ(gvmc_.Start(nullptr, &device_, false, DEVICE_ACCESS_CONTROL), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(StoredEntries()[0].message, "pHwInterface==nullptr");
    EXPECT_EQ(gvmc_.Stop(nullptr, &device_, DEVICE_ACCESS_CONTROL), GC_ERR_INVALID_HANDLE);
}

// A receive hands over one datagram with its sender, or times out; Send answers it.
TEST_F(Gvmc, ReceiveReportsTheSender) {
    // Without MCSP no firewall datagram is sent, so the camera's socket later holds the answer
    // alone.
    hal_.SetReg(kMessageChannelCapability, 0);
    ASSERT_EQ(gvmc_.Start(&hal_, &device_, false, DEVICE_ACCESS_CONTROL), 0);
    uint8_t buf[576];
    uint32_t n = 0;
    Ipv4Endpoint from;
    EXPECT_EQ(gvmc_.Receive(buf, sizeof buf, &n, 10, &from), GC_ERR_TIMEOUT);
    const uint8_t packet[44] = {0x42, 0x01, 0x00, 0xC0};
    size_t sent = 0;
    // Sent from the socket bound to mcspPort_, which makes that port the sender Receive has to
    // report. The length must come back as the 44 bytes of the datagram, not the 576 of the
    // buffer.
    ASSERT_EQ(mcsp_.SendTo(packet, sizeof packet, gvmc_.Socket().LocalAddress(), &sent), 0);
    ASSERT_EQ(gvmc_.Receive(buf, sizeof buf, &n, 1000, &from), 0);
    EXPECT_EQ(n, 44u);
    EXPECT_EQ(from.HostAddress(), kLoopbackIp);
    EXPECT_EQ(from.HostPort(), mcspPort_);
    const uint8_t ack[8] = {0, 0, 0, 0xC1, 0, 0, 0, 1};
    // The answer goes to the endpoint Receive filled in, so it arrives only if both address and
    // port were reported right.
    ASSERT_EQ(gvmc_.Send(ack, sizeof ack, from), 0);
    EXPECT_EQ(AtMcsp(), (std::vector<std::vector<uint8_t>>{{0, 0, 0, 0xC1, 0, 0, 0, 1}}));
    ASSERT_EQ(gvmc_.Stop(&hal_, &device_, DEVICE_ACCESS_CONTROL), 0);
}

}  // namespace
}  // namespace GenTL
