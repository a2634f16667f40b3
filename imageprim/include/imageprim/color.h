#pragma once
// Colour to gray with the ITU-R BT.601 luma weights, linear range scaling between
// 8 and 16 bits, and BT.601 studio-range YCbCr (Y 16..235, chroma centred on 128).
//
// Gray, 8 bit: (9798 R + 19235 G + 3736 B + 16384) >> 15, on a source of 3 or 4
// channels whose first three hold R, G, B (ColorOrder::Rgb) or B, G, R
// (ColorOrder::Bgr); a fourth channel is ignored.
// Gray, 16 bit: 0.299 c0 + 0.587 c1 + 0.114 c2 in single precision, to the nearest
// integer, on three channels.
//
// Range scaling: 16 to 8 bits round(s * 255 / 65535), 8 to 16 bits v * 257, on
// 1 or 4 interleaved channels.
//
// YCbCr, with the coefficients in thousandths and integer sums, every result
// floor((sum + 500) / 1000) (halves rounded up) clamped to 0..255:
//   R = 1164 (Y - 16) + 1596 (Cr - 128)
//   G = 1164 (Y - 16) -  813 (Cr - 128) - 392 (Cb - 128)
//   B = 1164 (Y - 16) + 2017 (Cb - 128)
//   Y  =  257 R + 504 G +  98 B, then + 16
//   Cb = -148 R - 291 G + 439 B, then + 128
//   Cr =  439 R - 368 G -  71 B, then + 128
// In 4:2:2 two neighbouring pixels of a line share one Cb and one Cr, taken from the
// sum of the two pixels' sums (floor((sum0 + sum1 + 1000) / 2000)); a 4:2:2 line
// therefore holds whole pixel pairs, and an odd width is refused with kErrSize.

#include <cstdint>

#include "imageprim/status.h"

namespace imageprim {

enum class ColorOrder { Rgb, Bgr };

Status ColorToGray8(const uint8_t* src, int channels, ColorOrder order, uint8_t* dst, int width, int height);
Status RgbToGray16(const uint16_t* src, uint16_t* dst, int width, int height);

Status Scale16To8(const uint16_t* src, uint8_t* dst, int width, int height, int channels);
Status Scale8To16(const uint8_t* src, uint16_t* dst, int width, int height, int channels);

// 4:2:2 byte orders: chroma first Cb Y0 Cr Y1, luma first Y0 Cb Y1 Cr.
enum class Ycbcr422Order { ChromaFirst, LumaFirst };

// 4:2:2 (2 bytes a pixel) to B, G, R, `fourth`, and back from the first three of four
// channels B, G, R (the fourth ignored).
Status Ycbcr422ToBgrx(const uint8_t* src, Ycbcr422Order order, uint8_t* dst, int width, int height, uint8_t fourth);
Status BgrxToYcbcr422(const uint8_t* src, uint8_t* dst, Ycbcr422Order order, int width, int height);

// Packed 4:4:4: Y Cb Cr per pixel to R G B per pixel, and back.
Status YcbcrToRgb(const uint8_t* src, uint8_t* dst, int width, int height);
Status RgbToYcbcr(const uint8_t* src, uint8_t* dst, int width, int height);

}  // namespace imageprim
