#pragma once
// GenTL::EvsTriggerQueue: the bounded ring that carries external-trigger records
// from an event-sensor stream's decoder thread to the consumer, who reads them
// through the stream's EVENT_NEW_EVS_TRIGGER event.
//
// A ring of `capacity` slots holds at most capacity - 1 records (empty when the
// write and read indices are equal, full when the write index is one behind the
// read index), so capacity 0 or 1 refuses every record. A full queue refuses a
// record; no older record is overwritten.
//
// Pop(record, timeout ms), under the lock:
//   1. closed: -1012;
//   2. records present: to step 5;
//   3. timeout all ones: waits until a record, a kill or Close, then step 5;
//   4. timeout negative as a signed 64-bit value: -1009; otherwise waits in slices of
//      at most 0xFFFFFFFF ms until a record, a kill or Close (step 5) or the whole
//      timeout has passed: -1011 (timeout 0: at once);
//   5. closed: -1012; kill flag set: cleared, -1012; otherwise the oldest record, 0.
// A kill outranks waiting records: the first Pop after it fails, the next returns
// records again. Each failure stores the code with its standard text ("Operation
// Aborted", "Invalid Parameter", "Operation Timed Out") as the calling thread's
// error.
//
// Close() ends the queue for good: it wakes every waiter, and every later Pop fails
// with -1012 and every later TryPush is refused. A stream closes its queue before it
// lets go of it at StopAcquisition; a consumer still inside Pop holds its own share
// (streams hand the queue out as a shared_ptr), so nobody waits on freed memory.
//
// Threads: the decoder thread pushes, the consumer's thread pops, any thread may
// kill or close. Every index, record and flag is under mutex_; Pop tests and removes
// a record within one hold of it. TryPush wakes all waiters, Kill one.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/evs/evs_trigger_record.h"

namespace GenTL {

class EvsTriggerQueue {
public:
    explicit EvsTriggerQueue(uint64_t capacity);
    EvsTriggerQueue(const EvsTriggerQueue&) = delete;
    EvsTriggerQueue& operator=(const EvsTriggerQueue&) = delete;

    // False when full (or closed); never waits for room.
    bool TryPush(const EvsTriggerRecord& record);
    // False when empty.
    bool TryPop(EvsTriggerRecord& record);
    // With `lock` holding mutex_: waits until the queue holds a record, is killed or
    // closed, or timeoutMs has passed (0 or less: a deadline already past). True
    // when it holds a record or is killed or closed.
    bool WaitNotEmpty(int64_t timeoutMs, std::unique_lock<std::mutex>& lock);
    GC_ERROR Pop(EvsTriggerRecord& record, uint64_t timeoutMs);
    // Sets the kill flag and wakes one waiter.
    void Kill();
    // Wakes every waiter; every later Pop fails with -1012.
    void Close();

    std::mutex& Mutex() { return mutex_; }
    uint64_t Capacity() const { return capacity_; }

private:
    bool Empty() const { return write_ == read_; }  // caller holds mutex_
    bool Ready() const { return !Empty() || killed_ || closed_; }

    const uint64_t capacity_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<EvsTriggerRecord> records_;  // guarded by mutex_
    uint64_t write_ = 0;                     // guarded by mutex_
    uint64_t read_ = 0;                      // guarded by mutex_
    bool killed_ = false;                    // guarded by mutex_
    bool closed_ = false;                    // guarded by mutex_
};

using EvsTriggerQueuePtr = std::shared_ptr<EvsTriggerQueue>;

}  // namespace GenTL
