/*
 * Converts between YCbCr and RGB in integer arithmetic, with coefficients in thousandths and luma
 * offset by 16, chroma by 128. The 4:2:2 functions work on pairs of pixels that share one Cb and
 * one Cr; they try a vector kernel first and finish the remaining pairs in the loops here. The
 * three-byte functions handle each pixel by itself in one loop. All of them go through Thousandths
 * for rounding and Clamp8 for the byte range, so a change to either shifts results in both
 * directions.
 */
#include <bit>
#include <cstring>

#include "bgrx_kernels.h"
#include "checks.h"
#include "imageprim/color.h"

namespace imageprim {
namespace {

// floor(sum / (1000 d) + 1/2) for d = 1 or 2 pixels' sums. Every sum here is above
// -512 000 d, so the bias keeps the division unsigned (a multiplication once compiled).
IMAGEPRIM_INLINE int Thousandths(int sum, int pixels = 1) {
    // The bias is a whole 512 plus the rounding half, and the 512 comes off after the division.
    // This rounds negative sums properly: -1600 becomes 510900 / 1000 = 510, then -2, where a
    // signed division of -1600 + 500 would truncate to -1.
    const unsigned d = 1000u * unsigned(pixels);
    return int((unsigned(sum + int(d / 2 + 512 * d))) / d) - 512;
}
IMAGEPRIM_INLINE uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Rgb {
    uint8_t r, g, b;
};

IMAGEPRIM_INLINE Rgb ToRgb(int y, int cb, int cr) {
    // Luma 16 is black and 235 is white: 1164 * 219 = 254916, which rounds to 255. Values outside
    // that range, or strong chroma, overshoot the byte and rely on Clamp8; luma 255 with neutral
    // chroma gives 278 before the clamp.
    const int l = 1164 * (y - 16), u = cb - 128, v = cr - 128;
    return {Clamp8(Thousandths(l + 1596 * v)), Clamp8(Thousandths(l - 813 * v - 392 * u)),
            Clamp8(Thousandths(l + 2017 * u))};
}

// The weights add up to 859, so white gives 219045, rounded to 219, and the caller's offset of 16
// makes it 235.
IMAGEPRIM_INLINE int LumaSum(int r, int g, int b) { return 257 * r + 504 * g + 98 * b; }
// The weights of this sum and of CrSum each cancel to zero, so any grey gives 0 and ends at the
// neutral 128.
IMAGEPRIM_INLINE int CbSum(int r, int g, int b) { return -148 * r - 291 * g + 439 * b; }
IMAGEPRIM_INLINE int CrSum(int r, int g, int b) { return 439 * r - 368 * g - 71 * b; }

// Byte offsets of Cb, Y0, Cr, Y1 inside one 4-byte pixel pair.
struct PairLayout {
    int cb, y0, cr, y1;
};
constexpr PairLayout Layout(Ycbcr422Order order) {
    // The bytes in memory are Cb Y0 Cr Y1 for ChromaFirst and Y0 Cb Y1 Cr otherwise.
    return order == Ycbcr422Order::ChromaFirst ? PairLayout{0, 1, 2, 3} : PairLayout{1, 0, 3, 2};
}

// A pixel pair read as two little-endian words and written as one, every
// step in 32-bit lanes, so the loop runs in vector code.
template <Ycbcr422Order Order>
IMAGEPRIM_INLINE void ToYcbcr422(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pairs) {
    static_assert(std::endian::native == std::endian::little, "byte k of a word is bits 8k to 8k + 7");
    constexpr PairLayout at = Layout(Order);
    for (size_t i = 0; i < pairs; ++i) {
        uint32_t first, second;
        std::memcpy(&first, src + 8 * i, 4);
        std::memcpy(&second, src + 8 * i + 4, 4);
        // The top byte of each word, the pixel's fourth byte, is left out and does not affect the
        // result.
        const int b0 = int(first & 0xFF), g0 = int(first >> 8 & 0xFF), r0 = int(first >> 16 & 0xFF);
        const int b1 = int(second & 0xFF), g1 = int(second >> 8 & 0xFF), r1 = int(second >> 16 & 0xFF);
        const uint32_t y0 = Clamp8(Thousandths(LumaSum(r0, g0, b0)) + 16);
        const uint32_t y1 = Clamp8(Thousandths(LumaSum(r1, g1, b1)) + 16);
        // Both pixels are added before the one division by 2000, so the average is rounded once.
        // Pure blue beside black gives 111945 / 2000, rounded to 56, hence a Cb of 184.
        const uint32_t cb = Clamp8(Thousandths(CbSum(r0 + r1, g0 + g1, b0 + b1), 2) + 128);
        const uint32_t cr = Clamp8(Thousandths(CrSum(r0 + r1, g0 + g1, b0 + b1), 2) + 128);
        const uint32_t word = y0 << (8 * at.y0) | y1 << (8 * at.y1) | cb << (8 * at.cb) | cr << (8 * at.cr);
        std::memcpy(dst + 4 * i, &word, 4);
    }
}

Status Check422(const void* src, const void* dst, int width, int height) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    // An even width makes every row a whole number of pairs, so the callers can halve the pixel
    // count and run through all rows as one sequence without a pair straddling two of them.
    return width % 2 == 0 ? kOk : kErrSize;
}

}  // namespace

IMAGEPRIM_CLONES Status Ycbcr422ToBgrx(const uint8_t* __restrict src, Ycbcr422Order order, uint8_t* __restrict dst,
                                       int width, int height, uint8_t fourth) {
    if (Status s = Check422(src, dst, width, height); s != kOk) return s;
    const PairLayout at = Layout(order);
    size_t pairs = detail::PixelCount(width, height) / 2;
    const size_t done = detail::RunKernel(
        [&] { return detail::Ycbcr422ToBgrxAvx2(src, order == Ycbcr422Order::ChromaFirst, dst, pairs, fourth); },
        [&] { return detail::Ycbcr422ToBgrxAvx512(src, order == Ycbcr422Order::ChromaFirst, dst, pairs, fourth); });
    // The kernel counts in pairs: four source bytes and eight destination bytes each.
    src += 4 * done, dst += 8 * done, pairs -= done;
    // A block of pairs at a time: the samples taken apart, the colours worked out
    // over plain arrays, then laid out, so each loop is a simple one.
    constexpr size_t kBlock = 128;
    for (size_t i0 = 0; i0 < pairs; i0 += kBlock) {
        // The last block may be short: 300 pairs are done as 128, 128 and 44. The arrays below are
        // filled and read only up to m.
        const size_t m = pairs - i0 < kBlock ? pairs - i0 : kBlock;
        const uint8_t* p = src + 4 * i0;
        int y[2 * kBlock], cb[2 * kBlock], cr[2 * kBlock];
        for (size_t j = 0; j < m; ++j) {
            y[2 * j] = p[4 * j + at.y0];
            y[2 * j + 1] = p[4 * j + at.y1];
            // Both pixels take the pair's chroma unchanged, without blending in neighbouring
            // pairs.
            cb[2 * j] = cb[2 * j + 1] = p[4 * j + at.cb];
            cr[2 * j] = cr[2 * j + 1] = p[4 * j + at.cr];
        }
        uint32_t out[2 * kBlock];
        for (size_t k = 0; k < 2 * m; ++k) {
            const Rgb c = ToRgb(y[k], cb[k], cr[k]);
            out[k] = uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | uint32_t(fourth) << 24;
        }
        std::memcpy(dst + 8 * i0, out, 8 * m);
    }
    return kOk;
}

IMAGEPRIM_CLONES Status BgrxToYcbcr422(const uint8_t* __restrict src, uint8_t* __restrict dst, Ycbcr422Order order,
                                       int width, int height) {
    if (Status s = Check422(src, dst, width, height); s != kOk) return s;
    size_t pairs = detail::PixelCount(width, height) / 2;
    const bool chromaFirst = order == Ycbcr422Order::ChromaFirst;
    const size_t done = detail::RunKernel([&] { return detail::BgrxToYcbcr422Avx2(src, dst, chromaFirst, pairs); },
                                          [&] { return detail::BgrxToYcbcr422Avx512(src, dst, chromaFirst, pairs); });
    // Here a pair is eight source bytes and four destination bytes, the reverse of Ycbcr422ToBgrx.
    src += 8 * done, dst += 4 * done, pairs -= done;
    // Each order with its byte offsets fixed, so the stores of a pair can be
    // gathered into vector code.
    if (chromaFirst)
        ToYcbcr422<Ycbcr422Order::ChromaFirst>(src, dst, pairs);
    else
        ToYcbcr422<Ycbcr422Order::LumaFirst>(src, dst, pairs);
    return kOk;
}

IMAGEPRIM_CLONES Status YcbcrToRgb(const uint8_t* __restrict src, uint8_t* __restrict dst, int width, int height) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    for (size_t i = 0; i < n; ++i) {
        const Rgb c = ToRgb(src[3 * i], src[3 * i + 1], src[3 * i + 2]);
        dst[3 * i] = c.r, dst[3 * i + 1] = c.g, dst[3 * i + 2] = c.b;
    }
    return kOk;
}

IMAGEPRIM_CLONES Status RgbToYcbcr(const uint8_t* __restrict src, uint8_t* __restrict dst, int width, int height) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    for (size_t i = 0; i < n; ++i) {
        const int r = src[3 * i], g = src[3 * i + 1], b = src[3 * i + 2];
        dst[3 * i] = Clamp8(Thousandths(LumaSum(r, g, b)) + 16);
        dst[3 * i + 1] = Clamp8(Thousandths(CbSum(r, g, b)) + 128);
        dst[3 * i + 2] = Clamp8(Thousandths(CrSum(r, g, b)) + 128);
    }
    return kOk;
}

}  // namespace imageprim
