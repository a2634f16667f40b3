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
// whether x = 1 is a green site. With no branch a pixel, the loop takes two pixels
// a step.
template <typename T, bool RedLine, bool FirstGreen>
inline void InnerLine(const T* __restrict up, const T* __restrict line, const T* __restrict down, T* __restrict out,
                      int w) {
    auto mean2 = [](uint32_t a, uint32_t b) { return T((a + b + 1) >> 1); };
    auto mean4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return T((a + b + c + d + 2) >> 2); };
    auto green_site = [&](int x, T* o) {
        const T along = mean2(line[x - 1], line[x + 1]), across = mean2(up[x], down[x]);
        o[0] = RedLine ? along : across;
        o[1] = line[x];
        o[2] = RedLine ? across : along;
    };
    auto colour_site = [&](int x, T* o) {
        const T green = mean4(line[x - 1], line[x + 1], up[x], down[x]);
        const T other = mean4(up[x - 1], up[x + 1], down[x - 1], down[x + 1]);
        o[0] = RedLine ? line[x] : other;
        o[1] = green;
        o[2] = RedLine ? other : line[x];
    };
    int x = 1;
    for (; x + 1 <= w - 2; x += 2) {
        if constexpr (FirstGreen) {
            green_site(x, out + 3 * x);
            colour_site(x + 1, out + 3 * (x + 1));
        } else {
            colour_site(x, out + 3 * x);
            green_site(x + 1, out + 3 * (x + 1));
        }
    }
    if (x <= w - 2) {
        if constexpr (FirstGreen)
            green_site(x, out + 3 * x);
        else
            colour_site(x, out + 3 * x);
    }
}

template <typename T>
Status Cfa(const T* src, T* dst, int width, int height, BayerGrid grid) {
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

Status CfaToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid);
}

Status CfaToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return Cfa(src, dst, width, height, grid);
}

}  // namespace imageprim
