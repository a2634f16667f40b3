/*
 * Counts admitted uses under the mutex that also guards the flag, so a release cannot overlook
 * one.
 */
#include "app/camera/release_guard.h"

namespace mirstad_sdk {

ReleaseGuard::Use::Use(ReleaseGuard& guard) : guard_(guard) {
    std::lock_guard<std::mutex> lock(guard_.mutex_);
    admitted_ = !guard_.released_;
    if (admitted_) ++guard_.inside_;
}

ReleaseGuard::Use::~Use() {
    // A refused use was never counted and must not count down.
    if (!admitted_) return;
    std::lock_guard<std::mutex> lock(guard_.mutex_);
    if (--guard_.inside_ == 0) guard_.left_.notify_all();
}

// Must not be called from inside a use of the same guard, whose count would then never reach zero.
void ReleaseGuard::Release() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set before the wait, which gives up the mutex: newcomers are refused, so the count can only
    // fall.
    released_ = true;
    left_.wait(lock, [&] { return inside_ == 0; });
}

void ReleaseGuard::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = false;
}

bool ReleaseGuard::Released() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
}

}  // namespace mirstad_sdk
