// The rate estimator: events per second over the window, reported at each multiple
// of the step that event time reaches.
#include <gtest/gtest.h>

#include <vector>

#include "evscore/rate_estimator.h"

namespace tavric::evs {
namespace {

struct Report {
    int64_t t;
    double rate;
};

// 1,000 events every 10 ms is 100,000 events per second once the window is full.
TEST(RateEstimator, SteadyStreamGivesItsRate) {
    std::vector<Report> reports;
    RateEstimator est([&](int64_t t, double rate, double) { reports.push_back({t, rate}); }, 100000, 10000, true);
    for (int64_t k = 1; k <= 50; ++k) est.add_data(k * 10000, 1000);
    ASSERT_EQ(reports.size(), 50u);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].t, int64_t(i + 1) * 10000);
    for (size_t i = 10; i < reports.size(); ++i) EXPECT_NEAR(reports[i].rate, 100000, 1000) << reports[i].t;
    EXPECT_NEAR(reports[4].rate, 50000, 500);  // half a window of data so far
}

// Many small calls between the multiples count the same, and a report comes only
// when a multiple is reached.
TEST(RateEstimator, SmallCallsReportAtMultiplesOnly) {
    std::vector<Report> reports;
    RateEstimator est([&](int64_t t, double rate, double) { reports.push_back({t, rate}); }, 100000, 10000, true);
    for (int64_t t = 1; t <= 300000; ++t)
        if (t % 100 == 0) est.add_data(t, 10);  // 100,000 per second
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) EXPECT_EQ(r.t % 10000, 0);
    EXPECT_NEAR(reports.back().rate, 100000, 1000);
}

// A jump in event time: with each step reported, only the multiples whose window can
// hold data are reported; without it, one report per call.
TEST(RateEstimator, JumpsAreBounded) {
    for (bool each : {true, false}) {
        std::vector<Report> reports;
        RateEstimator est([&](int64_t t, double rate, double) { reports.push_back({t, rate}); }, 100000, 10000, each);
        est.add_data(10000, 1000);
        est.add_data(1000000000, 1000);  // 1,000 s later
        ASSERT_LE(reports.size(), 13u) << each;
        EXPECT_EQ(reports.back().t, 1000000000);
        EXPECT_NEAR(reports.back().rate, 10000, 1);  // the last call's 1,000 events alone
        if (!each) {
            EXPECT_EQ(reports.size(), 2u);
        }
    }
}

}  // namespace
}  // namespace tavric::evs
