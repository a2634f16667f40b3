#pragma once
// The homogeneity-directed demosaic (demosaic.h) over one band of output rows, as
// a pipeline of row steps: the mosaic's rows, each direction's colour difference
// to its green, the looks of each direction's image, the homogeneity counts, and
// the choice. Each step keeps only the few rows the next one reads, in rings of
// padded rows (two pixels each side, mirrored about the edge pixels as the rule
// mirrors the mosaic), so a band is computed while its rows are in the cache.
// A row beyond the image's edge is the mirrored row (-1 reads 1), as the rule's
// planes are mirrored, so every step of every pixel sees the rule's values.
//
// Every step is a loop of integer arithmetic without branches on the pixels:
// the colour of a site comes from a mask row per row parity, and the choice is
// made by selects. The working integer V holds every sum the steps form: for
// 8-bit samples luma (R + 2G + B) stays within 0..1020 and the 3 x 3 colour sums
// within 0..4590, which int16_t holds; 16-bit samples work in int32_t.
//
// The step functions are inlined into the callers' vector-level clones (ahd.cpp).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "bayer_grid.h"
#include "checks.h"

namespace imageprim::detail {

template <typename T>
struct AhdWord;
template <>
struct AhdWord<uint8_t> {
    using V = int16_t;
};
template <>
struct AhdWord<uint16_t> {
    using V = int32_t;
};

template <typename T>
class AhdBand {
public:
    using V = typename AhdWord<T>::V;

    // The padded row's length, and the scratch a band needs, in V.
    static size_t Stride(int w) { return (size_t(w) + kLead + 2 + 15) / 16 * 16; }
    static size_t ScratchSize(int w) { return size_t(kScratchRows) * Stride(w); }

    // src and dst: the whole mosaic and R, G, B image (w x h, at least 5 x 5);
    // scratch: ScratchSize(w) values, any content.
    IMAGEPRIM_INLINE AhdBand(const T* src, T* dst, int w, int h, BayerGrid grid, V* scratch)
        : src_(src), dst_(dst), w_(w), h_(h), stride_(Stride(w)), redRowParity_(Tile(grid).red_y) {
        V* p = scratch;
        auto take = [&](int rows) {
            V* r = p;
            p += size_t(rows) * stride_;
            return r;
        };
        raw_ = take(kRawRing);
        for (auto& d : dir_) {
            d.diff = take(kRing);
            d.luma = take(kRing);
            d.red = take(kRing);
            d.blue = take(kRing);
            d.hom = take(kRing);
            d.homSum = take(1) + kLead;
            d.tintSum = take(1) + kLead;
        }
        // Green where x's parity differs from the red column's (in a red row), and
        // where it is the red column's (in a blue row): -1 at green sites, else 0.
        const int redX = Tile(grid).red_x;
        greenMask_[0] = take(1) + kLead;
        greenMask_[1] = take(1) + kLead;
        for (V*& row : chosen_) row = take(1) + kLead;
        for (int x = 0; x < w; ++x) {
            greenMask_[0][x] = V((x & 1) != redX ? -1 : 0);
            greenMask_[1][x] = V(~greenMask_[0][x]);
        }
    }

    // Output rows first .. end - 1.
    IMAGEPRIM_INLINE void Run(int first, int end) {
        homNext_ = std::max(0, first - 1);
        looksNext_ = std::max(0, homNext_ - 1);
        diffNext_ = std::max(0, looksNext_ - 1);
        rawNext_ = std::max(0, diffNext_ - 2);
        for (int y = first; y < end; ++y) {
            EnsureHom(std::min(h_ - 1, y + 1));
            Choose(y);
        }
    }

private:
    static constexpr int kMax = std::numeric_limits<T>::max();
    static constexpr int kLead = 16;  // column 0's place in a padded row
    // Ring sizes, a power of two each: the mosaic is read up to two rows beyond
    // the green step's row, which runs at most three rows ahead of the oldest row
    // still read; every later step reads one row either side of its own.
    static constexpr int kRawRing = 8, kRing = 4;
    // The mosaic's ring; per direction five rings and two rows of sums; the two
    // green masks and the output row's three channels.
    static constexpr int kScratchRows = kRawRing + 2 * (5 * kRing + 2) + 2 + 3;

    // One direction's rows: raw - green, the looks (R + 2G + B, R - G, B - G) of
    // its R, G, B image, its homogeneity counts, and the column sums of the choice.
    struct Direction {
        V* diff;
        V* luma;
        V* red;
        V* blue;
        V* hom;
        V* homSum;
        V* tintSum;
    };

    IMAGEPRIM_INLINE V* Row(V* ring, int ringRows, int y) const {
        return ring + size_t(Mirror(y, h_) & (ringRows - 1)) * stride_ + kLead;
    }
    IMAGEPRIM_INLINE const V* Raw(int y) const { return Row(raw_, kRawRing, y); }
    IMAGEPRIM_INLINE bool RedRow(int y) const { return (y & 1) == redRowParity_; }
    IMAGEPRIM_INLINE const V* GreenMask(int y) const { return greenMask_[RedRow(y) ? 0 : 1]; }

    IMAGEPRIM_INLINE void MirrorColumns(V* r) const {
        r[-1] = r[1];
        r[-2] = r[2];
        r[w_] = r[w_ - 2];
        r[w_ + 1] = r[w_ - 3];
    }

    IMAGEPRIM_INLINE void EnsureRaw(int y) {
        for (; rawNext_ <= y; ++rawNext_) LoadRaw(rawNext_);
    }
    IMAGEPRIM_INLINE void EnsureDiff(int y) {
        for (; diffNext_ <= y; ++diffNext_) {
            EnsureRaw(std::min(h_ - 1, diffNext_ + 2));
            Green(diffNext_);
        }
    }
    IMAGEPRIM_INLINE void EnsureLooks(int y) {
        for (; looksNext_ <= y; ++looksNext_) {
            EnsureDiff(std::min(h_ - 1, looksNext_ + 1));
            Looks(looksNext_, dir_[0]);
            Looks(looksNext_, dir_[1]);
        }
    }
    IMAGEPRIM_INLINE void EnsureHom(int y) {
        for (; homNext_ <= y; ++homNext_) {
            EnsureLooks(std::min(h_ - 1, homNext_ + 1));
            Homogeneity(homNext_);
        }
    }

    IMAGEPRIM_INLINE void LoadRaw(int y) {
        V* __restrict r = Row(raw_, kRawRing, y);
        const T* __restrict s = src_ + size_t(y) * size_t(w_);
#pragma GCC ivdep
        for (int x = 0; x < w_; ++x) r[x] = V(s[x]);
        MirrorColumns(r);
    }

    // The steps' arithmetic in the working integer, which holds every value and
    // difference here: kept narrow, the compiler's vectors hold more lanes.
    // Larger and Smaller are std::max and std::min: GCC 12 gave wrong values
    // for the same made of conditional expressions in the AVX2 clone's
    // straight-line code (a line's last pixels), which the tests at every
    // vector level showed.
    static IMAGEPRIM_INLINE V Step(V a, V b) {
        const V d = V(a - b);
        return V(d < 0 ? -d : d);
    }
    static IMAGEPRIM_INLINE V Larger(V a, V b) { return std::max(a, b); }
    static IMAGEPRIM_INLINE V Smaller(V a, V b) { return std::min(a, b); }
    static IMAGEPRIM_INLINE V Magnitude(V a) { return V(a < 0 ? -a : a); }
    static IMAGEPRIM_INLINE V Clamp(V v) { return Smaller(Larger(v, V(0)), V(kMax)); }
    // a where mask is -1, b where it is 0.
    static IMAGEPRIM_INLINE V Select(V mask, V a, V b) { return V((a & mask) | (b & V(~mask))); }
    static IMAGEPRIM_INLINE V Within(V luma, V chroma, V epsLuma, V epsChroma) {
        return V(V(luma <= epsLuma) & V(chroma <= epsChroma));
    }

    // The green estimate from five samples in a line (a site, its neighbours a
    // and b, and the next ones out), kept between a and b.
    static IMAGEPRIM_INLINE V Estimate(V a2, V a, V g, V b, V b2) {
        const V est = V(V(2 * V(a + b) + 2 * g - a2 - b2 + 2) >> 2);
        return Smaller(Larger(est, Smaller(a, b)), Larger(a, b));
    }

    // raw - green of both directions (0 at green sites, where green is the sample).
    IMAGEPRIM_INLINE void Green(int y) {
        const V* __restrict m2 = Raw(y - 2);
        const V* __restrict m1 = Raw(y - 1);
        const V* __restrict c = Raw(y);
        const V* __restrict p1 = Raw(y + 1);
        const V* __restrict p2 = Raw(y + 2);
        const V* __restrict green = GreenMask(y);
        V* __restrict along = Row(dir_[0].diff, kRing, y);
        V* __restrict across = Row(dir_[1].diff, kRing, y);
#pragma GCC ivdep
        for (int x = 0; x < w_; ++x) {
            const V g = c[x], other = V(~green[x]);
            along[x] = V(V(g - Estimate(c[x - 2], c[x - 1], g, c[x + 1], c[x + 2])) & other);
            across[x] = V(V(g - Estimate(m2[x], m1[x], g, p1[x], p2[x])) & other);
        }
        MirrorColumns(along);
        MirrorColumns(across);
    }

    // One direction's R, G, B from its green (the sample less its difference) and
    // the neighbours' differences: at green sites the line's and the column's
    // mean difference give the colours of those, at red and blue sites the
    // diagonal mean gives the other colour.
    template <bool kRedRow>
    IMAGEPRIM_INLINE void LooksOf(int y, const Direction& d) {
        const V* __restrict dm = Row(d.diff, kRing, y - 1);
        const V* __restrict d0 = Row(d.diff, kRing, y);
        const V* __restrict dp = Row(d.diff, kRing, y + 1);
        const V* __restrict c = Raw(y);
        const V* __restrict green = GreenMask(y);
        V* __restrict luma = Row(d.luma, kRing, y);
        V* __restrict red = Row(d.red, kRing, y);
        V* __restrict blue = Row(d.blue, kRing, y);
#pragma GCC ivdep
        for (int x = 0; x < w_; ++x) {
            const V g = V(c[x] - d0[x]);
            const V line = V(g + V(V(d0[x - 1] + d0[x + 1] + 1) >> 1));
            const V column = V(g + V(V(dm[x] + dp[x] + 1) >> 1));
            const V diag = V(g + V(V(dm[x - 1] + dm[x + 1] + dp[x - 1] + dp[x + 1] + 2) >> 2));
            const V m = green[x];
            const V r = Clamp(kRedRow ? Select(m, line, c[x]) : Select(m, column, diag));
            const V b = Clamp(kRedRow ? Select(m, column, diag) : Select(m, line, c[x]));
            luma[x] = V(r + 2 * g + b);
            red[x] = V(r - g);
            blue[x] = V(b - g);
        }
        MirrorColumns(luma);
        MirrorColumns(red);
        MirrorColumns(blue);
    }
    IMAGEPRIM_INLINE void Looks(int y, const Direction& d) {
        if (RedRow(y))
            LooksOf<true>(y, d);
        else
            LooksOf<false>(y, d);
    }

    // Per pixel and direction, how many of the four neighbours lie within the
    // tolerances: the smaller of the luma (and of the chroma) steps each
    // direction shows along itself, the larger of its two there.
    IMAGEPRIM_INLINE void Homogeneity(int y) {
        const Direction& a = dir_[0];
        const Direction& c = dir_[1];
        const V* __restrict aL = Row(a.luma, kRing, y);
        const V* __restrict aR = Row(a.red, kRing, y);
        const V* __restrict aB = Row(a.blue, kRing, y);
        const V* __restrict aLu = Row(a.luma, kRing, y - 1);
        const V* __restrict aRu = Row(a.red, kRing, y - 1);
        const V* __restrict aBu = Row(a.blue, kRing, y - 1);
        const V* __restrict aLd = Row(a.luma, kRing, y + 1);
        const V* __restrict aRd = Row(a.red, kRing, y + 1);
        const V* __restrict aBd = Row(a.blue, kRing, y + 1);
        const V* __restrict cL = Row(c.luma, kRing, y);
        const V* __restrict cR = Row(c.red, kRing, y);
        const V* __restrict cB = Row(c.blue, kRing, y);
        const V* __restrict cLu = Row(c.luma, kRing, y - 1);
        const V* __restrict cRu = Row(c.red, kRing, y - 1);
        const V* __restrict cBu = Row(c.blue, kRing, y - 1);
        const V* __restrict cLd = Row(c.luma, kRing, y + 1);
        const V* __restrict cRd = Row(c.red, kRing, y + 1);
        const V* __restrict cBd = Row(c.blue, kRing, y + 1);
        V* __restrict homA = Row(a.hom, kRing, y);
        V* __restrict homC = Row(c.hom, kRing, y);
#pragma GCC ivdep
        for (int x = 0; x < w_; ++x) {
            const V al = aL[x], ar = aR[x], ab = aB[x];
            const V cl = cL[x], cr = cR[x], cb = cB[x];
            // Luma and chroma steps to the neighbours: left, right, up, down.
            const V la0 = Step(al, aL[x - 1]), la1 = Step(al, aL[x + 1]);
            const V la2 = Step(al, aLu[x]), la3 = Step(al, aLd[x]);
            const V ca0 = Larger(Step(ar, aR[x - 1]), Step(ab, aB[x - 1]));
            const V ca1 = Larger(Step(ar, aR[x + 1]), Step(ab, aB[x + 1]));
            const V ca2 = Larger(Step(ar, aRu[x]), Step(ab, aBu[x]));
            const V ca3 = Larger(Step(ar, aRd[x]), Step(ab, aBd[x]));
            const V lc0 = Step(cl, cL[x - 1]), lc1 = Step(cl, cL[x + 1]);
            const V lc2 = Step(cl, cLu[x]), lc3 = Step(cl, cLd[x]);
            const V cc0 = Larger(Step(cr, cR[x - 1]), Step(cb, cB[x - 1]));
            const V cc1 = Larger(Step(cr, cR[x + 1]), Step(cb, cB[x + 1]));
            const V cc2 = Larger(Step(cr, cRu[x]), Step(cb, cBu[x]));
            const V cc3 = Larger(Step(cr, cRd[x]), Step(cb, cBd[x]));
            const V epsL = Smaller(Larger(la0, la1), Larger(lc2, lc3));
            const V epsC = Smaller(Larger(ca0, ca1), Larger(cc2, cc3));
            homA[x] = V(Within(la0, ca0, epsL, epsC) + Within(la1, ca1, epsL, epsC) + Within(la2, ca2, epsL, epsC) +
                        Within(la3, ca3, epsL, epsC));
            homC[x] = V(Within(lc0, cc0, epsL, epsC) + Within(lc1, cc1, epsL, epsC) + Within(lc2, cc2, epsL, epsC) +
                        Within(lc3, cc3, epsL, epsC));
        }
        MirrorColumns(homA);
        MirrorColumns(homC);
    }

    // The three rows' sums of one direction's counts and colour (|R - G| + |B - G|)
    // around row y, columns -1 .. w.
    IMAGEPRIM_INLINE void ColumnSums(int y, const Direction& d) {
        const V* __restrict hu = Row(d.hom, kRing, y - 1);
        const V* __restrict h0 = Row(d.hom, kRing, y);
        const V* __restrict hd = Row(d.hom, kRing, y + 1);
        const V* __restrict ru = Row(d.red, kRing, y - 1);
        const V* __restrict r0 = Row(d.red, kRing, y);
        const V* __restrict rd = Row(d.red, kRing, y + 1);
        const V* __restrict bu = Row(d.blue, kRing, y - 1);
        const V* __restrict b0 = Row(d.blue, kRing, y);
        const V* __restrict bd = Row(d.blue, kRing, y + 1);
        V* __restrict hom = d.homSum;
        V* __restrict tint = d.tintSum;
#pragma GCC ivdep
        for (int x = -1; x <= w_; ++x) {
            hom[x] = V(hu[x] + h0[x] + hd[x]);
            tint[x] = V(Magnitude(ru[x]) + Magnitude(bu[x]) + Magnitude(r0[x]) + Magnitude(b0[x]) + Magnitude(rd[x]) +
                        Magnitude(bd[x]));
        }
    }

    // Each pixel takes the direction with the higher count over its 3 x 3
    // neighbourhood, on a tie the one with less colour there, else the mean.
    IMAGEPRIM_INLINE void Choose(int y) {
        ColumnSums(y, dir_[0]);
        ColumnSums(y, dir_[1]);
        const Direction& a = dir_[0];
        const Direction& c = dir_[1];
        const V* __restrict hA = a.homSum;
        const V* __restrict hC = c.homSum;
        const V* __restrict tA = a.tintSum;
        const V* __restrict tC = c.tintSum;
        const V* __restrict aL = Row(a.luma, kRing, y);
        const V* __restrict aR = Row(a.red, kRing, y);
        const V* __restrict aB = Row(a.blue, kRing, y);
        const V* __restrict cL = Row(c.luma, kRing, y);
        const V* __restrict cR = Row(c.red, kRing, y);
        const V* __restrict cB = Row(c.blue, kRing, y);
        V* __restrict r = chosen_[0];
        V* __restrict g = chosen_[1];
        V* __restrict b = chosen_[2];
#pragma GCC ivdep
        for (int x = 0; x < w_; ++x) {
            const V scoreA = V(hA[x - 1] + hA[x] + hA[x + 1]), scoreC = V(hC[x - 1] + hC[x] + hC[x + 1]);
            const V tintA = V(tA[x - 1] + tA[x] + tA[x + 1]), tintC = V(tC[x - 1] + tC[x] + tC[x + 1]);
            const V tie = V(scoreA == scoreC);
            const V takeA = V(-V(V(scoreA > scoreC) | V(tie & V(tintA < tintC))));
            const V takeC = V(-V(V(scoreA < scoreC) | V(tie & V(tintA > tintC))));
            // Green is a quarter of luma less both differences; R and B are green
            // plus theirs.
            const V gA = V(V(aL[x] - aR[x] - aB[x]) >> 2), gC = V(V(cL[x] - cR[x] - cB[x]) >> 2);
            const V rA = V(aR[x] + gA), bA = V(aB[x] + gA), rC = V(cR[x] + gC), bC = V(cB[x] + gC);
            r[x] = Select(takeA, rA, Select(takeC, rC, V(V(rA + rC + 1) >> 1)));
            g[x] = Select(takeA, gA, Select(takeC, gC, V(V(gA + gC + 1) >> 1)));
            b[x] = Select(takeA, bA, Select(takeC, bC, V(V(bA + bC + 1) >> 1)));
        }
        // Interleaved apart: not every level stores three lanes' worth at once.
        T* __restrict out = dst_ + 3 * size_t(y) * size_t(w_);
        for (int x = 0; x < w_; ++x) {
            out[3 * x] = T(r[x]);
            out[3 * x + 1] = T(g[x]);
            out[3 * x + 2] = T(b[x]);
        }
    }

    const T* src_;
    T* dst_;
    int w_, h_;
    size_t stride_;
    int redRowParity_;
    V* raw_ = nullptr;
    Direction dir_[2] = {};  // along the line, along the column
    V* greenMask_[2] = {};   // for red rows, for blue rows
    V* chosen_[3] = {};      // the output row's R, G and B
    // The next row each step computes.
    int rawNext_ = 0, diffNext_ = 0, looksNext_ = 0, homNext_ = 0;
};

}  // namespace imageprim::detail
