/*
 * Provides auto-reset events that can also be found by number. Create enters an event in a
 * process-wide registry under a fresh handle value, FromHandleValue turns that value back into a
 * shared pointer, and the destructor removes the entry. The registry holds weak pointers, so it
 * keeps no event alive.
 */
#include "platform/event.h"

#include <map>

#include "platform/no_destructor.h"

namespace tavric::platform {
namespace {

struct Registry {
    std::mutex mutex;
    uint64_t next = 0x1000;  // handle values are never 0
    std::map<uint64_t, std::weak_ptr<Event>> events;
};

Registry& TheRegistry() {
    static NoDestructor<Registry> r;  // outlives every event, also at process exit
    return *r;
}

}  // namespace

std::shared_ptr<Event> Event::Create() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    const uint64_t handle = r.next;
    // Values rise, 0x1000 then 0x1004, so an old one doesn't find a later event.
    r.next += 4;
    std::shared_ptr<Event> e(new Event(handle));
    r.events.emplace(handle, e);
    return e;
}

std::shared_ptr<Event> Event::FromHandleValue(uint64_t handleValue) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.events.find(handleValue);
    // An event whose last owner is gone but whose destructor still waits for this mutex gives
    // null.
    return it == r.events.end() ? nullptr : it->second.lock();
}

Event::~Event() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.events.erase(handle_);
}

void Event::Set() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> g(mutex_);
    signalled_ = false;
}

WaitResult Event::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mutex_);
    if (timeout == kWaitWithoutLimit)
        cv_.wait(l, [this] { return signalled_; });
    else if (!cv_.wait_for(l, timeout, [this] { return signalled_; }))
        return WaitResult::kTimedOut;
    signalled_ = false;  // auto-reset: this wait consumes the signal
    return WaitResult::kSignalled;
}

}  // namespace tavric::platform
