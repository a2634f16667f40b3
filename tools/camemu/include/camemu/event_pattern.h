#pragma once
// The known event pattern of the emulator's event-sensor mode: the EVT 3.0 bytes of
// each block and the events and triggers they encode, so that a test can compare a
// host's decoding with what the camera meant, event for event.
//
// Block k (k = 1, 2, ... counted from AcquisitionStart) holds events_per_block
// events spread evenly over [start + (k - 1) * D, start + k * D), D the block
// duration, as 16-bit little-endian words written from the public EVT 3.0
// description:
//   - every block opens with EVT_TIME_HIGH, EVT_TIME_LOW and EVT_ADDR_Y, so that it
//     can be decoded on its own once the decoder knows the 24-bit wraps before it;
//   - EVT_TIME_HIGH and EVT_TIME_LOW come when their 12 bits change (times never
//     fall, and never jump by more than the block duration);
//   - EVT_ADDR_Y comes on a row change;
//   - runs of events in one row go out as VECT_BASE_X followed by VECT_12 or VECT_8
//     words, other events as EVT_ADDR_X; both polarities;
//   - an EXT_TRIGGER word follows the group of events that brings the count since
//     AcquisitionStart to a multiple of trigger_every; trigger m (m = 1, 2, ...) is on
//     channel (m - 1) mod 2 with value ((m - 1) / 2) mod 2, or on channel 2 with
//     triggers_on_channel_2 (a word a checking decoder refuses);
//   - now and then a word of a type decoders ignore (0x7 or 0xE).
// The events and triggers come in decoding order, each with the time a decoder that
// has followed the blocks from block 1 gives it (the full time, wraps of the 24-bit
// time included, when start is below 2^24).
//
// MakePatternBlock is pure: the same configuration and k give the same bytes. Width
// and height are at most 2048 (11-bit coordinates).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::camemu {

struct EventPatternConfig {
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t events_per_block = 20000;
    uint64_t block_duration_us = 10000;
    uint64_t start_time_us = 0;
    uint32_t trigger_every = 5000;  // events; 0: no triggers
    bool triggers_on_channel_2 = false;
    uint32_t seed = 1;
};

struct PatternEvent {
    uint16_t x = 0;
    uint16_t y = 0;
    int16_t p = 0;
    uint64_t t = 0;
    bool operator==(const PatternEvent&) const = default;
};

struct PatternTrigger {
    uint16_t word = 0;  // the EXT_TRIGGER word
    uint64_t t = 0;
    bool operator==(const PatternTrigger&) const = default;
};

struct PatternBlock {
    std::vector<uint8_t> bytes;
    std::vector<PatternEvent> events;
    std::vector<PatternTrigger> triggers;
};

PatternBlock MakePatternBlock(const EventPatternConfig& config, uint64_t k);

// The most bytes a block of this configuration can take.
size_t MaxPatternBlockBytes(const EventPatternConfig& config);

}  // namespace tavric::camemu
