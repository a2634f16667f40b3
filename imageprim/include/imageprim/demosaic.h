#pragma once
// Bayer demosaicing of one-channel 8- and 16-bit mosaics into interleaved R, G, B.
//
// The grid names the colours of the top-left 2 x 2 tile read line by line:
// BG = B G / G R, RG = R G / G B, GB = G B / R G, GR = G R / B G.
//
// CFA interpolation (at least 2 x 2 pixels): bilinear. At a red or blue site green
// is the mean of the four orthogonal neighbours and the other colour the mean of the
// four diagonal ones; at a green site each colour is the mean of its two neighbours
// in the line or column that holds it. Means round halves up ((a + b + 1) >> 1,
// (a + b + c + d + 2) >> 2). Samples beyond the edge are mirrored about the edge
// pixel (index -1 reads 1), which keeps the mosaic's pattern, so a uniform colour
// stays uniform up to the border.
//
// Adaptive homogeneity-directed demosaicing (at least 5 x 5 pixels): green is
// interpolated once along the line and once along the column (the neighbours' mean
// corrected by the site colour's second difference, kept between the two
// neighbours); each direction completes red and blue from the colour differences
// to its green; each pixel then takes the direction whose 3 x 3 neighbourhood is
// more homogeneous (neighbours within the smaller of the two directions' own local
// luma and chroma steps), on a tie the one with less colour, and on a tie of both
// the mean of the two. Native samples are kept. Working memory is allocated and
// freed by each call (kErrNoMemory when that fails).
//
// Failures: kErrNullPointer, kErrSize (below the minimum), kErrBadArgument (a grid
// outside 0..3), kErrNoMemory (AHD only).

#include <cstdint>

#include "imageprim/status.h"

namespace imageprim {

enum class BayerGrid : int { BG = 0, RG = 1, GB = 2, GR = 3 };

Status CfaToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
Status CfaToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid);
// CFA interpolation with the channels written B, G, R, `fourth` (the same values
// as CfaToRgb8's, in one pass).
Status CfaToBgrx8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid, uint8_t fourth);
// CFA interpolation straight into one gray channel: the values of CfaToRgb8 then
// ColorToGray8 (color.h) with ColorOrder::Rgb, in one pass.
Status CfaToGray8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
Status AhdToRgb8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
Status AhdToRgb16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid);

}  // namespace imageprim
