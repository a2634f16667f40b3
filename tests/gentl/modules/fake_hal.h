/*
 * Answers the system's channel calls from public fields that a test sets beforehand. OpenInterface
 * allocates a handle carrying the interface ID, the later queries look up their answer by that ID,
 * and CloseInterface frees the handle. A nonzero result field turns the matching operations into
 * failures until the test resets it, while discovery answers are used up one by one.
 */
#pragma once
// A scripted control channel: a fixed interface list, real AdapterHandle records
// per opened ID, and queued discovery answers. Failures are scripted per operation;
// a failing operation stores a one-line error like the real channel.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "null_hal.h"

namespace tavric::testing {

// The default of zero is also what an interface without an entry in the map reports.
struct InterfaceFacts {
    uint64_t mac = 0;
    uint64_t ip = 0;
    uint64_t mask = 0;
};

class FakeHal : public NullHal {
public:
    std::vector<std::string> interfaces;
    GenTL::GC_ERROR listRc = 0;
    GenTL::GC_ERROR interfaceIdRc = 0;
    GenTL::GC_ERROR closeRc = 0;
    GenTL::GC_ERROR queryRc = 0;
    std::map<std::string, InterfaceFacts> facts;
    // One answer per GetDevices call: (code, devices).
    std::deque<std::pair<GenTL::GC_ERROR, GenTL::DiscoveredDevices>> discoveries;
    // Opens minus closes; zero at the end means that every handle was given back.
    int openAdapters = 0;
    uint64_t lastTimeout = 0;

    GenTL::GC_ERROR GetInterfaces(std::vector<std::string>& ids) override {
        if (listRc) return Fail(listRc, "GetInterfaces");
        ids = interfaces;
        return 0;
    }
    GenTL::GC_ERROR OpenInterface(const std::string& id, GenTL::AdapterHandle** handle) override {
        auto* adapter = new GenTL::AdapterHandle;
        adapter->id = id;
        *handle = adapter;
        ++openAdapters;
        return 0;
    }
    // The handle is freed and the count lowered even when closeRc makes the call fail, so the
    // caller must not use or close the handle again.
    GenTL::GC_ERROR CloseInterface(GenTL::AdapterHandle* handle) override {
        delete handle;
        --openAdapters;
        return closeRc ? Fail(closeRc, "CloseInterface") : 0;
    }
    GenTL::GC_ERROR GetDevices(GenTL::AdapterHandle*, GenTL::DiscoveredDevices& devices, uint64_t timeoutMs) override {
        lastTimeout = timeoutMs;
        // An empty queue is an I/O failure, not an empty device list; a test must queue one answer
        // per expected call.
        if (discoveries.empty()) return Fail(GenTL::GC_ERR_IO, "GetDevices");
        auto [rc, found] = discoveries.front();
        // Removed before its code is looked at, so a scripted failure is used up too and the next
        // call gets the next answer.
        discoveries.pop_front();
        if (rc) return Fail(rc, "GetDevices");
        devices = found;
        return 0;
    }
    GenTL::GC_ERROR GetInterfaceId(GenTL::AdapterHandle* handle, std::string& id) override {
        if (interfaceIdRc) return Fail(interfaceIdRc, "GetInterfaceId");
        id = handle->id;
        return 0;
    }
    GenTL::GC_ERROR GetMACAddress(GenTL::HandleBase* handle, uint64_t& mac) override {
        if (queryRc) return Fail(queryRc, "GetMACAddress");
        mac = facts[handle->id].mac;
        return 0;
    }
    GenTL::GC_ERROR GetIPAddress(GenTL::AdapterHandle* handle, uint64_t& ip) override {
        if (queryRc) return Fail(queryRc, "GetIPAddress");
        ip = facts[handle->id].ip;
        return 0;
    }
    GenTL::GC_ERROR GetSubnetMask(GenTL::AdapterHandle* handle, uint64_t& mask) override {
        if (queryRc) return Fail(queryRc, "GetSubnetMask");
        mask = facts[handle->id].mask;
        return 0;
    }

private:
    static GenTL::GC_ERROR Fail(GenTL::GC_ERROR rc, const std::string& op) {
        return GenTL::RaiseError(rc, ("GenTL::HALGev::" + op).c_str(), 1, "fake failure");
    }
};

}  // namespace tavric::testing
