#pragma once
// One-shot timer objects, as the driver arms them for inter-packet, expiry and
// resend time-outs. A timer runs its function once per Set, at dispatch level, on
// the runtime's timer thread (real clock) or on the thread that advances the manual
// clock (tests). A period is made by setting the timer again from its function.
//
// Threads: Set, Cancel and Free may be called from any thread, also from inside the
// timer's own function.
// Ownership: AllocateTimerObject makes the object from the pool with the
// characteristics' allocation tag; FreeTimerObject ends it. Free cancels a queued
// run, waits for a run in progress on another thread, and when called from inside
// the timer's own function leaves the freeing to the runtime once that function
// returns, so the object is never touched after it is freed. A record that a
// timer's function reads (its context) goes through FreeAfterTimerRuns, so a run
// that started before the record's end still finds it in place.

#include <chrono>
#include <cstdint>

#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

using TimerFunction = void (*)(void* context);

struct TimerCharacteristics {
    uint32_t allocationTag = 0;
    TimerFunction function = nullptr;
    void* context = nullptr;
};

struct TimerObject;

// STATUS_INSUFFICIENT_RESOURCES when the pool refuses the object.
NTSTATUS AllocateTimerObject(const TimerCharacteristics& characteristics, TimerObject** timer);
// Queues a run after -dueTime100ns (a relative due time in 100-ns units, negative
// as the platform writes it; 0 or positive runs at the next tick). context, when not
// null, replaces the characteristics' one for this run. True when the timer was
// already queued (the earlier due time is replaced).
bool SetTimerObject(TimerObject* timer, int64_t dueTime100ns, void* context = nullptr);
// True when a queued run was taken off the queue (it will not happen); false when
// nothing was queued, also while the function is running.
bool CancelTimerObject(TimerObject* timer);
void FreeTimerObject(TimerObject* timer);
// The same without waiting: a run in progress on another thread frees the object
// when its function returns. For callers holding a lock that the function takes.
void FreeTimerObjectNoWait(TimerObject* timer);

// Runs release(record) once every timer function running now has returned; at
// once, on the caller's thread, when none runs. release runs with no runtime lock
// held, on the thread whose run ended last.
using RecordRelease = void (*)(void* record);
void FreeAfterTimerRuns(RecordRelease release, void* record);

// The clock behind every timer.
class TimerClock {
public:
    // Manual: time moves only by Advance; due functions run on Advance's caller.
    static void UseManual();
    // Real: the steady clock and a timer thread (the default).
    static void UseReal();
    // Manual clock only: moves time forward, running every function that falls due,
    // in due order, each at its own due time.
    static void Advance(std::chrono::milliseconds by);
    // Number of queued runs.
    static size_t Queued();
    // The clock's time now in milliseconds (the interrupt time a driver reads).
    static int64_t NowMs();
};

}  // namespace lwf::rt
