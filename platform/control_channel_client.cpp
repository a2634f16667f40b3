/*
 * Implements a control device handle on top of a socket to a driver process. OpenChannelDevice
 * connects, checks who serves the name, waits for the driver's opening answer and gives the
 * descriptor to a ChannelDevice. Each request is entered in calls_ under a fresh wire key and sent
 * by the calling thread, which sleeps until the reader thread has marked the entry. Overlapped
 * requests that pended finish through the ChannelQueue instead. When the connection ends, the
 * reader fails what is outstanding, and the destructor joins it before closing the descriptor.
 */
#include "control_channel_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/control_channel.h"
#include "platform/control_device_address.h"
#include "platform/event.h"

namespace tavric::platform {
namespace {

using channel::Message;
using channel::MessageType;

constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr int kOpenAnswerTimeoutMs = 5000;
constexpr auto kCloseTimeout = std::chrono::seconds(5);

// Carries completions from the reader thread to waiting callers. It has two end states: closed_
// drops what is queued and overrides everything else, while gone_ lets Wait hand out the remaining
// completions before it reports kSysDeviceNotConnected.
class ChannelQueue : public CompletionQueue {
public:
    void Push(const IoCompletion& c) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (closed_) return;
            queue_.push_back(c);
        }
        changed_.notify_one();
    }
    void DriverGone() {
        {
            std::lock_guard<std::mutex> g(mutex_);
            gone_ = true;
        }
        // Wakes all waiters because the end concerns each of them, whereas one pushed completion
        // can serve only one.
        changed_.notify_all();
    }
    uint32_t Wait(std::chrono::milliseconds timeout, IoCompletion* completion) override {
        std::unique_lock<std::mutex> l(mutex_);
        // The result of wait_for is not needed: the state decides, so a completion that arrives
        // just as the time runs out is still returned.
        changed_.wait_for(l, timeout, [this] { return closed_ || gone_ || !queue_.empty(); });
        if (closed_) return kSysAbandonedWait;
        if (!queue_.empty()) {
            *completion = queue_.front();
            queue_.pop_front();
            return kSysOk;
        }
        return gone_ ? kSysDeviceNotConnected : kSysWaitTimeout;
    }
    void Close() override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            closed_ = true;
            queue_.clear();
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<IoCompletion> queue_;  // guarded by mutex_
    bool closed_ = false;
    bool gone_ = false;
};

// One open handle. Threads: the callers of its requests, and its reader thread,
// which takes every message of the driver: answers wake their caller (or, for an
// overlapped request that pended, become completions), event sets set the caller's
// events, and the connection's end ends everything in kSysDeviceNotConnected.
// Everything below mutex_ is guarded by it.
class ChannelDevice : public ControlDevice {
public:
    explicit ChannelDevice(int fd) : fd_(fd), queue_(std::make_shared<ChannelQueue>()) {
        // Started in the body and not in the initialiser list: reader_ is declared before the
        // mutex, the conditions and the tables its thread uses, and only here are all of them
        // constructed.
        reader_ = std::thread([this] { ReadMessages(); });
    }

    // Closing a handle returns once the driver has cleaned it up and closed it (the
    // driver then ends the connection), or after kCloseTimeout without its answer.
    ~ChannelDevice() override {
        std::unique_lock<std::mutex> l(mutex_);
        closing_ = true;
        // Ends only the sending direction. The driver sees that no more requests come, while the
        // reader can still take its last messages.
        shutdown(fd_, SHUT_WR);
        readerDone_.wait_for(l, kCloseTimeout, [this] { return gone_; });
        // After a timeout the reader still needs mutex_ to finish, so joining it with the lock
        // held would deadlock.
        l.unlock();
        // Makes a reader blocked in recvmsg return, so the join ends even if the driver never
        // closed its side. The descriptor is closed only after the join, or its number could be
        // reused while the reader still receives on it.
        shutdown(fd_, SHUT_RDWR);
        reader_.join();
        close(fd_);
        // The queue is shared and may outlive the handle; whoever still waits on it gets
        // kSysAbandonedWait.
        queue_->Close();
    }

    uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                       size_t* returned) override {
        const IoStatus s = Call(code, in, inLength, out, outCapacity);
        // information is the driver's figure and may exceed the buffer: 40 with a capacity of 16
        // is returned as 16. On any error, a pending request included, the count is 0.
        if (returned) *returned = s.error == kSysOk ? std::min(s.information, outCapacity) : 0;
        return s.error;
    }

    IoStatus Call(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity) override {
        return Start(code, in, inLength, out, outCapacity, false, 0);
    }

    uint32_t IoControlOverlapped(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                                 uint64_t key, size_t* returned) override {
        const IoStatus s = Start(code, in, inLength, out, outCapacity, true, key);
        if (returned) *returned = s.error == kSysOk ? std::min(s.information, outCapacity) : 0;
        return s.error;
    }

    // Several requests may share one user key, and all that have pended are cancelled. kSysOk
    // means only that the driver was asked: each request still ends through its own completion,
    // and its output buffer stays in use until then.
    uint32_t CancelIo(uint64_t key) override {
        std::vector<uint64_t> wireKeys;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (gone_) return kSysDeviceNotConnected;
            for (const auto& [wire, call] : calls_)
                if (call.overlapped && call.pending && call.userKey == key) wireKeys.push_back(wire);
        }
        if (wireKeys.empty()) return kSysNotFound;
        // Sent after the lock is released, so a send that blocks does not keep the reader from
        // handling answers.
        for (uint64_t wire : wireKeys) {
            Message m;
            m.type = MessageType::kCancel;
            m.key = wire;
            if (!Send(m)) return kSysDeviceNotConnected;
        }
        return kSysOk;
    }

    std::shared_ptr<CompletionQueue> Completions() override { return queue_; }

    uint32_t ShareMemory(const SharedMemory& region) override {
        Message m;
        m.type = MessageType::kShareMemory;
        m.base = reinterpret_cast<uintptr_t>(region.Data());
        m.size = region.Size();
        return Exchange(m, nullptr, 0, false, 0, region.Fd()).error;
    }

private:
    struct PendingCall {
        bool overlapped = false;
        uint64_t userKey = 0;
        // Borrowed from the caller, who must keep it valid until the request is finished; for a
        // pended overlapped request that is when its completion has been queued.
        void* out = nullptr;
        size_t outCapacity = 0;
        uint64_t namedEvent = 0;  // the event handle the input names, 0 for none
        bool answered = false;    // the first answer (pending or final) came
        bool pending = false;
        bool done = false;
        IoStatus status;
    };

    IoStatus Start(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity, bool overlapped,
                   uint64_t userKey) {
        if (inLength > channel::kMaxMessage - 64 || outCapacity > channel::kMaxOutput || (inLength && !in) ||
            (outCapacity && !out))
            return {kSysInvalidParameter, 0, 0};
        Message m;
        m.type = MessageType::kRequest;
        m.code = code;
        m.capacity = static_cast<uint32_t>(outCapacity);
        if (inLength) m.data.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inLength);
        uint64_t named = 0;
        // An input of exactly 8 bytes that Event::FromHandleValue recognises counts as naming that
        // event. The flag tells the driver, and the handle value is remembered so that the driver
        // may set the event later.
        if (inLength == 8) {
            uint64_t value = 0;
            std::memcpy(&value, in, sizeof value);
            if (Event::FromHandleValue(value)) {
                named = value;
                m.flags |= channel::kNamesEvent;
            }
        }
        if (overlapped) m.flags |= channel::kOverlapped;
        // For codes whose low two bits are 2, such as 6, the present contents of the output buffer
        // travel too, appended to the input. size then marks where the input ends.
        if ((code & 3) == 2 && outCapacity) {
            m.flags |= channel::kOutputFollows;
            m.size = inLength;
            m.data.insert(m.data.end(), static_cast<const uint8_t*>(out),
                          static_cast<const uint8_t*>(out) + outCapacity);
        }
        return Exchange(m, out, outCapacity, overlapped, userKey, -1, named);
    }

    // Sends m and waits for its first answer (sync: for its final one).
    IoStatus Exchange(Message& m, void* out, size_t outCapacity, bool overlapped, uint64_t userKey, int passFd,
                      uint64_t named = 0) {
        uint64_t key = 0;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (gone_) return {kSysDeviceNotConnected, 0, 0};
            // The wire needs a key of its own because callers may use the same user key for
            // several requests at once.
            key = nextKey_++;
            PendingCall& c = calls_[key];
            c.overlapped = overlapped;
            c.userKey = userKey;
            c.out = out;
            c.outCapacity = outCapacity;
            c.namedEvent = named;
            // Entered before the send, like the call itself. The driver may answer or set the
            // event before Send returns, and the reader ignores keys and events it does not find.
            if (named) named_.insert(named);
        }
        m.key = key;
        if (!Send(m, passFd)) {
            std::lock_guard<std::mutex> g(mutex_);
            calls_.erase(key);
            return {kSysDeviceNotConnected, 0, 0};
        }
        std::unique_lock<std::mutex> l(mutex_);
        // A synchronous call that pends sleeps on until done; an overlapped one returns as soon as
        // it pends. The entry is looked up on each wake because the reader may have erased it
        // meanwhile.
        answered_.wait(l, [&] {
            auto it = calls_.find(key);
            return it == calls_.end() || it->second.done || (overlapped && it->second.pending);
        });
        auto it = calls_.find(key);
        // Only a pended overlapped call leaves the table without its caller: its
        // completion is queued already.
        if (it == calls_.end() || !it->second.done) return {kSysIoPending, 0x103, 0};
        const IoStatus s = it->second.status;
        calls_.erase(it);
        return s;
    }

    bool Send(const Message& m, int passFd = -1) { return channel::SendMessage(fd_, m, passFd); }

    void OnAnswer(const Message& m) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = calls_.find(m.key);
        if (it == calls_.end()) return;
        PendingCall& c = it->second;
        const size_t n = std::min(m.data.size(), c.outCapacity);
        // Copied before the request is reported finished, since its owner may read the buffer
        // straight away. The length is the smaller of the two, so a long answer cannot overrun the
        // buffer.
        if (n) std::memcpy(c.out, m.data.data(), n);
        c.status = {SystemErrorFromNtStatus(m.status), m.status, static_cast<size_t>(m.information)};
        if (c.namedEvent && c.status.error == kSysOk) given_.insert(c.namedEvent);
        // Only a request that pended becomes a completion. An overlapped one answered without
        // pending first is returned directly by Exchange and never reaches the queue.
        if (c.overlapped && c.pending) {
            queue_->Push({c.userKey, c.status});
            calls_.erase(it);
            return;
        }
        c.answered = c.done = true;
        answered_.notify_all();
    }

    // For a synchronous call this changes only the flags: Exchange wakes, finds it not done and
    // waits on.
    void OnPending(const Message& m) {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = calls_.find(m.key);
        if (it == calls_.end()) return;
        it->second.answered = it->second.pending = true;
        answered_.notify_all();
    }

    void OnDriverGone() {
        std::vector<std::shared_ptr<Event>> toSet;
        {
            std::lock_guard<std::mutex> g(mutex_);
            gone_ = true;
            const IoStatus lost{kSysDeviceNotConnected, 0, 0};
            for (auto it = calls_.begin(); it != calls_.end();) {
                if (it->second.overlapped && it->second.pending) {
                    queue_->Push({it->second.userKey, lost});
                    it = calls_.erase(it);
                } else {
                    it->second.status = lost;
                    it->second.answered = it->second.done = true;
                    // The entry is left for its thread in Exchange to erase. That thread takes a
                    // missing entry for a pended request, so erasing it here would make it return
                    // kSysIoPending.
                    ++it;
                }
            }
            // Events a request handed over successfully are set so that threads waiting on them
            // notice the end. When the handle is being closed by its owner, they are left alone.
            if (!closing_)
                for (uint64_t h : given_)
                    if (auto e = Event::FromHandleValue(h)) toSet.push_back(std::move(e));
            answered_.notify_all();
            // The destructor may go on from here, but it joins this thread before any member is
            // destroyed, so the lines below can still use queue_.
            readerDone_.notify_all();
        }
        // Comes after the lost requests were pushed; the other way round a waiter could be told
        // kSysDeviceNotConnected before it got their completions.
        queue_->DriverGone();
        for (auto& e : toSet) e->Set();
    }

    void ReadMessages() {
        std::vector<uint8_t> buffer;
        for (;;) {
            int passedFd = -1;
            // No refused pointer is given, so a message with more than one descriptor ends the
            // loop like a closed connection.
            const auto m = channel::ReceiveMessage(fd_, buffer, &passedFd);
            if (passedFd >= 0) close(passedFd);  // the driver passes none
            if (!m) break;                       // the end, or a driver that does not speak this wire
            switch (m->type) {
                case MessageType::kAnswer:
                    OnAnswer(*m);
                    break;
                case MessageType::kPending:
                    OnPending(*m);
                    break;
                case MessageType::kSetEvent: {
                    std::shared_ptr<Event> e;
                    {
                        std::lock_guard<std::mutex> g(mutex_);
                        // The driver can set only events that requests on this handle have named;
                        // any other key is ignored.
                        if (named_.count(m->key)) e = Event::FromHandleValue(m->key);
                    }
                    if (e) e->Set();
                    break;
                }
                default:
                    break;
            }
        }
        OnDriverGone();
    }

    const int fd_;
    std::shared_ptr<ChannelQueue> queue_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::condition_variable readerDone_;
    std::map<uint64_t, PendingCall> calls_;  // by wire key
    uint64_t nextKey_ = 1;
    std::set<uint64_t> named_;  // event handles this handle's requests named
    std::set<uint64_t> given_;  // of those, the ones a request took successfully
    bool gone_ = false;
    bool closing_ = false;
};

// Asks the kernel for the peer's identity, so nothing the peer says about itself matters. For a
// client with effective uid 1000, servers running as uid 0 or 1000 pass and one running as 1001
// does not.
bool TrustedServer(int fd, const std::string& name) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    if (cred.uid == 0 || cred.uid == geteuid()) return true;
    // Once per process, whatever the device name, so that a program retrying the open does not
    // flood stderr.
    static std::once_flag told;
    std::call_once(told, [&] {
        std::fprintf(stderr,
                     "control device %s: served by pid %d as uid %u, neither root nor this user; "
                     "not used as the driver\n",
                     name.c_str(), static_cast<int>(cred.pid), static_cast<unsigned>(cred.uid));
    });
    return false;
}

}  // namespace

std::unique_ptr<ControlDevice> OpenChannelDevice(const std::string& name, uint32_t* error) {
    const std::string abstract = channel::AbstractName(name);
    if (abstract.empty()) {
        *error = kSysFileNotFound;
        return nullptr;
    }
    const int fd = channel::ConnectControlDevice(abstract);
    if (fd < 0) {
        // Taken before other calls can change errno. Nobody listening under the name is reported
        // as a missing device.
        const int e = errno;
        *error = (e == ECONNREFUSED || e == ENOENT) ? kSysFileNotFound
                 : (e == EACCES || e == EPERM)      ? kSysAccessDenied
                                                    : kSysGenericFailure;
        return nullptr;
    }
    // Before anything is sent: only a driver running as root or as this user serves
    // the device. Any other process can bind the name; it is no driver of ours.
    if (!TrustedServer(fd, abstract)) {
        close(fd);
        *error = kSysFileNotFound;
        return nullptr;
    }
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, kOpenAnswerTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    // An opened message takes 4 + 4 + 8 + 4 = 20 bytes: type, flags, key and status.
    uint8_t buffer[64];
    const ssize_t n = ready > 0 ? recv(fd, buffer, sizeof buffer, 0) : -1;
    const auto answer = n > 0 ? channel::Decode(buffer, static_cast<size_t>(n)) : std::nullopt;
    // Silence until the timeout gives kSysDeviceNotConnected; a connection closed at once or a
    // different message gives kSysFileNotFound.
    if (!answer || answer->type != MessageType::kOpened) {
        close(fd);
        *error = ready == 0 ? kSysDeviceNotConnected : kSysFileNotFound;
        return nullptr;
    }
    if (answer->status != 0) {
        close(fd);
        *error = answer->status == kStatusAccessDenied ? kSysAccessDenied : SystemErrorFromNtStatus(answer->status);
        return nullptr;
    }
    *error = kSysOk;
    // From here the device owns fd. The opening answer has to be consumed before this, because the
    // new reader thread takes every later message and ignores that type.
    return std::make_unique<ChannelDevice>(fd);
}

}  // namespace tavric::platform
