#pragma once
// GenTL::HALGvspTCPLwf: the stream-channel receiver of the driver-assisted TCP
// stream. Start points the camera's stream channel at the host (SCDA = the host's
// address, SCP = 58243, the camera's GVSP-over-TCP port) and then, instead of
// connecting a socket, hands the packet filter driver the connection
// (IOCTL_TCP_STREAM_ENABLE) and the leader event; each buffer goes to the driver as
// a pending request (IOCTL_TCP_QUEUE_IMAGE_BUFFER) and comes back through the
// completion queue with its descriptor.
//
// TavricLwf implements none of the TCP requests: with it the enable is refused,
// Start logs "GenTL::HALGvsp::Start LwfDriverSetup: -1001" and returns -1001, the
// camera keeps SCDA and SCP, and nothing falls back to a socket.
//
// Calling order, threads and slots as for the UDP driver receivers
// (ihal_gvsp_udp_lwf.h, lwf_channel_state.h); the stream's one grab thread both
// queues and takes completions.
// Ownership: owns its connection to the driver and closes it when destroyed.
// Failures: GC_ERROR codes; register and driver set-up failures are only logged.

#include <cstdint>

#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/lwf/lwf_channel_state.h"
#include "platform/ipv4.h"

namespace GenTL {

inline constexpr uint16_t kTcpLwfStreamPort = 58243;

// Where the driver connects: ports and IPv4 addresses as numbers (first octet in the
// top byte).
struct TcpLwfAddresses {
    uint16_t hostPort = 0;
    uint32_t hostIp = 0;
    uint16_t devicePort = 0;
    uint32_t deviceIp = 0;
};

class IHALGvspTCPLwf : public IHALGvsp {
public:
    virtual GC_ERROR GetDeviceAddress(DeviceHandle* device, tavric::platform::Ipv4Endpoint& address) = 0;
    virtual GC_ERROR GetHostAddress(DeviceHandle* device, tavric::platform::Ipv4Endpoint& address) = 0;
    // As IHALGvspUDPLwf's: 0 with a buffer handle, -1011, -1012 or -1010.
    virtual GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) = 0;
    virtual GC_ERROR AllocateDriverIoSlots(uint32_t count) = 0;
    virtual GC_ERROR QueueImageBufferInLwfDriver(void* buffer) = 0;
    virtual GC_ERROR StartLwfDriver(const TcpLwfAddresses& addresses, uint64_t adapterMac, uint64_t deviceMac,
                                    uint16_t first, uint16_t second, const StreamStartConfig& config) = 0;
    virtual GC_ERROR StopLwfDriver() = 0;
};

class HALGvspTCPLwf : public IHALGvspTCPLwf {
public:
    HALGvspTCPLwf() = default;
    ~HALGvspTCPLwf() override;
    HALGvspTCPLwf(const HALGvspTCPLwf&) = delete;
    HALGvspTCPLwf& operator=(const HALGvspTCPLwf&) = delete;

    // Reads only the access mode and the two texts of config.
    GC_ERROR Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) override;
    // SCP 0 with control; the driver stream ends and the slots go in every case.
    GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, uint32_t packetSize, uint32_t deviceAccessMode) override;
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR WaitForNextLeader(uint64_t timeoutMs) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR GetDeviceAddress(DeviceHandle* device, tavric::platform::Ipv4Endpoint& address) override;
    GC_ERROR GetHostAddress(DeviceHandle* device, tavric::platform::Ipv4Endpoint& address) override;
    GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override;
    GC_ERROR AllocateDriverIoSlots(uint32_t count) override;
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override;
    GC_ERROR StartLwfDriver(const TcpLwfAddresses& addresses, uint64_t adapterMac, uint64_t deviceMac, uint16_t first,
                            uint16_t second, const StreamStartConfig& config) override;
    GC_ERROR StopLwfDriver() override;

    LwfChannelState& State() { return state_; }
    const TcpStreamEnableParams& EnableParams() const { return params_; }

private:
    LwfChannelState state_;  // its channel socket is never opened on this path
    TcpStreamEnableParams params_;
    tavric::platform::Ipv4Endpoint host_, device_;
    // Read once from this receiver's camera (0: not yet); a new receiver reads again.
    uint32_t versionCache_ = 0;
    uint32_t gvspCapabilityCache_ = 0;
};

}  // namespace GenTL
