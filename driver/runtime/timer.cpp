#include "driver/runtime/timer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/runtime/irql.h"
#include "driver/runtime/pool.h"

namespace lwf::rt {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

struct TimerObject {
    TimerCharacteristics characteristics;
    // The fields below are guarded by the queue's mutex.
    void* runContext = nullptr;
    bool queued = false;
    std::multimap<Nanos, TimerObject*>::iterator position;
    // The queue's node for this timer while it is not queued: a timer set again
    // and again (each run sets the next) takes no memory after its first Set.
    std::multimap<Nanos, TimerObject*>::node_type spare;
    bool running = false;
    std::thread::id runningOn;
    bool freeWhenDone = false;  // freed while its function ran
    uint64_t runNumber = 0;     // of the run in progress
};

namespace {

// Threads: every caller of the timer functions; the timer thread (real clock) or
// the Advance caller (manual clock) runs the functions. Everything here is guarded
// by mutex; no function runs with it held.
struct TimerQueue {
    std::mutex mutex;
    std::condition_variable changed;  // queue changed, a run ended, mode changed
    std::multimap<Nanos, TimerObject*> due;
    bool manual = false;
    Nanos manualNow{0};
    bool threadStarted = false;
    // The due time the timer thread sleeps until: max while it waits without a
    // limit, min while it is awake (it looks at the queue before it sleeps again).
    Nanos wakeAt = Nanos::min();
    // Records waiting for the runs in progress when they were given up: each is
    // released once no run numbered up to its mark is still running.
    struct Deferred {
        RecordRelease release;
        void* record;
        uint64_t mark;
    };
    uint64_t runsStarted = 0;
    std::vector<uint64_t> running;  // the numbers of the runs in progress (a few at most)
    std::vector<Deferred> deferred;

    // Takes out the records no running run can reach any more.
    std::vector<Deferred> TakeReleasableLocked() {
        std::vector<Deferred> out;
        const uint64_t oldest = running.empty() ? UINT64_MAX : *std::min_element(running.begin(), running.end());
        for (size_t i = 0; i < deferred.size();) {
            if (deferred[i].mark < oldest) {
                out.push_back(deferred[i]);
                deferred[i] = deferred.back();
                deferred.pop_back();
            } else {
                ++i;
            }
        }
        return out;
    }

    Nanos NowLocked() const {
        return manual ? manualNow : std::chrono::duration_cast<Nanos>(Clock::now().time_since_epoch());
    }
};

TimerQueue& Queue() {
    static TimerQueue* q = new TimerQueue;  // the timer thread may outlive main's statics
    return *q;
}

void Release(TimerObject* t) { FreePool(t, t->characteristics.allocationTag); }

// Takes t's queued run off the queue, with the queue's lock held; false when none was.
bool Unqueue(TimerQueue& q, TimerObject* t) {
    if (!t->queued) return false;
    t->spare = q.due.extract(t->position);
    t->queued = false;
    return true;
}

// Takes the queue's first run off it, with the lock held; its timer.
TimerObject* TakeFirst(TimerQueue& q) {
    TimerObject* t = q.due.begin()->second;
    t->spare = q.due.extract(q.due.begin());
    t->queued = false;
    return t;
}

// Runs t's function with the queue unlocked; called with the lock held and t taken
// off the queue. Returns with the lock held again.
void RunLocked(TimerQueue& q, std::unique_lock<std::mutex>& lock, TimerObject* t) {
    t->running = true;
    t->runningOn = std::this_thread::get_id();
    t->runNumber = ++q.runsStarted;
    q.running.push_back(t->runNumber);
    const TimerFunction fn = t->characteristics.function;
    void* context = t->runContext;
    lock.unlock();
    {
        DispatchLevelScope dispatch;
        if (fn) fn(context);
    }
    lock.lock();
    t->running = false;
    *std::find(q.running.begin(), q.running.end(), t->runNumber) = q.running.back();
    q.running.pop_back();
    std::vector<TimerQueue::Deferred> releasable = q.TakeReleasableLocked();
    q.changed.notify_all();
    const bool freeTimer = t->freeWhenDone;
    if (freeTimer) Unqueue(q, t);
    if (!freeTimer && releasable.empty()) return;
    lock.unlock();
    if (freeTimer) {
        t->~TimerObject();
        Release(t);
    }
    for (const TimerQueue::Deferred& d : releasable) d.release(d.record);
    lock.lock();
}

void TimerThread() {
    TimerQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    for (;;) {
        if (q.manual || q.due.empty()) {
            q.wakeAt = Nanos::max();
            q.changed.wait(lock);
            q.wakeAt = Nanos::min();
            continue;
        }
        const Nanos next = q.due.begin()->first;
        const Nanos now = q.NowLocked();
        if (next > now) {
            q.wakeAt = next;
            q.changed.wait_for(lock, next - now);
            q.wakeAt = Nanos::min();
            continue;
        }
        RunLocked(q, lock, TakeFirst(q));
    }
}

}  // namespace

NTSTATUS AllocateTimerObject(const TimerCharacteristics& characteristics, TimerObject** timer) {
    *timer = nullptr;
    void* memory =
        AllocatePool(PoolType::kNonPaged, sizeof(TimerObject), characteristics.allocationTag, PoolPriority::kNormal);
    if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
    auto* t = new (memory) TimerObject;
    t->characteristics = characteristics;
    *timer = t;
    return STATUS_SUCCESS;
}

bool SetTimerObject(TimerObject* t, int64_t dueTime100ns, void* context) {
    TimerQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    const bool was = Unqueue(q, t);
    const Nanos delay(dueTime100ns < 0 ? -dueTime100ns * 100 : 0);
    t->runContext = context ? context : t->characteristics.context;
    const Nanos due = q.NowLocked() + delay;
    if (t->spare) {
        t->spare.key() = due;
        t->position = q.due.insert(std::move(t->spare));
    } else {
        t->position = q.due.emplace(due, t);
    }
    t->queued = true;
    if (!q.manual && !q.threadStarted) {
        q.threadStarted = true;
        std::thread(TimerThread).detach();
    }
    // The timer thread is woken only when this run falls due before it would wake
    // anyway: a run due later is found then (each armed block and resend request
    // would otherwise wake it for nothing). Woken unlocked, so it does not wait for
    // the lock at once.
    const bool wake = due < q.wakeAt;
    lock.unlock();
    if (wake) q.changed.notify_all();
    return was;
}

bool CancelTimerObject(TimerObject* t) {
    TimerQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.mutex);
    // No wake-up: a timer thread that slept for this run finds the next one then.
    return Unqueue(q, t);
}

void FreeTimerObject(TimerObject* t) {
    if (!t) return;
    TimerQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    Unqueue(q, t);
    if (t->running && t->runningOn == std::this_thread::get_id()) {
        t->freeWhenDone = true;
        return;
    }
    q.changed.wait(lock, [t] { return !t->running; });
    // A Set racing this Free is the caller's fault; take it off all the same.
    Unqueue(q, t);
    lock.unlock();
    t->~TimerObject();
    Release(t);
}

void FreeTimerObjectNoWait(TimerObject* t) {
    if (!t) return;
    TimerQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    Unqueue(q, t);
    if (t->running) {
        t->freeWhenDone = true;
        return;
    }
    lock.unlock();
    t->~TimerObject();
    Release(t);
}

void FreeAfterTimerRuns(RecordRelease release, void* record) {
    TimerQueue& q = Queue();
    {
        std::lock_guard<std::mutex> g(q.mutex);
        if (!q.running.empty()) {
            q.deferred.push_back({release, record, q.runsStarted});
            return;
        }
    }
    release(record);
}

void TimerClock::UseManual() {
    TimerQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.mutex);
    q.manual = true;
    q.changed.notify_all();
}

void TimerClock::UseReal() {
    TimerQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.mutex);
    q.manual = false;
    q.changed.notify_all();
}

void TimerClock::Advance(std::chrono::milliseconds by) {
    TimerQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    if (!q.manual) return;
    const Nanos target = q.manualNow + by;
    while (!q.due.empty() && q.due.begin()->first <= target) {
        if (q.due.begin()->first > q.manualNow) q.manualNow = q.due.begin()->first;
        RunLocked(q, lock, TakeFirst(q));
    }
    if (target > q.manualNow) q.manualNow = target;
}

int64_t TimerClock::NowMs() {
    TimerQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(q.NowLocked()).count();
}

size_t TimerClock::Queued() {
    TimerQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.mutex);
    return q.due.size();
}

}  // namespace lwf::rt
