#pragma once
// GenTL::EvsEventBlockQueue: the driver-assisted event-sensor stream's FIFO of
// filled event buffers, from its block thread (which pushes) to its decoder thread
// (which takes, waiting at most 50 ms at a time so that it sees a stop promptly).
//
// Threads: any thread may push or take; the handles are under mutex_, and a push
// wakes every waiter.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "gentl/api/gentl.h"

namespace GenTL {

class EvsEventBlockQueue {
public:
    void Push(BUFFER_HANDLE hBuffer);
    // The oldest handle; when there is none, waits until timeout for one. Null when
    // still empty.
    BUFFER_HANDLE Take(std::chrono::milliseconds timeout);
    size_t Size();
    // Drops every handle (a start and a stop do, once no thread pushes or takes).
    void Clear();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<BUFFER_HANDLE> handles_;  // guarded by mutex_
};

}  // namespace GenTL
