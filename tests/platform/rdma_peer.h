/*
 * Plays one side of a framed TCP conversation with blocking sockets. Listen must succeed first;
 * Port then tells the other side where to connect, and Accept puts the connection in fd_, which
 * the reads and writes share. Read and Write move whole messages on top of ReadExact and WriteAll,
 * which deal with TCP splitting the stream at arbitrary points. Failures come back as false, so
 * the test decides what they mean.
 */
#pragma once
// The camera's end of the TCP stand-in's connection, scripted by a test: a
// listener, one accepted connection, and the messages of the wire format written
// out here on their own (8-byte header: type and length, big-endian). Every wait
// has a deadline. Sockets are made in the calling thread's namespace.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavric::testing {

enum : uint32_t { kMsgRequest = 1, kMsgAccept = 2, kMsgReject = 3, kMsgReady = 4, kMsgData = 5, kMsgDisconnect = 6 };

class RdmaPeer {
public:
    RdmaPeer() = default;
    ~RdmaPeer() {
        Close();
        if (listener_ >= 0) ::close(listener_);
    }
    RdmaPeer(const RdmaPeer&) = delete;
    RdmaPeer& operator=(const RdmaPeer&) = delete;

    // Listens on address (host order), port 0 = any; false when it cannot.
    bool Listen(uint32_t address, uint16_t port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        a.sin_port = htons(port);
        // listener_ is already set here, so the destructor closes the socket even when binding
        // fails.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0)
            return false;
        // With port 0 the system picks a free port during bind; reading the address back is how
        // Port learns it.
        socklen_t n = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        return true;
    }
    uint16_t Port() const { return port_; }
    int Listener() const { return listener_; }
    int Fd() const { return fd_; }

    bool Accept(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) <= 0) return false;
        // The earlier connection is dropped only once a new one is waiting, so a time-out leaves
        // it usable.
        Close();
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return fd_ >= 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        // Resetting to -1 lets Close run again, from Accept or the destructor, without closing a
        // reused descriptor number.
        fd_ = -1;
    }

    // One deadline covers all pieces, so 8 bytes may come as 3 and then 5. With n of 0 it succeeds
    // without waiting, as an empty body needs. After false, some bytes may already be consumed.
    bool ReadExact(void* out, size_t n, std::chrono::milliseconds timeout) {
        auto* p = static_cast<uint8_t*>(out);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        size_t got = 0;
        while (got < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pf{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pf, 1, int(left.count())) <= 0) return false;
            const ssize_t r = ::recv(fd_, p + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    // One message; false on time-out or a closed connection.
    bool Read(uint32_t* type, std::vector<uint8_t>* body,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        uint8_t h[8];
        if (!ReadExact(h, 8, timeout)) return false;
        *type = Be32(h);
        // The length excludes the header: 00 00 00 05 00 00 00 03 is type 5 followed by 3 body
        // bytes. Header and body each get the full timeout.
        body->assign(Be32(h + 4), 0);
        return ReadExact(body->data(), body->size(), timeout);
    }
    // True when the host closed the connection (EOF or reset) before the deadline.
    bool WaitClosed(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        uint8_t sink[4096];
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd pf{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&pf, 1, int(left.count())) <= 0) return false;
            // Data still queued ahead of the close is read and thrown away, since the end of the
            // stream shows only after it.
            if (::recv(fd_, sink, sizeof sink, 0) <= 0) return true;
        }
    }
    bool WriteAll(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
            // test process.
            const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    bool Write(uint32_t type, const std::vector<uint8_t>& body = {}) {
        std::vector<uint8_t> m = Header(type, uint32_t(body.size()));
        m.insert(m.end(), body.begin(), body.end());
        return WriteAll(m.data(), m.size());
    }
    static std::vector<uint8_t> Header(uint32_t type, uint32_t length) {
        std::vector<uint8_t> h(8);
        Put32(h.data(), type);
        Put32(h.data() + 4, length);
        return h;
    }
    static uint32_t Be32(const uint8_t* p) {
        // Widening before the shift matters: a byte of 0x80 or more shifted by 24 as int would
        // reach the sign bit.
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }
    static void Put32(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 24);
        p[1] = uint8_t(v >> 16);
        p[2] = uint8_t(v >> 8);
        p[3] = uint8_t(v);
    }

private:
    int listener_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace tavric::testing
