#pragma once
// GenTL::HALGvmc: the message-channel receiver of a GigE Vision device. Start reads
// the camera's message channel capability and opens the receive socket on the host
// interface of the control channel: unicast with control access writes MCDA (the
// socket's address) and MCP (its port); multicast with control access joins
// 239.11.11.11 and writes that group to MCDA and the port to MCP; multicast read-only
// takes the port the controlling application left in MCP and writes nothing; unicast
// read-only is refused (-1004). Each start then opens the host firewall with one
// datagram of 4 zero bytes to the camera's MCSP port, when the camera has an MCSP
// register (capability bit 31); a failed traversal is logged, never fatal.
// Stop writes MCP = 0 (control access) and closes the socket.
//
// Failures: as the stream-channel HAL; every failing register access and socket open
// is logged in the HAL log with its code. A failed MCDA or MCP write closes the socket.
// Threads: see IHALGvmc; the object has no lock.
// Ownership: owns its socket; deleting the object writes nothing to the camera.

#include <cstdint>

#include "gentl/hal/overlapped_socket.h"
#include "gentl/modules/ihal_gvmc.h"

namespace GenTL {

namespace gvmc_reg {
inline constexpr uint32_t kMessageChannelCapability = 0x0930;
inline constexpr uint32_t kMcp = 0x0B00;
inline constexpr uint32_t kMcda = 0x0B10;
inline constexpr uint32_t kMcsp = 0x0B1C;
inline constexpr uint32_t kCapabilityMcsp = 0x80000000;
inline constexpr uint32_t kMulticastGroup = 0xEF0B0B0B;  // 239.11.11.11
inline constexpr const char* kMulticastGroupText = "239.11.11.11";
}  // namespace gvmc_reg

class HALGvmc final : public IHALGvmc {
public:
    HALGvmc();
    ~HALGvmc() override;
    HALGvmc(const HALGvmc&) = delete;
    HALGvmc& operator=(const HALGvmc&) = delete;

    GC_ERROR Start(IHALGev* hal, DeviceHandle* device, bool multicast, int32_t accessMode) override;
    GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, int32_t accessMode) override;
    GC_ERROR Receive(void* buffer, uint32_t capacity, uint32_t* length, uint32_t timeoutMs,
                     tavric::platform::Ipv4Endpoint* from) override;
    GC_ERROR Send(const void* data, uint32_t length, const tavric::platform::Ipv4Endpoint& to) override;

    uint32_t Capability() const { return capability_; }
    const OverlappedSocket& Socket() const { return *channel_.m_pSocket; }

    // Installs HALGvmc as the message channel's default receiver (MakeGvmc).
    static void RegisterAsDefault();

private:
    GC_ERROR StartMulticast(IHALGev* hal, DeviceHandle* device, bool control, const Ipv4Endpoint& local);
    GC_ERROR StartUnicast(IHALGev* hal, DeviceHandle* device, const Ipv4Endpoint& local);
    GC_ERROR WriteDestination(IHALGev* hal, DeviceHandle* device, uint32_t address);

    uint32_t capability_ = 0;
    ChannelSocket channel_;
};

}  // namespace GenTL
