/*
 * Runs the life cycle of filter modules and passes network traffic between the driver's handlers
 * and the adapter port. A module is listed at attach, where the driver supplies its context
 * through SetFilterAttributes, then restarted and paused until detach unlists it. Life-cycle calls
 * look the handle up with Find and hold that module's lifecycle mutex while handlers run; traffic
 * calls use the handle directly, without a lock. A handler may take the list mutex under
 * lifecycle, so code holding the list mutex must not take lifecycle or call a handler.
 */
#include "driver/runtime/filter_module.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "driver/runtime/irql.h"

namespace lwf::rt {

// Threads: life-cycle calls under lifecycle; receives and completions without it.
struct FilterModule {
    AdapterPort* port = nullptr;
    void* moduleContext = nullptr;  // set by the driver's attach through SetFilterAttributes
    FilterDriverCharacteristics handlers;
    std::mutex lifecycle;
    bool running = false;   // under lifecycle
    bool detached = false;  // under lifecycle
    // Separate from lifecycle because the pausing thread keeps lifecycle while it waits, and
    // PauseComplete must still get through.
    std::mutex pauseMutex;
    std::condition_variable pauseDone;
    bool pausePending = false;  // under pauseMutex
};

namespace {

struct Modules {
    std::mutex mutex;
    std::vector<std::shared_ptr<FilterModule>> attached;
    NTSTATUS failAttributes = STATUS_SUCCESS;
};

Modules& TheModules() {
    static Modules* m = new Modules;
    return *m;
}

// Compares addresses without dereferencing the handle, so one that is no longer listed gives null.
// The returned shared_ptr keeps the module alive even if another thread unlists it meanwhile.
std::shared_ptr<FilterModule> Find(NdisFilterHandle filter) {
    Modules& m = TheModules();
    std::lock_guard<std::mutex> g(m.mutex);
    for (auto& a : m.attached)
        if (a.get() == filter) return a;
    return nullptr;
}

// The caller holds lifecycle. A module that is not running counts as paused already.
NTSTATUS PauseLocked(FilterModule& f) {
    if (!f.running || !f.handlers.pauseHandler) return STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> g(f.pauseMutex);
        // Set before the handler is called, because the driver may complete the pause on another
        // thread before the handler has even returned STATUS_PENDING. Setting it later would lose
        // that completion and the wait would never end.
        f.pausePending = true;
    }
    NTSTATUS s = f.handlers.pauseHandler(f.moduleContext);
    if (s == STATUS_PENDING) {
        std::unique_lock<std::mutex> l(f.pauseMutex);
        f.pauseDone.wait(l, [&f] { return !f.pausePending; });
        s = STATUS_SUCCESS;
    }
    // Cleared whatever status the handler gave, so a failed pause also leaves the module stopped.
    f.running = false;
    return s;
}

// The caller holds lifecycle. A missing handler counts as success; a failing one leaves the module
// paused, so a later restart calls it again.
NTSTATUS RestartLocked(FilterModule& f, RestartGeneralAttributes* attributes) {
    if (f.running) return STATUS_SUCCESS;
    RestartGeneralAttributes adapter;  // what the adapter reports when the binder gives none
    // The handler works on the caller's own record when there is one, which is how its changes get
    // back. Otherwise it gets a local one, valid for this call alone.
    FilterRestartParameters parameters{attributes ? attributes : &adapter};
    const NTSTATUS s =
        f.handlers.restartHandler ? f.handlers.restartHandler(f.moduleContext, &parameters) : STATUS_SUCCESS;
    if (NT_SUCCESS(s)) f.running = true;
    return s;
}

}  // namespace

NTSTATUS AttachModule(AdapterPort* port, const FilterAttachParameters& parameters, NdisFilterHandle* filter) {
    *filter = nullptr;
    const auto registered = RegisteredFilterDriver();
    if (!registered || !registered->characteristics.attachHandler) return STATUS_UNSUCCESSFUL;
    auto module = std::make_shared<FilterModule>();
    module->port = port;
    // The module has its own copy of the handlers, so later calls don't consult the registration.
    module->handlers = registered->characteristics;
    {
        Modules& m = TheModules();
        std::lock_guard<std::mutex> g(m.mutex);
        // Listed before the attach handler runs, so the module can already be found by its handle
        // during the attach.
        m.attached.push_back(module);
    }
    // Held through the attach handler: a life-cycle call from another thread waits for the attach
    // to finish, and one made by the handler itself would block on its own thread.
    std::unique_lock<std::mutex> l(module->lifecycle);
    const NTSTATUS s = module->handlers.attachHandler(module.get(), registered->context, &parameters);
    if (!NT_SUCCESS(s)) {
        // Set before unlocking, for a thread that found the module in the list and is waiting on
        // lifecycle; it then sees the flag and leaves the module alone.
        module->detached = true;
        l.unlock();
        Modules& m = TheModules();
        std::lock_guard<std::mutex> g(m.mutex);
        m.attached.erase(std::find(m.attached.begin(), m.attached.end(), module));
        return s;
    }
    *filter = module.get();
    return s;
}

NTSTATUS RestartModule(NdisFilterHandle filter, RestartGeneralAttributes* attributes) {
    auto f = Find(filter);
    if (!f) return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(f->lifecycle);
    return f->detached ? STATUS_INVALID_HANDLE : RestartLocked(*f, attributes);
}

NTSTATUS PauseModule(NdisFilterHandle filter) {
    auto f = Find(filter);
    if (!f) return STATUS_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(f->lifecycle);
    return f->detached ? STATUS_INVALID_HANDLE : PauseLocked(*f);
}

void DetachModule(NdisFilterHandle filter) {
    auto f = Find(filter);
    if (!f) return;
    {
        std::lock_guard<std::mutex> g(f->lifecycle);
        // Two threads may both have found the module; the second gets lifecycle after the first is
        // done and must not call the detach handler again.
        if (f->detached) return;
        // The port stops delivering first, so no new traffic reaches the driver while it pauses
        // and frees its context. The pause status is ignored and the detach goes on.
        f->port->Detaching(f.get());
        PauseLocked(*f);
        if (f->handlers.detachHandler) f->handlers.detachHandler(f->moduleContext);
        f->detached = true;
    }
    Modules& m = TheModules();
    std::lock_guard<std::mutex> g(m.mutex);
    auto it = std::find(m.attached.begin(), m.attached.end(), f);
    if (it != m.attached.end()) m.attached.erase(it);
}

bool ModuleRunning(NdisFilterHandle filter) {
    auto f = Find(filter);
    if (!f) return false;
    std::lock_guard<std::mutex> g(f->lifecycle);
    return f->running;
}

// Takes neither a lock nor a reference, so the port must keep the module from being detached until
// this returns. The dispatch flag is added to the caller's flags to match the level that the scope
// sets, and the driver sees port number 0.
void DeliverReceive(NdisFilterHandle f, NetBufferList* lists, uint32_t count, uint32_t flags) {
    DispatchLevelScope dispatch;
    if (f->handlers.receiveNetBufferListsHandler)
        f->handlers.receiveNetBufferListsHandler(f->moduleContext, lists, 0, count,
                                                 flags | NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
}

void DeliverReturn(NdisFilterHandle f, NetBufferList* lists, uint32_t flags) {
    DispatchLevelScope dispatch;
    if (f->handlers.returnNetBufferListsHandler)
        f->handlers.returnNetBufferListsHandler(f->moduleContext, lists, flags | NDIS_RETURN_FLAGS_DISPATCH_LEVEL);
}

void DeliverSendComplete(NdisFilterHandle f, NetBufferList* lists, uint32_t flags) {
    DispatchLevelScope dispatch;
    if (f->handlers.sendNetBufferListsCompleteHandler)
        f->handlers.sendNetBufferListsCompleteHandler(f->moduleContext, lists,
                                                      flags | NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL);
}

// A snapshot, so DeregisterFilterDriver can walk it while DetachModule shrinks the list. The
// handles don't keep their modules alive.
std::vector<NdisFilterHandle> AttachedModules() {
    Modules& m = TheModules();
    std::lock_guard<std::mutex> g(m.mutex);
    std::vector<NdisFilterHandle> out;
    for (auto& a : m.attached) out.push_back(a.get());
    return out;
}

NTSTATUS SetFilterAttributes(NdisFilterHandle filter, void* moduleContext, const FilterAttributes& a) {
    if (a.header.type != NDIS_OBJECT_TYPE_FILTER_ATTRIBUTES || a.header.revision != 1 ||
        a.header.size != NDIS_SIZEOF_FILTER_ATTRIBUTES_REVISION_1)
        return STATUS_INVALID_PARAMETER;
    {
        Modules& m = TheModules();
        std::lock_guard<std::mutex> g(m.mutex);
        // The armed status is used up by one call with a valid header, and the module's context
        // then stays as it was.
        if (m.failAttributes != STATUS_SUCCESS) {
            const NTSTATUS s = m.failAttributes;
            m.failAttributes = STATUS_SUCCESS;
            return s;
        }
    }
    filter->moduleContext = moduleContext;
    return STATUS_SUCCESS;
}

void IndicateReceiveNetBufferLists(NdisFilterHandle f, NetBufferList* lists, uint32_t, uint32_t count, uint32_t flags) {
    f->port->Indicate(f, lists, count, flags);
}

void ReturnNetBufferLists(NdisFilterHandle f, NetBufferList* lists, uint32_t flags) {
    f->port->Return(f, lists, flags);
}

void SendNetBufferLists(NdisFilterHandle f, NetBufferList* lists, uint32_t, uint32_t flags) {
    f->port->Send(f, lists, flags);
}

// Both steps run under one hold of lifecycle, so no other life-cycle call gets in between. A
// module that was already paused is started too. It must not be called from a life-cycle handler,
// whose thread already holds lifecycle.
void RestartFilter(NdisFilterHandle filter) {
    auto f = Find(filter);
    if (!f) return;
    std::lock_guard<std::mutex> g(f->lifecycle);
    if (f->detached) return;
    PauseLocked(*f);
    RestartLocked(*f, nullptr);
}

// The status is ignored: PauseLocked reports a pended pause as successful once pausePending is
// cleared.
void PauseComplete(NdisFilterHandle f, NTSTATUS) {
    {
        std::lock_guard<std::mutex> g(f->pauseMutex);
        f->pausePending = false;
    }
    f->pauseDone.notify_all();
}

void FailNextFilterAttributes(NTSTATUS status) {
    Modules& m = TheModules();
    std::lock_guard<std::mutex> g(m.mutex);
    m.failAttributes = status;
}

}  // namespace lwf::rt
