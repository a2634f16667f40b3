/*
 * Wraps one IPv4 stream descriptor and turns failed system calls into socket codes. Open supplies
 * the descriptor the other calls work on; without one they return kSocketNotASocket, except Close,
 * which succeeds. Fail also keeps the raw errno in lastSystemError_, so it has to run before
 * anything else can change errno.
 */
#include "platform/tcp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socket_error.h"

namespace tavric::platform {

TcpSocket::~TcpSocket() { Close(); }

int TcpSocket::Fail(int posixErrno) {
    lastSystemError_.store(posixErrno, std::memory_order_relaxed);
    return SocketErrorFromErrno(posixErrno);
}

int TcpSocket::Open() {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd_ < 0 ? Fail(errno) : kSocketOk;
}

int TcpSocket::Connect(const Ipv4Endpoint& remote) {
    if (fd_ < 0) return kSocketNotASocket;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = remote.addressNbo;
    a.sin_port = remote.portNbo;
    int rc;
    do {
        rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (rc != 0 && errno == EINTR);
    return rc != 0 ? Fail(errno) : kSocketOk;
}

int TcpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
    if (fd_ < 0) return kSocketNotASocket;
    timeval tv{};
    tv.tv_sec = time_t(timeoutMs / 1000);
    // The remainder in microseconds: 2500 ms gives 2 s and 500000 us. Zero in both fields means no
    // time limit.
    tv.tv_usec = suseconds_t((timeoutMs % 1000) * 1000);
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ? Fail(errno) : kSocketOk;
}

int TcpSocket::GetReceiveBufferSize(int* bytes) const {
    if (fd_ < 0) return kSocketNotASocket;
    socklen_t length = sizeof *bytes;
    // Translates errno directly, since this const method leaves lastSystemError_ as it was.
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, bytes, &length) != 0) return SocketErrorFromErrno(errno);
    return kSocketOk;
}

int TcpSocket::SetReceiveBufferSize(int bytes) {
    if (fd_ < 0) return kSocketNotASocket;
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0 ? Fail(errno) : kSocketOk;
}

int TcpSocket::Receive(void* buffer, size_t size, size_t* received) {
    *received = 0;
    if (fd_ < 0) return kSocketNotASocket;
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(errno);
    *received = size_t(n);
    // For a nonzero size, success with *received at 0 is the peer's end of stream.
    return kSocketOk;
}

int TcpSocket::Shutdown() {
    if (fd_ < 0) return kSocketNotASocket;
    return ::shutdown(fd_, SHUT_RDWR) != 0 ? Fail(errno) : kSocketOk;
}

int TcpSocket::Close() {
    if (fd_ < 0) return kSocketOk;
    const int fd = fd_;
    // Cleared first because Linux frees the number even when close fails, and a repeated close
    // could hit a descriptor opened since.
    fd_ = -1;
    return ::close(fd) != 0 ? Fail(errno) : kSocketOk;
}

}  // namespace tavric::platform
