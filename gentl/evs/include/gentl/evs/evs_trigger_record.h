#pragma once
// GenTL::EvsTriggerRecord: one external-trigger event of an event-sensor stream, the
// 24-byte data of EVENT_NEW_EVS_TRIGGER, in host (little-endian) order. The camera
// SDK reads it in the same layout.
//
//   offset 0   the EVT 3.0 EXT_TRIGGER word: bit 0 value, bits 8-11 channel id,
//              bits 12-15 the type 0xA (bits 1-7 reserved)
//   offset 2   6 reserved bytes
//   offset 8   time of the trigger, microseconds in the decoder's time base
//   offset 16  block id of the event buffer whose data held the word
//
// Readers take the value and the channel from the word and ignore the reserved bits.

#include <cstddef>
#include <cstdint>

namespace GenTL {

struct EvsTriggerRecord {
    uint16_t triggerWord = 0;
    uint8_t reserved[6] = {};
    uint64_t timeUs = 0;
    uint64_t blockId = 0;

    uint16_t Value() const { return triggerWord & 1; }
    uint16_t ChannelId() const { return (triggerWord >> 8) & 0xF; }
};

static_assert(offsetof(EvsTriggerRecord, triggerWord) == 0);
static_assert(offsetof(EvsTriggerRecord, reserved) == 2);
static_assert(offsetof(EvsTriggerRecord, timeUs) == 8);
static_assert(offsetof(EvsTriggerRecord, blockId) == 16);
static_assert(sizeof(EvsTriggerRecord) == 24);

}  // namespace GenTL
