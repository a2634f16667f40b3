#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "bayer_grid.h"
#include "bgrx_kernels.h"
#include "checks.h"
#include "imageprim/demosaic.h"

namespace imageprim {
namespace {

using detail::Colour;
using detail::Mirror;

// How an output pixel is laid out: R, G, B, or B, G, R and a constant fourth.
static_assert(std::endian::native == std::endian::little);
template <typename T, bool Bgrx>
struct PixelOut {
    static constexpr int kChannels = Bgrx ? 4 : 3;
    T fourth = 0;
    IMAGEPRIM_INLINE void Put(T* px, T r, T g, T b) const {
        px[0] = Bgrx ? b : r;
        px[1] = g;
        px[2] = Bgrx ? r : b;
        if constexpr (Bgrx) px[3] = fourth;
    }
};

// The BT.601 gray value of each pixel instead of its colours, with the rule of
// ColorToGray8 (color.h).
struct GrayOut8 {
    static constexpr int kChannels = 1;
    IMAGEPRIM_INLINE void Put(uint8_t* px, uint8_t r, uint8_t g, uint8_t b) const {
        px[0] = uint8_t((9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
    }
};

// One output pixel from the samples around (x, y); `at` reads a sample, mirrored
// about the edge or straight, as the caller knows it may.
template <typename T, typename Out, typename At>
inline void Interpolate(const detail::Tile& tile, int x, int y, At at, const Out& put, T* out) {
    auto mean2 = [](uint32_t a, uint32_t b) { return T((a + b + 1) >> 1); };
    auto mean4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return T((a + b + c + d + 2) >> 2); };
    const Colour c = tile.At(x, y);
    const uint32_t here = at(x, y);
    if (c == detail::kGreen) {
        // The colour along the line is the one at x + 1.
        const bool redAlong = tile.At(x + 1, y) == detail::kRed;
        const T line = mean2(at(x - 1, y), at(x + 1, y));
        const T column = mean2(at(x, y - 1), at(x, y + 1));
        put.Put(out, redAlong ? line : column, T(here), redAlong ? column : line);
    } else {
        const T green = mean4(at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1));
        const T other = mean4(at(x - 1, y - 1), at(x + 1, y - 1), at(x - 1, y + 1), at(x + 1, y + 1));
        put.Put(out, c == detail::kRed ? T(here) : other, green, c == detail::kRed ? other : T(here));
    }
}

// The inner pixels of line y, from x = first (odd) to w - 2, whose colours are
// fixed by the line: RedLine says whether it holds red sites (else blue ones),
// FirstGreen whether x = 1 is a green site. A chunk of the line is worked out pair by pair
// (a green and a colour site, no branch a pixel) into three planes, which are then
// interleaved into the output: both loops are plain enough to vectorise.
template <typename T, bool RedLine, bool FirstGreen, typename Out>
IMAGEPRIM_INLINE void InnerLine(const T* __restrict up, const T* __restrict line, const T* __restrict down,
                                T* __restrict out, int w, int first, const Out& put) {
    auto mean2 = [](uint32_t a, uint32_t b) { return T((a + b + 1) >> 1); };
    auto mean4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return T((a + b + c + d + 2) >> 2); };
    constexpr int kChunk = 256;  // pixels, even
    T r[kChunk], g[kChunk], b[kChunk];
    const int end = w - 1;  // one past the last inner pixel
    for (int x = first; x < end; x += kChunk) {
        const int n = end - x < kChunk ? end - x : kChunk;
        auto green_site = [&](int j) {
            const int at = x + j;
            const T along = mean2(line[at - 1], line[at + 1]), across = mean2(up[at], down[at]);
            r[j] = RedLine ? along : across;
            g[j] = line[at];
            b[j] = RedLine ? across : along;
        };
        auto colour_site = [&](int j) {
            const int at = x + j;
            const T green = mean4(line[at - 1], line[at + 1], up[at], down[at]);
            const T other = mean4(up[at - 1], up[at + 1], down[at - 1], down[at + 1]);
            r[j] = RedLine ? line[at] : other;
            g[j] = green;
            b[j] = RedLine ? other : line[at];
        };
        const int pairs = n / 2;
        for (int p = 0; p < pairs; ++p) {
            green_site(FirstGreen ? 2 * p : 2 * p + 1);
            colour_site(FirstGreen ? 2 * p + 1 : 2 * p);
        }
        if (n % 2) {
            if constexpr (FirstGreen)
                green_site(n - 1);
            else
                colour_site(n - 1);
        }
        T* o = out + Out::kChannels * x;
        if constexpr (Out::kChannels == 4 && sizeof(T) == 1) {
            // One little-endian word a pixel, which vectorises where four byte stores do not.
            const uint32_t high = uint32_t(put.fourth) << 24;
            for (int j = 0; j < n; ++j) {
                const uint32_t word = uint32_t(b[j]) | uint32_t(g[j]) << 8 | uint32_t(r[j]) << 16 | high;
                std::memcpy(o + 4 * j, &word, 4);
            }
        } else {
            for (int j = 0; j < n; ++j) put.Put(o + Out::kChannels * j, r[j], g[j], b[j]);
        }
    }
}

template <typename T, typename Out>
IMAGEPRIM_INLINE Status Cfa(const T* src, T* dst, int width, int height, BayerGrid grid, const Out& put) {
    if (Status s = detail::CheckImage(src, dst, width, height, 2); s != kOk) return s;
    if (!detail::ValidGrid(grid)) return kErrBadArgument;
    const detail::Tile tile(grid);
    const int w = width, h = height;
    const size_t stride = size_t(w);
    constexpr int C = Out::kChannels;
    auto mirrored = [&](int x, int y) -> uint32_t { return src[size_t(Mirror(y, h)) * stride + size_t(Mirror(x, w))]; };
    // The four-channel 8-bit form has a kernel of its own for the inner lines.
    constexpr bool kBgrx8 = std::is_same_v<Out, PixelOut<uint8_t, true>>;
    const VectorCode level = kBgrx8 ? ActiveVectorCode() : VectorCode::kBaseline;
    for (int y = 0; y < h; ++y) {
        T* out = dst + size_t(y) * stride * C;
        if (y == 0 || y == h - 1) {
            for (int x = 0; x < w; ++x) Interpolate<T>(tile, x, y, mirrored, put, out + C * x);
            continue;
        }
        // Inner lines: only the first and last pixel reach beyond the edge.
        Interpolate<T>(tile, 0, y, mirrored, put, out);
        if (w > 2) {
            const T* line = src + size_t(y) * stride;
            const bool redLine = tile.At(0, y) == detail::kRed || tile.At(1, y) == detail::kRed;
            const bool firstGreen = tile.At(1, y) == detail::kGreen;
            int first = 1;
            if constexpr (kBgrx8) {
                if (level == VectorCode::kAvx512)
                    first += int(detail::CfaLineToBgrxAvx512(line - stride + 1, line + 1, line + stride + 1, out + 4,
                                                             size_t(w - 2), redLine, firstGreen, put.fourth));
                else if (level == VectorCode::kAvx2)
                    first += int(detail::CfaLineToBgrxAvx2(line - stride + 1, line + 1, line + stride + 1, out + 4,
                                                           size_t(w - 2), redLine, firstGreen, put.fourth));
            }
            const T* up = line - stride;
            const T* down = line + stride;
            if (redLine)
                firstGreen ? InnerLine<T, true, true>(up, line, down, out, w, first, put)
                           : InnerLine<T, true, false>(up, line, down, out, w, first, put);
            else
                firstGreen ? InnerLine<T, false, true>(up, line, down, out, w, first, put)
                           : InnerLine<T, false, false>(up, line, down, out, w, first, put);
        }
        Interpolate<T>(tile, w - 1, y, mirrored, put, out + C * (w - 1));
    }
    return kOk;
}

}  // namespace

IMAGEPRIM_CLONES Status CfaToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid, PixelOut<uint8_t, false>{});
}

IMAGEPRIM_CLONES Status CfaToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid, PixelOut<uint16_t, false>{});
}

IMAGEPRIM_CLONES Status CfaToGray8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid, GrayOut8{});
}

IMAGEPRIM_CLONES Status CfaToBgrx8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid,
                                   uint8_t fourth) {
    return Cfa(src, dst, width, height, grid, PixelOut<uint8_t, true>{fourth});
}

}  // namespace imageprim
