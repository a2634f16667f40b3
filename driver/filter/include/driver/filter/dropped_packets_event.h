#pragma once
// The driver's event provider and its one event: packets of a block found missing
// by the receive path. The enable callback keeps the sessions' settings and the
// event's enable bit; the event is written only while that bit is set.
//
// Threads: any thread, no driver lock needed.

#include <cstdint>

#include "driver/runtime/event_tracing.h"

namespace lwf {

inline constexpr uint8_t kDroppedPacketsChannel = 16;  // "RcvNetBufferList"
inline constexpr uint8_t kDroppedPacketsLevel = 2;     // win:Error
inline constexpr uint64_t kDroppedPacketsKeyword = 0x8000000000000000ULL;
inline constexpr const char* kDroppedPacketsMessage = "%1 dropped packets detected: Bid: %2, CurrPid: %3, ExpPid: %4";

// What the enable callback keeps.
struct EtwEnablement {
    bool enabled = false;
    uint8_t level = 0;
    uint64_t matchAnyKeyword = 0;
    uint64_t matchAllKeyword = 0;
    bool droppedPacketsEnabled = false;  // the event's enable bit
};

void EtwEnableCallback(const rt::Guid& sourceId, uint32_t controlCode, uint8_t level, uint64_t matchAnyKeyword,
                       uint64_t matchAllKeyword, void* callbackContext);
bool DroppedPacketsEventEnabled();
void EtwWriteDroppedPackets(uint32_t numPacketsDropped, uint64_t blockId, uint32_t currPacketId, uint32_t expPacketId);

}  // namespace lwf
