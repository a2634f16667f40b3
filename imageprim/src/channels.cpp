/*
 * Rearranges interleaved 8- or 16-bit pixels between three- and four-channel layouts, and spreads
 * gray samples into several channels. A channel swap first checks pointers, size, channel counts
 * and order, then turns the run-time counts into template constants, and finally picks a loop with
 * a fixed order if one matches, else the general one. Images are treated as one run of width times
 * height pixels with no padding between lines. Source and destination must not overlap, since the
 * loops take both as restrict pointers. A failed check returns its status before anything is
 * written.
 */
#include "imageprim/channels.h"

#include <bit>
#include <cstring>

#include "checks.h"

namespace imageprim {
namespace {

// The channel-count pairs served and, for each, the order entries it reads.
Status CheckOrder(int srcChannels, int dstChannels, const int order[4]) {
    if (!order) return kErrNullPointer;
    if ((srcChannels != 3 && srcChannels != 4) || (dstChannels != 3 && dstChannels != 4)) return kErrChannel;
    // Repeated entries pass, so an order of 1, 1, 1 copies one source channel into three outputs.
    for (int k = 0; k < 3; ++k)
        if (order[k] < 0 || order[k] >= srcChannels) return kErrChannel;
    if (dstChannels == 4) {
        // With three source channels there is no fourth sample to pick, so the entry must be 3 and
        // the output takes the fill value. With four, any source channel from 0 to 3 may go there
        // and the fill is ignored.
        const bool constant = srcChannels == 3;
        if (constant ? order[3] != 3 : (order[3] < 0 || order[3] > 3)) return kErrChannel;
    }
    return kOk;
}

// The loop for one (source, destination) count pair, so the counts are constants
// the compiler can vectorise with.
template <typename T, int S, int D>
IMAGEPRIM_INLINE void Swap(const T* __restrict src, T* __restrict dst, size_t n, const int order[4], T fill) {
    // All four entries are read even for three-channel output, so the array must hold four; the
    // last is then neither checked nor used.
    const int o0 = order[0], o1 = order[1], o2 = order[2], o3 = order[3];
    for (size_t i = 0; i < n; ++i) {
        const T* s = src + i * S;
        T* d = dst + i * D;
        const T a = s[o0], b = s[o1], c = s[o2];
        d[0] = a;
        d[1] = b;
        d[2] = c;
        if constexpr (D == 4) d[3] = S == 4 ? s[o3] : fill;
    }
}

// The same loop with the order as constants, for the orders the conversions use
// (reversing and keeping the first three), which the compiler can vectorise.
template <typename T, int S, int D, int O0, int O2>
IMAGEPRIM_INLINE void SwapFixed(const T* __restrict src, T* __restrict dst, size_t n, T fill) {
    if constexpr (sizeof(T) == 1 && S == 3 && D == 4) {
        // Three bytes in, one little-endian word out.
        const uint32_t high = uint32_t(fill) << 24;
        for (size_t i = 0; i < n; ++i) {
            const T* s = src + i * 3;
            // For example, samples 10, 20, 30 with O0 = 2, O2 = 0 and fill 255 give 0xFF0A141E,
            // stored as bytes 30, 20, 10, 255.
            const uint32_t word = uint32_t(s[O0]) | uint32_t(s[1]) << 8 | uint32_t(s[O2]) << 16 | high;
            std::memcpy(dst + 4 * i, &word, 4);
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const T* s = src + i * S;
        T* d = dst + i * D;
        const T a = s[O0], b = s[1], c = s[O2];
        d[0] = a;
        d[1] = b;
        d[2] = c;
        if constexpr (D == 4) d[3] = S == 4 ? s[3] : fill;
    }
}

template <typename T, int S, int D>
IMAGEPRIM_INLINE void SwapCounts(const T* src, T* dst, size_t n, const int order[4], T fill) {
    // The fixed loops can only keep the fourth channel in place or fill it, so a 4-to-4 order such
    // as 2, 1, 0, 0 must take the general loop.
    const bool plainFourth = D == 3 || S == 3 || order[3] == 3;
    if (plainFourth && order[1] == 1 && order[0] == 2 && order[2] == 0)
        SwapFixed<T, S, D, 2, 0>(src, dst, n, fill);
    else if (plainFourth && order[1] == 1 && order[0] == 0 && order[2] == 2)
        SwapFixed<T, S, D, 0, 2>(src, dst, n, fill);
    else
        Swap<T, S, D>(src, dst, n, order, fill);
}

template <typename T>
IMAGEPRIM_INLINE Status SwapAny(const T* src, int srcChannels, T* dst, int dstChannels, int width, int height,
                                const int order[4], T fill) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    if (Status s = CheckOrder(srcChannels, dstChannels, order); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    // The two counts form a two-digit key, 34 for three in and four out. CheckOrder has already
    // limited both to 3 or 4, so the default can only be 44.
    switch (srcChannels * 10 + dstChannels) {
        case 33:
            SwapCounts<T, 3, 3>(src, dst, n, order, fill);
            break;
        case 34:
            SwapCounts<T, 3, 4>(src, dst, n, order, fill);
            break;
        case 43:
            SwapCounts<T, 4, 3>(src, dst, n, order, fill);
            break;
        default:
            SwapCounts<T, 4, 4>(src, dst, n, order, fill);
            break;
    }
    return kOk;
}

}  // namespace

IMAGEPRIM_CLONES Status SwapChannels8(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width,
                                      int height, const int order[4], uint8_t fill) {
    return SwapAny(src, srcChannels, dst, dstChannels, width, height, order, fill);
}

IMAGEPRIM_CLONES Status SwapChannels16(const uint16_t* src, int srcChannels, uint16_t* dst, int dstChannels, int width,
                                       int height, const int order[4], uint16_t fill) {
    return SwapAny(src, srcChannels, dst, dstChannels, width, height, order, fill);
}

IMAGEPRIM_CLONES Status GrayToBgrx8(const uint8_t* __restrict src, uint8_t* __restrict dst, int width, int height,
                                    uint8_t fourth) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    // One 32-bit word a pixel (little-endian: gray, gray, gray, fourth), which
    // vectorises far better than four byte stores.
    static_assert(std::endian::native == std::endian::little);
    const uint32_t high = uint32_t(fourth) << 24;
    for (size_t i = 0; i < n; ++i) {
        // The product copies the gray value into the low three bytes without carries: 0x80 becomes
        // 0x808080, and 255 gives 0xFFFFFF at most, leaving the top byte free for the fourth.
        const uint32_t word = uint32_t(src[i]) * 0x010101u | high;
        std::memcpy(dst + 4 * i, &word, 4);
    }
    return kOk;
}

IMAGEPRIM_CLONES Status GrayToRgb16(const uint16_t* __restrict src, uint16_t* __restrict dst, int width, int height) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t g = src[i];
        dst[3 * i] = g;
        dst[3 * i + 1] = g;
        dst[3 * i + 2] = g;
    }
    return kOk;
}

}  // namespace imageprim
