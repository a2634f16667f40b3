#include "netns/netns_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using tavric::testing::NetnsPair;

// A datagram broadcast from the host side reaches a socket in the camera namespace,
// and the answer comes back unicast: the set-up discovery and streaming tests rely on.
TEST(NetnsPair, BroadcastCrossesThePairAndUnicastReturns) {
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;

    int cam = -1;
    pair->RunInCamera([&] {
        cam = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(3956);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(cam, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    });
    ASSERT_GE(cam, 0);

    int host = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(host, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    timeval tv{2, 0};
    setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(cam, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in bc{};
    bc.sin_family = AF_INET;
    bc.sin_port = htons(3956);
    bc.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ASSERT_EQ(sendto(host, "ping", 4, 0, reinterpret_cast<sockaddr*>(&bc), sizeof bc), 4);

    char buf[16];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ASSERT_EQ(recvfrom(cam, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl), 4);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    EXPECT_EQ(std::string(text), pair->HostAddress());

    ASSERT_EQ(sendto(cam, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), fl), 4);
    ASSERT_EQ(recv(host, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
    close(host);
    close(cam);
}

// The veth MTU holds on both ends: a don't-fragment datagram above it is refused,
// one that fits arrives. A group datagram from the camera side reaches a member on
// the host side through the multicast route.
TEST(NetnsPair, MtuOptionAndMulticastRoute) {
    for (int mtu : {1500, 9000}) {
        std::string why;
        tavric::testing::NetnsAddresses addrs;
        addrs.mtu = mtu;
        auto pair = NetnsPair::Create(&why, addrs);
        if (!pair) GTEST_SKIP() << why;
        int host = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(40000);
        ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ip_mreq m{};
        inet_pton(AF_INET, "239.10.10.10", &m.imr_multiaddr);
        ASSERT_EQ(setsockopt(host, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
        timeval tv{2, 0};
        setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<char> big(9000 - 28, 'x');
        ssize_t bigSent = 0, groupSent = 0;
        pair->RunInCamera([&] {
            int cam = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            int df = IP_PMTUDISC_DO;
            setsockopt(cam, IPPROTO_IP, IP_MTU_DISCOVER, &df, sizeof df);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(40000);
            inet_pton(AF_INET, pair->HostAddress().c_str(), &to.sin_addr);
            bigSent = sendto(cam, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            to.sin_addr = m.imr_multiaddr;
            groupSent = sendto(cam, "group", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            close(cam);
        });
        EXPECT_EQ(bigSent, mtu == 9000 ? ssize_t(big.size()) : -1) << mtu;
        EXPECT_EQ(groupSent, 5);
        std::vector<char> buf(9000);
        if (mtu == 9000) {
            ASSERT_EQ(recv(host, buf.data(), buf.size(), 0), ssize_t(big.size()));
        }
        ASSERT_EQ(recv(host, buf.data(), buf.size(), 0), 5) << mtu;
        close(host);
    }
}

// A set-up step that fails (the camera's address is no address) gives no pair, a
// reason that names ip's complaint, and leaves no namespace behind.
TEST(NetnsPair, AFailedSetUpSaysWhyAndLeavesNoNamespace) {
    std::string why;
    if (!NetnsPair::Create(&why)) GTEST_SKIP() << why;
    const auto ours = [] {
        std::vector<std::string> names;
        const std::string prefix = "tavric-test-" + std::to_string(getpid()) + "-";
        for (const auto& e : std::filesystem::directory_iterator("/run/netns"))
            if (e.path().filename().string().rfind(prefix, 0) == 0) names.push_back(e.path().filename());
        return names;
    };
    ASSERT_TRUE(ours().empty());
    NetnsPair::Addresses bad;
    bad.camera = "169.254.10.300";
    EXPECT_EQ(NetnsPair::Create(&why, bad), nullptr);
    EXPECT_EQ(why.rfind("namespace set-up failed: ip -batch failed: ", 0), 0u) << why;
    EXPECT_NE(why.find("169.254.10.300"), std::string::npos) << why;
    EXPECT_TRUE(ours().empty());
}

}  // namespace
