#include <cstddef>

#include "bayer_grid.h"
#include "checks.h"
#include "imageprim/demosaic.h"

namespace imageprim {
namespace {

using detail::Colour;
using detail::Mirror;

// One output pixel from the samples around (x, y); `at` reads a sample, mirrored
// about the edge or straight, as the caller knows it may.
template <typename T, typename At>
inline void Interpolate(const detail::Tile& tile, int x, int y, At at, T* out) {
    auto mean2 = [](uint32_t a, uint32_t b) { return T((a + b + 1) >> 1); };
    auto mean4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return T((a + b + c + d + 2) >> 2); };
    const Colour c = tile.At(x, y);
    const uint32_t here = at(x, y);
    if (c == detail::kGreen) {
        // The colour along the line is the one at x + 1.
        const bool redAlong = tile.At(x + 1, y) == detail::kRed;
        const T line = mean2(at(x - 1, y), at(x + 1, y));
        const T column = mean2(at(x, y - 1), at(x, y + 1));
        out[0] = redAlong ? line : column;
        out[1] = T(here);
        out[2] = redAlong ? column : line;
    } else {
        const T green = mean4(at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1));
        const T other = mean4(at(x - 1, y - 1), at(x + 1, y - 1), at(x - 1, y + 1), at(x + 1, y + 1));
        out[0] = c == detail::kRed ? T(here) : other;
        out[1] = green;
        out[2] = c == detail::kRed ? other : T(here);
    }
}

// The inner pixels of line y, from x = 1 to w - 2, whose colours are fixed by the
// line: RedLine says whether it holds red sites (else blue ones), FirstGreen
// whether x = 1 is a green site. A chunk of the line is worked out pair by pair
// (a green and a colour site, no branch a pixel) into three planes, which are then
// interleaved into the output: both loops are plain enough to vectorise.
template <typename T, bool RedLine, bool FirstGreen>
IMAGEPRIM_INLINE void InnerLine(const T* __restrict up, const T* __restrict line, const T* __restrict down, T* __restrict out,
                      int w) {
    auto mean2 = [](uint32_t a, uint32_t b) { return T((a + b + 1) >> 1); };
    auto mean4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return T((a + b + c + d + 2) >> 2); };
    constexpr int kChunk = 256;  // pixels, even
    T r[kChunk], g[kChunk], b[kChunk];
    const int end = w - 1;  // one past the last inner pixel
    for (int x = 1; x < end; x += kChunk) {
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
        T* o = out + 3 * x;
        for (int j = 0; j < n; ++j) {
            o[3 * j] = r[j];
            o[3 * j + 1] = g[j];
            o[3 * j + 2] = b[j];
        }
    }
}

template <typename T>
IMAGEPRIM_INLINE Status Cfa(const T* src, T* dst, int width, int height, BayerGrid grid) {
    if (Status s = detail::CheckImage(src, dst, width, height, 2); s != kOk) return s;
    if (!detail::ValidGrid(grid)) return kErrBadArgument;
    const detail::Tile tile(grid);
    const int w = width, h = height;
    const size_t stride = size_t(w);
    auto mirrored = [&](int x, int y) -> uint32_t { return src[size_t(Mirror(y, h)) * stride + size_t(Mirror(x, w))]; };
    for (int y = 0; y < h; ++y) {
        T* out = dst + size_t(y) * stride * 3;
        if (y == 0 || y == h - 1) {
            for (int x = 0; x < w; ++x) Interpolate<T>(tile, x, y, mirrored, out + 3 * x);
            continue;
        }
        // Inner lines: only the first and last pixel reach beyond the edge.
        Interpolate<T>(tile, 0, y, mirrored, out);
        if (w > 2) {
            const T* line = src + size_t(y) * stride;
            const bool redLine = tile.At(0, y) == detail::kRed || tile.At(1, y) == detail::kRed;
            const bool firstGreen = tile.At(1, y) == detail::kGreen;
            if (redLine)
                firstGreen ? InnerLine<T, true, true>(line - stride, line, line + stride, out, w)
                           : InnerLine<T, true, false>(line - stride, line, line + stride, out, w);
            else
                firstGreen ? InnerLine<T, false, true>(line - stride, line, line + stride, out, w)
                           : InnerLine<T, false, false>(line - stride, line, line + stride, out, w);
        }
        Interpolate<T>(tile, w - 1, y, mirrored, out + 3 * (w - 1));
    }
    return kOk;
}

}  // namespace

IMAGEPRIM_CLONES Status CfaToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid);
}

IMAGEPRIM_CLONES Status CfaToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid);
}

}  // namespace imageprim
