#pragma once
// How the system finds the interface a device or a unicast target belongs to, by
// the addresses in the interface's node map, and how it lets go of interfaces it
// held outside the list.
//
// Failures: source "System". Threads: callers hold the system's inner mutex while
// they look at the list.

#include <GenApi/INodeMap.h>

#include <cstdint>
#include <mutex>

#include "sdk/system/Interface.h"
#include "sdk/system/System.h"

namespace Pellix {

// The interface's node map; RuntimeException "TL Interface nodemap is null." naming
// function when it has none.
GenApi::INodeMap* InterfaceNodeMapOf(Interface& iface, const char* function);

// "GevInterfaceMACAddress" equal to mac (all 64 bits) and then the low 32 bits of
// "GevInterfaceSubnetIPAddress" equal to ip. The IP is read only when the MAC
// matched. A missing or non-integer feature throws GenApi's LogicalErrorException
// "NULL pointer dereferenced"; a failed read, its own exception.
bool InterfaceAddressesMatch(GenApi::INodeMap* map, uint64_t mac, uint32_t ip);

// Drops a list of Interfaces under the inner mutex when it ends, so that when it
// holds the last reference the Interface is destroyed (and its devices unlinked)
// where every other one is. The mutex must not be held when the guard ends.
class ReleaseUnderInnerMutex {
public:
    ReleaseUnderInnerMutex(std::mutex& inner, InterfaceList& held) : inner_(inner), held_(held) {}
    ~ReleaseUnderInnerMutex() {
        std::lock_guard<std::mutex> lock(inner_);
        held_.clear();
    }
    ReleaseUnderInnerMutex(const ReleaseUnderInnerMutex&) = delete;
    ReleaseUnderInnerMutex& operator=(const ReleaseUnderInnerMutex&) = delete;

private:
    std::mutex& inner_;
    InterfaceList& held_;
};

}  // namespace Pellix
