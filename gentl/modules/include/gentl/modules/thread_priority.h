#pragma once
// The producer's worker-thread priorities. Three process-wide settings, one per kind
// of thread (stream receive and assembly threads, the message-channel listener, the
// device heartbeat), each 0 below normal, 1 normal, 2 above normal, 3 critical; all
// 1 when the library is loaded. The System module's register map writes them; each
// worker thread reads its setting once, as it starts, and applies it to itself with
// ApplyThreadPrioritySetting, so a change reaches only threads started after it.
// The settings are read and written whole (atomics), without a lock.

#include <atomic>
#include <cstdint>

#include "gentl/api/gentl.h"

namespace GenTL::ThreadPriority {

enum ThreadSelection : uint64_t { GrabThread = 0, EventThread = 1, HeartbeatThread = 2 };
enum Setting : uint64_t { BelowNormal = 0, Normal = 1, AboveNormal = 2, Critical = 3 };

inline constexpr uint64_t kThreadKinds = 3;

// The setting of one kind of thread (selection 0 .. 2).
std::atomic<uint64_t>& SettingOf(ThreadSelection selection);

// Gives the calling thread the priority of the setting. 0 on success; another
// setting than 0 .. 3 changes nothing and records -1009; a refusal by the system is
// logged and records -1010 (pushed onto an error the thread already has).
GC_ERROR ApplyThreadPrioritySetting(uint64_t setting);

}  // namespace GenTL::ThreadPriority
