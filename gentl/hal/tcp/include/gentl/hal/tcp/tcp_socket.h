#pragma once
// GenTL::TCPSocket: the connection of a TCP stream. OpenAndConnectSocket connects to
// the camera's stream port with a 200 ms receive time-out and a large receive buffer;
// GetNextResult reads one block of a known length, resuming where an earlier call
// left off, and calls the first-bytes callback once per block.
//
// The driver members serve only the driver-assisted TCP HAL; the plain TCP path never
// touches them.
//
// Threads: OpenAndConnectSocket and Close on the thread that starts and stops the
//          stream; GetNextResult on the receive thread, never at the same time as
//          Close (the stream joins its receive thread before it closes).
// Failures: GC_ERROR codes; the stored texts name the operation and quote the socket
//          error number (10060 time-out, 10061 refused, ...); each failure is logged
//          in the HAL log.
// Ownership: the destructor closes nothing the owner has not closed, except that it
//          releases the socket itself.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "gentl/api/gc_error.h"
#include "platform/ipv4.h"
#include "platform/tcp_socket.h"

namespace GenTL {

using tavric::platform::Ipv4Endpoint;

inline constexpr uint32_t kTcpReceiveTimeoutMs = 200;
inline constexpr int kTcpReceiveBufferBytes = 0x2000000;

class TCPSocket {
public:
    TCPSocket() = default;
    virtual ~TCPSocket();
    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;

    virtual GC_ERROR OpenAndConnectSocket(const Ipv4Endpoint& device);
    // Reads until block holds length bytes, continuing at *position; then copies the
    // first headerSize bytes to header. The time-out argument is not used: the
    // socket's receive time-out rules every wait. -1011 on a time-out (*position keeps
    // the bytes so far), -1010 on any other failure and when the camera closed the
    // connection.
    virtual GC_ERROR GetNextResult(void* block, int length, int* position, void* header, int headerSize,
                                   uint32_t timeoutMs);
    virtual GC_ERROR Close();
    virtual GC_ERROR SetTimeout(uint32_t timeoutMs);

    Ipv4Endpoint& HostAddress() { return hostAddress_; }
    Ipv4Endpoint& DeviceAddress() { return deviceAddress_; }
    void SetFirstBytesCallback(std::function<void()> callback) { firstBytes_ = std::move(callback); }
    uint32_t TimeoutMs() const { return timeoutMs_; }

private:
    // Driver-assisted TCP only.
    void* driverDevice_ = nullptr;
    void* driverCompletionPort_ = nullptr;
    std::array<uint8_t, 360> driverEnableRequest_{};
    std::vector<std::array<uint8_t, 408>> driverSlots_;
    void* driverLeaderEvent_ = nullptr;
    uint32_t driverActive_ = 0;

    Ipv4Endpoint hostAddress_;
    Ipv4Endpoint deviceAddress_;
    std::function<void()> firstBytes_;
    uint32_t timeoutMs_ = 0;
    tavric::platform::TcpSocket socket_;
};

}  // namespace GenTL
