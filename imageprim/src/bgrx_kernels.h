#pragma once
// Explicit AVX2 and AVX-512 kernels of the hottest loops (four-channel gray, 16-bit
// RGB gray, 4:2:2 both ways, 16- to 8-bit scaling, the inner lines of CFA to BGRx), with exactly
// the results of the plain loops (color.h's and demosaic.h's equations). Each
// works whole steps from the start of the run and returns how much it did; the
// caller finishes the rest with the plain loop. Called only where
// ActiveVectorCode() allows the level.

#include <cstddef>
#include <cstdint>

namespace imageprim::detail {

// Gray of `n` four-channel pixels; `bgr` for B, G, R, x, else R, G, B, x. Pixels done.
size_t GrayFromQuadsAvx2(const uint8_t* src, bool bgr, uint8_t* dst, size_t n);
size_t GrayFromQuadsAvx512(const uint8_t* src, bool bgr, uint8_t* dst, size_t n);

// `pairs` pixel pairs of B, G, R, x into 4:2:2, chroma first (Cb Y0 Cr Y1) or
// luma first (Y0 Cb Y1 Cr). Pairs done.
size_t BgrxToYcbcr422Avx2(const uint8_t* src, uint8_t* dst, bool chromaFirst, size_t pairs);
size_t BgrxToYcbcr422Avx512(const uint8_t* src, uint8_t* dst, bool chromaFirst, size_t pairs);

// `pairs` pixel pairs of 4:2:2, chroma first or luma first, into B, G, R,
// `fourth`. Pairs done.
size_t Ycbcr422ToBgrxAvx2(const uint8_t* src, bool chromaFirst, uint8_t* dst, size_t pairs, uint8_t fourth);
size_t Ycbcr422ToBgrxAvx512(const uint8_t* src, bool chromaFirst, uint8_t* dst, size_t pairs, uint8_t fourth);

// Gray of `n` 16-bit R, G, B pixels, in the plain loop's single-precision steps
// ((0.299 R + 0.587 G) + 0.114 B + 0.5, truncated, 65535 at most). Pixels done.
size_t Gray16FromRgb16Avx2(const uint16_t* src, uint16_t* dst, size_t n);

// round(s * 255 / 65535) of `n` 16-bit samples. Samples done.
size_t Scale16To8Avx2(const uint16_t* src, uint8_t* dst, size_t n);
size_t Scale16To8Avx512(const uint16_t* src, uint8_t* dst, size_t n);

// Bilinear CFA interpolation of `n` inner pixels of a mosaic line into B, G, R,
// `fourth`: `line` points at the first of them, `up` and `down` at the samples
// above and below it, and one sample before and after the n is read on each of
// the three lines. `redLine` for a line of red and green sites (else blue and
// green), `firstGreen` when the first pixel is a green site. Pixels done, even.
size_t CfaLineToBgrxAvx2(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out, size_t n,
                         bool redLine, bool firstGreen, uint8_t fourth);
size_t CfaLineToBgrxAvx512(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out, size_t n,
                           bool redLine, bool firstGreen, uint8_t fourth);

}  // namespace imageprim::detail
