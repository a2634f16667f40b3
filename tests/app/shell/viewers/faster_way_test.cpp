// The choice between the parallel way and the calling thread alone: each way
// is measured first, the way behind is retried after FasterWay::kRetryEvery
// calls times how far behind it is, and a change of pace turns the choice.
#include <gtest/gtest.h>

#include "app/shell/viewers/faster_way.h"

namespace {

using mirstad_sdk::FasterWay;

// How many of `calls` choices take the parallel way.
int ParallelChoices(FasterWay& way, int calls) {
    int parallel = 0;
    for (int i = 0; i < calls; ++i) parallel += way.Parallel() ? 1 : 0;
    return parallel;
}

TEST(FasterWay, EachWayIsMeasuredFirstThenTheFasterIsTaken) {
    struct Case {
        const char* name;
        double parallelSeconds, serialSeconds;
        int parallelOf64;  // choices of the parallel way in 64 calls
    };
    // Retries after kRetryEvery calls times how far behind: none in 64 calls
    // for a way three times as slow, two for equal ways.
    constexpr int kEqualRetries = 64 / int(FasterWay::kRetryEvery);
    for (const Case& c : {Case{"parallel ahead (idle)", 0.01, 0.03, 64},
                          Case{"parallel behind (busy)", 0.06, 0.02, 0},
                          Case{"equal", 0.02, 0.02, 64 - kEqualRetries}}) {
        SCOPED_TRACE(c.name);
        FasterWay way;
        ASSERT_TRUE(way.Parallel());
        way.Took(true, c.parallelSeconds, 100);
        ASSERT_FALSE(way.Parallel());
        way.Took(false, c.serialSeconds, 100);
        EXPECT_EQ(ParallelChoices(way, 64), c.parallelOf64);
    }
}

// The pace is per unit: a small call that was slow counts as slow.
TEST(FasterWay, PaceIsPerUnitOfWork) {
    FasterWay way;
    way.Took(true, 0.02, 100);     // 200 us a unit
    way.Took(false, 0.05, 1000);  // 50 us a unit, though longer
    EXPECT_LE(ParallelChoices(way, 32), 1);
}

// The load goes: the parallel way, tried again, comes out ahead and is taken.
TEST(FasterWay, ARetryThatComesOutAheadTurnsTheChoice) {
    FasterWay way;
    way.Took(true, 0.06, 1);
    way.Took(false, 0.02, 1);
    int calls = 0;
    for (; calls < 1000 && !way.Parallel(); ++calls) {
    }
    ASSERT_EQ(calls, 3 * int(FasterWay::kRetryEvery) - 1);  // three times as slow: retried after 96 calls
    way.Took(true, 0.005, 1);  // one retry is enough: the old figure is stale
    EXPECT_GE(ParallelChoices(way, 32), 31);
}

TEST(FasterWay, AlwaysParallelWhileHeld) {
    FasterWay way;
    way.Took(true, 0.06, 1);
    way.Took(false, 0.02, 1);
    {
        const FasterWay::AlwaysParallel held;
        EXPECT_EQ(ParallelChoices(way, 64), 64);
    }
    EXPECT_LT(ParallelChoices(way, 64), 64);
}

}  // namespace
