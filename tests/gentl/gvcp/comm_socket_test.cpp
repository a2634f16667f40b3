// GenTL::CommSocket on loopback, inside a private network namespace.
#include <gtest/gtest.h>

#include <dirent.h>
#include <net/if.h>
#include <sys/resource.h>

#include <set>
#include <vector>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/comm_socket.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "log_capture.h"
#include "platform/udp_socket.h"
#include "netns/netns_pair.h"

namespace GenTL {
namespace {

using tavric::platform::Ipv4Endpoint;
using tavric::platform::UdpSocket;

constexpr uint32_t kLoopback = 0x7F000001;

Ipv4Endpoint Loopback(uint16_t port = 0) { return Ipv4Endpoint::FromHostOrder(kLoopback, port); }

Error Stored() {
    Error e{Error::EmptyTag{}};
    ErrorCache::GetInstance()->PeekError(e);
    return e;
}

// The count includes the entries for "." and ".." and the descriptor that opendir itself holds, so
// only the difference between two counts means anything.
int OpenDescriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// A peer socket on loopback standing in for a device.
struct Peer {
    UdpSocket s;
    Ipv4Endpoint at;
    explicit Peer(uint32_t address = kLoopback) {
        s.Open();
        s.Bind(Ipv4Endpoint::FromHostOrder(address, 0));
        // Binding to port 0 lets the system choose a free port, so the address has to be read back
        // after Bind for the tests to aim at it.
        s.LocalEndpoint(&at);
        // Bounds the wait, so a datagram that never comes fails the test instead of hanging it.
        s.SetReceiveTimeout(2000);
    }
    void SendTo(const Ipv4Endpoint& to, const std::vector<uint8_t>& d) {
        size_t sent = 0;
        s.SendTo(d.data(), d.size(), to, &sent);
    }
    std::vector<uint8_t> Receive(Ipv4Endpoint* from = nullptr) {
        std::vector<uint8_t> b(2048);
        size_t n = 0;
        Ipv4Endpoint f;
        // A failed or timed-out receive gives an empty vector and leaves the caller's endpoint
        // untouched.
        if (s.ReceiveFrom(b.data(), b.size(), &n, &f) != 0) return {};
        if (from) *from = f;
        b.resize(n);
        return b;
    }
};

class CommSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        // Drops errors left by earlier tests, so what Stored() returns comes from the current one.
        ErrorCache::Destroy();
    }
    void TearDown() override { ErrorCache::Destroy(); }

    // Opens a socket aimed at the peer with a short time-out.
    void Open(CommSocket& s, const Peer& peer, int32_t timeoutMs = 50) {
        // An ASSERT in a helper returns from the helper only; the test that called it runs on,
        // with the failure recorded.
        ASSERT_EQ(s.OpenAndBindSocket(Loopback(), "127.0.0.1", peer.at.HostPort(), false, timeoutMs, 0, 0), 0);
    }
};

TEST_F(CommSocketTest, BindsARandomPortInTheGvcpRange) {
    Peer peer;
    std::vector<uint16_t> ports;
    for (int i = 0; i < 8; ++i) {
        CommSocket s;
        Open(s, peer);
        const uint16_t p = s.Local().HostPort();
        // The range is 0xC000 to 0xFFFF, that is 49152 to 65535, which makes 16384 ports.
        EXPECT_GE(p, 0xC000);
        EXPECT_LE(p, 0xFFFF);
        ports.push_back(p);
        s.Close();
    }
    // Eight random draws from 16384 ports are not all the same.
    EXPECT_GT(std::set<uint16_t>(ports.begin(), ports.end()).size(), 1u);
}

TEST(GvcpPortRange, WrapsFromTheLastPortToTheFirst) {
    std::vector<uint16_t> tried;
    // The callback stands in for the bind and answers whether the port was taken. Refusing 0xFFFF
    // and accepting the next try shows that the search goes on at 0xC000 rather than at 0x10000 or
    // 0.
    uint16_t got = BindInGvcpPortRange(0xFFFF, [&](uint16_t p) {
        tried.push_back(p);
        return tried.size() == 2;
    });
    EXPECT_EQ(got, 0xC000);
    EXPECT_EQ(tried, (std::vector<uint16_t>{0xFFFF, 0xC000}));

    size_t attempts = 0;
    std::set<uint16_t> distinct;
    // With all ports refused the search must end and return 0, a value outside the range. Starting
    // in the middle, at 0xD123, makes it wrap on the way.
    EXPECT_EQ(BindInGvcpPortRange(0xD123,
                                  [&](uint16_t p) {
                                      ++attempts;
                                      distinct.insert(p);
                                      return false;
                                  }),
              0);
    EXPECT_EQ(attempts, 16384u);  // every port of the range once
    EXPECT_EQ(distinct.size(), 16384u);
}

TEST_F(CommSocketTest, EveryPortTakenFailsAndLeavesNoSocketOpen) {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // The test holds one descriptor for each of the 16384 ports at once, and 20000 leaves room for
    // the rest. With a hard limit of 4096, say, the wanted maximum stays at 4096 and the test is
    // skipped.
    rlimit want{20000, lim.rlim_max < 20000 ? lim.rlim_max : 20000};
    if (want.rlim_max < 20000 || setrlimit(RLIMIT_NOFILE, &want) != 0) GTEST_SKIP() << "cannot open 16384 sockets";
    std::vector<UdpSocket> holders(kGvcpHostPortCount);
    for (uint32_t i = 0; i < kGvcpHostPortCount; ++i) {
        holders[i].Open();
        // Works because the private namespace has no other process holding these ports; the last
        // index, 16383, gives 0xFFFF.
        ASSERT_EQ(holders[i].Bind(Loopback(static_cast<uint16_t>(0xC000 + i))), 0) << i;
    }
    // Counted once the holders are open, so any difference later comes from the socket under test.
    const int before = OpenDescriptors();
    CommSocket s;
    EXPECT_EQ(s.OpenAndBindSocket(Loopback(), "127.0.0.1", 3956, false, 50, 0, 0), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_NE(Stored().GetMessage().find("failed to bind to GVCP socket"), std::string::npos);
    // Checked while the CommSocket still exists, so the failed open must itself have released its
    // descriptor; the destructor has not run yet.
    EXPECT_EQ(OpenDescriptors(), before);
    holders.clear();
    setrlimit(RLIMIT_NOFILE, &lim);
}

TEST_F(CommSocketTest, QuietTimeOutStoresNothingLoudOneStoresTheText) {
    Peer peer;
    CommSocket s;
    Open(s, peer, 30);
    // A marker: if the quiet time-out stored anything, this text would be replaced.
    ErrorCache::GetInstance()->SetError(Error(GC_ERR_BUSY, "earlier"));
    uint8_t buf[64];
    ReceivedDatagram got;
    EXPECT_EQ(s.Receive(buf, sizeof buf, true, &got), GC_ERR_TIMEOUT);
    EXPECT_EQ(Stored().GetMessage(), "earlier");
    EXPECT_EQ(got.length, 0u);

    tavric::testing::LogCapture log;
    EXPECT_EQ(s.Receive(buf, sizeof buf, false, &got), GC_ERR_TIMEOUT);
    const std::string m = Stored().GetMessage();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(m.rfind("GenTL::CommSocket::Receive():", 0), 0u) << m;
    EXPECT_NE(m.find(": the call to recvfrom() returned with timeout error WSAETIMEDOUT"), std::string::npos) << m;
    // The log carries the Winsock number for a time-out, 10060, and not the errno of the platform.
    EXPECT_TRUE(log.Contains(hal_log::Level::kError, "GenTL::CommSocket::Receive recvfrom Failed: 10060"));
}

TEST_F(CommSocketTest, ReceiveReportsLengthAndSender) {
    Peer peer;
    CommSocket s;
    Open(s, peer);
    // An 8-byte GVCP header (status 0, acknowledge 0x0081, length 4, ID 2) and a 4-byte register
    // value, 12 bytes in all.
    const std::vector<uint8_t> ack = {0, 0, 0, 0x81, 0, 4, 0, 2, 0, 0, 0x0B, 0xB8};
    peer.SendTo(s.Local(), ack);
    uint8_t buf[kGvcpMaxPacketSize];
    ReceivedDatagram got;
    ASSERT_EQ(s.Receive(buf, sizeof buf, true, &got), 0);
    EXPECT_EQ(got.length, ack.size());
    EXPECT_EQ(got.from, peer.at);
}

TEST_F(CommSocketTest, DatagramFromAnotherSenderIsNotTakenAsTheAcknowledge) {
    Peer device, intruder;
    CommSocket s;
    Open(s, device);
    // The same header as the real answer, with the same ID, so only the sender gives it away.
    const std::vector<uint8_t> forged = {0, 0, 0, 0x81, 0, 4, 0, 2, 0xDE, 0xAD, 0xBE, 0xEF};
    const std::vector<uint8_t> real = {0, 0, 0, 0x81, 0, 4, 0, 2, 0, 0, 0x0B, 0xB8};
    intruder.SendTo(s.Local(), forged);
    device.SendTo(s.Local(), real);

    uint8_t buf[kGvcpMaxPacketSize];
    std::vector<AckVerdict> verdicts;
    for (int i = 0; i < 2; ++i) {
        ReceivedDatagram got;
        ASSERT_EQ(s.Receive(buf, sizeof buf, true, &got), 0);
        GvcpAckHeader h;
        // Receive hands over both datagrams; refusing the foreign one is the work of this check,
        // which compares the sender with the socket's remote endpoint.
        verdicts.push_back(CheckAckDatagram(buf, got.length, got.from, s.Remote(), &h));
        if (verdicts.back() == AckVerdict::kAccepted) {
            uint32_t value = 0;
            // The value follows the 8-byte header: 0x00000BB8 is 11 * 256 + 184 = 3000.
            ReadBe32(buf, got.length, 8, &value);
            EXPECT_EQ(value, 3000u);
        }
    }
    EXPECT_EQ(verdicts, (std::vector<AckVerdict>{AckVerdict::kForeignSender, AckVerdict::kAccepted}));
}

TEST_F(CommSocketTest, OversizedDatagramIsAReceiveFailure) {
    Peer peer;
    CommSocket s;
    Open(s, peer);
    peer.SendTo(s.Local(), std::vector<uint8_t>(600, 0x55));
    uint8_t buf[kGvcpMaxPacketSize];
    ReceivedDatagram got;
    // The quiet flag covers time-outs only: this failure stores its text although the flag is set.
    // 10040 is the Winsock number for a message longer than the buffer.
    EXPECT_EQ(s.Receive(buf, sizeof buf, true, &got), GC_ERR_BUSY);
    // A length of 0 keeps a caller from parsing the cut-off start of the datagram as a packet.
    EXPECT_EQ(got.length, 0u);
    EXPECT_NE(Stored().GetMessage().find("the call to recvfrom() returned with error 10040"), std::string::npos)
        << Stored().GetMessage();
}

TEST_F(CommSocketTest, SendGoesToTheOpenAddressUntilAnotherIsGiven) {
    Peer first(kLoopback);
    // A second receiver on another loopback address, same port.
    UdpSocket second;
    second.Open();
    // It needs the same port as the first peer because Send takes only a new address and keeps the
    // port given at opening.
    ASSERT_EQ(second.Bind(Ipv4Endpoint::FromHostOrder(0x7F000002, first.at.HostPort())), 0);
    second.SetReceiveTimeout(2000);
    CommSocket s;
    Open(s, first);

    const uint8_t msg[] = {0x42, 1, 0, 0x80, 0, 0, 0, 2};
    // An address of 0 means the one in force, here still the one given at opening.
    ASSERT_EQ(s.Send(msg, sizeof msg, 0), 0);
    EXPECT_EQ(first.Receive().size(), sizeof msg);

    ASSERT_EQ(s.Send(msg, sizeof msg, Ipv4Endpoint::FromHostOrder(0x7F000002, 0).addressNbo), 0);
    ASSERT_EQ(s.Send(msg, sizeof msg, 0), 0);  // the new address stays in force
    uint8_t b[16];
    size_t n = 0;
    Ipv4Endpoint from;
    EXPECT_EQ(second.ReceiveFrom(b, sizeof b, &n, &from), 0);
    // The second datagram was sent with address 0, so its arrival here shows that the address
    // given before it was kept.
    EXPECT_EQ(second.ReceiveFrom(b, sizeof b, &n, &from), 0);
    EXPECT_EQ(from, s.Local());
}

TEST_F(CommSocketTest, SetTimeoutGivesBackThePreviousOne) {
    Peer peer;
    CommSocket s;
    Open(s, peer, 200);
    int32_t previous = 0;
    ASSERT_EQ(s.SetTimeout(40, &previous), 0);
    EXPECT_EQ(previous, 200);
    // For a plain socket a receive time-out of 0 means waiting without limit, so CommSocket has to
    // treat the value specially for the receive below to return.
    ASSERT_EQ(s.SetTimeout(0, &previous), 0);  // 0 does not mean "wait for ever"
    EXPECT_EQ(previous, 40);
    uint8_t buf[16];
    // Also shows that the result pointer may be null.
    EXPECT_EQ(s.Receive(buf, sizeof buf, true, nullptr), GC_ERR_TIMEOUT);
}

TEST_F(CommSocketTest, CloseIsIdempotent) {
    CommSocket never;
    // Closing a socket that was never opened succeeds as well.
    EXPECT_EQ(never.Close(), 0);
    Peer peer;
    CommSocket s;
    Open(s, peer);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.Close(), 0);
}

}  // namespace
}  // namespace GenTL

namespace GenTL {
namespace {

// A socket bound to a unicast address does not see datagrams broadcast to its port;
// with ListenForBroadcastReplies it does, as long as they arrive on its interface.
TEST(CommSocketBroadcastReplies, BroadcastToThePortIsReceivedOnlyWithTheListener) {
    std::string why;
    auto pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    uint32_t host = 0;
    ASSERT_TRUE(tavric::platform::ParseIpv4(pair->HostAddress(), &host));
    CommSocket plain, listening;
    // Both sockets are bound to the same host address with ports of their own, so the camera side
    // can address them separately and the listener is the only other difference.
    ASSERT_EQ(plain.OpenAndBindSocket(Ipv4Endpoint{host, 0}, "255.255.255.255", kGvcpPort, true, 100, 0, 0), 0);
    ASSERT_EQ(listening.OpenAndBindSocket(Ipv4Endpoint{host, 0}, "255.255.255.255", kGvcpPort, true, 100, 0, 0), 0);
    // Must come before the camera sends, since a datagram that arrives while nothing listens for
    // it is lost.
    ASSERT_TRUE(listening.ListenForBroadcastReplies(static_cast<int>(if_nametoindex(pair->HostInterface().c_str()))));

    // The camera side broadcasts one datagram to each socket's port.
    pair->RunInCamera([&] {
        UdpSocket cam;
        cam.Open();
        // Without this option the system refuses to send to 255.255.255.255.
        cam.SetBroadcast(true);
        const uint8_t ack[8] = {0, 0, 0, 0x03, 0, 0, 0, 2};
        size_t sent = 0;
        for (const CommSocket* s : {&plain, &listening})
            EXPECT_EQ(cam.SendTo(ack, sizeof ack, Ipv4Endpoint{0xFFFFFFFFu, s->Local().portNbo}, &sent), 0);
    });
    uint8_t buf[64];
    ReceivedDatagram got;
    // Waits out the 100 ms first; the datagram for the other socket stays in its queue meanwhile.
    EXPECT_EQ(plain.Receive(buf, sizeof buf, true, &got), GC_ERR_TIMEOUT);
    ASSERT_EQ(listening.Receive(buf, sizeof buf, true, &got), 0);
    EXPECT_EQ(got.length, 8u);
    EXPECT_EQ(tavric::platform::Ipv4ToString(got.from.addressNbo), pair->CameraAddress());

    // Unicast still arrives on the main socket.
    pair->RunInCamera([&] {
        UdpSocket cam;
        cam.Open();
        // The last byte is 3 where the broadcast had 2, so the final check cannot be met by a
        // leftover broadcast.
        const uint8_t ack[8] = {0, 0, 0, 0x03, 0, 0, 0, 3};
        size_t sent = 0;
        cam.SendTo(ack, sizeof ack, listening.Local(), &sent);
    });
    ASSERT_EQ(listening.Receive(buf, sizeof buf, true, &got), 0);
    EXPECT_EQ(buf[7], 3);
}

}  // namespace
}  // namespace GenTL
