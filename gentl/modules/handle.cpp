#include "gentl/modules/handle.h"

#include <list>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "platform/no_destructor.h"

namespace GenTL {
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
    // The records of each module, so that a module that goes (one of tens of
    // thousands of buffers, say) visits only its own.
    std::unordered_multimap<const IBaseModule*, GenTLHandle*> byModule;
    std::unordered_set<const void*> closing;  // live records claimed for their close
    std::list<GenTLHandle*> retired;          // freed, oldest first; never in records
};

LiveSet& Live() {
    static tavric::platform::NoDestructor<LiveSet> set;
    return *set;
}

// Takes a record that leaves the set out of its module's list (under the set's lock).
void ForgetModuleOf(LiveSet& live, GenTLHandle* record) {
    auto [first, last] = live.byModule.equal_range(record->module);
    for (auto it = first; it != last; ++it) {
        if (it->second == record) {
            live.byModule.erase(it);
            return;
        }
    }
}

// When the library is unloaded (or the process ends): frees the retired records, and
// the sets' own memory once nothing is live or being closed, so that a consumer that
// loads and unloads the producer leaves nothing behind. The set stays usable.
[[gnu::destructor]] void ReleaseRetiredRecords() {
    LiveSet& live = Live();
    std::list<GenTLHandle*> retired;
    {
        std::lock_guard<std::mutex> g(live.lock);
        retired.swap(live.retired);
        // Records whose module went without them: nobody can free them any more.
        for (auto it = live.records.begin(); it != live.records.end();) {
            auto* record = static_cast<GenTLHandle*>(const_cast<void*>(*it));
            if (record->tag == kGenTLHandleTag || live.closing.count(record)) {
                ++it;
                continue;
            }
            it = live.records.erase(it);
            ForgetModuleOf(live, record);
            retired.push_back(record);
        }
        if (live.records.empty()) {
            std::unordered_set<const void*>().swap(live.records);
            std::unordered_multimap<const IBaseModule*, GenTLHandle*>().swap(live.byModule);
        }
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
    {
        LiveSet& live = Live();
        std::lock_guard<std::mutex> g(live.lock);
        try {
            live.records.insert(record);
            try {
                live.byModule.emplace(module, record);
            } catch (...) {
                live.records.erase(record);
                throw;
            }
        } catch (...) {
            delete record;
            return StoreBareError(GC_ERR_OUT_OF_MEMORY);
        }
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
        std::lock_guard<std::mutex> g(set.lock);
        live = IsLiveLocked(set, hHandle);
        if (live) claimed = set.closing.insert(hHandle).second;
    }
    if (!live) return StoreError(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    if (!claimed) return StoreError(GC_ERR_INVALID_HANDLE, "the handle is being closed");
    return GC_ERR_SUCCESS;
}

void ReleaseHandleClaim(const void* hHandle) {
    LiveSet& set = Live();
    std::lock_guard<std::mutex> g(set.lock);
    set.closing.erase(hHandle);
}

void OrphanHandlesOf(const IBaseModule* module) {
    if (!module) return;
    LiveSet& live = Live();
    std::lock_guard<std::mutex> g(live.lock);
    auto [first, last] = live.byModule.equal_range(module);
    // Only the tag, read under this lock alone: the module field is never written
    // after the record was made.
    for (auto it = first; it != last; ++it) it->second->tag = 0;
}

// Every module, whatever deletes it, stops being reachable through a handle first.
IBaseModule::~IBaseModule() { OrphanHandlesOf(this); }

Buffer* HandleToBuffer(const void* hHandle) {
    if (ValidateHandle(hHandle) != GC_ERR_SUCCESS) return nullptr;
    return dynamic_cast<Buffer*>(HandleModule(hHandle));
}

GC_ERROR DeleteHandle(void* hHandle) {
    if (!hHandle)
        return GENTL_CHAIN("GenTL::DeleteHandle", GC_ERR_INVALID_HANDLE,
                           "failed to cast hHandle to a GenTLHandle*; hHandle was not freed");
    bool wasLive;
    {
        LiveSet& live = Live();
        std::lock_guard<std::mutex> g(live.lock);
        wasLive = live.records.erase(hHandle) != 0;
        if (wasLive) ForgetModuleOf(live, static_cast<GenTLHandle*>(hHandle));
        live.closing.erase(hHandle);
    }
    if (!wasLive) return StoreError(GC_ERR_INVALID_HANDLE, "received a non-GenTLHandle*; hHandle was not freed");
    auto* record = static_cast<GenTLHandle*>(hHandle);
    GenTLHandle* oldest = nullptr;
    {
        LiveSet& live = Live();
        std::lock_guard<std::mutex> g(live.lock);
        record->tag = 0;
        try {
            live.retired.push_back(record);
            record = nullptr;
        } catch (...) {
        }
        if (live.retired.size() > kRetiredRecords) {
            oldest = live.retired.front();
            live.retired.pop_front();
        }
    }
    delete record;  // null unless it could not be kept
    delete oldest;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
