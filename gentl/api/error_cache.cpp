#include "gentl/api/error_cache.h"

#include <atomic>
#include <type_traits>

namespace GenTL {
namespace {

// Guards creation and deletion of the instance, and the purge of an ending thread
// against a concurrent Destroy(). Never destroyed (its destructor is trivial), so
// threads ending during process exit can still take it; and not on the heap, so
// unloading the library leaves nothing behind.
static_assert(std::is_trivially_destructible_v<std::mutex>);
std::mutex& InstanceMutex() {
    static std::mutex m;
    return m;
}

std::atomic<ErrorCache*> gInstance{nullptr};

// A key per thread that is never reused within the process (system thread ids are).
uint64_t NewThreadKey() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Removes the thread's entry when the thread ends. Constructed on the thread's
// first SetError.
struct ThreadExitPurge {
    uint64_t key = NewThreadKey();
    bool armed = false;
    ~ThreadExitPurge() {
        if (!armed) return;
        std::lock_guard<std::mutex> g(InstanceMutex());
        if (ErrorCache* cache = gInstance.load(std::memory_order_acquire)) cache->Forget(key);
    }
};

namespace {
thread_local ThreadExitPurge tThread;
}  // namespace

ErrorCache* ErrorCache::GetInstance() {
    if (ErrorCache* c = gInstance.load(std::memory_order_acquire)) return c;
    std::lock_guard<std::mutex> g(InstanceMutex());
    ErrorCache* c = gInstance.load(std::memory_order_acquire);
    if (!c) {
        c = new ErrorCache;
        gInstance.store(c, std::memory_order_release);
    }
    return c;
}

void ErrorCache::Destroy() {
    std::lock_guard<std::mutex> g(InstanceMutex());
    if (ErrorCache* cache = gInstance.load(std::memory_order_acquire)) {
        std::map<uint64_t, Error> dropped;
        {
            std::lock_guard<std::mutex> entries(cache->lock_);
            dropped.swap(cache->errors_);
        }
    }
}

namespace {

// When the library is unloaded (or the process ends), nothing calls in any more:
// the instance and what it still holds go back.
[[gnu::destructor]] void ReleaseInstance() {
    std::lock_guard<std::mutex> g(InstanceMutex());
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace

int64_t ErrorCache::Count() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int64_t>(errors_.count(tThread.key));
}

void ErrorCache::SetError(Error error) {
    tThread.armed = true;
    std::lock_guard<std::mutex> g(lock_);
    errors_.erase(tThread.key);
    errors_.emplace(tThread.key, std::move(error));
}

GC_ERROR ErrorCache::TakeError(Error& out) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = errors_.find(tThread.key);
    if (it == errors_.end()) return GC_ERR_NO_DATA;
    out = std::move(it->second);
    errors_.erase(it);
    return GC_ERR_SUCCESS;
}

GC_ERROR ErrorCache::PeekError(Error& out) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = errors_.find(tThread.key);
    if (it == errors_.end()) return GC_ERR_NO_DATA;
    out = it->second;
    return GC_ERR_SUCCESS;
}

size_t ErrorCache::StoredThreadCount() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_.size();
}

void ErrorCache::Forget(uint64_t threadKey) {
    std::lock_guard<std::mutex> g(lock_);
    errors_.erase(threadKey);
}

}  // namespace GenTL
