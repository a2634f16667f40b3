/*
 * Derives the power values from a histogram of levels instead of from the pixels.
 * ComputePowerMetrics has the moment pass fill the shared tables, then hands the counts to
 * PowerMetricsFromLevels, which first finds the histogram's peak and its width, then weights each
 * level by its count. Input that does not fit yields a result of all zeros.
 */
#include "app/analysis/power_metrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/analysis/beam_moments.h"

namespace mirstad_sdk {

namespace {

// The histogram floor is a fixed share of full scale, independent of the
// clip level.
constexpr double kHistogramFloor = 0.135;

}  // namespace

PowerMetrics ComputePowerMetrics(ProfilingTables& tables, const cv::Mat& frame, double clipLevel, double lowerLevel,
                                 double upperLevel) {
    const bool wide = frame.depth() == CV_16U;
    if (frame.empty() || frame.channels() != 1 || (!wide && frame.depth() != CV_8U)) return {};
    // Has to run first: it gathers the levelCounts read by the next call.
    ComputeMoments(tables, frame, true);
    return PowerMetricsFromLevels(tables, tables.levelCounts, wide ? 4095 : 255, clipLevel, lowerLevel, upperLevel);
}

PowerMetrics PowerMetricsFromLevels(const ProfilingTables& tables, const std::vector<std::int64_t>& counts,
                                    int fullScale, double clipLevel, double lowerLevel, double upperLevel) {
    PowerMetrics out;
    if (fullScale != 4095 && fullScale != 255) return out;
    // One bin per level keeps every index v below valid in both counts and normalized.
    if (counts.size() != static_cast<std::size_t>(fullScale) + 1) return out;
    const std::vector<double>& normalized = fullScale == 4095 ? tables.normalized12 : tables.normalized8;

    // Largest level present.
    int maxLevel = 0;
    for (int v = fullScale; v >= 0; --v) {
        if (counts[v] > 0) {
            maxLevel = v;
            break;
        }
    }

    // Histogram of the levels above the floor: bins below it hold -1, the floor
    // bin itself 0.
    const int floorLevel = static_cast<int>(std::lround(fullScale * kHistogramFloor));
    // The floor is level 34 of 255 or 553 of 4095. With nothing above it no bin beats zero, so
    // mode stays 0.
    const auto bin = [&](int v) -> std::int64_t {
        if (v < floorLevel) return -1;
        if (v == floorLevel) return 0;
        return counts[v];
    };
    int mode = 0;
    std::int64_t modeCount = 0;
    for (int v = 0; v <= fullScale; ++v) {
        // The strict comparison lets the lowest level win a tie.
        if (bin(v) > modeCount) {
            modeCount = bin(v);
            mode = v;
        }
    }
    out.mostFrequentLevel = normalized[mode];

    // Truncated, so a peak of 101 gives 50. As half is never negative, the floor bin's 0 ends the
    // leftward search at the latest when the mode lies above the floor.
    const std::int64_t half = static_cast<std::int64_t>(static_cast<double>(bin(mode)) * 0.5);
    int left = 0;
    for (int j = mode - 1; j >= 0; --j) {
        if (bin(j) <= half) {
            left = j;
            break;
        }
    }
    int right = fullScale;
    for (int k = mode + 1; k <= fullScale; ++k) {
        if (bin(k) <= half) {
            right = k;
            break;
        }
    }
    // With left at 190 and right at 215 of 255, the width is 25 / 255, about 0.098.
    out.plateauUniformity = static_cast<double>(right - left) / fullScale;

    // Sums and counts, gathered per level from the histogram.
    double power = 0.0, clipSum = 0.0;
    std::int64_t area = 0, lowCount = 0, highCount = 0;
    for (int v = 0; v <= fullScale; ++v) {
        const std::int64_t n = counts[v];
        if (n == 0) continue;
        const double b = normalized[v];
        power += b * static_cast<double>(n);
        if (b >= clipLevel) {
            area += n;
            clipSum += b * static_cast<double>(n);
        }
        if (b >= lowerLevel) lowCount += n;
        if (b >= upperLevel) highCount += n;
    }
    const double areaD = static_cast<double>(area);
    const double average = clipSum / areaD;  // NaN when no pixel reaches the clip level
    double squares = 0.0;
    // A second pass, because the deviations need the finished average.
    for (int v = 0; v <= fullScale; ++v) {
        const std::int64_t n = counts[v];
        const double b = normalized[v];
        if (n == 0 || !(b > clipLevel)) continue;
        squares += (b - average) * (b - average) * static_cast<double>(n);
    }
    const double variance = squares / areaD;

    out.power = power;
    out.irradiationArea = areaD;
    out.averagePowerDensity = average;
    out.flatness = average / normalized[maxLevel];
    out.uniformity = std::sqrt(variance) / average;
    // Equal or reversed edge levels give 0; otherwise 1000 pixels at the lower level and 600 at
    // the upper give 0.4.
    if (lowerLevel >= upperLevel) {
        out.edgeSteepness = 0.0;
    } else {
        out.edgeSteepness =
            static_cast<double>(std::max<std::int64_t>(0, lowCount - highCount)) / static_cast<double>(lowCount);
    }
    return out;
}

}  // namespace mirstad_sdk
