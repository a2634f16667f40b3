#pragma once
// Brings the network interfaces of the driver's namespace to it as NDIS brings
// adapters: at start every Ethernet interface (or each one named) is attached as an
// 802.3 adapter over its own packet-socket wire, any other kind with a medium the
// driver refuses; link events follow: up and running restarts the module, down
// pauses it, a new interface is attached, a removed one is detached.
//
// Threads: a netlink thread from Start to Stop; attach, pause, restart and detach
// run on it. The driver's unload detaches whatever is still attached (each wire
// stops its reader first), so Stop comes before the unload and the binder's end
// after it.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/runtime/filter_module.h"
#include "driver/wire/af_packet_wire.h"

namespace lwf {

class InterfaceBinder {
public:
    // only: the interface names to bind (empty: every one).
    explicit InterfaceBinder(std::vector<std::string> only) : only_(std::move(only)) {}
    ~InterfaceBinder();
    InterfaceBinder(const InterfaceBinder&) = delete;
    InterfaceBinder& operator=(const InterfaceBinder&) = delete;

    // Attaches the interfaces there are and follows their events; false with *why
    // when the link events cannot be followed.
    bool Start(std::string* why);
    void Stop();
    // The names of the interfaces attached now.
    std::vector<std::string> Filtered();

private:
    struct Link {
        int index = 0;
        std::string name;
        unsigned type = 0;
        uint8_t mac[6] = {};
        bool upAndRunning = false;
    };
    struct Bound {
        std::unique_ptr<wire::AfPacketWire> wire;
        rt::NdisFilterHandle module = nullptr;
    };

    void Follow();
    void Handle(const uint8_t* message, size_t length);
    void OnLink(const Link& link, bool removed);
    bool Wanted(const std::string& name) const;

    const std::vector<std::string> only_;
    int netlink_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::map<int, Bound> bound_;  // by interface index; touched by the netlink thread
};

}  // namespace lwf
