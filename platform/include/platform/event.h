#pragma once
// An auto-reset event: Set() lets exactly one Wait() through (or the next one, when
// nobody waits). Events are reached by other components - a device driver's user-mode
// build in particular - through a 64-bit handle value, the way such components are
// given an event to signal.
//
// Threads: every operation may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tavric::platform {

enum class WaitResult { kSignalled, kTimedOut };

class Event : public std::enable_shared_from_this<Event> {
public:
    // Creates an event, not signalled, registered under a fresh handle value.
    static std::shared_ptr<Event> Create();
    // The event registered under handleValue, or null when it is not (or no longer)
    // an event.
    static std::shared_ptr<Event> FromHandleValue(uint64_t handleValue);

    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    uint64_t HandleValue() const { return handle_; }
    void Set();
    // Discards a signal nobody has waited for yet.
    void Reset();
    // kWaitWithoutLimit waits until the event is set.
    WaitResult Wait(std::chrono::milliseconds timeout);
    static constexpr std::chrono::milliseconds kWaitWithoutLimit = std::chrono::milliseconds::max();

private:
    explicit Event(uint64_t handle) : handle_(handle) {}
    const uint64_t handle_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace tavric::platform
