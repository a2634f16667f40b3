#pragma once
// The bounds of one bus instance.

#include <chrono>
#include <cstddef>

namespace TavricLog {

// A receiver reads at most this many bytes per datagram; longer ones are dropped whole.
inline constexpr size_t kMaxDatagramBytes = 1024;
// Texts each of the two queues holds at most (with kMaxDatagramBytes, a few MiB).
inline constexpr size_t kMaxQueuedTexts = 4096;
// How long Deinit goes on delivering queued texts.
inline constexpr std::chrono::milliseconds kCloseDeliveryTime{1000};

}  // namespace TavricLog
