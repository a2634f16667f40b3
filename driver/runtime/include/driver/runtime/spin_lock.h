#pragma once
// Spin locks of the driver: mutexes that raise the holder to dispatch level and
// carry a rank from the driver's one lock order. Taking a lock whose rank is not
// above every lock the thread already holds is a programming error and aborts, so
// an inversion shows on the first run that takes it, not on the rare one that
// deadlocks.
//
// Lock order, outermost first:
//   kInstanceList  the driver's instance list
//   kInstanceChild an instance's stream-list or channel-list lock
//   kRecord        a stream's or a channel's lock
//   kBufferList    a stream's buffer lock (its blocks in assembly)
//   kBuffer        a stream's buffer lock, a stream's queue lock, a channel's
//                  reply-list lock or an instance's lock
//   kBufferEntry   a buffer's resend-entry lock (inside kBuffer)
//   kLog           the log lock, innermost; nothing is taken under it
//
// Threads: any thread; a lock is released by the thread that took it.

#include <cstdint>
#include <mutex>

#include "driver/runtime/irql.h"

namespace lwf::rt {

enum class LockRank : uint8_t {
    kInstanceList = 10,
    kInstanceChild = 20,
    kRecord = 30,
    kBufferList = 35,
    kBuffer = 40,
    kBufferEntry = 41,
    kLog = 50,
};

class SpinLock {
public:
    explicit SpinLock(LockRank rank) : rank_(rank) {}
    SpinLock(const SpinLock&) = delete;
    SpinLock& operator=(const SpinLock&) = delete;

    void Acquire();
    void Release();
    LockRank Rank() const { return rank_; }

private:
    const LockRank rank_;
    std::mutex mutex_;
    Irql saved_ = Irql::kPassive;  // of the holder, written under mutex_
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~SpinLockGuard() { lock_.Release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
};

// Number of spin locks the calling thread holds (tests check none is left).
int HeldSpinLocks();

}  // namespace lwf::rt
