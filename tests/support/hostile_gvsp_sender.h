#pragma once
// A sender that is not the camera but claims to be: GVSP datagrams of the test's
// own from the camera's address and stream source port, for streams fed random,
// malformed and truncated data.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "netns/netns_pair.h"
#include "platform/ipv4.h"

namespace tavric::testing {

// A hostile sender of the test's own in the camera's namespace: GVSP datagrams from
// the camera's address and stream source port (a raw socket writes the UDP header),
// to the port a stream programmed.
class HostileGvspSender {
public:
    HostileGvspSender(const NetnsPair& pair, uint16_t sourcePort, uint32_t hostIpNbo, uint16_t hostPort)
        : sourcePort_(sourcePort), hostPort_(hostPort) {
        pair.RunInCamera([&] {
            fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP);
            if (fd_ < 0) {
                error_ = std::string("socket: ") + std::strerror(errno);
                return;
            }
            int small = 4096;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);  // it reads nothing
            uint32_t camera = 0;
            tavric::platform::ParseIpv4(pair.CameraAddress(), &camera);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = camera;  // network order
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                error_ = std::string("bind: ") + std::strerror(errno);
                ::close(fd_);
                fd_ = -1;
            }
        });
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = hostIpNbo;  // network order
    }
    ~HostileGvspSender() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }
    void Send(const std::vector<uint8_t>& gvsp) {
        std::vector<uint8_t> d(8 + gvsp.size());
        const uint16_t length = uint16_t(d.size());
        const uint16_t head[4] = {htons(sourcePort_), htons(hostPort_), htons(length), 0};  // no checksum
        std::memcpy(d.data(), head, sizeof head);
        std::copy(gvsp.begin(), gvsp.end(), d.begin() + 8);
        EXPECT_EQ(::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_),
                  ssize_t(d.size()));
    }
    // One block of event bytes: leader (1 x byte count, Mono8), payload packets of
    // chunk bytes, trailer. cut(id, bytes) may shorten a packet to truncate it.
    void SendBlock(uint16_t block, const std::vector<uint8_t>& bytes, uint32_t chunk,
                   const std::function<size_t(uint32_t, size_t)>& cut = {}) {
        const auto packet = [&](uint8_t format, uint32_t id, const uint8_t* body, size_t n) {
            std::vector<uint8_t> p(8 + n);
            p[2] = uint8_t(block >> 8);
            p[3] = uint8_t(block);
            p[4] = format;
            p[5] = uint8_t(id >> 16);
            p[6] = uint8_t(id >> 8);
            p[7] = uint8_t(id);
            if (n) std::memcpy(p.data() + 8, body, n);
            if (cut) p.resize(std::min(p.size(), cut(id, p.size())));
            Send(p);
        };
        uint8_t leader[36] = {};
        leader[3] = 0x01;                            // image
        Put32(leader + 12, 0x01080001);              // Mono8
        Put32(leader + 16, 1);                       // width
        Put32(leader + 20, uint32_t(bytes.size()));  // height: the byte count
        packet(kLeader, 0, leader, sizeof leader);
        uint32_t id = 1;
        for (size_t at = 0; at < bytes.size(); at += chunk, ++id)
            packet(kPayload, id, bytes.data() + at, std::min<size_t>(chunk, bytes.size() - at));
        uint8_t trailer[8] = {};
        trailer[3] = 0x01;
        Put32(trailer + 4, uint32_t(bytes.size()));
        packet(kTrailer, id, trailer, sizeof trailer);
    }

private:
    static constexpr uint8_t kLeader = 1, kTrailer = 2, kPayload = 3;  // GVSP packet formats
    static void Put32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
    }
    int fd_ = -1;
    std::string error_;
    uint16_t sourcePort_, hostPort_;
    sockaddr_in to_{};
};

}  // namespace tavric::testing
