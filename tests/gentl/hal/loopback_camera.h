#pragma once
// The stream side of a camera on loopback, behind a RegisterHal: a stream source
// socket whose port is the camera's SCSP, that fires a test packet to SCDA:SCP when
// SCPS is written with the fire bit (only when the packet fits the path MTU, as
// with the do-not-fragment bit on a real link), and that takes the host's firewall
// traversal datagrams; it also sends the stream. A DeviceHandle whose control socket names 127.0.0.1 as the
// host interface and as the camera.
//
// Threads: the register hook runs on the thread that writes SCPS; SendStream on the
//          test's thread.

#include <memory>
#include <vector>

#include "gentl/gvcp/hal_handles.h"
#include "platform/udp_socket.h"
#include "tests/gentl/modules/register_hal.h"

namespace tavric::testing {

inline constexpr uint32_t kLoopbackIp = 0x7F000001;

class LoopbackCommSocket : public GenTL::CommSocket {
public:
    LoopbackCommSocket() {
        local_ = GenTL::Ipv4Endpoint::FromHostOrder(kLoopbackIp, 50999);
        remote_ = GenTL::Ipv4Endpoint::FromHostOrder(kLoopbackIp, 3956);
    }
};

class LoopbackCamera {
public:
    explicit LoopbackCamera(RegisterHal& hal) : hal_(hal) {
        source_.Open();
        source_.Bind(GenTL::Ipv4Endpoint::FromHostOrder(kLoopbackIp, 0));
        source_.SetReceiveTimeout(1);
        GenTL::Ipv4Endpoint at;
        source_.LocalEndpoint(&at);
        hal.SetReg(0x0D1C, at.HostPort());  // SCSP
        hal.SetReg(0x092C, 0xC0000000);     // SCSPx, 16-bit block ids
        hal.SetReg(0x0000, 0x00020001);     // GigE Vision 2.1
        hal.SetReg(0x0D04, 0x400005DC);     // SCPS 1500, do not fragment
        hal.onWrite = [this](uint32_t address, uint32_t value) {
            if (address != 0x0D04 || !(value & 0x80000000)) return;
            const uint32_t size = value & 0xFFFF;
            ++testPacketsAsked;
            if (size > pathMtu || size < 28) return;
            std::vector<uint8_t> packet(size - 28, 0);
            const auto to = GenTL::Ipv4Endpoint::FromHostOrder(hal_.Reg(0x0D18), uint16_t(hal_.Reg(0x0D00)));
            size_t sent = 0;
            if (source_.SendTo(packet.data(), packet.size(), to, &sent) == 0) ++testPacketsSent;
        };
        device.socket = std::make_unique<LoopbackCommSocket>();
    }

    // Sends a stream datagram from the stream source port to SCDA:SCP, as the camera's
    // stream channel does; false when it did not go out whole.
    bool SendStream(const std::vector<uint8_t>& datagram) {
        const auto to = GenTL::Ipv4Endpoint::FromHostOrder(hal_.Reg(0x0D18), uint16_t(hal_.Reg(0x0D00)));
        size_t sent = 0;
        return source_.SendTo(datagram.data(), datagram.size(), to, &sent) == 0 && sent == datagram.size();
    }

    // Datagrams that reached the stream source port so far (traversals), by length.
    std::vector<size_t> Received() {
        std::vector<size_t> got;
        uint8_t buf[64];
        size_t n = 0;
        while (source_.ReceiveFrom(buf, sizeof buf, &n, nullptr) == 0) got.push_back(n);
        return got;
    }

    uint32_t pathMtu = 9000;
    int testPacketsAsked = 0;
    int testPacketsSent = 0;
    GenTL::DeviceHandle device;

private:
    RegisterHal& hal_;
    tavric::platform::UdpSocket source_;
};

}  // namespace tavric::testing
