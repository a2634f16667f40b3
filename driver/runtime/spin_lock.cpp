#include "driver/runtime/spin_lock.h"

#include <cstdio>
#include <cstdlib>

namespace lwf::rt {
namespace {

// The ranks the calling thread holds, in the order it took them.
constexpr int kMaxHeld = 16;
thread_local LockRank t_held[kMaxHeld];
thread_local int t_count = 0;

[[noreturn]] void OrderViolation(LockRank taking, LockRank held) {
    std::fprintf(stderr, "lwf: spin lock of rank %d taken while holding rank %d\n", static_cast<int>(taking),
                 static_cast<int>(held));
    std::abort();
}

}  // namespace

void SpinLock::Acquire() {
    if (t_count > 0 && t_held[t_count - 1] >= rank_) OrderViolation(rank_, t_held[t_count - 1]);
    if (t_count == kMaxHeld) OrderViolation(rank_, t_held[t_count - 1]);
    const Irql before = detail::RaiseToDispatch();
    mutex_.lock();
    saved_ = before;
    t_held[t_count++] = rank_;
}

void SpinLock::Release() {
    const Irql restore = saved_;
    // Locks are released innermost first in this driver; tolerate any order here.
    for (int i = t_count - 1; i >= 0; --i) {
        if (t_held[i] == rank_) {
            for (int j = i; j + 1 < t_count; ++j) t_held[j] = t_held[j + 1];
            --t_count;
            break;
        }
    }
    mutex_.unlock();
    detail::LowerTo(restore);
}

int HeldSpinLocks() { return t_count; }

}  // namespace lwf::rt
