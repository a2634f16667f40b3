/*
 * Turns colour pixels into one luma value each, weighting red, green and blue by about 0.299,
 * 0.587 and 0.114, in integer arithmetic for 8-bit samples and float for 16-bit ones. Both entry
 * points check their arguments first, offer the image to a vector kernel through RunKernel, and
 * finish in a plain loop the pixels that the returned count leaves over. Three-channel 8-bit input
 * skips the kernel and goes straight to the loop.
 */
#include <bit>
#include <cstring>

#include "bgrx_kernels.h"
#include "checks.h"
#include "imageprim/color.h"

namespace imageprim {
namespace {

template <int C, bool Bgr>
IMAGEPRIM_INLINE void Gray8(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t n) {
    if constexpr (C == 4 && std::endian::native == std::endian::little) {
        // A pixel read as one word, every step in 32-bit lanes: vector code.
        for (size_t i = 0; i < n; ++i) {
            uint32_t w;
            std::memcpy(&w, src + 4 * i, 4);
            const uint32_t first = w & 0xFF, g = w >> 8 & 0xFF, third = w >> 16 & 0xFF;
            const uint32_t r = Bgr ? third : first, b = Bgr ? first : third;
            // The weights add up to 32769, one more than 2^15, yet grey stays exact: for 255 the
            // sum is 8356095 + 16384 = 8372479, and the shift yields 255. No input gives more, so
            // the result fits the byte.
            dst[i] = uint8_t((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = src + i * C;
        const uint32_t r = Bgr ? p[2] : p[0], g = p[1], b = Bgr ? p[0] : p[2];
        dst[i] = uint8_t((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
    }
}

}  // namespace

IMAGEPRIM_CLONES Status ColorToGray8(const uint8_t* src, int channels, ColorOrder order, uint8_t* dst, int width,
                                     int height) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    if (channels != 3 && channels != 4) return kErrChannel;
    size_t n = detail::PixelCount(width, height);
    const bool bgr = order == ColorOrder::Bgr;
    if (channels == 3) {
        bgr ? Gray8<3, true>(src, dst, n) : Gray8<3, false>(src, dst, n);
        return kOk;
    }
    const size_t done = detail::RunKernel([&] { return detail::GrayFromQuadsAvx2(src, bgr, dst, n); },
                                          [&] { return detail::GrayFromQuadsAvx512(src, bgr, dst, n); });
    // src moves four bytes per finished pixel and dst one, so the loop resumes at the first pixel
    // not yet converted.
    src += 4 * done, dst += done, n -= done;
    bgr ? Gray8<4, true>(src, dst, n) : Gray8<4, false>(src, dst, n);
    return kOk;
}

IMAGEPRIM_CLONES Status RgbToGray16(const uint16_t* __restrict src, uint16_t* __restrict dst, int width, int height) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    size_t n = detail::PixelCount(width, height);
    const size_t done = detail::RunKernel([&] { return detail::Gray16FromRgb16Avx2(src, dst, n); },
                                          [&] { return detail::Gray16FromRgb16Avx2(src, dst, n); });
    src += 3 * done, dst += done, n -= done;
    for (size_t i = 0; i < n; ++i) {
        const float v = 0.299f * float(src[3 * i]) + 0.587f * float(src[3 * i + 1]) + 0.114f * float(src[3 * i + 2]);
        const float r = v + 0.5f;
        // Adding 0.5 and truncating rounds to the nearest value; the cap keeps the conversion
        // within 16 bits.
        dst[i] = r >= 65535.f ? uint16_t(65535) : uint16_t(r);
    }
    return kOk;
}

}  // namespace imageprim
