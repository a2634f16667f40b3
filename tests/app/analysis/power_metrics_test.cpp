// Power-distribution values on frames whose histogram is known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/analysis/power_metrics.h"
#include "app/analysis/profiling_tables.h"

namespace {

using namespace mirstad_sdk;

// An 8-bit frame holding `count` pixels of each given level, the rest 0.
cv::Mat Levels8(const std::vector<std::pair<int, int>>& levelCounts, int size = 32) {
    cv::Mat frame = cv::Mat::zeros(size, size, CV_8UC1);
    int i = 0;
    for (const auto& [level, count] : levelCounts) {
        for (int k = 0; k < count; ++k, ++i) frame.at<uchar>(i / size, i % size) = static_cast<uchar>(level);
    }
    return frame;
}

TEST(PowerMetrics, SumsAndRatiosOfKnownLevels) {
    ProfilingTables t;
    const double clip = t.normalized8[100];
    // 10 pixels exactly at the clip level, 10 at 200, 5 at 20 (below the clip).
    const cv::Mat frame = Levels8({{100, 10}, {200, 10}, {20, 5}});
    const PowerMetrics m = ComputePowerMetrics(t, frame, clip, 0.1, 0.9);
    const double b100 = 100.0 / 255, b200 = 200.0 / 255, b20 = 20.0 / 255;
    EXPECT_NEAR(m.power, 10 * b100 + 10 * b200 + 5 * b20, 1e-12);
    EXPECT_EQ(m.irradiationArea, 20.0);
    const double mean = (10 * b100 + 10 * b200) / 20;
    EXPECT_NEAR(m.averagePowerDensity, mean, 1e-12);
    EXPECT_NEAR(m.flatness, mean / b200, 1e-12);
    // Pixels exactly at the clip level count for the area and the mean but add
    // nothing to the variance sum.
    EXPECT_NEAR(m.uniformity, std::sqrt(10 * (b200 - mean) * (b200 - mean) / 20) / mean, 1e-12);
    // At or above 0.1 (25.5): 20 pixels; at or above 0.9: none.
    EXPECT_DOUBLE_EQ(m.edgeSteepness, 1.0);
    // Mode above the floor of 34: levels 100 and 200 both hold 10; the lower wins.
    EXPECT_DOUBLE_EQ(m.mostFrequentLevel, t.normalized8[100]);
}

TEST(PowerMetrics, PlateauWidthAtHalfTheModeCount) {
    ProfilingTables t;
    // Mode 100 (10 pixels), half = 5: left is 99 (0 pixels), right is 102 (4 pixels).
    const cv::Mat frame = Levels8({{100, 10}, {101, 10}, {102, 4}, {103, 9}});
    const PowerMetrics m = ComputePowerMetrics(t, frame, 0.135, 0.1, 0.9);
    EXPECT_DOUBLE_EQ(m.mostFrequentLevel, t.normalized8[100]);
    EXPECT_DOUBLE_EQ(m.plateauUniformity, 3.0 / 255);
}

// Ratios over empty sets stay not-a-number (0/0); the store carries them.
TEST(PowerMetrics, EmptyDenominatorsGiveNaN) {
    ProfilingTables t;
    struct Case {
        const char* name;
        cv::Mat frame;
        double clip;
        bool areaEmpty;
        bool edgeEmpty;
    };
    const std::vector<Case> cases = {
        {"nothing reaches the clip level", Levels8({{60, 50}}), 0.5, true, false},
        {"nothing reaches 0.1", Levels8({{20, 50}}), 0.05, false, true},
        {"dark frame", cv::Mat::zeros(16, 16, CV_16UC1), 0.135, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PowerMetrics m = ComputePowerMetrics(t, c.frame, c.clip, 0.1, 0.9);
        EXPECT_EQ(std::isnan(m.averagePowerDensity), c.areaEmpty);
        EXPECT_EQ(std::isnan(m.flatness), c.areaEmpty);
        EXPECT_EQ(std::isnan(m.uniformity), c.areaEmpty);
        if (c.areaEmpty) {
            EXPECT_EQ(m.irradiationArea, 0.0);
        }
        EXPECT_EQ(std::isnan(m.edgeSteepness), c.edgeEmpty);
    }
}

TEST(PowerMetrics, LevelsAtOrBelowTheFloorLeaveModeAtZero) {
    ProfilingTables t;
    for (const auto& [frame, floorLevel] : {std::pair{cv::Mat(8, 8, CV_8UC1, cv::Scalar(34)), 34},
                                            std::pair{cv::Mat(8, 8, CV_16UC1, cv::Scalar(553)), 553}}) {
        const PowerMetrics m = ComputePowerMetrics(t, frame, 0.135, 0.1, 0.9);
        EXPECT_EQ(m.mostFrequentLevel, 0.0) << floorLevel;
    }
    // One level above the floor is counted.
    const PowerMetrics above = ComputePowerMetrics(t, cv::Mat(8, 8, CV_8UC1, cv::Scalar(35)), 0.135, 0.1, 0.9);
    EXPECT_DOUBLE_EQ(above.mostFrequentLevel, t.normalized8[35]);
}

TEST(PowerMetrics, SixteenBitValuesAbove4095CountAs4095) {
    ProfilingTables t;
    cv::Mat over = cv::Mat::zeros(16, 16, CV_16UC1);
    cv::Mat full = over.clone();
    over(cv::Rect(2, 2, 4, 4)).setTo(60000);
    full(cv::Rect(2, 2, 4, 4)).setTo(4095);
    const PowerMetrics a = ComputePowerMetrics(t, over, 0.135, 0.1, 0.9);
    const PowerMetrics b = ComputePowerMetrics(t, full, 0.135, 0.1, 0.9);
    EXPECT_DOUBLE_EQ(a.power, 16.0);
    EXPECT_DOUBLE_EQ(a.power, b.power);
    EXPECT_DOUBLE_EQ(a.flatness, 1.0);
    EXPECT_DOUBLE_EQ(a.mostFrequentLevel, b.mostFrequentLevel);
    EXPECT_DOUBLE_EQ(a.edgeSteepness, 0.0);
}

TEST(PowerMetrics, EqualEdgeLevelsGiveZeroSteepness) {
    ProfilingTables t;
    const PowerMetrics m = ComputePowerMetrics(t, Levels8({{100, 10}}), 0.135, 0.5, 0.5);
    EXPECT_EQ(m.edgeSteepness, 0.0);
}

TEST(ProfilingTables, NormalisedLevels) {
    ProfilingTables t;
    ASSERT_EQ(t.normalized8.size(), 256u);
    ASSERT_EQ(t.normalized12.size(), 4096u);
    EXPECT_EQ(t.normalized8.front(), 0.0);
    EXPECT_DOUBLE_EQ(t.normalized8.back(), 1.0);
    EXPECT_DOUBLE_EQ(t.normalized12[4095], 1.0);
    EXPECT_NEAR(t.normalized12[2048], 2048.0 / 4095, 1e-15);
}

}  // namespace
