#pragma once
// The homogeneity-directed demosaic written plainly, one whole padded plane per
// step on one thread: the rule of demosaic.h step by step, kept as the first
// version computed it. The row kernels must give its bytes on any image.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "imageprim/demosaic.h"

namespace imageprim::testing {

enum ReferenceColour { kRed = 0, kGreen = 1, kBlue = 2 };

// Where the red site of the 2 x 2 tile is; blue is diagonally opposite.
struct ReferenceTile {
    int red_x = 0, red_y = 0;
    explicit ReferenceTile(BayerGrid grid)
        : red_x(grid == BayerGrid::BG || grid == BayerGrid::GR ? 1 : 0),
          red_y(grid == BayerGrid::BG || grid == BayerGrid::GB ? 1 : 0) {}
    ReferenceColour At(int x, int y) const {
        const bool xr = (x & 1) == red_x, yr = (y & 1) == red_y;
        return xr && yr ? kRed : (!xr && !yr ? kBlue : kGreen);
    }
};

// Every plane here is padded by two pixels on each side, filled by mirroring about
// the edge pixels (-1 reads 1), which keeps the mosaic's pattern. The steps are
// symmetric under that mirroring, so a derived plane's border is its inner pixels
// mirrored as well, and the loops read their neighbours straight.
template <typename T>
class AhdReference {
public:
    AhdReference(const T* src, int w, int h, BayerGrid grid)
        : w_(w), h_(h), pitch_(size_t(w) + 4), tile_(grid), raw_(Size()) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) raw_[At(x, y)] = src[size_t(y) * size_t(w) + size_t(x)];
        MirrorBorder(&raw_);
    }

    void Run(T* dst) {
        Candidate along, across;
        Reconstruct(1, &along);
        Reconstruct(int(pitch_), &across);
        std::vector<uint8_t> homAlong(Size()), homAcross(Size());
        Homogeneity(along, across, &homAlong, &homAcross);
        Choose(along, across, homAlong, homAcross, dst);
    }

private:
    static constexpr int kMax = std::numeric_limits<T>::max();

    // What the homogeneity test compares: R + 2G + B, R - G and B - G.
    struct Look {
        int luma, red, blue;
    };
    // One direction's reconstruction: its green, its R, G, B image (inner pixels
    // only) and the looks of that image.
    struct Candidate {
        std::vector<T> green;
        std::vector<T> rgb;
        std::vector<Look> looks;
    };

    size_t Size() const { return pitch_ * (size_t(h_) + 4); }
    size_t At(int x, int y) const { return size_t(y + 2) * pitch_ + size_t(x + 2); }
    static T Clamp(int v) { return T(std::clamp(v, 0, kMax)); }

    template <typename X>
    void MirrorBorder(std::vector<X>* plane) const {
        X* p = plane->data();
        for (int y = 0; y < h_; ++y)
            for (int k = 1; k <= 2; ++k) {
                p[At(-k, y)] = p[At(k, y)];
                p[At(w_ - 1 + k, y)] = p[At(w_ - 1 - k, y)];
            }
        for (int k = 1; k <= 2; ++k) {
            std::copy_n(p + At(-2, k), pitch_, p + At(-2, -k));
            std::copy_n(p + At(-2, h_ - 1 - k), pitch_, p + At(-2, h_ - 1 + k));
        }
    }

    // Green along the step (1 along the line, the pitch along the column): at red
    // and blue sites the two neighbours' mean corrected by the site colour's second
    // difference, kept between the two neighbours; then red and blue from the
    // differences between the neighbours' native samples and this green there.
    void Reconstruct(int step, Candidate* d) const {
        const T* raw = raw_.data();
        d->green.assign(Size(), 0);
        T* green = d->green.data();
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = At(x, y);
                int g = raw[i];
                if (tile_.At(x, y) != kGreen) {
                    const int a = raw[i - step], b = raw[i + step];
                    const int est = (2 * (a + b) + 2 * g - raw[i - 2 * step] - raw[i + 2 * step] + 2) >> 2;
                    g = std::clamp(est, std::min(a, b), std::max(a, b));
                }
                green[i] = T(g);
            }
        MirrorBorder(&d->green);

        d->rgb.assign(3 * Size(), 0);
        d->looks.assign(Size(), Look{});
        const size_t p = pitch_;
        auto diff = [&](size_t i) { return int(raw[i]) - int(green[i]); };
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = At(x, y);
                const int g = green[i];
                const ReferenceColour c = tile_.At(x, y);
                int r = 0, b = 0;
                if (c == kGreen) {
                    const int line = g + ((diff(i - 1) + diff(i + 1) + 1) >> 1);
                    const int column = g + ((diff(i - p) + diff(i + p) + 1) >> 1);
                    const bool redAlong = tile_.At(x + 1, y) == kRed;
                    r = redAlong ? line : column;
                    b = redAlong ? column : line;
                } else {
                    const int diag =
                        g + ((diff(i - p - 1) + diff(i - p + 1) + diff(i + p - 1) + diff(i + p + 1) + 2) >> 2);
                    r = c == kRed ? raw[i] : diag;
                    b = c == kRed ? diag : raw[i];
                }
                T* o = &d->rgb[3 * i];
                o[0] = Clamp(r);
                o[1] = T(g);
                o[2] = Clamp(b);
                d->looks[i] = {o[0] + 2 * o[1] + o[2], o[0] - o[1], o[2] - o[1]};
            }
        MirrorBorder(&d->looks);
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
        const std::ptrdiff_t p = std::ptrdiff_t(pitch_);
        const std::ptrdiff_t offsets[4] = {-1, 1, -p, p};
        const Look* la = along.looks.data();
        const Look* lc = across.looks.data();
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = At(x, y);
                const Look& a = la[i];
                const Look& c = lc[i];
                const int epsLuma = std::min(std::max(LumaStep(a, la[i - 1]), LumaStep(a, la[i + 1])),
                                             std::max(LumaStep(c, lc[i - p]), LumaStep(c, lc[i + p])));
                const int epsChroma = std::min(std::max(ChromaStep(a, la[i - 1]), ChromaStep(a, la[i + 1])),
                                               std::max(ChromaStep(c, lc[i - p]), ChromaStep(c, lc[i + p])));
                int countAlong = 0, countAcross = 0;
                for (std::ptrdiff_t o : offsets) {
                    const Look& na = la[std::ptrdiff_t(i) + o];
                    const Look& nc = lc[std::ptrdiff_t(i) + o];
                    countAlong += LumaStep(a, na) <= epsLuma && ChromaStep(a, na) <= epsChroma;
                    countAcross += LumaStep(c, nc) <= epsLuma && ChromaStep(c, nc) <= epsChroma;
                }
                (*homAlong)[i] = uint8_t(countAlong);
                (*homAcross)[i] = uint8_t(countAcross);
            }
        MirrorBorder(homAlong);
        MirrorBorder(homAcross);
    }

    // Each pixel takes the direction with the higher homogeneity over its 3 x 3
    // neighbourhood, on a tie the one with less colour there, else the mean.
    void Choose(const Candidate& along, const Candidate& across, const std::vector<uint8_t>& homAlong,
                const std::vector<uint8_t>& homAcross, T* dst) const {
        std::vector<int> tintAlong(Size()), tintAcross(Size());
        for (size_t i = 0; i < Size(); ++i) {
            tintAlong[i] = std::abs(along.looks[i].red) + std::abs(along.looks[i].blue);
            tintAcross[i] = std::abs(across.looks[i].red) + std::abs(across.looks[i].blue);
        }
        const std::ptrdiff_t p = std::ptrdiff_t(pitch_);
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const size_t i = At(x, y);
                int scoreAlong = 0, scoreAcross = 0;
                long colourAlong = 0, colourAcross = 0;
                for (std::ptrdiff_t row = -p; row <= p; row += p)
                    for (std::ptrdiff_t col = -1; col <= 1; ++col) {
                        const size_t n = size_t(std::ptrdiff_t(i) + row + col);
                        scoreAlong += homAlong[n];
                        scoreAcross += homAcross[n];
                        colourAlong += tintAlong[n];
                        colourAcross += tintAcross[n];
                    }
                const T* a = &along.rgb[3 * i];
                const T* c = &across.rgb[3 * i];
                T* out = dst + 3 * (size_t(y) * size_t(w_) + size_t(x));
                const int pick = scoreAlong != scoreAcross     ? (scoreAlong > scoreAcross ? 1 : -1)
                                 : colourAlong != colourAcross ? (colourAlong < colourAcross ? 1 : -1)
                                                               : 0;
                for (int k = 0; k < 3; ++k)
                    out[k] = pick > 0 ? a[k] : pick < 0 ? c[k] : T((uint32_t(a[k]) + c[k] + 1) >> 1);
            }
    }

    int w_, h_;
    size_t pitch_;
    ReferenceTile tile_;
    std::vector<T> raw_;  // the mosaic, padded
};

// The reference's R, G, B image of a mosaic of at least 5 x 5 pixels.
template <typename T>
std::vector<T> ReferenceAhd(const std::vector<T>& mosaic, int w, int h, BayerGrid grid) {
    std::vector<T> rgb(size_t(w) * size_t(h) * 3);
    AhdReference<T>(mosaic.data(), w, h, grid).Run(rgb.data());
    return rgb;
}

}  // namespace imageprim::testing
