/*
 * Converts samples between 16 and 8 bits over the full range, so that 0 and the maximum map onto
 * each other both ways. The channel count only multiplies the number of samples, since each sample
 * is treated alike. Narrowing starts in a vector kernel and ends in the loop; widening is the loop
 * alone.
 */
#include "bgrx_kernels.h"
#include "checks.h"
#include "imageprim/color.h"

namespace imageprim {

IMAGEPRIM_CLONES Status Scale16To8(const uint16_t* __restrict src, uint8_t* __restrict dst, int width, int height,
                                   int channels) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    if (channels != 1 && channels != 4) return kErrChannel;
    size_t n = detail::PixelCount(width, height) * size_t(channels);
    const size_t done = detail::RunKernel([&] { return detail::Scale16To8Avx2(src, dst, n); },
                                          [&] { return detail::Scale16To8Avx512(src, dst, n); });
    src += done, dst += done, n -= done;
    // round(s * 255 / 65535); never an exact half, since 65535 is odd.
    for (size_t i = 0; i < n; ++i) dst[i] = uint8_t((uint32_t(src[i]) * 255u + 32767u) / 65535u);
    return kOk;
}

IMAGEPRIM_CLONES Status Scale8To16(const uint8_t* __restrict src, uint16_t* __restrict dst, int width, int height,
                                   int channels) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    if (channels != 1 && channels != 4) return kErrChannel;
    const size_t n = detail::PixelCount(width, height) * size_t(channels);
    // 257 is 65535 / 255, so 255 becomes 65535 and 18 becomes 4626 (0x1212), the byte repeated in
    // both halves.
    for (size_t i = 0; i < n; ++i) dst[i] = uint16_t(src[i] * 257u);
    return kOk;
}

}  // namespace imageprim
