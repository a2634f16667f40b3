#pragma once
// A test's view of what one of the producer's logging doors writes: the door hands
// every record it logs to the tap as well, while a test has one installed.
//
// Threads: Set and Call from any thread. A record written while a tap is being
// installed may miss it; once Set returns, every later Call reaches the new tap (or
// none). Call holds no lock while the tap runs, so a tap may log again.
// Ownership: the tap keeps the function; Set(null) drops it, and a Call that is
// running keeps its own reference until it returns.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace GenTL {

class LogTap {
public:
    using Fn = std::function<void(int level, const std::string& message)>;

    // Whether a tap is installed: one atomic load, no lock.
    bool Installed() const noexcept { return installed_.load(std::memory_order_acquire); }
    // Installs fn (an empty function removes the tap).
    void Set(Fn fn);
    // Hands the record to the installed tap; nothing (and no lock) without one.
    void Call(int level, const std::string& message) const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Fn> fn_;
    std::atomic<bool> installed_{false};
};

}  // namespace GenTL
