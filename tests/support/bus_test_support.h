#pragma once
// Helpers for the log-bus tests: loopback ports chosen free at run time, plain UDP
// sockets to watch the wire, and a log callback that can be waited on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavriclog/tavric_log.h"

namespace tavric::testing {

// A UDP socket bound to 127.0.0.1:port (0: any free port).
class RawSocket {
public:
    explicit RawSocket(unsigned short port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawSocket() { Close(); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool Ok() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    unsigned short Port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void SendTo(unsigned short port, const std::string& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    struct Datagram {
        std::string bytes;
        unsigned short fromPort = 0;
    };
    // The next datagram, or nothing when none arrives within timeout.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        std::vector<char> buf(65536);
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0) return std::nullopt;
        return Datagram{std::string(buf.data(), static_cast<size_t>(got)), ntohs(from.sin_port)};
    }

private:
    int fd_ = -1;
};

// count distinct loopback ports that were free a moment ago.
inline std::vector<unsigned short> FreePorts(size_t count) {
    std::vector<RawSocket*> held;
    std::vector<unsigned short> ports;
    for (size_t i = 0; i < count; ++i) {
        held.push_back(new RawSocket(0));
        ports.push_back(held.back()->Port());
    }
    for (auto* s : held) delete s;
    return ports;
}

// Bytes waiting in the receive buffer of the UDP socket bound to 127.0.0.1:port in
// this thread's network namespace (the kernel's own count, /proc/thread-self/net/udp);
// nothing when no such socket is bound.
inline std::optional<size_t> ReceiveBufferBytes(unsigned short port) {
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    std::getline(table, line);  // column titles
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        unsigned slot = 0, state = 0;
        char address[64], remote[64];
        unsigned long tx = 0, rx = 0;
        if (std::sscanf(line.c_str(), " %u: %63s %63s %X %lX:%lX", &slot, address, remote, &state, &tx, &rx) == 6 &&
            std::string(address) == local)
            return static_cast<size_t>(rx);
    }
    return std::nullopt;
}

// Collects the texts handed to it; Wait blocks until n have arrived or the deadline.
class CollectingLog : public ILogFn {
public:
    void Log(const char* text) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            texts_.emplace_back(text);
        }
        cv_.notify_all();
    }
    bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, timeout, [&] { return texts_.size() >= n; });
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

}  // namespace tavric::testing
