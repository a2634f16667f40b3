/*
 * A latched flag passes leaders from Signal to Wait: signals before a wait collapse into one,
 * which a single Wait consumes or Reset drops.
 */
#include "gentl/hal/leader_signal.h"

#include <chrono>

#include "gentl/api/raise.h"

namespace GenTL {
namespace {

constexpr uint64_t kWaitWithoutLimit = 0xFFFFFFFFFFFFFFFFULL;

}  // namespace

GC_ERROR LeaderSignal::Wait(uint64_t timeoutMs) {
    if (timeoutMs != kWaitWithoutLimit && timeoutMs > 0xFFFFFFFFULL) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs == kWaitWithoutLimit)
        condition_.wait(lock, [&] { return flag_; });
    else
        condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return flag_; });
    // With a timeout of 0 this polls: a flag already set still succeeds.
    if (!flag_) return StoreBareError(GC_ERR_TIMEOUT);
    // Cleared under the lock, so of several woken waiters one returns and the others keep waiting.
    flag_ = false;
    return GC_ERR_SUCCESS;
}

void LeaderSignal::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    flag_ = false;
}

void LeaderSignal::Signal() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flag_ = true;
    }
    condition_.notify_all();
}

}  // namespace GenTL
