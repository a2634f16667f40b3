#pragma once
// The shared state behind the TCP stand-in's objects: the provider's start-up
// count and injected failures, each adapter's registered regions, each completion
// queue's results. Objects keep the cores they use alive, so any object may
// outlive the one that made it.
//
// Lock order: a queue pair's link, then an adapter core, then a completion-queue
// core, then an overlapped record. The provider core's lock is taken alone.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network_direct.h"
#include "platform/tcp_rdma_provider.h"

namespace tavric::platform {

struct TcpRdmaProviderCore {
    explicit TcpRdmaProviderCore(std::vector<TcpRdmaAdapter> a) : adapters(std::move(a)) {}

    // Counts one call of the operation; the status a test asked this call to
    // return, or kNdSuccess.
    NdStatus Call(const char* operation);

    const std::vector<TcpRdmaAdapter> adapters;
    std::mutex mutex;
    int startups = 0;                       // guarded by mutex
    std::map<std::string, uint64_t> calls;  // guarded by mutex
    struct Fault {
        std::string operation;
        uint64_t call = 0;  // the value of calls[operation] that fails
        NdStatus status = kNdSuccess;
    };
    std::vector<Fault> faults;  // guarded by mutex
};

// One opened adapter: its limits and the regions registered on it.
class TcpRdmaAdapterCore {
public:
    TcpRdmaAdapterCore(std::shared_ptr<TcpRdmaProviderCore> p, const TcpRdmaAdapter& c)
        : provider(std::move(p)), config(c) {}

    // A new registration; its token.
    uint32_t AddRegion(uint8_t* base, size_t length, uint32_t flags);
    // kNdDeviceBusy while a posted request uses it; force removes it anyway.
    NdStatus RemoveRegion(uint32_t token, bool force);
    // Checks every entry against the regions (inside one, by its token, writable
    // when asked) and counts them as posted; kNdAccessViolation otherwise.
    NdStatus Claim(const NdSge* sge, uint32_t count, bool write, std::vector<uint32_t>* tokens);
    void Unclaim(const std::vector<uint32_t>& tokens);

    const std::shared_ptr<TcpRdmaProviderCore> provider;
    const TcpRdmaAdapter config;

private:
    struct Region {
        uint8_t* base = nullptr;
        size_t length = 0;
        uint32_t flags = 0;
        int posted = 0;  // posted requests naming it
    };
    std::mutex mutex_;
    std::map<uint32_t, Region> regions_;  // by token; guarded by mutex_
    uint32_t nextToken_ = 0x5A000001;     // guarded by mutex_
};

// One completion queue's results and its armed notification.
class TcpRdmaCqCore {
public:
    explicit TcpRdmaCqCore(uint32_t depth) : depth_(depth) {}
    void Push(const NdResult& result);
    NdStatus Notify(NdOverlapped* overlapped);
    uint32_t Take(NdResult* results, uint32_t count);
    void Cancel();

private:
    const uint32_t depth_;
    std::mutex mutex_;
    std::deque<NdResult> results_;    // guarded by mutex_
    NdOverlapped* notify_ = nullptr;  // guarded by mutex_
};

}  // namespace tavric::platform
