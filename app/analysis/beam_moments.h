// First and second moments of a single-channel beam image (8-bit, or 16-bit
// holding 12-bit data). Pixel values are used raw, never normalised.
//
// One pass over the image gathers the column sums of v and y*v and the row
// sums of v in 64-bit integers; every moment is then formed from these
// projections with exact, double-precision distances to the centroid.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "profiling_tables.h"

namespace mirstad_sdk {

struct Centroid {
  double cx = -1.0;
  double cy = -1.0;
  std::int64_t sum = 0;  // S, the sum of all pixel values
};

struct SecondMoments {
  double sigmaX2 = 0.0;  // sum v*(x - cx)^2 / S
  double sigmaY2 = 0.0;  // sum v*(y - cy)^2 / S
  double sigmaXY = 0.0;  // sum v*(x - cx)*(y - cy) / S
};

struct BeamMoments {
  Centroid centroid;
  SecondMoments second;
};

// First moments; the centroid is (-1, -1) when S is 0.
Centroid ComputeCentroid(const cv::Mat& image);

// Second moments about (cx, cy), normalised by S.
SecondMoments ComputeSecondMoments(ProfilingTables& tables, const cv::Mat& image, double cx,
                                   double cy, std::int64_t sum);

// Both in one pass over the image; the second moments are about the image's
// own centroid (all zero when S is 0). The pass also leaves the largest value
// of each row in tables.rowMaxima.
BeamMoments ComputeMoments(ProfilingTables& tables, const cv::Mat& image);

}  // namespace mirstad_sdk
