/*
 * Hands trigger records between threads through a fixed ring guarded by one mutex. TryPush and
 * TryPop return without waiting for room or a record, while Pop can block for one. Once closed_ is
 * set, TryPush and Pop fail; a Kill is used up by the Pop that reports it.
 */
#include "gentl/evs/evs_trigger_queue.h"

#include <algorithm>
#include <chrono>

#include "gentl/api/raise.h"

namespace GenTL {
namespace {
constexpr uint64_t kInfinite = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kSliceMs = 0xFFFFFFFFull;
}  // namespace

EvsTriggerQueue::EvsTriggerQueue(uint64_t capacity) : capacity_(capacity), records_(capacity) {}

bool EvsTriggerQueue::TryPush(const EvsTriggerRecord& record) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One slot stays empty to tell full from empty: with capacity 4, read_ 0 and write_ 3, (3
        // + 1) % 4 equals read_, so a fourth record is refused. Testing the capacity first also
        // avoids a modulo by zero.
        if (closed_ || capacity_ < 2 || (write_ + 1) % capacity_ == read_) return false;
        records_[write_] = record;
        write_ = (write_ + 1) % capacity_;
    }
    cv_.notify_all();
    return true;
}

bool EvsTriggerQueue::TryPop(EvsTriggerRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    // closed_ is not consulted, so records left at Close can still be drained here.
    if (Empty()) return false;
    record = records_[read_];
    read_ = (read_ + 1) % capacity_;
    return true;
}

bool EvsTriggerQueue::WaitNotEmpty(int64_t timeoutMs, std::unique_lock<std::mutex>& lock) {
    if (timeoutMs <= 0) return Ready();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return cv_.wait_until(lock, deadline, [this] { return Ready(); });
}

GC_ERROR EvsTriggerQueue::Pop(EvsTriggerRecord& record, uint64_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return StoreBareError(GC_ERR_ABORT);
    if (Empty()) {
        if (timeoutMs == kInfinite) {
            cv_.wait(lock, [this] { return Ready(); });
        } else if (int64_t(timeoutMs) < 0) {
            return StoreBareError(GC_ERR_INVALID_PARAMETER);
        } else {
            // WaitNotEmpty returns false only once its whole slice has passed.
            uint64_t left = timeoutMs;
            for (;;) {
                // A timeout of 5,000,000,000 ms runs as slices of 4,294,967,295 and 705,032,705; 0
                // tests once and times out.
                const uint64_t slice = std::min(left, kSliceMs);
                if (WaitNotEmpty(int64_t(slice), lock)) break;
                left -= slice;
                if (left == 0) return StoreBareError(GC_ERR_TIMEOUT);
            }
        }
    }
    if (closed_) return StoreBareError(GC_ERR_ABORT);
    // A kill outranks a queued record, which stays for the next Pop.
    if (killed_) {
        killed_ = false;
        return StoreBareError(GC_ERR_ABORT);
    }
    record = records_[read_];
    read_ = (read_ + 1) % capacity_;
    return GC_ERR_SUCCESS;
}

void EvsTriggerQueue::Kill() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        killed_ = true;
    }
    cv_.notify_one();
}

void EvsTriggerQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

}  // namespace GenTL
