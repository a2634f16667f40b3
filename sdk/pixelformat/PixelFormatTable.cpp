/*
 * Builds the format list into an array that is counted, filled, sorted and checked while
 * compiling, then searched by bisection at run time. The search relies on the sort order, and so
 * do the checks for duplicates and 0.
 */
#include "sdk/pixelformat/PixelFormatTable.h"

#include <algorithm>
#include <array>

#include "sdk/pixelformat/PixelFormatList.h"

namespace Pellix {

namespace {

#define PELLIX_PIXEL_FORMAT_COUNT(...) +1
// Each row expands to +1, so three rows would give 0 +1 +1 +1 = 3.
constexpr std::size_t kCount = 0 PELLIX_PIXEL_FORMATS(PELLIX_PIXEL_FORMAT_COUNT);
#undef PELLIX_PIXEL_FORMAT_COUNT

constexpr std::array<PixelFormatEntry, kCount> kSorted = [] {
#define PELLIX_PIXEL_FORMAT_ENTRY(name, code, channels, bitsPerChannel, bytesPerStep, pixelsPerStep) \
    PixelFormatEntry{code, #name, channels, bitsPerChannel, bytesPerStep, pixelsPerStep},
    std::array<PixelFormatEntry, kCount> entries{{PELLIX_PIXEL_FORMATS(PELLIX_PIXEL_FORMAT_ENTRY)}};
#undef PELLIX_PIXEL_FORMAT_ENTRY
    std::sort(entries.begin(), entries.end(),
              [](const PixelFormatEntry& a, const PixelFormatEntry& b) { return a.code < b.code; });
    return entries;
}();

// After sorting, equal codes are neighbours and a 0 would come first, so one pass is enough.
constexpr bool CodesAreDistinctAndNonZero() {
    if (kSorted.front().code == 0) return false;
    for (std::size_t i = 1; i < kSorted.size(); ++i)
        if (kSorted[i - 1].code == kSorted[i].code) return false;
    return true;
}
static_assert(CodesAreDistinctAndNonZero(), "every listed code is unique and none is 0");

// Where the step is given, it holds whole bytes: bytes per step x 8 = pixels x bpp.
constexpr bool StepsHoldWholeBytes() {
    for (const PixelFormatEntry& e : kSorted) {
        if (e.bitsPerChannel == 0) continue;
        // Bits 16 to 23 of a code are its bits per pixel: at 12, a step of 2 pixels needs 3 bytes,
        // 24 = 24.
        if (e.bytesPerStep * 8u != e.pixelsPerStep * ((e.code >> 16) & 0xFFu)) return false;
    }
    return true;
}
static_assert(StepsHoldWholeBytes(), "a step fills whole bytes");

}  // namespace

const PixelFormatEntry* FindPixelFormat(uint64_t pixelFormat) noexcept {
    // Without this test the cast below would drop the high bits, and 0x100000000 plus a listed
    // code would match.
    if (pixelFormat > 0xFFFFFFFFu) return nullptr;
    const auto code = static_cast<uint32_t>(pixelFormat);
    const auto it = std::lower_bound(kSorted.begin(), kSorted.end(), code,
                                     [](const PixelFormatEntry& e, uint32_t c) { return e.code < c; });
    return it != kSorted.end() && it->code == code ? &*it : nullptr;
}

}  // namespace Pellix
