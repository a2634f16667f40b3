// Power-distribution values of a whole beam frame in the manner of the
// ISO 13694 power-density terms. Values are normalised pixel values
// B = level / full scale (255, or 4095 for 16-bit frames, whose levels above
// 4095 count as 4095).
//
// Ratios whose denominator is empty stay NaN (0/0): average power density,
// flatness and uniformity when no pixel reaches the clip level, edge
// steepness when no pixel reaches the lower edge level.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "app/analysis/profiling_tables.h"

namespace mirstad_sdk {

struct PowerMetrics {
    double power = 0.0;                // sum of B over the frame
    double mostFrequentLevel = 0.0;    // mode of the level histogram above the floor
    double irradiationArea = 0.0;      // pixels with B >= clip level
    double averagePowerDensity = 0.0;  // mean B of those pixels
    double flatness = 0.0;             // average power density / normalised maximum
    double uniformity = 0.0;           // std. deviation / mean above the clip level
    double plateauUniformity = 0.0;    // histogram peak width at half height / full scale
    double edgeSteepness = 0.0;        // (n >= lower - n >= upper) / n >= lower
};

// Frame is CV_8UC1 or CV_16UC1; the frame is not modified. The pixel width
// follows the frame's depth.
PowerMetrics ComputePowerMetrics(ProfilingTables& tables, const cv::Mat& frame, double clipLevel, double lowerLevel,
                                 double upperLevel);

// The same from the frame's level counts (one bin per level up to full
// scale, as ComputeMoments gathers them), fullScale 255 or 4095.
PowerMetrics PowerMetricsFromLevels(const ProfilingTables& tables, const std::vector<std::int64_t>& counts,
                                    int fullScale, double clipLevel, double lowerLevel, double upperLevel);

}  // namespace mirstad_sdk
