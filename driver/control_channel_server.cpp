#include "control_channel_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "driver/filter/internal_log.h"
#include "driver/runtime/file_io.h"
#include "platform/control_channel.h"
#include "platform/control_device_address.h"

namespace lwf {

namespace channel = tavric::platform::channel;
using channel::Message;
using channel::MessageType;

struct ControlChannelServer::Connection : std::enable_shared_from_this<Connection> {
    struct Entry {
        std::shared_ptr<rt::Request> request;
        bool dispatching = true;
        std::optional<std::vector<uint8_t>> answer;  // made while still dispatching
    };

    // What a caller that stops reading may have waiting for it; past either bound
    // it is disconnected.
    static constexpr size_t kOutboxMessages = 1024;
    static constexpr size_t kOutboxBytes = 8u << 20;
    // What all callers together may have waiting. Past it, a caller with more than
    // kReaderSlack waiting is disconnected; one that keeps reading is not.
    static constexpr size_t kTotalOutboxBytes = 64u << 20;
    static constexpr size_t kReaderSlack = 256u << 10;
    // How long the messages of an ending connection may take to leave.
    static constexpr auto kDrainLimit = std::chrono::seconds(2);

    int fd = -1;
    rt::DeviceObject* device = nullptr;
    ControlChannelServer* server = nullptr;
    std::thread thread;
    std::thread sender;  // the only thread that writes to fd
    std::atomic<bool> done{false};
    int32_t pid = 0;  // the caller's, as it connected
    std::unique_ptr<rt::FileObject> file;
    std::mutex mutex;                    // guards requests, the outbox and closed
    std::map<uint64_t, Entry> requests;  // by the caller's key
    std::deque<std::vector<uint8_t>> outbox;
    size_t outboxBytes = 0;
    bool sending = false;  // the sender has a message in hand
    std::condition_variable outboxChanged;
    bool closed = false;

    // Queues with mutex held: never waits for the caller, so no driver thread does.
    void SendLocked(std::vector<uint8_t> bytes) {
        if (closed) return;
        std::atomic<size_t>& total = server->outboxTotal_;
        const bool overAll =
            total.load() + bytes.size() > kTotalOutboxBytes && outboxBytes + bytes.size() > kReaderSlack;
        if (outbox.size() >= kOutboxMessages || outboxBytes + bytes.size() > kOutboxBytes || overAll) {
            LogMessage(0, nullptr, "Disconnecting client pid %d: %u messages wait for it", static_cast<int>(pid),
                       static_cast<unsigned>(outbox.size()));
            CloseLocked();
            return;
        }
        outboxBytes += bytes.size();
        total += bytes.size();
        outbox.push_back(std::move(bytes));
        outboxChanged.notify_all();
    }
    void Send(const Message& m) {
        auto bytes = channel::Encode(m);
        std::lock_guard<std::mutex> g(mutex);
        SendLocked(std::move(bytes));
    }
    // Ends the connection: nothing more is sent, and the reader sees its end.
    void CloseLocked() {
        closed = true;
        outbox.clear();
        server->outboxTotal_ -= outboxBytes;
        outboxBytes = 0;
        shutdown(fd, SHUT_RDWR);
        outboxChanged.notify_all();
    }

    void SendQueued() {
        std::unique_lock<std::mutex> l(mutex);
        for (;;) {
            outboxChanged.wait(l, [this] { return closed || !outbox.empty(); });
            if (closed) return;
            std::vector<uint8_t> bytes = std::move(outbox.front());
            outbox.pop_front();
            outboxBytes -= bytes.size();
            server->outboxTotal_ -= bytes.size();
            sending = true;
            l.unlock();
            ssize_t n = 0;
            while ((n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
            }
            l.lock();
            sending = false;
            outboxChanged.notify_all();
            if (n < 0 && !closed) CloseLocked();
        }
    }

    // Answers an open that is refused, before any sender runs: one small message on
    // a socket nothing else writes to yet.
    static void RefuseOpen(int socket, NTSTATUS status) {
        Message m;
        m.type = MessageType::kOpened;
        m.status = status;
        channel::SendMessage(socket, m);
    }

    // An answer of status alone, to a message that made no request.
    void SendStatus(uint64_t key, NTSTATUS status) {
        Message a;
        a.type = MessageType::kAnswer;
        a.key = key;
        a.status = status;
        Send(a);
    }

    static std::vector<uint8_t> AnswerOf(uint64_t key, rt::Request& r) {
        Message a;
        a.type = MessageType::kAnswer;
        a.key = key;
        a.status = r.IoStatus.status;
        a.information = r.IoStatus.information;
        const std::vector<uint8_t>& out = r.Output();
        size_t n = out.size();
        if (rt::MethodOf(r.IoControlCode()) == rt::TransferMethod::kBuffered && r.IoStatus.information < n)
            n = r.IoStatus.information;
        a.data.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        return channel::Encode(a);
    }

    void OnComplete(uint64_t key, rt::Request& r) {
        auto bytes = AnswerOf(key, r);
        std::shared_ptr<rt::Request> keep;  // released after the lock, never inside it
        std::lock_guard<std::mutex> g(mutex);
        auto it = requests.find(key);
        if (it == requests.end() || it->second.request.get() != &r) return;
        if (it->second.dispatching) {
            it->second.answer = std::move(bytes);
            return;
        }
        SendLocked(std::move(bytes));
        keep = std::move(it->second.request);
        requests.erase(it);
    }

    NTSTATUS DispatchHandleRequest(uint8_t major) {
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        rt::Request r(file.get(), major, [&status](rt::Request& done) { status = done.IoStatus.status; });
        const NTSTATUS returned = rt::DispatchRequest(device, &r);
        return r.Completed() ? status : returned;
    }

    void HandleRequest(const Message& m) {
        auto self = shared_from_this();
        const uint64_t key = m.key;
        if (m.capacity > channel::kMaxOutput) {  // no answer can be that long: refused before any allocation
            SendStatus(key, STATUS_INVALID_PARAMETER);
            return;
        }
        const bool outputFollows =
            (m.flags & channel::kOutputFollows) && m.size <= m.data.size() && m.data.size() - m.size <= m.capacity;
        std::vector<uint8_t> input = m.data;
        if (outputFollows) input.resize(m.size);
        std::shared_ptr<rt::Request> request =
            rt::Request::DeviceControl(file.get(), m.code, std::move(input), m.capacity,
                                       [self, key](rt::Request& r) { self->OnComplete(key, r); });
        if (outputFollows && m.data.size() > m.size)
            std::memcpy(request->OutputBuffer(), m.data.data() + m.size, m.data.size() - m.size);
        if ((m.flags & channel::kNamesEvent) && request->InputLength() == 8) {
            uint64_t handle = 0;
            std::memcpy(&handle, m.data.data(), sizeof handle);
            request->NameEvent(handle, std::make_shared<RemoteEvent>(self, handle));
        }
        {
            std::lock_guard<std::mutex> g(mutex);
            if (requests.count(key)) return;  // a key still in use: the caller broke the wire
            requests[key] = Entry{request, true, std::nullopt};
        }
        const NTSTATUS status = rt::DispatchRequest(device, request.get());
        std::shared_ptr<rt::Request> keep;
        std::lock_guard<std::mutex> g(mutex);
        auto it = requests.find(key);
        if (it == requests.end()) return;
        it->second.dispatching = false;
        if (status == STATUS_PENDING) {
            Message p;
            p.type = MessageType::kPending;
            p.key = key;
            SendLocked(channel::Encode(p));
            if (!it->second.answer) return;  // its answer comes with its completion
        }
        SendLocked(it->second.answer ? std::move(*it->second.answer) : AnswerOf(key, *request));
        keep = std::move(it->second.request);
        requests.erase(it);
    }

    void HandleCancel(uint64_t key) {
        std::shared_ptr<rt::Request> request;
        {
            std::lock_guard<std::mutex> g(mutex);
            auto it = requests.find(key);
            if (it == requests.end()) return;
            request = it->second.request;
        }
        rt::CancelRequest(request.get());
    }

    void HandleShare(const Message& m, int passedFd) {
        const NTSTATUS status =
            passedFd < 0 ? STATUS_INVALID_PARAMETER : file->AttachRegion(passedFd, m.base, static_cast<size_t>(m.size));
        if (passedFd >= 0) close(passedFd);
        SendStatus(m.key, status);
    }

    // The caller may open the device: root, or the user the driver runs as.
    bool PeerAllowed(rt::RequesterIdentity* who) {
        ucred cred{};
        socklen_t length = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
        *who = {cred.uid, cred.gid, cred.pid};
        pid = cred.pid;
        return cred.uid == 0 || cred.uid == geteuid();
    }

    void Serve() {
        rt::RequesterIdentity who;
        Message opened;
        opened.type = MessageType::kOpened;
        if (!PeerAllowed(&who)) {
            opened.status = STATUS_ACCESS_DENIED;
            RefuseOpen(fd, opened.status);
            Finish();
            return;
        }
        try {
            sender = std::thread([this] { SendQueued(); });
        } catch (const std::system_error&) {
            LogMessage(0, nullptr, "Refusing client pid %d: no thread for it", static_cast<int>(pid));
            RefuseOpen(fd, STATUS_INSUFFICIENT_RESOURCES);
            Finish();
            return;
        }
        file = std::make_unique<rt::FileObject>(who);
        opened.status = DispatchHandleRequest(rt::IRP_MJ_CREATE);
        Send(opened);
        if (NT_SUCCESS(opened.status)) {
            ReadMessages();
            DispatchHandleRequest(rt::IRP_MJ_CLEANUP);
            DispatchHandleRequest(rt::IRP_MJ_CLOSE);
            ReleaseFile();
        }
        Finish();
    }

    // The handle is closed: its regions are unmapped now, not when the connection
    // is reaped. A request still held (none should be after the cleanup) keeps the
    // file object alive with the connection.
    void ReleaseFile() {
        std::unique_ptr<rt::FileObject> released;
        {
            std::lock_guard<std::mutex> g(mutex);
            if (requests.empty()) released = std::move(file);
        }
    }

    void ReadMessages() {
        std::vector<uint8_t> buffer;
        for (;;) {
            int passedFd = -1;
            bool refused = false;
            const auto m = channel::ReceiveMessage(fd, buffer, &passedFd, &refused);
            if (passedFd >= 0 && (!m || m->type != MessageType::kShareMemory)) {
                close(passedFd);
                passedFd = -1;
            }
            if (!m) return;  // the end, or a caller that breaks the wire: its handle goes
            if (refused) {   // more descriptors than it may carry, all closed already
                if (m->type == MessageType::kRequest || m->type == MessageType::kShareMemory)
                    SendStatus(m->key, STATUS_INVALID_PARAMETER);
                continue;
            }
            switch (m->type) {
                case MessageType::kRequest:
                    HandleRequest(*m);
                    break;
                case MessageType::kCancel:
                    HandleCancel(m->key);
                    break;
                case MessageType::kShareMemory:
                    HandleShare(*m, passedFd);
                    break;
                default:
                    break;
            }
        }
    }

    // What waits for the caller still leaves, for a bounded time; then the server
    // closes the socket and joins this thread at once.
    void Finish() {
        {
            std::unique_lock<std::mutex> l(mutex);
            if (sender.joinable())
                outboxChanged.wait_for(l, kDrainLimit, [this] { return closed || (outbox.empty() && !sending); });
            if (!closed) CloseLocked();
        }
        if (sender.joinable()) sender.join();
        done = true;
        server->Ended(shared_from_this());
    }

    // The caller's event behind a handle value: setting it tells the caller.
    class RemoteEvent : public rt::EventObject {
    public:
        RemoteEvent(const std::shared_ptr<Connection>& c, uint64_t handle) : connection_(c), handle_(handle) {}
        void Set() override {
            if (auto c = connection_.lock()) {
                Message m;
                m.type = MessageType::kSetEvent;
                m.key = handle_;
                c->Send(m);
            }
        }

    private:
        std::weak_ptr<Connection> connection_;
        const uint64_t handle_;
    };
};

namespace {

// Whether a process listens on the address, and who: its credentials as it
// listened ("pid 12 uid 0"), told by a connection that sends nothing.
bool Served(const sockaddr_un& address, socklen_t length, std::string* holder) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    ucred cred{};
    socklen_t size = sizeof cred;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    const bool served = connected || (errno != ECONNREFUSED && errno != ENOENT);
    if (connected && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0)
        *holder = "pid " + std::to_string(cred.pid) + " uid " + std::to_string(cred.uid);
    close(fd);
    return served;
}

}  // namespace

ControlChannelServer::~ControlChannelServer() { Stop(); }

NTSTATUS ControlChannelServer::Publish(rt::DeviceObject& device) {
    if (device_) return STATUS_OBJECT_NAME_COLLISION;
    const std::string name = channel::AbstractName(rt::Utf8FromUtf16(device.link));
    if (name.empty()) return STATUS_OBJECT_NAME_INVALID;
    const std::string path = channel::ServerSocketPath(name, &problem_);
    if (path.empty()) return STATUS_ACCESS_DENIED;
    sockaddr_un address;
    socklen_t length = 0;
    if (!channel::PathAddress(path, &address, &length)) return STATUS_OBJECT_NAME_INVALID;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
    for (int attempt = 0;; ++attempt) {
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) break;
        const int e = errno;
        // A socket nobody serves is what a driver that ended without its unload
        // left: it goes, and the bind is tried once more.
        if (e == EADDRINUSE && attempt == 0 && !Served(address, length, &holder_) && unlink(path.c_str()) == 0)
            continue;
        close(fd);
        if (e == EADDRINUSE) return STATUS_OBJECT_NAME_COLLISION;
        problem_ = "cannot bind " + path + ": " + std::strerror(e);
        return STATUS_UNSUCCESSFUL;
    }
    path_ = path;
    if (listen(fd, 64) != 0 || pipe2(wakeFds_, O_CLOEXEC) != 0) {
        close(fd);
        unlink(path_.c_str());
        return STATUS_UNSUCCESSFUL;
    }
    endedFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (endedFd_ < 0) {
        close(fd);
        unlink(path_.c_str());
        close(wakeFds_[0]);
        close(wakeFds_[1]);
        wakeFds_[0] = wakeFds_[1] = -1;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    listenFd_ = fd;
    device_ = &device;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return STATUS_SUCCESS;
}

void ControlChannelServer::Withdraw(rt::DeviceObject& device) {
    if (&device == device_) Stop();
}

void ControlChannelServer::Stop() {
    if (!device_) return;
    const char wake = 1;
    while (write(wakeFds_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    acceptor_.join();
    unlink(path_.c_str());
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> g(mutex_);
        connections.swap(connections_);
    }
    for (auto& c : connections) shutdown(c->fd, SHUT_RDWR);
    for (auto& c : connections) c->thread.join();
    Reap();
    for (auto& c : connections) close(c->fd);
    close(endedFd_);
    endedFd_ = -1;
    device_ = nullptr;
}

void ControlChannelServer::Ended(const std::shared_ptr<Connection>& c) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (*it == c) {
                connections_.erase(it);
                ended_.push_back(c);
                break;
            }
    }
    const uint64_t one = 1;
    while (write(endedFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ControlChannelServer::Reap() {
    uint64_t count = 0;
    while (read(endedFd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::shared_ptr<Connection>> ended;
    {
        std::lock_guard<std::mutex> g(mutex_);
        ended.swap(ended_);
    }
    for (auto& c : ended) {
        c->thread.join();
        close(c->fd);
    }
    // What the handles held (their requests' records, above all) goes back to the
    // system, not only to the allocator.
    if (!ended.empty()) malloc_trim(0);
}

void ControlChannelServer::Refuse(int fd, NTSTATUS status, const char* why) {
    LogMessage(0, nullptr, "Refusing a client: %s", why);
    Connection::RefuseOpen(fd, status);
    close(fd);
}

void ControlChannelServer::AcceptLoop() {
    for (;;) {
        pollfd p[3] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}, {endedFd_, POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        if (p[2].revents & POLLIN) Reap();
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: wait for a connection to end (or the
                // retry time) rather than spin on the connection still waiting.
                pollfd wait[2] = {{wakeFds_[0], POLLIN, 0}, {endedFd_, POLLIN, 0}};
                if (poll(wait, 2, kAcceptRetryMs) > 0) {
                    if (wait[0].revents) return;
                    if (wait[1].revents & POLLIN) Reap();
                }
            }
            continue;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->device = device_;
        c->server = this;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (connections_.size() >= kMaxConnections) {
                Refuse(fd, STATUS_INSUFFICIENT_RESOURCES, "as many handles are open as the driver serves");
                continue;
            }
            connections_.push_back(c);
        }
        try {
            c->thread = std::thread([c] { c->Serve(); });
        } catch (const std::system_error&) {
            {
                std::lock_guard<std::mutex> g(mutex_);
                connections_.erase(std::find(connections_.begin(), connections_.end(), c));
            }
            Refuse(fd, STATUS_INSUFFICIENT_RESOURCES, "no thread for it");
        }
    }
}

}  // namespace lwf
