#pragma once
// AdapterRemovalWatch: tells when a host network adapter is going away, from the
// kernel's routing messages (rtnetlink): the adapter set down, the adapter deleted,
// or the watched IPv4 address removed from it. Each event is reported as the action
// number a removal notification carries:
//
//   kAddressRemoved 2   the address is gone (the adapter no longer serves it)
//   kLinkDown       4   the adapter is set down
//   kLinkDeleted    5   the adapter is deleted
//
// Threads: one callback thread per watch, started by Start; Stop (and the
//          destructor) returns only once a callback in progress has finished, and
//          must not be called from the callback.
// Failures: Start returns 0 or the system error number.

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace tavric::platform {

enum class AdapterAction : uint32_t {
    kAddressRemoved = 2,
    kLinkDown = 4,
    kLinkDeleted = 5,
};

class AdapterRemovalWatch {
public:
    using Callback = std::function<void(AdapterAction)>;

    // Watches the adapter with interface index ifindex and its address addressNbo.
    static int Start(int ifindex, uint32_t addressNbo, Callback callback, std::unique_ptr<AdapterRemovalWatch>* watch);
    ~AdapterRemovalWatch();
    AdapterRemovalWatch(const AdapterRemovalWatch&) = delete;
    AdapterRemovalWatch& operator=(const AdapterRemovalWatch&) = delete;

    void Stop();

private:
    AdapterRemovalWatch(int socket, int wake, int ifindex, uint32_t addressNbo, Callback callback);
    void Run();
    // The action one routing message stands for, 0 for none.
    uint32_t ActionOf(const void* message, size_t length) const;

    int socket_, wake_;
    const int ifindex_;
    const uint32_t addressNbo_;
    const Callback callback_;
    std::thread thread_;
};

}  // namespace tavric::platform
