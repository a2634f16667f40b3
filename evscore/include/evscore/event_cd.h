#pragma once
// tavric::evs::EventCD: one contrast-detection event of an event-based sensor, in
// the 16-byte layout the decoders hand over in contiguous arrays and the
// RawFrameDecoded records copy: column, row, polarity (0 or 1), time in
// microseconds. Bytes 6 and 7 are padding that nothing writes or reads.

#include <cstddef>
#include <cstdint>

namespace tavric::evs {

struct EventCD {
    uint16_t x;
    uint16_t y;
    int16_t p;
    int64_t t;
};

static_assert(offsetof(EventCD, x) == 0);
static_assert(offsetof(EventCD, y) == 2);
static_assert(offsetof(EventCD, p) == 4);
static_assert(offsetof(EventCD, t) == 8);
static_assert(sizeof(EventCD) == 16);

}  // namespace tavric::evs
