#pragma once
// GenTL::HALGvspTCP: the stream-channel HAL of the TCP stream. Start points the
// camera's stream channel at the host (SCDA = the host's address, SCP = 58243) and
// connects to the camera's port 58243; Stop sets SCP back to 0 and closes the
// connection; the receive thread reads blocks through GetNextResult, whose first
// bytes of each block raise the leader signal that WaitForNextLeader waits for.
//
// Threads: Start, Stop and ConfigureExtendedId on the thread that starts and stops
//          the stream; GetNextResult (and so SignalLeader) on the receive thread;
//          WaitForNextLeader and ResetWaitForNextLeader on any consumer thread. Only
//          the leader flag is shared, under leaderMutex_; waiters are woken after the
//          mutex is released.
// Ownership: owns its connection. The destructor wakes every waiter; the owner makes
//          sure none is still inside WaitForNextLeader when it returns.
// Failures: GC_ERROR codes, logged in the HAL log with their code; the register
//          access or socket that failed stored its error.

#include <cstdint>

#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/leader_signal.h"
#include "gentl/hal/tcp/tcp_socket.h"

namespace GenTL {

inline constexpr uint16_t kTcpStreamPort = 58243;

class IHALGvspTCP : public IHALGvsp {
public:
    virtual GC_ERROR GetDeviceAddress(DeviceHandle* device, Ipv4Endpoint& address) = 0;
    virtual GC_ERROR GetHostAddress(DeviceHandle* device, Ipv4Endpoint& address) = 0;
    virtual GC_ERROR GetNextResult(void* header, int headerSize, int* headerSizeOut, void* block, int length,
                                   int* position, uint32_t timeoutMs) = 0;
    virtual GC_ERROR SignalLeader() = 0;
};

class HALGvspTCP : public IHALGvspTCP {
public:
    HALGvspTCP() = default;
    ~HALGvspTCP() override;
    HALGvspTCP(const HALGvspTCP&) = delete;
    HALGvspTCP& operator=(const HALGvspTCP&) = delete;

    GC_ERROR Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) override;
    GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, uint32_t unused, uint32_t deviceAccessMode) override;
    // The legacy-id request does not change the decision.
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR WaitForNextLeader(uint64_t timeoutMs) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR GetDeviceAddress(DeviceHandle* device, Ipv4Endpoint& address) override;
    GC_ERROR GetHostAddress(DeviceHandle* device, Ipv4Endpoint& address) override;
    GC_ERROR GetNextResult(void* header, int headerSize, int* headerSizeOut, void* block, int length, int* position,
                           uint32_t timeoutMs) override;
    GC_ERROR SignalLeader() override;

    TCPSocket& Socket() { return socket_; }

private:
    TCPSocket socket_;
    LeaderSignal leader_;
    // Read once from this HAL's camera (0: not yet); a new HAL reads them again.
    uint32_t versionCache_ = 0;
    uint32_t gvspCapabilityCache_ = 0;
};

}  // namespace GenTL
