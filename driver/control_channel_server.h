#pragma once
// The driver process's side of the control channel (platform/control_channel.h):
// publishes the driver's control device as an abstract socket of this network
// namespace, turns every connection into an open handle and its messages into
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
// thread, and one whose queue overflows is disconnected (its handle cleaned up and
// closed as at its end). Withdraw joins them all.
// Ownership: a connection owns its file object and the requests it made; a request
// lives until its answer is sent and keeps its connection alive meanwhile.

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

    struct Connection;

private:
    void AcceptLoop();
    void Stop();

    rt::DeviceObject* device_ = nullptr;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread acceptor_;
    std::string holder_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Connection>> connections_;  // guarded by mutex_
};

}  // namespace lwf
