// A UDP socket receiving through its packet ring gives what its own queue gives:
// hand-made IPv4 frames, sent from the camera's end of a veth pair in namespaces
// of the test's own by a packet socket there, go through both, and each receive
// must keep exactly the datagrams the kernel's own IP and UDP checks keep.
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"

namespace tavric::platform {
namespace {

void Put16(std::vector<uint8_t>& p, size_t at, uint16_t v) {
    p[at] = uint8_t(v >> 8);
    p[at + 1] = uint8_t(v);
}

// The Internet checksum of bytes, as the wire carries it.
uint16_t InternetChecksum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n & 1) sum += uint32_t(p[n - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// An IPv4 packet of one UDP datagram with correct checksums; options: 4-byte words
// of IP options (NOPs).
std::vector<uint8_t> Packet(uint32_t src, uint32_t dst, uint16_t srcPort, uint16_t dstPort, const std::string& payload,
                            size_t optionWords = 0) {
    const size_t ihl = 20 + 4 * optionWords;
    std::vector<uint8_t> p(ihl + 8 + payload.size(), 0);
    p[0] = uint8_t(0x40 | (ihl / 4));
    Put16(p, 2, uint16_t(p.size()));
    p[8] = 64;
    p[9] = IPPROTO_UDP;
    for (size_t i = 20; i < ihl; ++i) p[i] = 1;  // NOP
    Put16(p, 12, uint16_t(src >> 16));
    Put16(p, 14, uint16_t(src));
    Put16(p, 16, uint16_t(dst >> 16));
    Put16(p, 18, uint16_t(dst));
    Put16(p, 10, InternetChecksum(p.data(), ihl));
    Put16(p, ihl, srcPort);
    Put16(p, ihl + 2, dstPort);
    Put16(p, ihl + 4, uint16_t(8 + payload.size()));
    std::memcpy(p.data() + ihl + 8, payload.data(), payload.size());
    uint32_t pseudo = (src >> 16) + (src & 0xffff) + (dst >> 16) + (dst & 0xffff) + IPPROTO_UDP + 8 + payload.size();
    uint16_t sum = InternetChecksum(p.data() + ihl, 8 + payload.size(), pseudo);
    Put16(p, ihl + 6, sum == 0 ? 0xffff : sum);
    return p;
}

void FixIpChecksum(std::vector<uint8_t>& p) {
    const size_t ihl = size_t(p[0] & 0x0f) * 4;
    Put16(p, 10, 0);
    Put16(p, 10, InternetChecksum(p.data(), ihl));
}

class RingAgainstQueue : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        ASSERT_TRUE(ParseIpv4(pair_->HostAddress(), &host_));
        ASSERT_TRUE(ParseIpv4(pair_->CameraAddress(), &camera_));
        host_ = ntohl(host_);
        camera_ = ntohl(camera_);
        // The host end's hardware address, where the camera's frames go.
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::strncpy(r.ifr_name, pair_->HostInterface().c_str(), IFNAMSIZ - 1);
        ASSERT_EQ(ioctl(probe, SIOCGIFHWADDR, &r), 0) << errno;
        std::memcpy(hostMac_, r.ifr_hwaddr.sa_data, ETH_ALEN);
        close(probe);
        // The camera's sockets: one sending whole datagrams, one sending frames made here.
        pair_->RunInCamera([&] {
            inject_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
            cameraIf_ = int(if_nametoindex(pair_->CameraInterface().c_str()));
            if (a.Open() == 0) (void)a.Bind(Ipv4Endpoint::FromHostOrder(camera_, 0));
        });
        if (inject_ < 0 && errno == EPERM) GTEST_SKIP() << "packet sockets need CAP_NET_RAW";
        ASSERT_GE(inject_, 0) << errno;
        ASSERT_GT(cameraIf_, 0);
        ASSERT_EQ(a.LocalEndpoint(&aAt), 0);
        ASSERT_EQ(b.Open(), 0);
        ASSERT_EQ(b.Bind(Ipv4Endpoint::FromHostOrder(host_, 0)), 0);
        ASSERT_EQ(b.LocalEndpoint(&bAt), 0);
        ASSERT_EQ(b.SetReceiveTimeout(1000), 0);
        if (GetParam()) {
            ASSERT_EQ(b.ReceiveThroughRing(size_t(4) << 20), 0) << b.LastSystemError();
            ASSERT_TRUE(b.ReceivesThroughRing());
        }
    }
    void TearDown() override {
        if (inject_ >= 0) close(inject_);
    }
    void Inject(const std::vector<uint8_t>& packet) {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_IP);
        to.sll_ifindex = cameraIf_;
        to.sll_halen = ETH_ALEN;
        std::memcpy(to.sll_addr, hostMac_, ETH_ALEN);
        ASSERT_EQ(sendto(inject_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  ssize_t(packet.size()))
            << errno;
    }
    std::vector<uint8_t> PacketToHost(const std::string& payload, size_t optionWords = 0) const {
        return Packet(camera_, host_, aAt.HostPort(), bAt.HostPort(), payload, optionWords);
    }
    // The datagrams received before the marker datagram that a sends after them.
    std::vector<std::string> ReceivedUpToMarker(const std::string& marker) {
        size_t sent = 0;
        EXPECT_EQ(a.SendTo(marker.data(), marker.size(), bAt, &sent), 0);
        std::vector<std::string> got;
        for (int i = 0; i < 8; ++i) {
            char buf[2048];
            size_t n = 0;
            Ipv4Endpoint from;
            const int rc = b.ReceiveFrom(buf, sizeof buf, &n, &from);
            EXPECT_EQ(rc, 0) << "waiting for " << marker;
            if (rc != 0) break;
            const std::string text(buf, n);
            if (text == marker) break;
            got.push_back(text);
        }
        return got;
    }
    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    uint32_t host_ = 0, camera_ = 0;  // host order
    uint8_t hostMac_[ETH_ALEN] = {};
    int inject_ = -1;
    int cameraIf_ = 0;
    UdpSocket a, b;  // a in the camera's namespace, b the host's receiver
    Ipv4Endpoint aAt, bAt;
};

TEST_P(RingAgainstQueue, EachFrameIsKeptOrDroppedAsTheKernelsChecksDo) {
    const uint16_t to = bAt.HostPort();
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool kept;
        size_t optionWords = 0;
    };
    const Case cases[] = {
        {"whole", [](auto&) {}, true},
        {"no UDP checksum", [](auto& p) { Put16(p, 26, 0); }, true},
        {"IP options", [](auto&) {}, true, 1},
        {"bytes past the UDP length",
         [](auto& p) {
             p.insert(p.end(), {'x', 'y', 'z'});
             Put16(p, 2, uint16_t(p.size()));
             FixIpChecksum(p);
         },
         true},
        {"wrong UDP checksum", [](auto& p) { p[27] ^= 0x5a; }, false},
        {"wrong IP header checksum", [](auto& p) { p[11] ^= 0x5a; }, false},
        {"UDP length past the IP packet", [](auto& p) { Put16(p, 24, uint16_t(p.size())); }, false},
        {"UDP length under its header", [](auto& p) { Put16(p, 24, 4); }, false},
        {"IP length past the frame",
         [](auto& p) {
             Put16(p, 2, uint16_t(p.size() + 10));
             FixIpChecksum(p);
         },
         false},
        {"another port",
         [&](auto& p) {
             Put16(p, 22, uint16_t(to + 1));
             Put16(p, 26, 0);
         },
         false},
        {"another host address",
         [](auto& p) {
             p[19] ^= 3;  // an address on the link that is not the host's
             Put16(p, 26, 0);
             FixIpChecksum(p);
         },
         false},
        {"IP version 6",
         [](auto& p) {
             p[0] = uint8_t(0x60 | (p[0] & 0x0f));
             FixIpChecksum(p);
         },
         false},
        {"a later fragment",
         [](auto& p) {
             Put16(p, 6, 3);  // offset 24 bytes, last fragment: never completed
             FixIpChecksum(p);
         },
         false},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string payload = std::string("case ") + c.name;
        std::vector<uint8_t> p = PacketToHost(payload, c.optionWords);
        c.change(p);
        Inject(p);
        const std::vector<std::string> got = ReceivedUpToMarker("marker " + std::to_string(k++));
        if (c.kept) {
            EXPECT_EQ(got, std::vector<std::string>{payload}) << c.name;
        } else {
            EXPECT_TRUE(got.empty()) << c.name << ": " << (got.empty() ? "" : got[0]);
        }
    }
    EXPECT_EQ(b.ReceivesThroughRing(), GetParam());
}

// A datagram longer than the link's MTU (1500) goes in fragments; both ways receive
// it whole, and the ring stays.
TEST_P(RingAgainstQueue, ADatagramInFragmentsComesWhole) {
    const std::string large(4000, 'L'), small = "small";
    size_t sent = 0;
    ASSERT_EQ(a.SendTo(large.data(), large.size(), bAt, &sent), 0);
    ASSERT_EQ(a.SendTo(small.data(), small.size(), bAt, &sent), 0);
    std::multiset<std::string> got;
    for (int i = 0; i < 2; ++i) {
        char buf[8192];
        size_t n = 0;
        ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, nullptr), 0) << i;
        got.insert(std::string(buf, n));
    }
    EXPECT_EQ(got, (std::multiset<std::string>{large, small}));
    EXPECT_EQ(b.ReceivesThroughRing(), GetParam());
}

// A datagram that fits a frame but came in fragments (a sender behind a smaller
// MTU) is one the ring cannot give: the socket goes back to its own queue, and
// what follows comes.
TEST_P(RingAgainstQueue, AShortDatagramInFragmentsSendsTheSocketBackToItsQueue) {
    const std::string payload(64, 'F');
    const std::vector<uint8_t> whole = PacketToHost(payload);
    std::vector<uint8_t> first(whole.begin(), whole.begin() + 20 + 32), second(whole.begin(), whole.begin() + 20);
    second.insert(second.end(), whole.begin() + 20 + 32, whole.end());
    Put16(first, 2, uint16_t(first.size()));
    Put16(first, 6, 0x2000);  // more fragments
    FixIpChecksum(first);
    Put16(second, 2, uint16_t(second.size()));
    Put16(second, 6, 32 / 8);
    FixIpChecksum(second);
    Inject(first);
    Inject(second);
    const std::vector<std::string> got = ReceivedUpToMarker("after");
    if (!GetParam()) {
        EXPECT_EQ(got, std::vector<std::string>{payload});
    }
    // Through the ring, the fragmented one itself is lost when the socket's queue had
    // already dropped it; what follows it is not.
    EXPECT_LE(got.size(), 1u);
    EXPECT_FALSE(b.ReceivesThroughRing());
}

// The interface going away while a receive waits ends the wait at its time-out,
// without spinning, and the socket, whose ring takes nothing more, goes back to its
// own queue.
TEST_P(RingAgainstQueue, AnInterfaceThatGoesAwayEndsTheRingNotTheSocket) {
    ASSERT_EQ(b.SetReceiveTimeout(300), 0);
    ASSERT_EQ(std::system(("ip link del " + pair_->HostInterface()).c_str()), 0);
    timespec t0{}, t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    char buf[16];
    size_t n = 0;
    EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, &n, nullptr), kSocketTimedOut);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    const int64_t cpuNs = (int64_t(t1.tv_sec) - t0.tv_sec) * 1000000000 + (t1.tv_nsec - t0.tv_nsec);
    EXPECT_LT(cpuNs, 75000000) << "the wait spun";
    EXPECT_FALSE(b.ReceivesThroughRing());
}

INSTANTIATE_TEST_SUITE_P(Queues, RingAgainstQueue, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Ring" : "OwnQueue"; });

}  // namespace
}  // namespace tavric::platform
