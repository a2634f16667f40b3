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
        const T* line = src + size_t(y) * stride;
        auto straight = [&](int x, int yy) -> uint32_t { return line[(yy - y) * std::ptrdiff_t(stride) + x]; };
        Interpolate<T>(tile, 0, y, mirrored, out);
        for (int x = 1; x < w - 1; ++x) Interpolate<T>(tile, x, y, straight, out + 3 * x);
        if (w > 1) Interpolate<T>(tile, w - 1, y, mirrored, out + 3 * (w - 1));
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
