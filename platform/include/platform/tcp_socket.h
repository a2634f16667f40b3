#pragma once
// A connecting TCP/IPv4 socket: connect, receive time-out, receive buffer, receive.
// Every operation returns a socket error number of socket_error.h (0 on success),
// never throws and never blocks longer than the receive time-out the owner set (a
// connect waits as long as the system's connect rule).
//
// Threads: one thread at a time uses a socket, except that Shutdown() may be called
// from another thread to wake a blocked Receive().

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/ipv4.h"

namespace tavric::platform {

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    int Open();
    bool IsOpen() const { return fd_ >= 0; }
    int Connect(const Ipv4Endpoint& remote);

    // Receive time-out in milliseconds; 0 waits without limit.
    int SetReceiveTimeout(uint32_t timeoutMs);
    // The kernel's receive buffer (it reports twice the size asked for, capped by
    // its limit).
    int GetReceiveBufferSize(int* bytes) const;
    int SetReceiveBufferSize(int bytes);

    // Receives up to size bytes into buffer; *received gets the count. A count of 0
    // with the result 0 means the peer closed the connection. A time-out gives
    // kSocketTimedOut.
    int Receive(void* buffer, size_t size, size_t* received);

    int Shutdown();
    int Close();

    // The errno of the last failed call on this socket, 0 when none has.
    int LastSystemError() const { return lastSystemError_.load(std::memory_order_relaxed); }

private:
    int Fail(int posixErrno);

    int fd_ = -1;
    std::atomic<int> lastSystemError_{0};
};

}  // namespace tavric::platform
