#pragma once
// The driver process's side of the control channel (platform/control_channel.h):
// publishes the driver's control device as a socket path of this network namespace
// (platform/control_device_address.h), turns every connection into an open handle and its messages into
// requests for the device's dispatch routines, and sends each request's answer
// back when the driver completes it (at once, or later for a request that pends).
//
// A connection is a handle: its open is the open of the handle (after the peer
// check), its end - a close by the caller or the caller's death - is the handle's
// cleanup and close. Only root and the driver's own user may open the device; any
// other peer is answered STATUS_ACCESS_DENIED and disconnected.
//
// Threads: an accept thread, and per connection one thread that reads its messages
// and dispatches them (the caller's thread of a request) and one that sends what
// the driver has for the caller. Completions and event sets come on any driver
// thread and only queue their message: a caller that stops reading holds no driver
// thread, and one whose queue overflows - or holds more than its share once all
// callers together hold kTotalOutboxBytes - is disconnected (its handle cleaned up
// and closed as at its end). A connection that ends has its threads joined and its
// socket closed by the accept thread at once. At most kMaxConnections are served:
// past them, or when no thread can be started for one, the open is answered
// STATUS_INSUFFICIENT_RESOURCES. Withdraw joins them all.
// Ownership: a connection owns its file object and the requests it made; a request
// lives until its answer is sent and keeps its connection alive meanwhile.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/runtime/device.h"

namespace lwf {

class ControlChannelServer : public rt::DeviceHost {
public:
    ControlChannelServer() = default;
    ~ControlChannelServer() override;
    ControlChannelServer(const ControlChannelServer&) = delete;
    ControlChannelServer& operator=(const ControlChannelServer&) = delete;

    // STATUS_OBJECT_NAME_COLLISION when another process serves the name here.
    NTSTATUS Publish(rt::DeviceObject& device) override;
    void Withdraw(rt::DeviceObject& device) override;
    // After a collision: who holds the name ("pid 12 uid 0"), "" when not known.
    std::string NameHolder() const { return holder_; }
    // Why the device could not be published when it was not a collision ("" if none).
    std::string Problem() const { return problem_; }
    // The socket path the device is served at, once published.
    std::string Path() const { return path_; }

    struct Connection;

    static constexpr size_t kMaxConnections = 256;
    // How long a failed accept (no descriptor or memory left) waits before the next.
    static constexpr int kAcceptRetryMs = 100;

private:
    void AcceptLoop();
    void Stop();
    // A connection's threads are done with it: the accept thread reaps it.
    void Ended(const std::shared_ptr<Connection>& c);
    void Reap();
    static void Refuse(int fd, NTSTATUS status, const char* why);

    rt::DeviceObject* device_ = nullptr;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread acceptor_;
    std::string holder_;
    std::string problem_;
    std::string path_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;  // guarded by mutex_
    std::vector<std::shared_ptr<Connection>> ended_;        // guarded by mutex_; to be reaped
    int endedFd_ = -1;                                      // an eventfd: a connection ended
    std::atomic<size_t> outboxTotal_{0};                    // bytes waiting for all callers
};

}  // namespace lwf
