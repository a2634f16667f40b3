#include "bayer_grid.h"
#include "checks.h"
#include "imageprim/demosaic.h"

namespace imageprim {
namespace {

using detail::Colour;
using detail::Mirror;

template <typename T>
Status Cfa(const T* src, T* dst, int width, int height, BayerGrid grid) {
    if (Status s = detail::CheckImage(src, dst, width, height, 2); s != kOk) return s;
    if (!detail::ValidGrid(grid)) return kErrBadArgument;
    const detail::Tile tile(grid);
    const int w = width, h = height;
    auto at = [&](int x, int y) -> uint32_t { return src[size_t(Mirror(y, h)) * size_t(w) + size_t(Mirror(x, w))]; };
    auto mean2 = [](uint32_t a, uint32_t b) { return T((a + b + 1) >> 1); };
    auto mean4 = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return T((a + b + c + d + 2) >> 2); };
    for (int y = 0; y < h; ++y) {
        T* out = dst + size_t(y) * size_t(w) * 3;
        for (int x = 0; x < w; ++x, out += 3) {
            const Colour c = tile.At(x, y);
            const uint32_t here = at(x, y);
            if (c == detail::kGreen) {
                // The colour along the line is the one at x + 1.
                const Colour along = tile.At(x + 1, y);
                const T line = mean2(at(x - 1, y), at(x + 1, y));
                const T column = mean2(at(x, y - 1), at(x, y + 1));
                out[0] = along == detail::kRed ? line : column;
                out[1] = T(here);
                out[2] = along == detail::kRed ? column : line;
            } else {
                const T green = mean4(at(x - 1, y), at(x + 1, y), at(x, y - 1), at(x, y + 1));
                const T other = mean4(at(x - 1, y - 1), at(x + 1, y - 1), at(x - 1, y + 1), at(x + 1, y + 1));
                out[0] = c == detail::kRed ? T(here) : other;
                out[1] = green;
                out[2] = c == detail::kRed ? other : T(here);
            }
        }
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
