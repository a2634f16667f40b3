// The rolling block statistics: block rate and link throughput over the last 30
// blocks, from the third block on, and a zero span that changes nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "gentl/evs/rolling_statistics.h"

namespace GenTL {
namespace {

// One block of 1,000,000 bytes every 10,000,000 ns: nothing for two blocks, then
// 100 blocks per second, and a throughput that reaches back to the first block until
// the ring has turned (3e16 / ((k - 1) * 1e7) at block k), then 30 blocks over 29
// intervals.
TEST(RollingStatistics, SteadyBlocksGiveRateAndThroughput) {
    StreamInfo info;
    RollingStatistics stats;
    for (uint64_t k = 1; k <= 40; ++k) {
        stats.Update(k * 10000000, 1000000, info);
        if (k <= 2) {
            EXPECT_EQ(info.m_evsGvspFrameRate.load(), 0.0) << k;
            EXPECT_EQ(info.m_evsLinkThroughput.load(), 0.0) << k;
            continue;
        }
        EXPECT_DOUBLE_EQ(info.m_evsGvspFrameRate.load(), 100.0) << k;
        if (k == 3) {
            EXPECT_DOUBLE_EQ(info.m_evsLinkThroughput.load(), 1.5e9);
        }
        if (k <= 31) {
            EXPECT_DOUBLE_EQ(info.m_evsLinkThroughput.load(), 3e16 / (double(k - 1) * 1e7)) << k;
        } else {
            EXPECT_NEAR(info.m_evsLinkThroughput.load(), 103448276, 1) << k;
        }
    }
}

// Blocks that all carry one timestamp leave both ends of the ring equal: the values
// stay what they were instead of becoming infinite.
TEST(RollingStatistics, EqualTimestampsKeepThePreviousValues) {
    StreamInfo info;
    RollingStatistics stats;
    for (uint64_t k = 1; k <= 35; ++k) stats.Update(k * 10000000, 1000000, info);
    const double throughput = info.m_evsLinkThroughput;
    for (int i = 0; i < 40; ++i) {
        stats.Update(400000000, 1000000, info);
        EXPECT_TRUE(std::isfinite(info.m_evsLinkThroughput.load())) << i;
        EXPECT_TRUE(std::isfinite(info.m_evsGvspFrameRate.load())) << i;
    }
    EXPECT_GT(info.m_evsLinkThroughput.load(), 0.0);
    EXPECT_NE(info.m_evsLinkThroughput.load(), throughput);  // changed while the span was not zero

    StreamInfo fresh;
    RollingStatistics same;
    for (int i = 0; i < 40; ++i) same.Update(5, 100, fresh);
    EXPECT_EQ(fresh.m_evsGvspFrameRate.load(), 0.0);
    EXPECT_EQ(fresh.m_evsLinkThroughput.load(), 0.0);
}

}  // namespace
}  // namespace GenTL
