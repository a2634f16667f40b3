#pragma once
// GenTL::LeaderSignal: the wait-for-next-leader rendezvous every stream HAL of the
// connection-oriented transports has. The receive thread signals each leader;
// consumer threads wait for the next one.
//
// Threads: Signal on the receive thread (and on the owner's destructor), Wait and
//          Reset on any consumer thread. The flag is guarded by mutex_; waiters are
//          woken after the mutex is released.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "gentl/api/gc_error.h"

namespace GenTL {

class LeaderSignal {
public:
    ~LeaderSignal() { Signal(); }
    // All ones waits without limit; 2^32 or more otherwise is -1009; -1011 when the
    // time passes without a leader. A leader found clears the flag.
    GC_ERROR Wait(uint64_t timeoutMs);
    void Reset();
    void Signal();

private:
    std::condition_variable condition_;
    std::mutex mutex_;
    bool flag_ = false;  // guarded by mutex_
};

}  // namespace GenTL
