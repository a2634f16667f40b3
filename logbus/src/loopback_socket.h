#pragma once
// The few POSIX UDP calls the bus needs, all on 127.0.0.1. Failures return the errno
// value of the failed call; nothing here throws.

#include <cstddef>
#include <string_view>

namespace TavricLog {

inline constexpr size_t kMaxDatagramBytes = 1024;

// A new UDP socket (close-on-exec), or -1 with *error set.
int CreateUdpSocket(int* error);
// Binds to 127.0.0.1:port; 0 on success, else errno.
int BindLoopback(int fd, unsigned short port);
// Sets the receive time-out; 0 on success, else errno.
int SetReceiveTimeoutMs(int fd, int timeoutMs);
// Sends one datagram to 127.0.0.1:port; the result is not reported.
void SendToLoopback(int fd, unsigned short port, std::string_view bytes);

// Receives one datagram into buffer (kMaxDatagramBytes). Returns the byte count, or
// a value below 1 for a time-out, an error, an empty datagram or a datagram longer
// than the buffer (which is dropped whole, never cut).
long ReceiveDatagram(int fd, char* buffer);

// Wakes a thread blocked in ReceiveDatagram on fd (it then returns at once).
void WakeReceiver(int fd);
void CloseSocket(int fd);

}  // namespace TavricLog
