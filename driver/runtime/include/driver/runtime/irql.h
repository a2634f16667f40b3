#pragma once
// The interrupt request level a piece of driver code runs at. Here it is a property
// of the calling thread: passive in requests, attach and unload; dispatch while a
// spin lock is held and inside timer and receive callbacks, which raise it for
// their length.
//
// Threads: each thread has its own level.

#include <cstdint>

namespace lwf::rt {

enum class Irql : uint8_t { kPassive = 0, kDispatch = 2 };

Irql CurrentIrql();

// Raises the calling thread to dispatch level for its lifetime (callbacks and tests
// that call driver code as a callback would).
class DispatchLevelScope {
public:
    DispatchLevelScope();
    ~DispatchLevelScope();
    DispatchLevelScope(const DispatchLevelScope&) = delete;
    DispatchLevelScope& operator=(const DispatchLevelScope&) = delete;

private:
    Irql saved_;
};

namespace detail {
Irql RaiseToDispatch();  // returns the level before
void LowerTo(Irql level);
}  // namespace detail

}  // namespace lwf::rt
