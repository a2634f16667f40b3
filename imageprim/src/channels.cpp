#include "imageprim/channels.h"

#include "checks.h"

namespace imageprim {
namespace {

// The channel-count pairs served and, for each, the order entries it reads.
Status CheckOrder(int srcChannels, int dstChannels, const int order[4]) {
    if (!order) return kErrNullPointer;
    if ((srcChannels != 3 && srcChannels != 4) || (dstChannels != 3 && dstChannels != 4)) return kErrChannel;
    for (int k = 0; k < 3; ++k)
        if (order[k] < 0 || order[k] >= srcChannels) return kErrChannel;
    if (dstChannels == 4) {
        const bool constant = srcChannels == 3;
        if (constant ? order[3] != 3 : (order[3] < 0 || order[3] > 3)) return kErrChannel;
    }
    return kOk;
}

// The loop for one (source, destination) count pair, so the counts are constants
// the compiler can vectorise with.
template <typename T, int S, int D>
IMAGEPRIM_INLINE void Swap(const T* __restrict src, T* __restrict dst, size_t n, const int order[4], T fill) {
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

template <typename T>
IMAGEPRIM_INLINE Status SwapAny(const T* src, int srcChannels, T* dst, int dstChannels, int width, int height, const int order[4],
               T fill) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    if (Status s = CheckOrder(srcChannels, dstChannels, order); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    switch (srcChannels * 10 + dstChannels) {
        case 33:
            Swap<T, 3, 3>(src, dst, n, order, fill);
            break;
        case 34:
            Swap<T, 3, 4>(src, dst, n, order, fill);
            break;
        case 43:
            Swap<T, 4, 3>(src, dst, n, order, fill);
            break;
        default:
            Swap<T, 4, 4>(src, dst, n, order, fill);
            break;
    }
    return kOk;
}

}  // namespace

IMAGEPRIM_CLONES Status SwapChannels8(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width, int height,
                     const int order[4], uint8_t fill) {
    return SwapAny(src, srcChannels, dst, dstChannels, width, height, order, fill);
}

IMAGEPRIM_CLONES Status SwapChannels16(const uint16_t* src, int srcChannels, uint16_t* dst, int dstChannels, int width, int height,
                      const int order[4], uint16_t fill) {
    return SwapAny(src, srcChannels, dst, dstChannels, width, height, order, fill);
}

IMAGEPRIM_CLONES Status GrayToBgrx8(const uint8_t* __restrict src, uint8_t* __restrict dst, int width, int height,
                                    uint8_t fourth) {
    if (Status s = detail::CheckImage(src, dst, width, height); s != kOk) return s;
    const size_t n = detail::PixelCount(width, height);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t g = src[i];
        dst[4 * i] = g;
        dst[4 * i + 1] = g;
        dst[4 * i + 2] = g;
        dst[4 * i + 3] = fourth;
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
