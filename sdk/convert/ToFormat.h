#pragma once
// The second half of the BGRa8 road: one converter per target family turns a
// width x height BGRa8 image (B, G, R, a; the fourth byte is ignored) into the
// target layout.
//
// Gray targets take gray = (9798 R + 19235 G + 3736 B + 16384) >> 15 and widen it
// by shifting (10 bits v << 2, 12 bits v << 4, 16 bits v << 8, 24 bits v << 16);
// RGB and BGR targets reorder the channels, widen them likewise, and scale them as
// v x 257 for 16 bits; luma/chroma targets are BT.601 studio range. Every
// converter writes every byte of the target image and nothing beyond it: width x
// height x bits / 8 bytes, rounded down, so a packed or grouped target whose last
// pixel does not end on a byte boundary drops the bits beyond (PixelRuns.h on
// 4:2:2 pairs across line ends).
//
// The 16- and 24-bit luma/chroma wrappers run the 8-bit converter and write each
// of its samples s as s << 8 or s << 16: the 4:2:2 ones from the first scratch
// buffer, the 4:1:1 and 4:4:4 ones from an array of their own per call, so that
// the 8-bit converter's scratch use cannot overwrite it; none holds the scratch
// lock across an 8-bit converter that takes it.
//
// Threads: called under ConversionMutex; each converter that uses the scratch
// buffers holds a ScratchLock for its run.
// Failures: RuntimeException "Conversion error" naming the converter (the 8-bit
// one for the wrappers) when a primitive refuses the image; the destination may
// be partly written. Out of memory is std::bad_alloc.

#include <cstdint>

namespace Pellix::Conversion {

void toMono8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toMono24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

void toRGB8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toBGR8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toRGB12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toBGR12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toRGB12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toBGR12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toRGB16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toBGR16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toRGB24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toBGR24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// 4:2:2, 4:1:1 and 4:4:4, chroma first (UYV) and luma first (YUV).
void toUYV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toYUV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toYUV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toYUV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// The chroma-first layouts with 16- and 24-bit samples.
void toUYV411_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV411_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV422_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV422_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV444_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void toUYV444_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

}  // namespace Pellix::Conversion
