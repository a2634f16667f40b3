#include "loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace TavricLog {
namespace {

sockaddr_in LoopbackAddress(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

int CreateUdpSocket(int* error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0 && error) *error = errno;
    return fd;
}

int BindLoopback(int fd, unsigned short port) {
    const sockaddr_in a = LoopbackAddress(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

int SetReceiveTimeoutMs(int fd, int timeoutMs) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

void SendToLoopback(int fd, unsigned short port, std::string_view bytes) {
    const sockaddr_in a = LoopbackAddress(port);
    (void)::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

long ReceiveDatagram(int fd, char* buffer) {
    // MSG_TRUNC makes recv report the datagram's real length, so an oversized one is
    // recognised and dropped instead of being delivered cut to the buffer size.
    const ssize_t n = ::recv(fd, buffer, kMaxDatagramBytes, MSG_TRUNC);
    if (n > static_cast<ssize_t>(kMaxDatagramBytes)) return -1;
    return static_cast<long>(n);
}

void WakeReceiver(int fd) {
    // close() does not wake a blocked recv on Linux; shutdown() does, and every later
    // recv on the socket returns at once.
    (void)::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
    if (fd >= 0) (void)::close(fd);
}

}  // namespace TavricLog
