// UDP sockets and the socket error numbering, on loopback in a private namespace.
// Every UDP socket test runs twice: receiving from the socket's own queue, and
// through a packet ring, which must give the same.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_error.h"
#include "platform/system_time.h"
#include "platform/udp_socket.h"
#include "netns/netns_pair.h"

namespace tavric::platform {
namespace {

TEST(SocketError, ErrnoMapsToTheQuotedNumbers) {
    const struct {
        int posix;
        int mapped;
        const char* name;
    } cases[] = {
        {0, 0, "NO_ERROR"},
        {EAGAIN, 10060, "WSAETIMEDOUT"},  // SO_RCVTIMEO expiry
        {ETIMEDOUT, 10060, "WSAETIMEDOUT"},
        {ENOBUFS, 10055, "WSAENOBUFS"},
        {EADDRNOTAVAIL, 10049, "WSAEADDRNOTAVAIL"},
        {EADDRINUSE, 10048, "WSAEADDRINUSE"},
        {EMSGSIZE, 10040, "WSAEMSGSIZE"},
        {ENETUNREACH, 10051, "WSAENETUNREACH"},
        {EACCES, 10013, "WSAEACCES"},
        {EBADF, 10009, "WSAEBADF"},
        {EINVAL, 10022, "WSAEINVAL"},
        {ECONNREFUSED, 10061, "WSAECONNREFUSED"},
        {EHOSTUNREACH, 10065, "WSAEHOSTUNREACH"},
        {ENOTSOCK, 10038, "WSAENOTSOCK"},
        {EMFILE, 10024, "WSAEMFILE"},
        {EDOM, 20000 + EDOM, ""},  // no counterpart: recognisable, no collision
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SocketErrorFromErrno(c.posix), c.mapped) << c.posix;
        EXPECT_STREQ(SocketErrorName(c.mapped), c.name) << c.posix;
    }
}

class UdpSocketTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ASSERT_EQ(a.Open(), 0);
        ASSERT_EQ(b.Open(), 0);
        ASSERT_EQ(a.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), 0);
        ASSERT_EQ(b.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), 0);
        a.LocalEndpoint(&aAt);
        b.LocalEndpoint(&bAt);
        b.SetReceiveTimeout(1000);
        if (GetParam()) {
            const int rc = b.ReceiveThroughRing(size_t(4) << 20);
            if (rc != 0 && b.LastSystemError() == EPERM) GTEST_SKIP() << "packet sockets need CAP_NET_RAW";
            ASSERT_EQ(rc, 0) << b.LastSystemError();
            ASSERT_TRUE(b.ReceivesThroughRing());
        }
    }
    // Whether the receives so far came through the ring where the test asked for one.
    bool RingKept() const { return b.ReceivesThroughRing() == GetParam(); }
    UdpSocket a, b;
    Ipv4Endpoint aAt, bAt;
};

TEST_P(UdpSocketTest, ReceiveGivesLengthAndSender) {
    size_t sent = 0;
    ASSERT_EQ(a.SendTo("hello", 5, bAt, &sent), 0);
    EXPECT_EQ(sent, 5u);
    char buf[16];
    size_t n = 0;
    Ipv4Endpoint from;
    ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, &from), 0);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(from, aAt);
    EXPECT_EQ(from.ToString(), "127.0.0.1:" + std::to_string(aAt.HostPort()));
    EXPECT_TRUE(RingKept());
}

TEST_P(UdpSocketTest, OversizedDatagramIsDetectedNotCut) {
    std::vector<char> big(600, 'x');
    size_t sent = 0;
    ASSERT_EQ(a.SendTo(big.data(), big.size(), bAt, &sent), 0);
    ASSERT_EQ(a.SendTo(big.data(), 548, bAt, &sent), 0);  // exactly fits
    char buf[548];
    size_t n = 0;
    Ipv4Endpoint from;
    EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, &from), kSocketMessageTooLong);
    EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, &from), 0);
    EXPECT_EQ(n, 548u);
    EXPECT_TRUE(RingKept());
}

TEST_P(UdpSocketTest, ReceiveTimeOutIsTimedOutAndReadBack) {
    ASSERT_EQ(b.SetReceiveTimeout(30), 0);
    uint32_t ms = 0;
    ASSERT_EQ(b.GetReceiveTimeout(&ms), 0);
    EXPECT_EQ(ms, 30u);
    char buf[8];
    size_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, nullptr), kSocketTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(25));
}

TEST_P(UdpSocketTest, ShutdownWakesABlockedReceiver) {
    ASSERT_EQ(b.SetReceiveTimeout(0), 0);  // no limit: only the shutdown ends the wait
    int rc = -1;
    std::thread t([&] {
        char buf[8];
        size_t n = 0;
        rc = b.ReceiveFrom(buf, sizeof buf, &n, nullptr);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it block; the join is the real wait
    ASSERT_EQ(b.Shutdown(), 0);
    t.join();
    EXPECT_EQ(rc, 0);  // an orderly wake-up with an empty read
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(b.Close(), 0);
}

// A failed system call keeps its own number beside the socket error number, also
// across a move; a call refused before reaching the system leaves it as it was.
TEST_P(UdpSocketTest, FailedCallKeepsTheSystemsOwnNumber) {
    UdpSocket c;
    EXPECT_EQ(c.LastSystemError(), 0);
    ASSERT_EQ(c.Open(), 0);
    EXPECT_EQ(c.Bind(aAt), kSocketAddressInUse);
    EXPECT_EQ(c.LastSystemError(), EADDRINUSE);
    EXPECT_EQ(c.Open(), kSocketInvalidArgument);  // already open: no system call
    EXPECT_EQ(c.LastSystemError(), EADDRINUSE);
    UdpSocket moved(std::move(c));
    EXPECT_EQ(moved.LastSystemError(), EADDRINUSE);
    EXPECT_EQ(moved.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), 0);
    EXPECT_EQ(moved.Bind(Ipv4Endpoint::FromHostOrder(0x7F000001, 0)), kSocketInvalidArgument);  // bound twice
    EXPECT_EQ(moved.LastSystemError(), EINVAL);
}

TEST_P(UdpSocketTest, OperationsOnAClosedSocketFailCleanly) {
    UdpSocket s;
    size_t n = 0;
    char buf[4];
    EXPECT_EQ(s.SendTo("x", 1, bAt, &n), kSocketNotASocket);
    EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, &n, nullptr), kSocketNotASocket);
    EXPECT_EQ(s.SetReceiveTimeout(10), kSocketNotASocket);
    EXPECT_EQ(s.Close(), 0);
}

// A scattered receive fills the first buffer, then the second, and reports the
// datagram's whole length and whether it was cut.
TEST_P(UdpSocketTest, ScatteredReceiveSplitsAtTheFirstBuffer) {
    const struct {
        size_t datagram, first, second;
        size_t total;
        bool truncated;
    } cases[] = {
        {30, 8, 100, 30, false},   // header and payload
        {10, 20, 100, 10, false},  // shorter than the first buffer
        {8, 8, 0, 8, false},       // header alone, no second buffer
        {200, 8, 100, 200, true},  // larger than both
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.datagram);
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i);
        size_t sent = 0;
        ASSERT_EQ(a.SendTo(out.data(), out.size(), bAt, &sent), 0);
        std::vector<uint8_t> first(c.first, 0xEE), second(c.second, 0xEE);
        size_t total = 0;
        bool truncated = false;
        ASSERT_EQ(b.ReceiveScattered(first.data(), first.size(), second.data(), second.size(), &total, &truncated), 0);
        EXPECT_EQ(total, c.total) << c.datagram;
        EXPECT_EQ(truncated, c.truncated) << c.datagram;
        const size_t inFirst = std::min(c.first, c.datagram);
        for (size_t i = 0; i < inFirst; ++i) ASSERT_EQ(first[i], uint8_t(i));
        const size_t inSecond = std::min(c.second, c.datagram - inFirst);
        for (size_t i = 0; i < inSecond; ++i) ASSERT_EQ(second[i], uint8_t(inFirst + i));
        if (inSecond < c.second) {
            EXPECT_EQ(second[inSecond], 0xEE);
        }
    }
    EXPECT_TRUE(RingKept());
}

// A batch takes what is queued, each message over its slot's buffers (a pair, or
// pieces), cut where its room ends; without waiting, an empty queue is a time-out.
TEST_P(UdpSocketTest, ReceiveManyFillsEachSlotAsItsDatagramCame) {
    const size_t lengths[] = {0, 1, 7, 8, 9, 40, 41, 100, 1200};
    for (size_t k = 0; k < std::size(lengths); ++k) {
        std::vector<uint8_t> out(lengths[k]);
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(k * 31 + i);
        size_t sent = 0;
        ASSERT_EQ(a.SendTo(out.data(), out.size(), bAt, &sent), 0);
    }
    constexpr size_t kSlots = std::size(lengths);
    std::vector<std::vector<uint8_t>> memory(3 * kSlots, std::vector<uint8_t>(64, 0xEE));
    UdpSocket::Slot slots[kSlots];
    UdpSocket::Piece pieces[kSlots][3];
    for (size_t i = 0; i < kSlots; ++i) {
        if (i % 2 == 0) {  // a header of 8 and a second buffer of 32
            slots[i].buffer = memory[3 * i].data();
            slots[i].size = 8;
            slots[i].second = memory[3 * i + 1].data();
            slots[i].secondSize = 32;
        } else {  // three pieces of 5, 10 and 25
            const size_t sizes[3] = {5, 10, 25};
            for (size_t p = 0; p < 3; ++p) pieces[i][p] = UdpSocket::Piece{memory[3 * i + p].data(), sizes[p]};
            slots[i].pieces = pieces[i];
            slots[i].pieceCount = 3;
        }
    }
    size_t got = 0;
    for (size_t taken = 0; taken < kSlots;) {  // the queue may hand them over in more than one batch
        ASSERT_EQ(b.ReceiveMany(slots + taken, kSlots - taken, &got), 0);
        ASSERT_GT(got, 0u);
        taken += got;
    }
    for (size_t i = 0; i < kSlots; ++i) {
        const size_t room = 40;
        EXPECT_EQ(slots[i].length, std::min(lengths[i], room)) << i;
        EXPECT_EQ(slots[i].truncated, lengths[i] > room) << i;
        EXPECT_EQ(slots[i].from, aAt) << i;
        EXPECT_EQ(slots[i].segment, 0u) << i;
        std::vector<uint8_t> in;
        if (i % 2 == 0) {
            in.insert(in.end(), memory[3 * i].begin(), memory[3 * i].begin() + 8);
            in.insert(in.end(), memory[3 * i + 1].begin(), memory[3 * i + 1].begin() + 32);
        } else {
            const size_t sizes[3] = {5, 10, 25};
            for (size_t p = 0; p < 3; ++p)
                in.insert(in.end(), memory[3 * i + p].begin(), memory[3 * i + p].begin() + sizes[p]);
        }
        for (size_t j = 0; j < room; ++j)
            ASSERT_EQ(in[j], j < lengths[i] ? uint8_t(i * 31 + j) : 0xEE) << i << " byte " << j;
    }
    EXPECT_EQ(b.ReceiveMany(slots, kSlots, &got, false), kSocketTimedOut);
    EXPECT_TRUE(RingKept());
}

TEST_P(UdpSocketTest, ScatteredReceiveTimesOut) {
    ASSERT_EQ(b.SetReceiveTimeout(20), 0);
    char h[8], p[8];
    size_t total = 1;
    bool truncated = true;
    EXPECT_EQ(b.ReceiveScattered(h, sizeof h, p, sizeof p, &total, &truncated), kSocketTimedOut);
    EXPECT_EQ(total, 0u);
    EXPECT_FALSE(truncated);
}

// The system reads back twice what was set, up to its limit; the set never fails
// for being above the limit.
TEST_P(UdpSocketTest, ReceiveBufferSizeIsSetAndReadBackDoubled) {
    int before = 0;
    ASSERT_EQ(b.GetReceiveBufferSize(&before), 0);
    EXPECT_GT(before, 0);
    ASSERT_EQ(b.SetReceiveBufferSize(65536), 0);
    int after = 0;
    ASSERT_EQ(b.GetReceiveBufferSize(&after), 0);
    EXPECT_EQ(after, 2 * 65536);
    ASSERT_EQ(b.SetReceiveBufferSize(1 << 30), 0);
    ASSERT_EQ(b.GetReceiveBufferSize(&after), 0);
    EXPECT_GT(after, 2 * 65536);
}

TEST_P(UdpSocketTest, MulticastMembershipJoinsOnceAndLeavesOnce) {
    uint32_t group = 0;
    ASSERT_TRUE(ParseIpv4("239.10.10.10", &group));
    const uint32_t loopback = aAt.addressNbo;
    ASSERT_EQ(b.JoinMulticastGroup(group, loopback), 0);
    EXPECT_EQ(b.JoinMulticastGroup(group, loopback), kSocketAddressInUse);
    EXPECT_EQ(b.LeaveMulticastGroup(group, loopback), 0);
    EXPECT_NE(b.LeaveMulticastGroup(group, loopback), 0);
    uint32_t unicast = 0;
    ParseIpv4("10.1.2.3", &unicast);
    EXPECT_EQ(b.JoinMulticastGroup(unicast, loopback), kSocketInvalidArgument);
}

// Loopback up or down, in the test's own namespace.
void SetLoopbackUp(bool up) {
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strcpy(r.ifr_name, "lo");
    ASSERT_EQ(ioctl(probe, SIOCGIFFLAGS, &r), 0) << errno;
    r.ifr_flags = short(up ? (r.ifr_flags | IFF_UP) : (r.ifr_flags & ~IFF_UP));
    ASSERT_EQ(ioctl(probe, SIOCSIFFLAGS, &r), 0) << errno;
    close(probe);
}

int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A link that goes down while a receive waits (a packet ring's socket then reports
// an error until it is read) neither ends the wait early nor makes it spin; once
// the link is up again datagrams come as before.
TEST_P(UdpSocketTest, ALinkDownWhileWaitingNeitherSpinsNorEndsTheSocket) {
    ASSERT_EQ(b.SetReceiveTimeout(300), 0);
    SetLoopbackUp(false);
    const int64_t cpuBefore = ThreadCpuNs();
    const auto before = std::chrono::steady_clock::now();
    char buf[16];
    size_t n = 0;
    EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, nullptr), kSocketTimedOut);
    const int64_t wallNs = std::chrono::nanoseconds(std::chrono::steady_clock::now() - before).count();
    const int64_t cpuNs = ThreadCpuNs() - cpuBefore;
    SetLoopbackUp(true);
    EXPECT_GE(wallNs, 250000000);
    EXPECT_LT(cpuNs, wallNs / 4) << "the wait spun: " << cpuNs / 1000000 << " ms of CPU in " << wallNs / 1000000
                                 << " ms";
    size_t sent = 0;
    ASSERT_EQ(a.SendTo("back", 4, bAt, &sent), 0);
    ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, nullptr), 0);
    EXPECT_EQ(std::string(buf, n), "back");
    EXPECT_TRUE(RingKept());
}

INSTANTIATE_TEST_SUITE_P(Queues, UdpSocketTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Ring" : "OwnQueue"; });

TEST(SystemTime, CountsFrom1601InHundredNanoseconds) {
    using namespace std::chrono;
    const uint64_t before = uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) / 100;
    const uint64_t t = SystemTime100nsSince1601();
    const uint64_t ns = SystemTimeNsSince1970();
    const uint64_t after = uint64_t(duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()) / 100;
    EXPECT_GE(t, before + 116444736000000000ULL);
    EXPECT_LE(t, after + 116444736000000000ULL);
    EXPECT_EQ(ns % 100, 0u);
    EXPECT_GE(ns / 100, before);
    EXPECT_LE(ns / 100, after);
}

}  // namespace
}  // namespace tavric::platform
