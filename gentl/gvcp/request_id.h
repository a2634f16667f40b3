#pragma once
// Request ids of GVCP commands. Every handle owns a 16-bit counter that starts at 1;
// each command takes the next value, skipping 0, so a fresh handle sends 2 first and
// 65535 is followed by 1.

#include <atomic>
#include <cstdint>

namespace GenTL {

// Thread-safe: the id is the result of the atomic increment itself, so two threads
// sending on one handle never carry the same id.
inline uint16_t NextRequestId(std::atomic<uint16_t>& counter) {
    uint16_t id = static_cast<uint16_t>(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    if (id == 0) id = static_cast<uint16_t>(counter.fetch_add(1, std::memory_order_relaxed) + 1);
    return id;
}

}  // namespace GenTL
