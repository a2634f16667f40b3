/*
 * Turns control messages into little-endian bytes and back, and carries them over a socket with at
 * most one descriptor attached. SendMessage puts the result of Encode into a single sendmsg;
 * ReceiveMessage takes one message, sorts out its descriptors and hands the bytes to Decode. No
 * total length is sent, so the socket has to keep message boundaries. Encode and Decode must list
 * the same fields in the same order: type, flags and key, then those of the type.
 */
#include "platform/control_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavric::platform::channel {
namespace {

// Lowest byte first whatever the host's byte order: 0x0103 is appended as 03 01 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads little-endian fields and never past the received length.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Get32(uint32_t* v) {
        // Compares what is left instead of computing at_ + 4, which could overflow. With 6 bytes,
        // the first call moves at_ to 4; the second finds 2 left and fails without touching *v or
        // at_.
        if (at_ > n_ || n_ - at_ < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(p_[at_ + i]) << (8 * i);
        at_ += 4;
        return true;
    }
    bool Get64(uint64_t* v) {
        if (at_ > n_ || n_ - at_ < 8) return false;
        *v = 0;
        for (int i = 0; i < 8; ++i) *v |= static_cast<uint64_t>(p_[at_ + i]) << (8 * i);
        at_ += 8;
        return true;
    }
    std::vector<uint8_t> Rest() const { return std::vector<uint8_t>(p_ + at_, p_ + n_); }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

}  // namespace

std::vector<uint8_t> Encode(const Message& m) {
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + 24 + m.data.size());
    Put32(out, static_cast<uint32_t>(m.type));
    Put32(out, m.flags);
    Put64(out, m.key);
    switch (m.type) {
        case MessageType::kOpened:
            Put32(out, m.status);
            break;
        case MessageType::kRequest:
            Put32(out, m.code);
            Put32(out, m.capacity);
            // The length of the input part, needed because data then holds input and output back
            // to back. Without the flag all of data is input and no length is sent.
            if (m.flags & kOutputFollows) Put32(out, static_cast<uint32_t>(m.size));
            out.insert(out.end(), m.data.begin(), m.data.end());
            break;
        case MessageType::kAnswer:
            Put32(out, m.status);
            // A filler word that puts information at offset 24, a multiple of 8; Decode reads it
            // and ignores it.
            Put32(out, 0);
            Put64(out, m.information);
            out.insert(out.end(), m.data.begin(), m.data.end());
            break;
        case MessageType::kShareMemory:
            Put64(out, m.base);
            Put64(out, m.size);
            break;
        case MessageType::kPending:
        case MessageType::kCancel:
        case MessageType::kSetEvent:
            break;
    }
    return out;
}

std::optional<Message> Decode(const uint8_t* bytes, size_t length) {
    Reader r(bytes, length);
    Message m;
    uint32_t type = 0;
    if (!r.Get32(&type) || !r.Get32(&m.flags) || !r.Get64(&m.key)) return std::nullopt;
    // The value may match no enumerator; the default case below refuses it.
    m.type = static_cast<MessageType>(type);
    uint32_t reserved = 0;
    switch (m.type) {
        case MessageType::kOpened:
            if (!r.Get32(&m.status)) return std::nullopt;
            break;
        case MessageType::kRequest:
            if (!r.Get32(&m.code) || !r.Get32(&m.capacity)) return std::nullopt;
            if (m.flags & kOutputFollows) {
                uint32_t inputLength = 0;
                if (!r.Get32(&inputLength)) return std::nullopt;
                m.size = inputLength;
            }
            m.data = r.Rest();
            break;
        case MessageType::kAnswer:
            if (!r.Get32(&m.status) || !r.Get32(&reserved) || !r.Get64(&m.information)) return std::nullopt;
            m.data = r.Rest();
            break;
        case MessageType::kShareMemory:
            if (!r.Get64(&m.base) || !r.Get64(&m.size)) return std::nullopt;
            break;
        case MessageType::kPending:
        case MessageType::kCancel:
        case MessageType::kSetEvent:
            break;
        default:
            return std::nullopt;
    }
    return m;
}

std::string AbstractName(const std::string& deviceName) {
    // The longest prefix has to come first. Were "\\.\" tried before it, "\\.\Global\Abc" would
    // leave "Global\Abc", which is refused for its backslash, instead of "Abc".
    for (const char* prefix : {"\\\\.\\Global\\", "\\\\.\\", "\\DosDevices\\"}) {
        const std::string p(prefix);
        // Strictly longer, so a prefix with no name after it yields the empty string, which stands
        // for no usable name.
        if (deviceName.size() > p.size() && deviceName.compare(0, p.size(), p) == 0) {
            const std::string rest = deviceName.substr(p.size());
            if (rest.find('\\') != std::string::npos || rest.size() > 100) return "";
            return rest;
        }
    }
    return "";
}

// passFd stays the caller's to close: the kernel gives the receiver a duplicate. A negative passFd
// sends none.
bool SendMessage(int socket, const Message& m, int passFd) {
    const std::vector<uint8_t> bytes = Encode(m);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    for (;;) {
        // With MSG_NOSIGNAL a vanished peer makes the call fail with EPIPE instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == bytes.size();
        if (errno != EINTR) return false;
    }
}

// Returns nothing at the connection's end, on an error and for a message that is cut off or cannot
// be decoded. Even then *passedFd may hold a descriptor, so the caller has to close it whenever it
// is not -1. A caller that gives refused still gets a message with too many descriptors, marked
// and without any of them; with a null refused such a message counts as a failure.
std::optional<Message> ReceiveMessage(int socket, std::vector<uint8_t>& buffer, int* passedFd, bool* refused) {
    *passedFd = -1;
    if (refused) *refused = false;
    if (buffer.size() < kMaxMessage + 64) buffer.resize(kMaxMessage + 64);
    for (;;) {
        iovec iov{buffer.data(), buffer.size()};
        // Room for more descriptors than a message may carry, so that every one a
        // careless sender adds arrives here and is closed, not kept.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kReceivableDescriptors)];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // The flag makes passed descriptors close-on-exec as they arrive, leaving no moment in
        // which another thread's fork and exec could inherit them.
        const ssize_t n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        size_t passed = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                // The first one is kept only for now. If three arrive, the second and third are
                // closed here and the first after the loop, which leaves *passedFd at -1.
                if (++passed == 1)
                    *passedFd = fd;
                else
                    close(fd);
            }
        }
        // More than one descriptor, or more than fitted: none is kept.
        const bool tooMany = passed > 1 || (msg.msg_flags & MSG_CTRUNC);
        if (tooMany && *passedFd >= 0) {
            close(*passedFd);
            *passedFd = -1;
        }
        if (msg.msg_flags & MSG_TRUNC) return std::nullopt;
        if (tooMany && !refused) return std::nullopt;
        auto m = Decode(buffer.data(), static_cast<size_t>(n));
        // refused is not null here, as the check above has returned in that case.
        if (m && tooMany) *refused = true;
        return m;
    }
}

}  // namespace tavric::platform::channel
