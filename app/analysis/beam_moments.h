// First and second moments of a single-channel beam image (8-bit, or 16-bit
// holding 12-bit data). Pixel values are used raw, never normalised.
//
// One pass over the image gathers the column sums of v and y*v and the row
// sums of v in 64-bit integers; every moment is then formed from these
// projections with exact, double-precision distances to the centroid. The
// pass runs in row stripes over OpenCV's thread pool; the integer sums are
// exact, so the result does not depend on the number of threads.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "app/analysis/profiling_tables.h"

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
SecondMoments ComputeSecondMoments(ProfilingTables& tables, const cv::Mat& image, double cx, double cy,
                                   std::int64_t sum);

// Both in one pass over the image; the second moments are about the image's
// own centroid (all zero when S is 0). The pass also leaves the largest value
// of each row in tables.rowMaxima, and, when countLevels is set, the number of
// pixels of each level in tables.levelCounts (one bin per level up to full
// scale, 255 or 4095; 16-bit values above 4095 count as 4095).
BeamMoments ComputeMoments(ProfilingTables& tables, const cv::Mat& image, bool countLevels = false);

// A window laid over the frame: frame coordinates p map to window coordinates
// toWindow * (p, 1), a turn and a shift. The window holds the pixels whose
// window coordinates lie in [x - 0.5, x + width - 0.5) x [y - 0.5,
// y + height - 0.5) of `area` (pixel centres at whole window coordinates).
struct Window {
    cv::Matx23d toWindow;
    cv::Rect area;
};

// The moments of the frame pixels inside the window, each pixel taken at its
// own position turned into window coordinates (no resampling): the centroid
// in window coordinates, the second moments along the window's axes.
BeamMoments ComputeWindowMoments(ProfilingTables& tables, const cv::Mat& frame, const Window& window);

}  // namespace mirstad_sdk
