/*
 * Passes buffer handles between threads in first-in, first-out order: Push wakes the waiters, and
 * Take removes the oldest handle under the same mutex.
 */
#include "gentl/evs/evs_event_block_queue.h"

namespace GenTL {

void EvsEventBlockQueue::Push(BUFFER_HANDLE hBuffer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handles_.push_back(hBuffer);
    }
    cv_.notify_all();
}

BUFFER_HANDLE EvsEventBlockQueue::Take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The fixed deadline stops wake-ups that find the queue empty from extending the wait; null
    // means it passed with nothing queued.
    if (!cv_.wait_until(lock, deadline, [this] { return !handles_.empty(); })) return nullptr;
    BUFFER_HANDLE h = handles_.front();
    handles_.pop_front();
    return h;
}

size_t EvsEventBlockQueue::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

void EvsEventBlockQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    handles_.clear();
}

}  // namespace GenTL
