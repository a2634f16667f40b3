#pragma once
// The colour of each mosaic site, and mirrored indices for the samples beyond an
// edge, shared by the two demosaics.

#include "imageprim/demosaic.h"

namespace imageprim::detail {

enum Colour { kRed = 0, kGreen = 1, kBlue = 2 };

// Where the red site of the 2 x 2 tile is; blue is diagonally opposite.
struct Tile {
    int red_x = 0, red_y = 0;
    explicit Tile(BayerGrid grid)
        : red_x(grid == BayerGrid::BG || grid == BayerGrid::GR ? 1 : 0),
          red_y(grid == BayerGrid::BG || grid == BayerGrid::GB ? 1 : 0) {}
    Colour At(int x, int y) const {
        const bool xr = (x & 1) == red_x, yr = (y & 1) == red_y;
        return xr && yr ? kRed : (!xr && !yr ? kBlue : kGreen);
    }
};

inline bool ValidGrid(BayerGrid grid) { return int(grid) >= 0 && int(grid) <= 3; }

// Index i of -2 .. n + 1 mirrored into 0 .. n - 1 about the edge pixels (-1 reads 1,
// n reads n - 2), which keeps the site colours; needs n > 2 for a margin of two.
inline int Mirror(int i, int n) { return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i; }

}  // namespace imageprim::detail
