#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "bayer_grid.h"
#include "checks.h"
#include "imageprim/demosaic.h"

namespace imageprim {
namespace {

using detail::Colour;
using detail::Mirror;


template <typename T>
class Ahd {
public:
    Ahd(const T* src, int w, int h, BayerGrid grid)
        : src_(src), w_(w), h_(h), tile_(grid), xs_(size_t(w) + 4), ys_(size_t(h) + 4) {
        for (int i = -2; i < w + 2; ++i) xs_[size_t(i + 2)] = Mirror(i, w);
        for (int i = -2; i < h + 2; ++i) ys_[size_t(i + 2)] = size_t(Mirror(i, h)) * size_t(w);
    }

    void Run(T* dst) {
        const size_t n = size_t(w_) * size_t(h_);
        Candidate along{std::vector<T>(n), std::vector<T>(3 * n), {}};
        Candidate across{std::vector<T>(n), std::vector<T>(3 * n), {}};
        Green(1, 0, &along.green);
        Green(0, 1, &across.green);
        Complete(&along);
        Complete(&across);
        Looks(&along);
        Looks(&across);
        std::vector<uint8_t> homAlong(n), homAcross(n);
        Homogeneity(along, across, &homAlong, &homAcross);
        Choose(along, across, homAlong, homAcross, dst);
    }

private:
    static constexpr int kMax = std::numeric_limits<T>::max();

    // What the homogeneity test compares: R + 2G + B, R - G and B - G.
    struct Look {
        int luma, red, blue;
    };
    // One direction's reconstruction: green first, then the full R, G, B image and
    // its looks.
    struct Candidate {
        std::vector<T> green;
        std::vector<T> rgb;
        std::vector<Look> looks;
    };

    // Index of (x, y) for x in -2 .. w + 1 and y in -2 .. h + 1, mirrored inside.
    size_t Index(int x, int y) const { return ys_[size_t(y + 2)] + size_t(xs_[size_t(x + 2)]); }
    int Raw(int x, int y) const { return src_[Index(x, y)]; }
    static T Clamp(int v) { return T(std::clamp(v, 0, kMax)); }

    // Green along (dx, dy): at red and blue sites the two neighbours' mean corrected
    // by the site colour's second difference, kept between the two neighbours.
    void Green(int dx, int dy, std::vector<T>* green) const {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const int c = Raw(x, y);
                int g = c;
                if (tile_.At(x, y) != detail::kGreen) {
                    const int a = Raw(x - dx, y - dy), b = Raw(x + dx, y + dy);
                    const int est = (2 * (a + b) + 2 * c - Raw(x - 2 * dx, y - 2 * dy) - Raw(x + 2 * dx, y + 2 * dy) + 2) >> 2;
                    g = std::clamp(est, std::min(a, b), std::max(a, b));
                }
                (*green)[size_t(y) * size_t(w_) + size_t(x)] = T(g);
            }
    }

    // Red and blue from the differences between the neighbours' native samples and
    // this direction's green there.
    void Complete(Candidate* d) const {
        auto diff = [&](int x, int y) {
            const size_t i = Index(x, y);
            return int(src_[i]) - int(d->green[i]);
        };
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = size_t(y) * size_t(w_) + size_t(x);
                const int g = d->green[i];
                const Colour c = tile_.At(x, y);
                int r = 0, b = 0;
                if (c == detail::kGreen) {
                    const int line = g + ((diff(x - 1, y) + diff(x + 1, y) + 1) >> 1);
                    const int column = g + ((diff(x, y - 1) + diff(x, y + 1) + 1) >> 1);
                    const bool redAlong = tile_.At(x + 1, y) == detail::kRed;
                    r = redAlong ? line : column;
                    b = redAlong ? column : line;
                } else {
                    const int diag =
                        g + ((diff(x - 1, y - 1) + diff(x + 1, y - 1) + diff(x - 1, y + 1) + diff(x + 1, y + 1) + 2) >> 2);
                    r = c == detail::kRed ? Raw(x, y) : diag;
                    b = c == detail::kRed ? diag : Raw(x, y);
                }
                d->rgb[3 * i] = Clamp(r);
                d->rgb[3 * i + 1] = T(g);
                d->rgb[3 * i + 2] = Clamp(b);
            }
    }

    static void Looks(Candidate* d) {
        const size_t n = d->green.size();
        d->looks.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const T* p = &d->rgb[3 * i];
            d->looks[i] = {p[0] + 2 * p[1] + p[2], p[0] - p[1], p[2] - p[1]};
        }
    }
    static int LumaStep(const Look& a, const Look& b) { return std::abs(a.luma - b.luma); }
    static int ChromaStep(const Look& a, const Look& b) {
        return std::max(std::abs(a.red - b.red), std::abs(a.blue - b.blue));
    }

    // Per pixel and direction: how many of the four neighbours lie within the
    // tolerances, which are the smaller of the steps each direction shows along
    // itself.
    void Homogeneity(const Candidate& along, const Candidate& across, std::vector<uint8_t>* homAlong,
                     std::vector<uint8_t>* homAcross) const {
        static constexpr int kNx[4] = {-1, 1, 0, 0}, kNy[4] = {0, 0, -1, 1};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                size_t at[4];
                for (int k = 0; k < 4; ++k) at[k] = Index(x + kNx[k], y + kNy[k]);
                const size_t i = size_t(y) * size_t(w_) + size_t(x);
                const Look& a = along.looks[i];
                const Look& c = across.looks[i];
                const Look &al = along.looks[at[0]], &ar = along.looks[at[1]];
                const Look &cu = across.looks[at[2]], &cd = across.looks[at[3]];
                const int epsLuma = std::min(std::max(LumaStep(a, al), LumaStep(a, ar)),
                                             std::max(LumaStep(c, cu), LumaStep(c, cd)));
                const int epsChroma = std::min(std::max(ChromaStep(a, al), ChromaStep(a, ar)),
                                               std::max(ChromaStep(c, cu), ChromaStep(c, cd)));
                int countAlong = 0, countAcross = 0;
                for (int k = 0; k < 4; ++k) {
                    const Look& na = along.looks[at[k]];
                    const Look& nc = across.looks[at[k]];
                    countAlong += LumaStep(a, na) <= epsLuma && ChromaStep(a, na) <= epsChroma;
                    countAcross += LumaStep(c, nc) <= epsLuma && ChromaStep(c, nc) <= epsChroma;
                }
                (*homAlong)[i] = uint8_t(countAlong);
                (*homAcross)[i] = uint8_t(countAcross);
            }
    }

    // Each pixel takes the direction with the higher homogeneity over its 3 x 3
    // neighbourhood, on a tie the one with less colour there, else the mean.
    void Choose(const Candidate& along, const Candidate& across, const std::vector<uint8_t>& homAlong,
                const std::vector<uint8_t>& homAcross, T* dst) const {
        const size_t n = along.looks.size();
        std::vector<int> colourAlong(n), colourAcross(n);
        for (size_t i = 0; i < n; ++i) {
            colourAlong[i] = std::abs(along.looks[i].red) + std::abs(along.looks[i].blue);
            colourAcross[i] = std::abs(across.looks[i].red) + std::abs(across.looks[i].blue);
        }
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                int scoreAlong = 0, scoreAcross = 0;
                long tintAlong = 0, tintAcross = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const size_t at = Index(x + i, y + j);
                        scoreAlong += homAlong[at];
                        scoreAcross += homAcross[at];
                        tintAlong += colourAlong[at];
                        tintAcross += colourAcross[at];
                    }
                const size_t i = size_t(y) * size_t(w_) + size_t(x);
                const T* a = &along.rgb[3 * i];
                const T* c = &across.rgb[3 * i];
                T* out = dst + 3 * i;
                const int pick = scoreAlong != scoreAcross ? (scoreAlong > scoreAcross ? 1 : -1)
                                 : tintAlong != tintAcross ? (tintAlong < tintAcross ? 1 : -1)
                                                           : 0;
                for (int k = 0; k < 3; ++k)
                    out[k] = pick > 0 ? a[k] : pick < 0 ? c[k] : T((uint32_t(a[k]) + c[k] + 1) >> 1);
            }
    }

    const T* src_;
    int w_, h_;
    detail::Tile tile_;
    std::vector<int> xs_;     // mirrored column of x + 2
    std::vector<size_t> ys_;  // offset of the mirrored line of y + 2
};

template <typename T>
Status RunAhd(const T* src, T* dst, int width, int height, BayerGrid grid) {
    if (Status s = detail::CheckImage(src, dst, width, height, 5); s != kOk) return s;
    if (!detail::ValidGrid(grid)) return kErrBadArgument;
    // Two candidates of four samples, three looks and one colour sum a pixel, two counts.
    const size_t n = detail::PixelCount(width, height);
    if (n > std::numeric_limits<size_t>::max() / (8 * sizeof(T) + 8 * sizeof(int) + 2)) return kErrNoMemory;
    try {
        Ahd<T>(src, width, height, grid).Run(dst);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    } catch (const std::length_error&) {
        return kErrNoMemory;
    }
    return kOk;
}

}  // namespace

Status AhdToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return RunAhd(src, dst, width, height, grid);
}

Status AhdToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return RunAhd(src, dst, width, height, grid);
}

}  // namespace imageprim
