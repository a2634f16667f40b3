#pragma once
// The lookup of a pixel-format code in the SDK's list (PixelFormatList.h): one
// table sorted by code at compile time, searched by all 64 bits of a value.
//
// Threads: the table is a constant; any thread, no lock.
// Failures: none; an unlisted value, 0 or one above 0xFFFFFFFF, finds nothing.

#include <cstddef>
#include <cstdint>

namespace Pellix {

struct PixelFormatEntry {
    uint32_t code;
    const char* name;
    // 0 where the query refuses the format (see PixelFormatList.h).
    uint8_t channels;
    uint8_t bitsPerChannel;
    uint8_t bytesPerStep;
    uint8_t pixelsPerStep;
};

// The entry of exactly this value, or null. Allocates nothing and never throws.
const PixelFormatEntry* FindPixelFormat(uint64_t pixelFormat) noexcept;

}  // namespace Pellix
