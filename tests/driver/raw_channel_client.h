#pragma once
// One handle of the driver's control device spoken on the wire itself
// (platform/control_channel.h), as a careless or hostile client does: requests of
// any shape, and a caller that reads only when it chooses.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/control_channel.h"
#include "platform/control_device_address.h"

namespace tavric::testing {

// The address the driver of this user serves its control device at, in this
// thread's network namespace; false when there is none to be had.
inline bool DriverAddress(sockaddr_un* address, socklen_t* length) {
    std::string why;
    return platform::channel::PathAddress(platform::channel::ServerSocketPath("TavricLWF", &why), address, length);
}

class RawChannelClient {
public:
    using Message = platform::channel::Message;
    using MessageType = platform::channel::MessageType;

    RawChannelClient() {
        fd_ = platform::channel::ConnectControlDevice("TavricLWF");
        if (fd_ < 0) return;
        const auto opened = Next(std::chrono::seconds(5));
        open_ = opened && opened->type == MessageType::kOpened && opened->status == 0;
    }
    ~RawChannelClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawChannelClient(const RawChannelClient&) = delete;
    RawChannelClient& operator=(const RawChannelClient&) = delete;

    bool Open() const { return open_; }

    // The answer to m (sent with passFd), waited for up to 5 s; other messages
    // before it are passed over.
    std::optional<Message> Ask(Message m, int passFd = -1) {
        m.key = ++key_;
        if (!platform::channel::SendMessage(fd_, m, passFd)) return std::nullopt;
        for (auto a = Next(std::chrono::seconds(5)); a; a = Next(std::chrono::seconds(5)))
            if (a->type == MessageType::kAnswer && a->key == m.key) return a;
        return std::nullopt;
    }
    std::optional<Message> Request(uint32_t code, uint32_t capacity, std::vector<uint8_t> input = {},
                                   uint32_t flags = 0) {
        Message m;
        m.type = MessageType::kRequest;
        m.code = code;
        m.capacity = capacity;
        m.flags = flags;
        m.data = std::move(input);
        return Ask(m);
    }
    std::optional<Message> Share(int fd, uint64_t base, uint64_t size) {
        Message m;
        m.type = MessageType::kShareMemory;
        m.base = base;
        m.size = size;
        return Ask(m, fd);
    }
    // Reads what waits until the driver ends the connection; false when it has not
    // ended it within limit.
    bool EndsWithin(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
            uint8_t buffer[platform::channel::kMaxMessage + 64];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
    }

    // Whether the driver ends the connection within limit, with nothing read: a
    // caller that never reads.
    bool DisconnectedWithin(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLRDHUP, 0};
        return poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & (POLLHUP | POLLRDHUP));
    }

private:
    std::optional<Message> Next(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        int passed = -1;
        auto m = platform::channel::ReceiveMessage(fd_, buffer_, &passed);
        if (passed >= 0) close(passed);
        return m;
    }

    int fd_ = -1;
    bool open_ = false;
    uint64_t key_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace tavric::testing
