// The GVSP receive socket on loopback inside a private network namespace: the port
// range and its search, "streamport.config", the two receives, multicast.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gentl/hal/overlapped_socket.h"
#include "netns/netns_pair.h"
#include "tests/gentl/gvcp/log_capture.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using tavric::platform::UdpSocket;
using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::LogCapture;
using tavric::testing::StoredEntries;

// Opens take the interface address from this endpoint. Its port 3956 is not what they bind: the
// tests below find ports from the stream range instead.
const Ipv4Endpoint kLoopback = Ipv4Endpoint::FromHostOrder(0x7F000001, 3956);

// Gives each test its own working directory and a private network namespace, so that neither a
// foreign config file nor a busy port of the host decides which port is bound. The position in the
// port range outlives a socket, so it is reset before and after each test.
class ReceiveSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        // Must hold before a test writes its config file, since the file name is used relative to
        // the working directory.
        ASSERT_TRUE(dir_.Ok());
        OverlappedSocket::ResetPortRangeForTesting();
        ClearStoredError();
    }
    void TearDown() override {
        // After a skip the list is empty and nothing is closed here.
        for (auto& s : open_) s->Close();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    // The tests that need a range of their own call this before their first open.
    static void Config(const std::string& text) { tavric::testing::WriteFile(kStreamPortConfigFile, text); }
    // A socket holding port p of 127.0.0.1, to make that port busy.
    std::unique_ptr<UdpSocket> Occupy(uint16_t port) {
        auto s = std::make_unique<UdpSocket>();
        // A function that returns a value cannot use ASSERT, so a failure is recorded and the test
        // goes on. The returned pointer owns the port: destroying it makes the port free again.
        EXPECT_EQ(s->Open(), 0);
        EXPECT_EQ(s->Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, port)), 0) << port;
        return s;
    }
    // The socket is handed out not yet opened; the test picks the unicast, multicast or listener
    // open. Holding it by pointer keeps earlier references valid when the vector grows, and
    // TearDown closes it if the test does not.
    OverlappedSocket& Opened() {
        open_.push_back(std::make_unique<OverlappedSocket>());
        return *open_.back();
    }
    // Sends bytes from a fresh socket to the socket's bound port on loopback.
    static void SendTo(const OverlappedSocket& s, size_t bytes) {
        UdpSocket peer;
        ASSERT_EQ(peer.Open(), 0);
        std::vector<uint8_t> data(bytes);
        // Each byte holds its own offset, modulo 256, so a receiver can tell from a value where in
        // the datagram it was cut.
        for (size_t i = 0; i < bytes; ++i) data[i] = uint8_t(i);
        size_t sent = 0;
        ASSERT_EQ(peer.SendTo(data.data(), data.size(),
                              Ipv4Endpoint::FromHostOrder(0x7F000001, s.LocalAddress().HostPort()), &sent),
                  0);
    }

    tavric::testing::ScopedWorkDir dir_;
    std::vector<std::unique_ptr<OverlappedSocket>> open_;
};

// The two numbers are read in order, and reading stops at the first that does not fit. "50000 -1"
// therefore changes the base only, while "abc 10" and "70000 10" change neither, although the 10
// is readable. An empty file still returns 0; only a missing one returns GC_ERR_NO_DATA.
TEST(StreamPortConfig, ReadsTwoNumbersAndKeepsWhatItCannotRead) {
    tavric::testing::ScopedWorkDir dir;
    const struct {
        const char* text;  // null: no file
        GC_ERROR rc;
        uint16_t base, count;
    } cases[] = {
        {nullptr, GC_ERR_NO_DATA, 1, 2},
        {"50000 1000", 0, 50000, 1000},
        {"  50000\n\t10 trailing words", 0, 50000, 10},
        {"50000", 0, 50000, 2},
        {"abc 10", 0, 1, 2},
        {"70000 10", 0, 1, 2},  // not a 16-bit number
        {"50000 -1", 0, 50000, 2},
        {"", 0, 1, 2},
    };
    for (const auto& c : cases) {
        // Removes the file of the case before, so that the case with a null text really runs
        // without one.
        std::remove(kStreamPortConfigFile);
        if (c.text) tavric::testing::WriteFile(kStreamPortConfigFile, c.text);
        // The values 1 and 2 differ from the numbers in the files, so a value that was kept can be
        // told from one that was read.
        uint16_t base = 1, count = 2;
        EXPECT_EQ(ReadStreamPortConfig(base, count), c.rc) << (c.text ? c.text : "no file");
        EXPECT_EQ(base, c.base) << (c.text ? c.text : "no file");
        EXPECT_EQ(count, c.count) << (c.text ? c.text : "no file");
    }
}

// The position moves on with each unicast open and does not fall back when a port is freed, so the
// third socket gets 50102 although 50100 is free again by then.
TEST_F(ReceiveSocket, UnicastOpensTakeTheNextPortsOfTheRange) {
    Config("50100 5");
    OverlappedSocket& a = Opened();
    OverlappedSocket& b = Opened();
    ASSERT_EQ(a.OpenAndBindSocket(kLoopback), 0);
    ASSERT_EQ(b.OpenAndBindSocket(kLoopback), 0);
    EXPECT_EQ(a.LocalAddress().HostPort(), 50100);
    EXPECT_EQ(b.LocalAddress().HostPort(), 50101);
    EXPECT_EQ(a.LocalAddress().HostAddress(), 0x7F000001u);
    EXPECT_FALSE(a.IsMulticast());
    EXPECT_EQ(a.ReceiveTimeoutMs(), kOpenedReceiveTimeoutMs);
    // Closed sockets free their ports, but the next open goes on from base + 2.
    a.Close();
    b.Close();
    OverlappedSocket& c = Opened();
    ASSERT_EQ(c.OpenAndBindSocket(kLoopback), 0);
    EXPECT_EQ(c.LocalAddress().HostPort(), 50102);
}

TEST_F(ReceiveSocket, WithoutAConfigTheDefaultRangeHolds) {
    OverlappedSocket& u = Opened();
    ASSERT_EQ(u.OpenAndBindSocket(kLoopback), 0);
    EXPECT_EQ(u.LocalAddress().HostPort(), kStreamPortBase);
    OverlappedSocket& m = Opened();
    ASSERT_EQ(m.OpenAndBindMulticastSocket(kLoopback, 0xEF0A0A0A), 0);
    // A multicast port is drawn from the range rather than taken in turn, so only the lower bound
    // can be checked.
    EXPECT_GE(m.LocalAddress().HostPort(), kStreamPortBase);
    EXPECT_TRUE(m.IsMulticast());
}

// Ports 50000 to 50009 busy: ten attempts, -1020, and the socket is not left open;
// the next open starts at 50000 again.
TEST_F(ReceiveSocket, AFullRangeFailsAfterOneAttemptPerPort) {
    Config("50000 10");
    std::vector<std::unique_ptr<UdpSocket>> busy;
    // These sockets must stay alive in the vector for the ports to remain busy during the search.
    for (uint16_t p = 50000; p < 50010; ++p) busy.push_back(Occupy(p));
    OverlappedSocket& s = Opened();
    {
        // The capture covers only the failing open, so the count below is not mixed with the
        // attempts of the later one.
        LogCapture log;
        EXPECT_EQ(s.OpenAndBindSocket(kLoopback), GC_ERR_RESOURCE_EXHAUSTED);
        size_t attempts = 0;
        for (const auto& m : log.Messages())
            if (m.find("bind attempt for port") != std::string::npos) ++attempts;
        EXPECT_EQ(attempts, 10u);
        EXPECT_TRUE(log.ContainsAll(hal_log::Level::kDebug, {"bind failed. rc: -1, LastErr: 10048 for port: 50009"}));
    }
    auto entries = StoredEntries();
    // Ten failed binds leave a single stored error for the whole call; the single attempts appear
    // in the log alone.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_TRUE(
        IsErrorLine(entries[0].message, "GenTL::OverlappedSocket::OpenAndBindSocket", "Unable to bind to gvsp socket"));
    EXPECT_FALSE(s.IsOpen());
    // Frees only the first port. Ten attempts over ten ports have brought the search round to it,
    // so the next open succeeds at once.
    busy[0].reset();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    EXPECT_EQ(s.LocalAddress().HostPort(), 50000);
}

// The configured range of 10 would run past 65535, the highest port. After 65535 the search goes
// back to the base 65533, not to 0, so only three ports are usable here.
TEST_F(ReceiveSocket, TheSearchWrapsFromTheLastPortToTheBase) {
    Config("65533 10");
    std::vector<OverlappedSocket*> first;
    for (int i = 0; i < 2; ++i) {
        first.push_back(&Opened());
        ASSERT_EQ(first.back()->OpenAndBindSocket(kLoopback), 0);
    }
    EXPECT_EQ(first[1]->LocalAddress().HostPort(), 65534);
    // Closing them frees 65533, the port that the wrapped search has to find.
    for (auto* s : first) s->Close();
    auto busy = Occupy(65535);  // the next port
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    EXPECT_EQ(s.LocalAddress().HostPort(), 65533);
}

// A port count of 0 cannot divide the multicast draw: the default range holds.
TEST_F(ReceiveSocket, AZeroPortCountMeansTheDefaultRange) {
    Config("50000 0");
    OverlappedSocket& m = Opened();
    ASSERT_EQ(m.OpenAndBindMulticastSocket(kLoopback, 0xEF0A0A0A), 0);
    EXPECT_GE(m.LocalAddress().HostPort(), kStreamPortBase);
    OverlappedSocket& u = Opened();
    ASSERT_EQ(u.OpenAndBindSocket(kLoopback), 0);
    // The unicast open starts at the default base although a multicast open came first, so the
    // draw does not move the unicast position.
    EXPECT_EQ(u.LocalAddress().HostPort(), kStreamPortBase);
}

// The first count is the size of the first buffer, whatever arrived, and the second is the rest of
// the datagram. Ten bytes into a 20-byte head give 20 and 10 - 20 = -10, so a negative second
// count means that the head was not filled. Fifty bytes with an 8-byte head give 8 and 42.
TEST_F(ReceiveSocket, ScatteredReceiveCountsAgainstTheFirstBuffer) {
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    SendTo(s, 10);
    uint8_t head[20], body[100];
    int32_t first = 0, second = 0;
    ASSERT_EQ(s.Receive(head, sizeof head, &first, body, sizeof body, &second, 1000), 0);
    EXPECT_EQ(first, 20);
    EXPECT_EQ(second, -10);
    EXPECT_EQ(head[9], 9);

    SendTo(s, 50);
    ASSERT_EQ(s.Receive(head, 8, &first, body, sizeof body, &second, 1000), 0);
    EXPECT_EQ(first, 8);
    EXPECT_EQ(second, 42);
    // The payload holds its offsets as values, so 8 shows that the second buffer continues right
    // after the 8 bytes of the first.
    EXPECT_EQ(body[0], 8);
}

// The two buffers together hold 8 + 100 = 108 bytes, fewer than the 200 sent. The two receives
// differ in their code for this: GC_ERR_BUFFER_TOO_SMALL here, GC_ERR_IO from GetNextResult.
TEST_F(ReceiveSocket, ADatagramLargerThanBothBuffersIsRefused) {
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    SendTo(s, 200);
    uint8_t head[8], body[100];
    int32_t first = 0, second = 0;
    LogCapture log;
    EXPECT_EQ(s.Receive(head, sizeof head, &first, body, sizeof body, &second, 1000), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(
        log.Contains(hal_log::Level::kError, "Packet received was larger than buffer! err = GC_ERR_BUFFER_TOO_SMALL"));
    auto entries = StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(
        IsErrorLine(entries[0].message, "GenTL::OverlappedSocket::Receive", "Packet received was larger than buffer!"));
    // The plain receive refuses it too, as a receive failure.
    SendTo(s, 200);
    int32_t n = 0;
    EXPECT_EQ(s.GetNextResult(body, sizeof body, &n, 1000), GC_ERR_IO);
}

// A time-out is returned, logged and stored by both receives. The stored list has its newest entry
// first, so after the second call the entry of GetNextResult is at index 0 and that of Receive has
// moved to index 1.
TEST_F(ReceiveSocket, BothReceivesTimeOut) {
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    uint8_t head[8], body[8];
    int32_t first = 0, second = 0;
    LogCapture log;
    EXPECT_EQ(s.Receive(head, sizeof head, &first, body, sizeof body, &second, 20), GC_ERR_TIMEOUT);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::OverlappedSocket::Receive",
                            "GenTL::OverlappedSocket::Receive recvfrom Failed: TIMEOUT"));
    EXPECT_TRUE(log.Contains(hal_log::Level::kError, "GenTL::OverlappedSocket::Receive recvfrom Failed: 10060"));
    EXPECT_TRUE(log.Contains(hal_log::Level::kError, "GenTL::OverlappedSocket::Receive recvfrom Buffer size: 8"));
    // The plain receive adds its line on top of the stored error.
    int32_t n = 0;
    EXPECT_EQ(s.GetNextResult(body, sizeof body, &n, 20), GC_ERR_TIMEOUT);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::OverlappedSocket::GetNextResult",
                            "GenTL::OverlappedSocket::Receive recvfrom Failed: TIMEOUT"));
}

// With a sender kept, both receives take only its datagrams: others (another address,
// or another port of its address) are dropped and counted, and a flood of them still
// ends in a time-out.
TEST_F(ReceiveSocket, OnlyTheKeptSendersDatagramsAreReceived) {
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    // Port 0 lets the system choose a free one, which gives two peers with the same address but
    // different ports.
    const auto bound = [](uint32_t address) {
        auto peer = std::make_unique<UdpSocket>();
        EXPECT_EQ(peer->Open(), 0);
        EXPECT_EQ(peer->Bind(Ipv4Endpoint::FromHostOrder(address, 0)), 0);
        return peer;
    };
    auto camera = bound(0x7F000001), samePort = bound(0x7F000001), otherAddress = bound(0x7F000002);
    // The chosen port has to be asked for, because the second case keeps the sender by exactly
    // this port.
    Ipv4Endpoint cameraAt;
    ASSERT_EQ(camera->LocalEndpoint(&cameraAt), 0);
    const auto to = Ipv4Endpoint::FromHostOrder(0x7F000001, s.LocalAddress().HostPort());
    const auto send = [&](UdpSocket& from, uint8_t tag) {
        // Every byte is the tag, so the first byte of whichever buffer was filled tells which send
        // it came from.
        const uint8_t data[12] = {tag, tag, tag, tag, tag, tag, tag, tag, tag, tag, tag, tag};
        size_t sent = 0;
        ASSERT_EQ(from.SendTo(data, sizeof data, to, &sent), 0);
    };
    struct Case {
        const char* what;
        uint16_t keptPort;  // 0: any port of the address
        bool samePortKept;
    } cases[] = {{"address only", 0, true}, {"address and port", cameraAt.HostPort(), false}};
    // Kept outside the loop because the socket's counter goes on across KeepOnlySender calls. It
    // reaches 2 after the first case, 5 after the second and 55 at the end.
    uint64_t dropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.KeepOnlySender(Ipv4Endpoint::FromHostOrder(0x7F000001, c.keptPort));
        uint8_t head[4], body[16];
        int32_t first = 0, second = 0, n = 0;
        send(*otherAddress, 1);
        send(*samePort, 2);
        send(*camera, 3);
        ASSERT_EQ(s.Receive(head, sizeof head, &first, body, sizeof body, &second, 1000), 0);
        // The datagram tagged 1 is dropped in both cases. The one tagged 2 passes when only the
        // address is kept, and otherwise the call goes on to the camera's 3.
        EXPECT_EQ(head[0], c.samePortKept ? 2 : 3);
        // When the second peer is accepted, the camera's datagram is still queued and must be
        // taken out before the next sends, or it would be received in place of tag 5.
        if (c.samePortKept) {
            ASSERT_EQ(s.GetNextResult(body, sizeof body, &n, 1000), 0);
            EXPECT_EQ(body[0], 3);
        }
        dropped += c.samePortKept ? 1 : 2;
        EXPECT_EQ(s.ForeignDatagrams(), dropped);
        send(*otherAddress, 4);
        send(*camera, 5);
        Ipv4Endpoint from;
        ASSERT_EQ(s.GetNextResult(body, sizeof body, &n, 1000, &from), 0);
        EXPECT_EQ(body[0], 5);
        EXPECT_EQ(from, cameraAt);
        // Adds the one dropped datagram with tag 4 to the running total before comparing.
        EXPECT_EQ(s.ForeignDatagrams(), ++dropped);
    }
    // Foreign datagrams alone: both receives time out all the same.
    for (int i = 0; i < 50; ++i) send(*otherAddress, 6);
    uint8_t buf[16];
    int32_t n = 0;
    EXPECT_EQ(s.GetNextResult(buf, sizeof buf, &n, 30), GC_ERR_TIMEOUT);
    EXPECT_EQ(s.Receive(buf, 4, &n, buf + 4, 12, &n, 30), GC_ERR_TIMEOUT);
    EXPECT_EQ(s.ForeignDatagrams(), dropped + 50);
}

// The batch receive hands back what the plain one would, one datagram after the
// other: the queued ones in order, another sender's dropped, a datagram too large
// for the slots failed on its own with the plain receive's code, and nothing at all
// a time-out.
TEST_F(ReceiveSocket, ABatchReceiveGivesEachDatagramThePlainReceivesResult) {
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    UdpSocket camera, other;
    ASSERT_EQ(camera.Open(), 0);
    ASSERT_EQ(camera.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), 0);
    ASSERT_EQ(other.Open(), 0);
    ASSERT_EQ(other.Bind(Ipv4Endpoint::FromHostOrder(0x7F000002, 0)), 0);
    // Port 0 keeps any port of the address, so the camera's datagrams pass and the other peer's
    // are dropped.
    s.KeepOnlySender(Ipv4Endpoint::FromHostOrder(0x7F000001, 0));
    const auto to = Ipv4Endpoint::FromHostOrder(0x7F000001, s.LocalAddress().HostPort());
    const auto send = [&](UdpSocket& from, uint8_t tag, size_t bytes) {
        std::vector<uint8_t> data(bytes, tag);
        size_t sent = 0;
        ASSERT_EQ(from.SendTo(data.data(), data.size(), to, &sent), 0);
    };
    constexpr uint32_t kSlot = 100;
    send(camera, 1, 10);
    send(other, 2, 10);
    send(camera, 3, kSlot);
    // One byte more than a slot holds: it comes back with length 100, the slot's size, and
    // GC_ERR_IO, while its neighbours are unaffected.
    send(camera, 4, kSlot + 1);
    send(camera, 5, 1);
    // Loopback queues them all before the first receive; more than a batch holds
    // comes in the following ones.
    for (uint32_t i = 0; i < kReceiveBatchDatagrams; ++i) send(camera, 6, 20);
    struct Expected {
        uint8_t tag;
        uint32_t length;
        GC_ERROR status;
    };
    // Tag 2 is left out on purpose, since it belongs to the sender that is not kept. The oversized
    // datagram keeps its place in the order.
    std::vector<Expected> expected = {{1, 10, 0}, {3, kSlot, 0}, {4, kSlot, GC_ERR_IO}, {5, 1, 0}};
    for (uint32_t i = 0; i < kReceiveBatchDatagrams; ++i) expected.push_back({6, 20, 0});
    std::vector<Expected> got;
    // How the datagrams fall into batches is left open; only their sequence over all calls is
    // compared. Each call must return at least one, or the loop would not end.
    while (got.size() < expected.size()) {
        SocketDatagram* d = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(s.ReceiveBatch(kSlot, 1000, &d, &count), 0);
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, kReceiveBatchDatagrams);
        // Tag, length and status are copied out before the next receive, so nothing here depends
        // on the slots keeping their content.
        for (uint32_t i = 0; i < count; ++i) got.push_back({d[i].data[0], d[i].length, d[i].status});
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].tag, expected[i].tag);
        EXPECT_EQ(got[i].length, expected[i].length);
        EXPECT_EQ(got[i].status, expected[i].status);
    }
    EXPECT_EQ(s.ForeignDatagrams(), 1u);
    // Leaves the time-out below as the only entry to count, whatever the receives before it
    // stored.
    ClearStoredError();
    SocketDatagram* d = nullptr;
    // A nonzero start shows that a time-out sets the count to 0 itself.
    uint32_t count = 7;
    EXPECT_EQ(s.ReceiveBatch(kSlot, 20, &d, &count), GC_ERR_TIMEOUT);
    EXPECT_EQ(count, 0u);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::OverlappedSocket::GetNextResult",
                            "GenTL::OverlappedSocket::Receive recvfrom Failed: TIMEOUT"));
}

// A coalesced receive split into its datagrams: the receive's bytes are scattered as
// the system does (over the pairs' headers and payloads in turn, then the tail), and
// each datagram must come out with its own bytes and length, in place where its run
// of datagrams has the foreseen length, whole in the tail where it does not.
TEST(CoalescedReceive, SplitsIntoTheDatagramsAsSentWhereverTheyLanded) {
    // A pair holds 8 + 24 = 32 bytes, the foreseen length. A datagram of any other length, or one
    // with no pair left, may have up to 40 bytes.
    constexpr uint32_t kHeader = 8, kPayload = 24, kForeseen = kHeader + kPayload, kWhole = 40;
    struct Case {
        const char* name;
        // The number of header and payload buffers put in front of the tail; 0 sends all bytes to
        // the tail.
        uint32_t pairs;
        std::vector<uint32_t> lengths;  // the datagrams sent, in order
        bool coalesced;                 // segment = the first's length (else one datagram)
        // Size of the output array. Datagrams beyond it are not reported: four sent with room for
        // three give three.
        uint32_t room = 64;
        // Expected: how many in place (the rest whole in the tail), which too long.
        uint32_t inPlace;
        // May be shorter than the list of datagrams; a missing entry means not too long.
        std::vector<bool> tooLong = {};
    };
    // The split stays in place when the segment length is 32 or the receive is a single datagram
    // with pairs waiting. For lengths 20, 20, 20 and 7 the pairs cut the bytes at the wrong
    // places: the first datagram fills a header and 12 payload bytes, and the second starts in the
    // middle of that payload. All four are therefore expected whole in the tail.
    const Case cases[] = {
        {"one in the first pair", 4, {kForeseen}, false, 64, 1},
        {"one shorter than a payload packet", 4, {20}, false, 64, 1},
        {"one of its header alone", 4, {kHeader}, false, 64, 1},
        {"one longer than foreseen, cut", 4, {kForeseen + 4}, false, 64, 1, {true}},
        {"a run in the pairs", 4, {kForeseen, kForeseen, kForeseen}, true, 64, 3},
        {"a run with a short last", 4, {kForeseen, kForeseen, 13}, true, 64, 3},
        {"a run with a last of its header alone", 4, {kForeseen, kHeader}, true, 64, 2},
        {"a run longer than its pairs", 2, {kForeseen, kForeseen, kForeseen, 5}, true, 64, 2},
        {"fewer than its pairs", 6, {kForeseen, kForeseen}, true, 64, 2},
        {"a run of another length", 4, {20, 20, 20, 7}, true, 64, 0},
        {"a run longer than foreseen", 3, {36, 36, 36}, true, 64, 0},
        {"a run nothing was foreseen for", 0, {kForeseen, kForeseen, 9}, true, 64, 0},
        {"one nothing was foreseen for", 0, {kWhole}, false, 64, 0},
        {"one too long for a whole datagram", 0, {kWhole + 1}, false, 64, 0, {true}},
        {"more than the room", 0, {10, 10, 10, 10}, true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> sent;
        std::vector<uint8_t> stream;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            std::vector<uint8_t> d(c.lengths[i]);
            // The factor 17 gives each datagram other values at the same offset, so a swap or a
            // wrong start is noticed. The values stay below 0xEE, the filler of the untouched
            // buffers.
            for (size_t k = 0; k < d.size(); ++k) d[k] = uint8_t(17 * i + k + 1);
            stream.insert(stream.end(), d.begin(), d.end());
            sent.push_back(d);
        }
        // A header buffer has 40 bytes of memory, though the scatter puts at most 8 into it.
        std::vector<std::vector<uint8_t>> headerMemory(c.pairs, std::vector<uint8_t>(kWhole, 0xEE));
        std::vector<std::vector<uint8_t>> payloadMemory(c.pairs, std::vector<uint8_t>(kPayload, 0xEE));
        std::vector<uint8_t*> headers, payloads;
        for (uint32_t k = 0; k < c.pairs; ++k) {
            headers.push_back(headerMemory[k].data());
            payloads.push_back(payloadMemory[k].data());
        }
        std::vector<uint8_t> tail(4096, 0xEE);
        // The system's scatter of the receive.
        size_t at = 0;
        // Sixty-seven bytes over four pairs, for example, land as 8, 24, 8, 24 and 3, and nothing
        // is left for the tail. With 0 pairs the loop does not run and the whole stream goes to
        // the tail.
        for (uint32_t k = 0; k < c.pairs && at < stream.size(); ++k) {
            const size_t h = std::min<size_t>(kHeader, stream.size() - at);
            std::copy_n(stream.begin() + long(at), h, headers[k]);
            at += h;
            const size_t p = std::min<size_t>(kPayload, stream.size() - at);
            std::copy_n(stream.begin() + long(at), p, payloads[k]);
            at += p;
        }
        std::copy(stream.begin() + long(at), stream.end(), tail.begin());
        // The layout only points into the vectors above, so they must not be resized or destroyed
        // before the checks are done.
        CoalescedLayout layout;
        layout.headerLength = kHeader;
        layout.payloadLength = kPayload;
        layout.pairs = c.pairs;
        layout.headers = headers.data();
        layout.payloads = payloads.data();
        layout.tail = tail.data();
        layout.tailSize = tail.size();
        std::vector<SplitDatagram> out(c.room);
        // A segment length of 0 says that the receive is one datagram. Otherwise the bytes are cut
        // every lengths[0] bytes, and the last piece may be shorter.
        const uint32_t n =
            SplitCoalescedReceive(layout, stream.size(), c.coalesced ? c.lengths[0] : 0, kWhole, out.data(), c.room);
        ASSERT_EQ(n, std::min<size_t>(c.room, sent.size()));
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE(i);
            const SplitDatagram& d = out[i];
            const bool tooLong = i < c.tooLong.size() && c.tooLong[i];
            EXPECT_EQ(d.tooLong, tooLong);
            // What a cut datagram is limited to depends on where it lies: 36 bytes in a pair
            // become 32, and 41 bytes in the tail become 40.
            const uint32_t limit = i < c.inPlace ? kForeseen : kWhole;
            ASSERT_EQ(d.length, tooLong ? limit : sent[i].size());
            if (i < c.inPlace) {
                EXPECT_EQ(d.data, headers[i]);
                // A datagram of just its header has no payload pointer, even though its pair has a
                // payload buffer.
                EXPECT_EQ(d.payload, d.length > kHeader ? payloads[i] : nullptr);
            } else {
                // Outside the pairs a datagram is contiguous, so its payload pointer is null and
                // the bytes after the header are read on from data.
                EXPECT_GE(d.data, tail.data());
                EXPECT_LE(d.data + d.length, tail.data() + tail.size());
                EXPECT_EQ(d.payload, nullptr);
            }
            // Puts the datagram together again the way a reader of the result has to: up to 8
            // header bytes from data, then the rest from the payload if there is one, else from
            // data + 8.
            std::vector<uint8_t> bytes(d.data, d.data + std::min(d.length, kHeader));
            if (d.payload)
                bytes.insert(bytes.end(), d.payload, d.payload + (d.length - kHeader));
            else if (d.length > kHeader)
                bytes.insert(bytes.end(), d.data + kHeader, d.data + d.length);
            // Compares as many bytes as came out, so a cut datagram is checked as a prefix. The
            // length itself was settled above.
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent[i].begin()));
        }
    }
}

// Counts the time-outs set on the socket.
class CountingSocket : public OverlappedSocket {
public:
    // Records the value and passes it on, so the receives still time out as they would on the
    // plain socket.
    GC_ERROR SetTimeout(uint32_t ms) override {
        set.push_back(ms);
        return OverlappedSocket::SetTimeout(ms);
    }
    std::vector<uint32_t> set;
};

// Both receives share the time-out last set on the socket and call SetTimeout only when theirs
// differs. Three receives with 15 ms leave one entry, and the change to 10 ms adds the second.
TEST_F(ReceiveSocket, AnUnchangedTimeOutIsSetOnce) {
    CountingSocket s;
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    uint8_t buf[8];
    int32_t n = 0;
    EXPECT_EQ(s.GetNextResult(buf, sizeof buf, &n, 15), GC_ERR_TIMEOUT);
    EXPECT_EQ(s.GetNextResult(buf, sizeof buf, &n, 15), GC_ERR_TIMEOUT);
    EXPECT_EQ(s.Receive(buf, 4, &n, buf + 4, 4, &n, 15), GC_ERR_TIMEOUT);
    // The time-out from the open is not in the list, so the open does not go through this
    // override.
    EXPECT_EQ(s.set, std::vector<uint32_t>{15});
    EXPECT_EQ(s.GetNextResult(buf, sizeof buf, &n, 10), GC_ERR_TIMEOUT);
    EXPECT_EQ(s.set, (std::vector<uint32_t>{15, 10}));
    EXPECT_EQ(s.ReceiveTimeoutMs(), 10u);
    // This socket is not one of those from Opened, so TearDown would not close it.
    s.Close();
}

// Nothing listens on the target port, yet the first send returns 0, as UDP does not wait for a
// receiver. Only an error from the system itself, here the lack of a route, makes Send fail.
TEST_F(ReceiveSocket, SendReportsAFailureWithTheSocketNumber) {
    OverlappedSocket& s = Opened();
    ASSERT_EQ(s.OpenAndBindSocket(kLoopback), 0);
    const uint8_t zeros[4] = {};
    EXPECT_EQ(s.Send(zeros, 4, Ipv4Endpoint::FromHostOrder(0x7F000001, 9)), 0);
    // No route to another network inside the private namespace.
    EXPECT_EQ(s.Send(zeros, 4, Ipv4Endpoint::FromHostOrder(0x0A000001, 9)), GC_ERR_IO);
    auto entries = StoredEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::OverlappedSocket::Send",
                            "GenTL::CommSocket::Send sendto Failed : 10051"));
}

// A multicast socket receives what is sent to its group on its interface, a
// listener beside it on the same port too; after Close neither holds the group.
TEST_F(ReceiveSocket, MulticastSocketsShareTheGroup) {
    // The loopback interface does not have multicast switched on by default. The change stays
    // within the private namespace.
    ASSERT_EQ(std::system("ip link set lo multicast on"), 0);
    OverlappedSocket& m = Opened();
    ASSERT_EQ(m.OpenAndBindMulticastSocket(kLoopback, 0xEF0A0A0A), 0);
    OverlappedSocket& l = Opened();
    // The listener takes its port from the first socket, which therefore has to be open already:
    // its port is drawn and not known beforehand.
    ASSERT_EQ(l.OpenAndBindMulticastListener(kLoopback, 0xEF0A0A0A, m.LocalAddress().HostPort()), 0);
    UdpSocket sender;
    ASSERT_EQ(sender.Open(), 0);
    in_addr via{};
    // The socket option expects the address in network byte order, which this field already has.
    // Naming the interface is needed because no route in the namespace leads to the group.
    via.s_addr = kLoopback.addressNbo;
    ASSERT_EQ(setsockopt(sender.NativeHandle(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via), 0);
    size_t sent = 0;
    ASSERT_EQ(sender.SendTo("gvsp", 4, Ipv4Endpoint::FromHostOrder(0xEF0A0A0A, m.LocalAddress().HostPort()), &sent), 0);
    char buf[16];
    int32_t n = 0;
    ASSERT_EQ(m.GetNextResult(buf, sizeof buf, &n, 1000), 0);
    EXPECT_EQ(n, 4);
    // The same datagram is received a second time: each member of the group on this port gets its
    // own copy, so the first receive did not use it up.
    ASSERT_EQ(l.GetNextResult(buf, sizeof buf, &n, 1000), 0);
    EXPECT_EQ(n, 4);
    m.Close();
    l.Close();
    EXPECT_FALSE(m.IsOpen());
}

}  // namespace
}  // namespace GenTL
