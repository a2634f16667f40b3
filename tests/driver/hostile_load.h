#pragma once
// What careless or hostile clients of the driver's control device do, for tests that
// check the driver lives through it: connections opened and closed by the thousand,
// clients killed in the middle of their requests, and messages of any shape.
//
// Threads: each function runs on the calling thread (KillClientsMidRequest spawns
// its clients as processes of their own).

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/filter/control_codes.h"
#include "platform/control_channel.h"
#include "platform/control_device_address.h"

namespace tavric::testing {

// Sends bytes as one message with count descriptors (at most 64) as SCM_RIGHTS; what
// sendmsg returns.
inline ssize_t SendBytes(int socket, const uint8_t* bytes, size_t length, const int* fds, size_t count, int flags) {
    if (count > 64) return -1;
    iovec iov{const_cast<uint8_t*>(bytes), length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 64)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (count) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    }
    return sendmsg(socket, &msg, MSG_NOSIGNAL | flags);
}

// Opens count connections to the driver, batch at a time, and closes them; how many
// were answered with an open (served or refused with a status).
inline size_t OpenAndCloseConnections(size_t count, size_t batch) {
    size_t answered = 0;
    for (size_t done = 0; done < count;) {
        std::vector<int> fds;
        for (size_t i = 0; i < batch && done < count; ++i, ++done) {
            const int fd = platform::channel::ConnectControlDevice("TavricLWF");
            if (fd >= 0) fds.push_back(fd);
        }
        for (const int fd : fds) {
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            uint8_t opened[64];
            answered += recv(fd, opened, sizeof opened, 0) > 0 ? 1 : 0;
            close(fd);
        }
    }
    return answered;
}

// What each client KillClientsMidRequest starts does (its program's main calls it):
// connects to the control device's socket at path, waits for its open, sends a
// request, a memory share with a written file and the request again, and kills
// itself before it reads an answer. Returns only when a step failed, with a status
// saying which.
inline int DieMidRequest(const char* path) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!platform::channel::PathAddress(path, &address, &length)) return 2;
    platform::channel::Message request;
    request.type = platform::channel::MessageType::kRequest;
    request.key = 1;
    request.code = lwf::IOCTL_GET_SUPPORTED_MODES;
    request.capacity = 4;
    platform::channel::Message share;
    share.type = platform::channel::MessageType::kShareMemory;
    share.key = 2;
    share.base = 0x100000;
    share.size = 1 << 16;
    const std::vector<uint8_t> requestBytes = platform::channel::Encode(request);
    const std::vector<uint8_t> shareBytes = platform::channel::Encode(share);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) return 3;
    uint8_t opened[64];
    if (recv(fd, opened, sizeof opened, 0) <= 0) return 4;
    send(fd, requestBytes.data(), requestBytes.size(), MSG_NOSIGNAL);
    const int file = memfd_create("dying", MFD_CLOEXEC);
    if (file >= 0 && ftruncate(file, static_cast<off_t>(share.size)) == 0)
        SendBytes(fd, shareBytes.data(), shareBytes.size(), &file, 1, 0);
    send(fd, requestBytes.data(), requestBytes.size(), MSG_NOSIGNAL);
    raise(SIGKILL);
    return 5;
}

// Starts count clients, batch at a time, each the program client given the control
// device's socket path (DieMidRequest), to be killed in the middle of its requests.
// How many were killed as planned.
//
// Spawned, not forked: a fork copies this process's page tables while every other
// thread's page faults wait, and after it each first write to a page copies it; the
// longer the process has run, the longer that takes. A camera emulated in this
// process then stops sending beside the clients: under the thread sanitizer, after
// the 2,000-block resend test, 500 forks took some 40 s of it and a frame came
// incomplete. posix_spawn shares the memory until the client's exec.
inline size_t KillClientsMidRequest(const std::string& client, size_t count, size_t batch) {
    std::string why;
    std::string path = platform::channel::ServerSocketPath("TavricLWF", &why);
    if (path.empty()) return 0;
    std::string program = client;
    char* const argv[] = {program.data(), path.data(), nullptr};
    size_t killed = 0;
    for (size_t done = 0; done < count;) {
        std::vector<pid_t> children;
        for (size_t i = 0; i < batch && done < count; ++i, ++done) {
            pid_t child = -1;
            if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) break;
            children.push_back(child);
        }
        if (children.empty()) break;
        for (const pid_t child : children) {
            int status = 0;
            if (waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
        }
    }
    return killed;
}

// Sends count messages (at most four times as many tries) of any shape (bytes at random, headers of every type with
// bodies at random, requests of the codes that touch no adapter, descriptors
// beyond what a message may carry) over up to connections connections at once,
// reading what comes back as it likes; a connection the driver ends is replaced.
// How many messages went out.
inline size_t SendFuzzedMessages(size_t count, size_t connections, uint32_t seed) {
    namespace channel = platform::channel;
    std::mt19937 random(seed);
    const auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    // Never a restart, a log written to a path, a frame sent or a channel opened to
    // the camera: those would reach the adapter the stream under test uses.
    const uint32_t codes[] = {lwf::IOCTL_ENUM_FILTERS,
                              lwf::IOCTL_QUERY_ACTIVE_INTERFACE,
                              lwf::IOCTL_GET_SUPPORTED_MODES,
                              lwf::IOCTL_RECV_GVCP_PACKET,
                              lwf::IOCTL_STREAM_DISABLE_ASSEMBLY,
                              lwf::IOCTL_QUEUE_IMAGE_BUFFER,
                              lwf::IOCTL_SET_STREAM_LEADER_EVENT,
                              lwf::IOCTL_GET_LOG_LEVEL,
                              lwf::IOCTL_GET_DRIVER_VERSION,
                              lwf::IOCTL_SET_GVCP_RX_EVENT,
                              lwf::IOCTL_TCP_STREAM_DISABLE,
                              lwf::IOCTL_TCP_QUEUE_IMAGE_BUFFER,
                              lwf::IOCTL_TCP_SET_EVENT,
                              0x00170FF2,
                              0x00170FF0};
    std::vector<int> fds(connections, -1);
    std::vector<uint8_t> drain(channel::kMaxMessage + 64);
    size_t sent = 0;
    for (size_t n = 0; sent < count && n < 4 * count; ++n) {
        int& fd = fds[n % connections];
        if (fd < 0) fd = channel::ConnectControlDevice("TavricLWF");
        if (fd < 0) continue;
        std::vector<uint8_t> bytes;
        std::vector<int> passed;
        switch (below(4)) {
            case 0:  // bytes at random
                bytes.resize(below(200));
                for (auto& b : bytes) b = static_cast<uint8_t>(random());
                break;
            case 1: {  // a header of any type, a body at random
                channel::Message m;
                m.type = static_cast<channel::MessageType>(below(10));
                m.flags = below(8);
                m.key = random();
                bytes = channel::Encode(m);
                for (uint32_t i = below(100); i > 0; --i) bytes.push_back(static_cast<uint8_t>(random()));
                if (bytes.size() >= 4) bytes[0] = static_cast<uint8_t>(below(10));
                break;
            }
            case 2: {  // a request of a harmless code, capacity and input at random
                channel::Message m;
                m.type = channel::MessageType::kRequest;
                m.flags = below(8);
                m.key = below(16);  // keys in use again, now and then
                m.code = codes[below(std::size(codes))];
                m.capacity = below(4) == 0 ? static_cast<uint32_t>(random()) : below(4096);
                m.size = below(64);
                m.data.resize(below(600));
                for (auto& b : m.data) b = static_cast<uint8_t>(random());
                bytes = channel::Encode(m);
                break;
            }
            default: {  // a memory share with no, one or several files
                channel::Message m;
                m.type = channel::MessageType::kShareMemory;
                m.key = random();
                m.base = static_cast<uint64_t>(random()) << 12;
                m.size = below(3) == 0 ? static_cast<uint64_t>(random()) << 20 : 4096u * (1 + below(16));
                bytes = channel::Encode(m);
                for (uint32_t i = below(4); i > 0; --i) {
                    const int file = memfd_create("fuzz", MFD_CLOEXEC);
                    if (file >= 0 && ftruncate(file, 4096u * (1 + below(16))) == 0) passed.push_back(file);
                }
                break;
            }
        }
        if (bytes.empty()) bytes.push_back(0);
        const bool out = SendBytes(fd, bytes.data(), bytes.size(), passed.data(), passed.size(), MSG_DONTWAIT) >= 0;
        for (const int file : passed) close(file);
        sent += out ? 1 : 0;
        // What came back is read now and then; a connection that failed goes.
        while (out && below(2) == 0) {
            alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int) * 4)];
            iovec in{drain.data(), drain.size()};
            msghdr reply{};
            reply.msg_iov = &in;
            reply.msg_iovlen = 1;
            reply.msg_control = room;
            reply.msg_controllen = sizeof room;
            if (recvmsg(fd, &reply, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) <= 0) break;
        }
        if (!out && errno != EAGAIN) {
            close(fd);
            fd = -1;
        }
    }
    for (const int fd : fds)
        if (fd >= 0) close(fd);
    return sent;
}

}  // namespace tavric::testing
