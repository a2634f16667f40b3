// GenTL::DriverCommSocket without the driver (this machine) and with the in-process
// fake driver.
#include <gtest/gtest.h>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/driver_comm_socket.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/lwf_controls.h"
#include "fake_lwf_driver.h"
#include "log_capture.h"
#include "platform/udp_socket.h"
#include "netns/netns_pair.h"

namespace GenTL {
namespace {

using tavric::platform::Ipv4Endpoint;
using tavric::testing::FakeLwfDriver;
using tavric::testing::LogCapture;

// The MAC keys hold the first byte of the address in the highest of the six used bytes, so the
// little-endian record shows them reversed.
constexpr uint64_t kHostMac = 0x0A1B2C3D4E5F;
constexpr uint64_t kDeviceMac = 0x001C2A010203;
// Port 0 leaves the choice of the local port to the system, so the tests compare with Local() of
// the opened socket instead of this constant.
const Ipv4Endpoint kLocal = Ipv4Endpoint::FromHostOrder(0x7F000001, 0);

// Reads back the error that the last failing call left in the process-wide cache, so that a test
// can check its text as well as the returned code.
Error Stored() {
    Error e{Error::EmptyTag{}};
    ErrorCache::GetInstance()->PeekError(e);
    return e;
}

class DriverCommSocketTest : public ::testing::Test {
protected:
    // The private network namespace lets a test bind the fixed GVCP port without meeting other
    // sockets of the machine; where it can't be had, the test is skipped, not failed. The cache is
    // shared by the whole process, so it is dropped before and after each test to keep one test's
    // error out of the next one's checks.
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ErrorCache::Destroy();
    }
    void TearDown() override { ErrorCache::Destroy(); }
};

TEST(GvcpCommChannelParams, RecordIsLaidOutByteForByte) {
    GvcpCommChannelParams p;
    p.hostMac = kHostMac;
    p.host = Ipv4Endpoint::FromHostOrder(0xA9FE0A01, 0xC123);
    p.deviceMac = kDeviceMac;
    p.device = Ipv4Endpoint::FromHostOrder(0xA9FE0A02, 3956);
    const auto r = EncodeGvcpCommChannelParams(p);
    ASSERT_EQ(r.size(), 288u);
    const std::vector<uint8_t> head(r.begin(), r.begin() + 32);
    const std::vector<uint8_t> expected = {
        0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A, 0x00, 0x00,  // host MAC key, little-endian
        169,  254,  10,   1,                             // host IP as in the socket address
        0xC1, 0x23, 0x00, 0x00,                          // host port (network order), reserved
        0x03, 0x02, 0x01, 0x2A, 0x1C, 0x00, 0x00, 0x00,  // device MAC key
        169,  254,  10,   2,    0x0F, 0x74, 0x00, 0x00,  // device IP, port 3956
    };
    EXPECT_EQ(head, expected);
    // Only the first 32 of the 288 bytes carry data; the rest must be zero and not leftover
    // memory.
    for (size_t i = 32; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;
    GvcpCommChannelParams back;
    ASSERT_TRUE(DecodeGvcpCommChannelParams(r.data(), r.size(), &back));
    EXPECT_EQ(back.hostMac, kHostMac);
    EXPECT_EQ(back.device, p.device);
    // One byte short of the full record is refused, even though the bytes in use would all be
    // there.
    EXPECT_FALSE(DecodeGvcpCommChannelParams(r.data(), 287, &back));
}

TEST_F(DriverCommSocketTest, WithoutTheDriverItReportsNotDetectedAndThePlainSocketWorks) {
    LogCapture log;
    DriverCommSocket d;
    // No fake driver is installed here, so opening the control device fails. The cached message
    // names the reason, and the log line adds the system error, 2.
    EXPECT_EQ(d.OpenAndBindSocket(kLocal, "127.0.0.1", kGvcpPort, false, 50, kHostMac, kDeviceMac), GC_ERR_ERROR);
    EXPECT_EQ(Stored().GetMessage(),
              "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Filter driver not detected.");
    EXPECT_TRUE(log.Contains(
        hal_log::Level::kInfo,
        "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Filter driver not detected. err: 2"));
    EXPECT_FALSE(d.DriverOpen());
    d.Close();

    // The device socket falls back to a plain one that carries datagrams.
    tavric::platform::UdpSocket device;
    // Plays the device on the loopback address. It has to be bound before the command is sent, or
    // the datagram would have no receiver; the time-out keeps a lost one from hanging the test.
    device.Open();
    ASSERT_EQ(device.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, kGvcpPort)), 0);
    device.SetReceiveTimeout(2000);
    std::unique_ptr<CommSocket> s;
    ASSERT_EQ(OpenDeviceControlSocket(kLocal, "127.0.0.1", 50, kHostMac, kDeviceMac, &s), 0);
    ASSERT_TRUE(s);
    // A null cast result shows that the factory returned the plain socket. The open still
    // succeeds, yet the reason for not using the driver stays readable in the cache.
    EXPECT_EQ(dynamic_cast<DriverCommSocket*>(s.get()), nullptr);
    EXPECT_NE(Stored().GetMessage().find("Filter driver not detected."), std::string::npos);
    const auto cmd = BuildReadRegCommand(2, {0x0938});
    ASSERT_EQ(s->Send(cmd.data(), static_cast<uint32_t>(cmd.size()), 0), 0);
    uint8_t buf[64];
    size_t n = 0;
    Ipv4Endpoint from;
    ASSERT_EQ(device.ReceiveFrom(buf, sizeof buf, &n, &from), 0);
    EXPECT_EQ(n, cmd.size());
    // Local() must report the port really assigned at the bind, not the 0 that was asked for.
    EXPECT_EQ(from, s->Local());
    s->Close();
}

TEST_F(DriverCommSocketTest, ZeroMacKeyRefusesWithoutTouchingTheDriver) {
    auto driver = FakeLwfDriver::Install();
    // Each pass zeroes one of the two keys. The refusal comes as a return code alone, with no
    // cache entry, and before the driver is opened, which the count of opens confirms at the end.
    for (auto [host, dev] : {std::pair<uint64_t, uint64_t>{0, kDeviceMac}, {kHostMac, 0}}) {
        DriverCommSocket d;
        EXPECT_EQ(d.OpenAndBindSocket(kLocal, "127.0.0.1", kGvcpPort, false, 50, host, dev), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(ErrorCache::GetInstance()->Count(), 0);
        d.Close();
    }
    EXPECT_EQ(driver->Opens(), 0);
}

TEST_F(DriverCommSocketTest, CommandsGoThroughTheSendRequestRepliesThroughTheReceiveRequest) {
    // Keep this pointer for the whole test: the installed backend holds the fake only weakly, and
    // its destructor puts the previous backend back.
    auto driver = FakeLwfDriver::Install();
    // The fake device answers every READREG with the value 3000.
    driver->SetResponder([](const FakeLwfDriver::Bytes& cmd) -> std::optional<FakeLwfDriver::Bytes> {
        // Returning nothing makes the fake swallow the command without a reply. For a READREG the
        // reply repeats the request id, high byte first, because the caller matches
        // acknowledgements by it; 0x0B, 0xB8 is 3000.
        GvcpCommandHeader h;
        if (!DecodeCommandHeader(cmd.data(), cmd.size(), &h) || h.command != kGvcpReadRegCmd) return std::nullopt;
        return FakeLwfDriver::Bytes{
            0, 0, 0, 0x81, 0, 4, static_cast<uint8_t>(h.reqId >> 8), static_cast<uint8_t>(h.reqId), 0, 0, 0x0B, 0xB8};
    });
    std::unique_ptr<CommSocket> s;
    ASSERT_EQ(OpenDeviceControlSocket(kLocal, "169.254.10.2", 200, kHostMac, kDeviceMac, &s), 0);
    ASSERT_NE(dynamic_cast<DriverCommSocket*>(s.get()), nullptr);
    EXPECT_EQ(driver->SetUpRecordSize(), 288u);
    EXPECT_EQ(driver->EventRecordSize(), 8u);
    auto channel = driver->Channel();
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->hostMac, kHostMac);
    EXPECT_EQ(channel->deviceMac, kDeviceMac);
    // The channel carries the address and port of the bound socket, so the socket must be bound
    // before the channel is set up.
    EXPECT_EQ(channel->host, s->Local());
    EXPECT_EQ(channel->device, Ipv4Endpoint::FromHostOrder(0xA9FE0A02, kGvcpPort));

    // The open made sure the device answers through the driver: one read of its
    // CCP register under a request id of its own.
    const FakeLwfDriver::Bytes probe = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00};
    const auto cmd = BuildReadRegCommand(7, {0x0938});
    ASSERT_EQ(s->Send(cmd.data(), static_cast<uint32_t>(cmd.size()), 0), 0);
    // The probe uses request id 0xFFFF and register 0x0A00, and it reaches the driver ahead of the
    // test's own command with id 7.
    EXPECT_EQ(driver->SentCommands(), (std::vector<FakeLwfDriver::Bytes>{probe, cmd}));

    uint8_t buf[kGvcpMaxPacketSize];
    ReceivedDatagram got;
    ASSERT_EQ(s->Receive(buf, sizeof buf, true, &got), 0);
    EXPECT_EQ(got.length, 12u);
    // The receive request hands back bytes without a sender, so the socket itself reports its
    // remote endpoint as the source. CheckAckDatagram is given both to compare.
    EXPECT_EQ(got.from, s->Remote());
    GvcpAckHeader h;
    ASSERT_EQ(CheckAckDatagram(buf, got.length, got.from, s->Remote(), &h), AckVerdict::kAccepted);
    EXPECT_EQ(h.ackId, 7);

    // The order matters: channel first, then the event, then one send and one receive for the
    // probe and the same pair for the test's command. An extra receive request for an empty queue
    // would show up here.
    EXPECT_EQ(driver->Controls(),
              (std::vector<uint32_t>{kIoctlInitGvcpCommChannel, kIoctlSetGvcpRxEvent, kIoctlSendGvcpPacket,
                                     kIoctlRecvGvcpPacket, kIoctlSendGvcpPacket, kIoctlRecvGvcpPacket}));
    s->Close();
}

TEST_F(DriverCommSocketTest, ReceiveTimesOutWithItsTextAndHonoursSetTimeout) {
    auto driver = FakeLwfDriver::Install();
    DriverCommSocket d;
    ASSERT_EQ(d.OpenAndBindSocket(kLocal, "169.254.10.2", kGvcpPort, false, 200, kHostMac, kDeviceMac), 0);
    int32_t previous = 0;
    // The open set 200 ms; the call returns that value and shortens the wait to 20 ms. With no
    // responder and no queued reply nothing signals the event, so the Receive below runs into this
    // time-out.
    ASSERT_EQ(d.SetTimeout(20, &previous), 0);
    EXPECT_EQ(previous, 200);
    uint8_t buf[16];
    EXPECT_EQ(d.Receive(buf, sizeof buf, true, nullptr), GC_ERR_TIMEOUT);
    EXPECT_EQ(Stored().GetMessage(), "GenTL::DriverCommSocket::Receive(): Timed out : 258");
    EXPECT_EQ(d.Receive(nullptr, 16, true, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Stored().GetMessage(), "GenTL::DriverCommSocket::Receive(): Failed. Null buffer handle.");
    EXPECT_EQ(d.Send(nullptr, 8, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Stored().GetMessage(), "GenTL::DriverCommSocket::Send Failed. Null buffer handle.");
    // A command shorter than a header is refused by the driver.
    const uint8_t tiny[4] = {0x42, 1, 0, 0x80};
    // The fake wants at least the 8 header bytes and got 4; the 87 in the text is the code its
    // Handle returned.
    EXPECT_EQ(d.Send(tiny, sizeof tiny, 0), GC_ERR_ERROR);
    EXPECT_EQ(Stored().GetMessage(), "GenTL::DriverCommSocket::Send Failed : 87");
    d.Close();
    // After Close the same bytes fail on the missing driver handle and no longer get as far as the
    // driver's length check.
    EXPECT_EQ(d.Send(tiny, sizeof tiny, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(Stored().GetMessage(), "GenTL::DriverCommSocket::Send Failed. Invalid driver handle.");
}

TEST_F(DriverCommSocketTest, RefusedChannelFallsBackToThePlainSocket) {
    auto driver = FakeLwfDriver::Install();
    // Has to be set before the open, since the fake looks at it while handling the channel set-up.
    driver->RefuseChannelSetUp(true);
    LogCapture log;
    DriverCommSocket d;
    EXPECT_EQ(d.OpenAndBindSocket(kLocal, "169.254.10.2", kGvcpPort, false, 50, kHostMac, kDeviceMac), GC_ERR_ERROR);
    EXPECT_EQ(
        Stored().GetMessage(),
        "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Configuring comm channel failed.");
    // The control device did open, but the refused set-up must not leave the socket holding it.
    EXPECT_FALSE(d.DriverOpen());
    EXPECT_TRUE(log.Contains(hal_log::Level::kInfo,
                             "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Configuring comm "
                             "channel failed. err: 1167"));
    d.Close();

    std::unique_ptr<CommSocket> s;
    // The same refusal inside the factory ends in a working plain socket and a return of 0.
    ASSERT_EQ(OpenDeviceControlSocket(kLocal, "169.254.10.2", 50, kHostMac, kDeviceMac, &s), 0);
    EXPECT_EQ(dynamic_cast<DriverCommSocket*>(s.get()), nullptr);
    s->Close();
}

TEST_F(DriverCommSocketTest, QueuedRepliesAreFetchedOneByOne) {
    auto driver = FakeLwfDriver::Install();
    DriverCommSocket d;
    ASSERT_EQ(d.OpenAndBindSocket(kLocal, "169.254.10.2", kGvcpPort, false, 200, kHostMac, kDeviceMac), 0);
    // Both replies are queued before the first Receive. An event does not count its signals, so
    // the second reply is found because the fake signals again after handing out the first. The
    // lengths of 8 and 9 bytes tell the two apart.
    driver->QueueReply({0, 0, 0, 0x81, 0, 0, 0, 1});
    driver->QueueReply({0, 0, 0, 0x81, 0, 0, 0, 2, 9});
    uint8_t buf[kGvcpMaxPacketSize];
    ReceivedDatagram got;
    ASSERT_EQ(d.Receive(buf, sizeof buf, true, &got), 0);
    EXPECT_EQ(got.length, 8u);
    ASSERT_EQ(d.Receive(buf, sizeof buf, true, &got), 0);
    EXPECT_EQ(got.length, 9u);
    EXPECT_EQ(buf[7], 2);
    d.Close();
}

}  // namespace
}  // namespace GenTL
