#pragma once
// What the BGRa8 converters share beyond the primitives: sizes of an image taken
// as one run of count = width x height pixels, moving one byte of every sample,
// and 4:2:2 luma/chroma over a run of any length.
//
// 4:2:2 runs: pixel pairs follow each other through the whole image, across line
// ends, as the 4:1:1 groups do (Yuv411Repack.h). An odd count ends with a lone
// pixel of 2 bytes (chroma first U Y, luma first Y U); read back, its missing V
// reads as 128; written, its chroma is its own (the pair of it with itself).
// Nothing is allocated or locked; each function is false when the image
// primitive under it fails.

#include <cstdint>

#include "imageprim/color.h"

namespace Pellix::Conversion {

inline uint64_t PixelCount(uint32_t width, uint32_t height) { return uint64_t(width) * height; }
// Bytes an image of `count` pixels at `bits` a pixel holds, rounded down.
inline uint64_t ImageBytes(uint64_t count, unsigned bits) { return count * bits / 8; }
// An image size as the primitives take it; -1 (which they refuse) beyond int.
int PrimitiveSize(uint64_t value);

// Pixels of one strip of a two-step conversion: the intermediate of one strip is
// read back while it is still in the cache. A multiple of every packed group.
inline constexpr uint64_t kStripPixels = 16384;

// step(first, pixels) over the strips of `count` pixels in order, until a step
// returns false; false for an empty run, as the image primitives refuse one.
template <typename Step>
bool ForEachStrip(uint64_t count, Step step) {
    if (count == 0) return false;
    for (uint64_t first = 0; first < count; first += kStripPixels)
        if (!step(first, count - first < kStripPixels ? count - first : kStripPixels)) return false;
    return true;
}

// A run of `samples` expressed as a (width, height) pair of 32-bit values whose
// product is `samples`, for the primitives that take an image size; false when no
// such pair is found (the run is too long for them).
struct RunShape {
    uint32_t width = 0, height = 0;
};
bool ShapeOf(uint32_t width, uint32_t height, unsigned factor, RunShape* shape);
bool ShapeOfCount(uint64_t count, RunShape* shape);

// dst[i] = byte `index` of the i-th `stride`-byte sample of src.
void TakeByte(const uint8_t* src, unsigned stride, unsigned index, uint8_t* dst, uint64_t count);
// The i-th `stride`-byte sample of dst = src[i] in byte `index`, the other bytes 0.
void PlaceByte(const uint8_t* src, uint8_t* dst, unsigned stride, unsigned index, uint64_t count);
// The i-th little-endian 16-bit word of dst = src[i] << shift.
void Widen8To16(const uint8_t* src, uint8_t* dst, unsigned shift, uint64_t count);

// `count` pixels of 4:2:2 (srcBytes of them present; missing luma reads as 0,
// missing chroma as 128) into B, G, R, 0.
bool Ycbcr422ToBgra(const uint8_t* src, uint64_t srcBytes, imageprim::Ycbcr422Order order, uint8_t* dst,
                    uint64_t count);
// `count` BGRa8 pixels into 4:2:2. With `wholeLastPair` an odd count writes the
// lone pixel's full pair (4 bytes, 2 (count + 1) in all), else its 2 bytes.
bool BgraToYcbcr422(const uint8_t* src, uint8_t* dst, imageprim::Ycbcr422Order order, uint64_t count,
                    bool wholeLastPair);

}  // namespace Pellix::Conversion
