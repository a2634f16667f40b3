#include "netns/netns_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
