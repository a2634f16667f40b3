#include "gentl/modules/handle.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "platform/no_destructor.h"

namespace GenTL {

// Each module's live records, linked through the records themselves (under the
// live set's lock), so that a module that goes (one of tens of thousands of
// buffers, say) visits only its own, with no lookup.
struct HandleRecords {
    static void Link(GenTLHandle* record) {
        IBaseModule* module = record->module;
        if (!module) return;  // a record naming no module is in no module's list
        record->previousOfModule = nullptr;
        record->nextOfModule = module->m_handleRecords;
        if (record->nextOfModule) record->nextOfModule->previousOfModule = record;
        module->m_handleRecords = record;
        record->ofLiveModule = true;
    }
    static void Unlink(GenTLHandle* record) {
        if (!record->ofLiveModule) return;  // its module went and took it off
        if (record->previousOfModule)
            record->previousOfModule->nextOfModule = record->nextOfModule;
        else
            record->module->m_handleRecords = record->nextOfModule;
        if (record->nextOfModule) record->nextOfModule->previousOfModule = record->previousOfModule;
        Detach(record);
    }
    // Clears the tag of every record of a module that goes, and takes them all off it.
    static void Orphan(const IBaseModule* module) {
        auto* m = const_cast<IBaseModule*>(module);
        for (GenTLHandle* record = m->m_handleRecords; record;) {
            GenTLHandle* next = record->nextOfModule;
            record->tag = 0;
            Detach(record);
            record = next;
        }
        m->m_handleRecords = nullptr;
    }

private:
    static void Detach(GenTLHandle* record) {
        record->previousOfModule = record->nextOfModule = nullptr;
        record->ofLiveModule = false;
    }
};

// The calls inside each module and its enclosing ones (under the live set's lock).
struct ModuleCalls {
    // True when neither the module nor one enclosing it is being closed.
    static bool Open(const IBaseModule* module) {
        for (const IBaseModule* m = module; m; m = m->m_enclosing)
            if (m->m_calls.IsShut()) return false;
        return true;
    }
    static void Enter(IBaseModule* module) {
        for (IBaseModule* m = module; m; m = m->m_enclosing) (void)m->m_calls.TryEnter();
    }
    // True when a close waits for one of them.
    static bool Leave(IBaseModule* module) {
        bool wake = false;
        for (IBaseModule* m = module; m; m = m->m_enclosing) wake = m->m_calls.Leave() || wake;
        return wake;
    }
    static CallGate& Gate(IBaseModule* module) { return module->m_calls; }
    static void Enclose(IBaseModule* module, IBaseModule* enclosing) { module->m_enclosing = enclosing; }
};

namespace {

// The live records. Never destroyed, so a handle call during process exit still
// finds a valid set; what it holds when the library goes is given back below.
// Freed records are kept a while before their memory goes back: a handle the
// consumer still holds after its close (a revoked buffer's, say) must not name a
// record made later at the same address.
constexpr size_t kRetiredRecords = 4096;

struct LiveSet {
    std::mutex lock;
    std::unordered_set<const void*> records;
    std::unordered_set<const void*> closing;  // live records claimed for their close
    // Freed records, never in records: a ring of kRetiredRecords once full, its
    // oldest at retiredNext.
    std::vector<GenTLHandle*> retired;
    size_t retiredNext = 0;
    // Woken when the last call leaves a module being closed.
    std::condition_variable callsLeft;
};

LiveSet& Live() {
    static tavric::platform::NoDestructor<LiveSet> set;
    return *set;
}

// When the library is unloaded (or the process ends): frees the retired records, and
// the sets' own memory once nothing is live or being closed, so that a consumer that
// loads and unloads the producer leaves nothing behind. The set stays usable.
[[gnu::destructor]] void ReleaseRetiredRecords() {
    LiveSet& live = Live();
    std::vector<GenTLHandle*> retired;
    {
        std::lock_guard<std::mutex> g(live.lock);
        retired.swap(live.retired);
        live.retiredNext = 0;
        // Records whose module went without them: nobody can free them any more.
        for (auto it = live.records.begin(); it != live.records.end();) {
            auto* record = static_cast<GenTLHandle*>(const_cast<void*>(*it));
            if (record->tag == kGenTLHandleTag || live.closing.count(record)) {
                ++it;
                continue;
            }
            it = live.records.erase(it);
            HandleRecords::Unlink(record);
            retired.push_back(record);
        }
        if (live.records.empty()) std::unordered_set<const void*>().swap(live.records);
        if (live.closing.empty()) std::unordered_set<const void*>().swap(live.closing);
    }
    for (GenTLHandle* record : retired) delete record;
}

// A record of the set with its tag, read under the set's lock: a record is freed only
// after it left the set under that lock, and its tag is cleared under it when its
// module goes.
bool IsLiveLocked(const LiveSet& live, const void* h) {
    return live.records.count(h) != 0 && static_cast<const GenTLHandle*>(h)->tag == kGenTLHandleTag;
}

bool IsLive(const void* h) {
    LiveSet& live = Live();
    std::lock_guard<std::mutex> g(live.lock);
    return IsLiveLocked(live, h);
}

}  // namespace

GC_ERROR CreateHandle(GenTLHandle** phHandle, IBaseModule* module) {
    if (!phHandle) return GENTL_RAISE("GenTL::CreateHandle", GC_ERR_INVALID_PARAMETER, "phHandle==nullptr");
    GenTLHandle* record = new (std::nothrow) GenTLHandle;
    if (!record) return StoreBareError(GC_ERR_OUT_OF_MEMORY);
    record->module = module;
    bool made = true;
    {
        LiveSet& live = Live();
        std::lock_guard<std::mutex> g(live.lock);
        try {
            live.records.insert(record);
            HandleRecords::Link(record);
        } catch (...) {
            made = false;
        }
    }
    if (!made) {
        delete record;
        return StoreBareError(GC_ERR_OUT_OF_MEMORY);
    }
    *phHandle = record;
    return GC_ERR_SUCCESS;
}

GC_ERROR ValidateHandle(const void* hHandle) {
    if (!hHandle) return StoreError(GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*");
    // Membership first: only a live record of this producer is ever read.
    if (!IsLive(hHandle)) return StoreError(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    return GC_ERR_SUCCESS;
}

GC_ERROR ClaimHandleForClose(const void* hHandle) {
    if (!hHandle) return StoreError(GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*");
    bool live = false, claimed = false;
    {
        LiveSet& set = Live();
        std::unique_lock<std::mutex> g(set.lock);
        live = IsLiveLocked(set, hHandle);
        IBaseModule* module = live ? HandleModule(hHandle) : nullptr;
        if (live) claimed = !set.closing.count(hHandle) && (!module || ModuleCalls::Gate(module).Shut());
        if (claimed) {
            try {
                set.closing.insert(hHandle);
            } catch (...) {
                if (module) ModuleCalls::Gate(module).Open();
                g.unlock();
                return StoreBareError(GC_ERR_OUT_OF_MEMORY);
            }
            // The module stays until its close has it: the calls inside end first.
            if (module) set.callsLeft.wait(g, [module] { return ModuleCalls::Gate(module).Empty(); });
        }
    }
    if (!live) return StoreError(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    if (!claimed) return StoreError(GC_ERR_INVALID_HANDLE, "the handle is being closed");
    return GC_ERR_SUCCESS;
}

void ReleaseHandleClaim(const void* hHandle) {
    LiveSet& set = Live();
    std::lock_guard<std::mutex> g(set.lock);
    if (set.closing.erase(hHandle) && IsLiveLocked(set, hHandle))
        if (IBaseModule* module = HandleModule(hHandle)) ModuleCalls::Gate(module).Open();
}

GC_ERROR EnterModuleCall(const void* hHandle, IBaseModule** inside) {
    *inside = nullptr;
    if (!hHandle) return StoreError(GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*");
    bool live = false, open = false;
    {
        LiveSet& set = Live();
        std::lock_guard<std::mutex> g(set.lock);
        live = IsLiveLocked(set, hHandle);
        IBaseModule* module = live ? HandleModule(hHandle) : nullptr;
        open = live && ModuleCalls::Open(module);
        if (open) {
            ModuleCalls::Enter(module);
            *inside = module;
        }
    }
    if (!live) return StoreError(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    if (!open) return StoreError(GC_ERR_INVALID_HANDLE, "the module is being closed");
    return GC_ERR_SUCCESS;
}

void LeaveModuleCall(IBaseModule* module) {
    if (!module) return;
    LiveSet& set = Live();
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(set.lock);
        wake = ModuleCalls::Leave(module);
    }
    if (wake) set.callsLeft.notify_all();
}

bool ModuleCallsRefused(IBaseModule* module) {
    if (!module) return true;
    LiveSet& set = Live();
    std::lock_guard<std::mutex> g(set.lock);
    return !ModuleCalls::Open(module);
}

void ReopenModuleCalls(IBaseModule* module) {
    if (!module) return;
    LiveSet& set = Live();
    std::lock_guard<std::mutex> g(set.lock);
    ModuleCalls::Gate(module).Open();
}

void RetireModule(IBaseModule* module) {
    if (!module) return;
    LiveSet& set = Live();
    std::unique_lock<std::mutex> g(set.lock);
    (void)ModuleCalls::Gate(module).Shut();
    set.callsLeft.wait(g, [module] { return ModuleCalls::Gate(module).Empty(); });
}

void SetEnclosingModuleOf(const void* hHandle, IBaseModule* enclosing) {
    LiveSet& set = Live();
    std::lock_guard<std::mutex> g(set.lock);
    if (!hHandle || !IsLiveLocked(set, hHandle)) return;
    IBaseModule* module = HandleModule(hHandle);
    if (module && module != enclosing) ModuleCalls::Enclose(module, enclosing);
}

void SetEnclosingModule(IBaseModule* module, IBaseModule* enclosing) {
    if (!module || module == enclosing) return;
    LiveSet& set = Live();
    std::lock_guard<std::mutex> g(set.lock);
    ModuleCalls::Enclose(module, enclosing);
}

void OrphanHandlesOf(const IBaseModule* module) {
    if (!module) return;
    LiveSet& live = Live();
    std::lock_guard<std::mutex> g(live.lock);
    HandleRecords::Orphan(module);
}

// Every module, whatever deletes it, stops being reachable through a handle first;
// a call still inside it (a module deleted without a close) is waited for, so that
// its leaving never writes to freed memory.
IBaseModule::~IBaseModule() {
    RetireModule(this);
    OrphanHandlesOf(this);
}

Buffer* HandleToBuffer(const void* hHandle) {
    if (ValidateHandle(hHandle) != GC_ERR_SUCCESS) return nullptr;
    return AsBuffer(HandleModule(hHandle));
}

GC_ERROR DeleteHandle(void* hHandle) {
    if (!hHandle)
        return GENTL_CHAIN("GenTL::DeleteHandle", GC_ERR_INVALID_HANDLE,
                           "failed to cast hHandle to a GenTLHandle*; hHandle was not freed");
    auto* record = static_cast<GenTLHandle*>(hHandle);
    GenTLHandle* oldest = nullptr;
    bool wasLive;
    {
        LiveSet& live = Live();
        std::lock_guard<std::mutex> g(live.lock);
        live.closing.erase(hHandle);
        wasLive = live.records.erase(hHandle) != 0;
        if (wasLive) {
            HandleRecords::Unlink(record);
            record->tag = 0;
            if (live.retired.size() == kRetiredRecords) {  // the ring: the oldest goes
                oldest = live.retired[live.retiredNext];
                live.retired[live.retiredNext] = record;
                live.retiredNext = (live.retiredNext + 1) % kRetiredRecords;
                record = nullptr;
            } else {
                try {
                    if (live.retired.capacity() < kRetiredRecords) live.retired.reserve(kRetiredRecords);
                    live.retired.push_back(record);
                    record = nullptr;
                } catch (...) {
                }
            }
        }
    }
    if (!wasLive) return StoreError(GC_ERR_INVALID_HANDLE, "received a non-GenTLHandle*; hHandle was not freed");
    delete record;  // null unless it could not be kept
    delete oldest;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
