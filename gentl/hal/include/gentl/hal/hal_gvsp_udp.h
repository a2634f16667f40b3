#pragma once
// GenTL::HALGvspUDP: the plain-UDP stream-channel HAL. Start programs stream
// channel 0 of the camera for one of three deliveries - unicast to the host,
// multicast with control of the camera, or multicast as a read-only listener beside
// the controlling application - on its receive socket, runs the firewall traversal
// and the packet-size test, and computes the resend timing into the start record;
// Stop stops the channel and closes the socket; the receive calls go to the socket;
// the leader rendezvous lets consumers wait for the next GVSP leader.
//
// Threads: Start, Stop and ConfigureExtendedId on the consumer thread that starts
//          and stops acquisition; Receive, GetNextResult and SignalLeader on the
//          grab thread; WaitForNextLeader and ResetWaitForNextLeader on any consumer
//          thread. Only the leader flag is shared, under leaderMutex_.
// Ownership: owns its channel holder and so the socket object. The owner stops the
//            stream (which signals the leader) before destroying the HAL; the
//            destructor wakes every waiter, but none may still be inside
//            WaitForNextLeader when it returns.
// Failures: GC_ERROR codes; the texts of Start carry its function line and are
//           pushed onto the thread's stored error; each failure is also logged in
//           the HAL log with its code.
//
// The bodies live in HALGvspUDPChannel, over either stream-channel interface, and
// name their class in their texts: HALGvspUDP here, HALGvspUDPEvs for the
// event-sensor channel (gentl/hal/hal_gvsp_udp_evs.h).

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/overlapped_socket.h"

namespace GenTL {

inline constexpr const char* kStreamMulticastGroup = "239.10.10.10";

template <class Interface>
class HALGvspUDPChannel : public Interface {
public:
    ~HALGvspUDPChannel() override;
    HALGvspUDPChannel(const HALGvspUDPChannel&) = delete;
    HALGvspUDPChannel& operator=(const HALGvspUDPChannel&) = delete;

    GC_ERROR Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) override;
    GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, uint32_t packetSize, uint32_t deviceAccessMode) override;
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR WaitForNextLeader(uint64_t timeoutMs) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR Receive(void* first, uint32_t firstLength, int32_t* firstCount, void* second, uint32_t secondLength,
                     int32_t* secondCount, uint32_t timeoutMs) override;
    GC_ERROR GetNextResult(void* buffer, uint32_t length, int32_t* count, uint32_t timeoutMs) override;
    GC_ERROR SignalLeader() override;
    // Several datagrams in one call (OverlappedSocket::ReceiveBatch), for the engines
    // that know this HAL.
    GC_ERROR ReceiveBatch(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams, uint32_t* count,
                          const BatchPlacement* placement);

    // The receive socket (for the engines and tests that look at its address).
    OverlappedSocket& Socket() { return *channel_.m_pSocket; }

protected:
    // className: the name the texts carry ("HALGvspUDP").
    explicit HALGvspUDPChannel(const char* className);

    const std::string className_;
    const std::string startFn_;  // "GenTL::<class>::Start"

private:
    GC_ERROR StartMulticastWithControl(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config,
                                       const Ipv4Endpoint& local, uint32_t group);
    GC_ERROR StartListener(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config, const Ipv4Endpoint& local,
                           uint32_t group);
    GC_ERROR StartUnicast(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config, const Ipv4Endpoint& local);
    // SCDA and SCP to the socket's address and port, or to address and the port.
    GC_ERROR ProgramDestination(IHALGev* hal, DeviceHandle* device, uint32_t address, uint16_t port);
    GC_ERROR TestPacket(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config);
    void Traverse(IHALGev* hal, DeviceHandle* device);
    GC_ERROR Finish(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config);

    ChannelSocket channel_;
    std::condition_variable leaderCondition_;
    std::mutex leaderMutex_;
    bool leaderFlag_ = false;  // guarded by leaderMutex_
    // Read once from this HAL's camera (0: not yet), so that each camera of the
    // process is set up with its own values.
    uint32_t versionCache_ = 0;
    uint32_t gvspCapabilityCache_ = 0;
};

extern template class HALGvspUDPChannel<IHALGvspUDP>;
extern template class HALGvspUDPChannel<IHALGvspUDPEvs>;

class HALGvspUDP final : public HALGvspUDPChannel<IHALGvspUDP> {
public:
    HALGvspUDP() : HALGvspUDPChannel("HALGvspUDP") {}
};

}  // namespace GenTL
