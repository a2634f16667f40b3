/*
 * Shares the tap function through a reference-counted pointer, with an atomic flag that spares
 * Call the mutex while none is installed.
 */
#include "gentl/log/log_tap.h"

#include <utility>

namespace GenTL {

void LogTap::Set(Fn fn) {
    auto p = fn ? std::make_shared<const Fn>(std::move(fn)) : nullptr;
    std::lock_guard<std::mutex> g(mutex_);
    installed_.store(p != nullptr, std::memory_order_release);
    fn_ = std::move(p);
}

void LogTap::Call(int level, const std::string& message) const {
    if (!Installed()) return;
    std::shared_ptr<const Fn> fn;
    {
        std::lock_guard<std::mutex> g(mutex_);
        fn = fn_;
    }
    // A Set running between the flag test and the copy can leave fn null.
    if (fn) (*fn)(level, message);
}

}  // namespace GenTL
