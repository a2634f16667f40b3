/*
 * Moves pixel data between layouts as one run of samples, ignoring rows. The 4:2:2 converters hand
 * whole pixel pairs to imageprim as a single row and finish an odd last pixel through small local
 * buffers, so the caller's buffers need no room for a full last pair. The shape helpers fit a run
 * into 32-bit dimensions, and the byte loops cover single-channel extraction, placement and
 * widening.
 */
#include "sdk/convert/PixelRuns.h"

#include <climits>
#include <cstring>

namespace Pellix::Conversion {
namespace {

constexpr uint8_t kNeutralChroma = 128;

bool Ok(imageprim::Status status) { return status == imageprim::kOk; }

// Where Cb and Cr sit in a 4-byte pair.
int CbAt(imageprim::Ycbcr422Order order) { return order == imageprim::Ycbcr422Order::ChromaFirst ? 0 : 1; }
int CrAt(imageprim::Ycbcr422Order order) { return CbAt(order) + 2; }

}  // namespace

// A value past INT_MAX becomes -1 instead of wrapping into a plausible size.
int PrimitiveSize(uint64_t value) { return value > uint64_t(INT_MAX) ? -1 : int(value); }

// Folds the factor into whichever side still fits 32 bits, keeping the total sample count:
// 2,000,000,000 x 2 with factor 3 becomes 2,000,000,000 x 6. On false, shape is left untouched.
bool ShapeOf(uint32_t width, uint32_t height, unsigned factor, RunShape* shape) {
    if (uint64_t(width) * factor <= UINT32_MAX) {
        *shape = {uint32_t(width * factor), height};
        return true;
    }
    if (uint64_t(height) * factor <= UINT32_MAX) {
        *shape = {width, uint32_t(height * factor)};
        return true;
    }
    return false;
}

bool ShapeOfCount(uint64_t count, RunShape* shape) {
    if (count > UINT32_MAX) return false;
    *shape = {uint32_t(count), 1};
    return true;
}

void TakeByte(const uint8_t* src, unsigned stride, unsigned index, uint8_t* dst, uint64_t count) {
    const uint8_t* s = src + index;
    for (uint64_t i = 0; i < count; ++i) dst[i] = s[i * stride];
}

void PlaceByte(const uint8_t* src, uint8_t* dst, unsigned stride, unsigned index, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* d = dst + i * stride;
        for (unsigned k = 0; k < stride; ++k) d[k] = k == index ? src[i] : 0;
    }
}

// Writes the low byte first whatever the host order: 0xAB with shift 4 gives B0 0A.
void Widen8To16(const uint8_t* src, uint8_t* dst, unsigned shift, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        const unsigned w = unsigned(src[i]) << shift;
        dst[2 * i] = uint8_t(w);
        dst[2 * i + 1] = uint8_t(w >> 8);
    }
}

// srcBytes bounds only the odd last pixel; the whole pairs must be present. A count of 0 returns
// false.
bool Ycbcr422ToBgra(const uint8_t* src, uint64_t srcBytes, imageprim::Ycbcr422Order order, uint8_t* dst,
                    uint64_t count) {
    const uint64_t pairs = count / 2;
    if (pairs && !Ok(imageprim::Ycbcr422ToBgrx(src, order, dst, PrimitiveSize(2 * pairs), 1, 0))) return false;
    if (count % 2 == 0) return count > 0;
    // The lone last pixel: its pair with what the source lacks at neutral values.
    uint8_t pair[4] = {};
    pair[CbAt(order)] = pair[CrAt(order)] = kNeutralChroma;
    const uint64_t at = 4 * pairs;
    // With count 5 and 10 source bytes, two bytes are copied and Cr stays 128.
    if (at < srcBytes) std::memcpy(pair, src + at, size_t(srcBytes - at < 4 ? srcBytes - at : 4));
    uint8_t bgra[8];
    if (!Ok(imageprim::Ycbcr422ToBgrx(pair, order, bgra, 2, 1, 0))) return false;
    std::memcpy(dst + 8 * pairs, bgra, 4);
    return true;
}

bool BgraToYcbcr422(const uint8_t* src, uint8_t* dst, imageprim::Ycbcr422Order order, uint64_t count,
                    bool wholeLastPair) {
    const uint64_t pairs = count / 2;
    if (pairs && !Ok(imageprim::BgrxToYcbcr422(src, dst, order, PrimitiveSize(2 * pairs), 1))) return false;
    if (count % 2 == 0) return count > 0;
    // Doubling the pixel makes the pair's chroma its own.
    uint8_t twice[8];
    std::memcpy(twice, src + 8 * pairs, 4);
    std::memcpy(twice + 4, src + 8 * pairs, 4);
    uint8_t pair[4];
    if (!Ok(imageprim::BgrxToYcbcr422(twice, pair, order, 2, 1))) return false;
    // The two-byte form keeps luma and Cb and drops Cr.
    std::memcpy(dst + 4 * pairs, pair, wholeLastPair ? 4 : 2);
    return true;
}

}  // namespace Pellix::Conversion
