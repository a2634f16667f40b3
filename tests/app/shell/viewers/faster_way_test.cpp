// The choice between the parallel way and the calling thread alone: each way
// is taken first for FasterWay::kFirstCalls calls (the first not counted),
// the way behind is retried after FasterWay::kRetryEvery calls times the part
// of a call it loses, and a change of pace turns the choice.
#include <gtest/gtest.h>

#include "app/shell/viewers/faster_way.h"

namespace {

using mirstad_sdk::FasterWay;

constexpr int kFirst = int(FasterWay::kFirstCalls);

// How many of `calls` choices take the parallel way.
int ParallelChoices(FasterWay& way, int calls) {
    int parallel = 0;
    for (int i = 0; i < calls; ++i) parallel += way.Parallel() ? 1 : 0;
    return parallel;
}

// A new chooser through its first calls: each way's first call takes
// `firstSeconds` (buffers made), the others the way's pace for `units`.
void Start(FasterWay& way, double parallelSeconds, double serialSeconds, std::size_t units,
           double firstSeconds = 0) {
    for (int i = 0; i < kFirst; ++i) {
        ASSERT_TRUE(way.Parallel()) << "parallel call " << i;
        way.Took(true, i == 0 ? firstSeconds : parallelSeconds, units);
    }
    for (int i = 0; i < kFirst; ++i) {
        ASSERT_FALSE(way.Parallel()) << "serial call " << i;
        way.Took(false, i == 0 ? firstSeconds : serialSeconds, units);
    }
}

TEST(FasterWay, EachWayIsTakenFirstThenTheFasterIsTaken) {
    struct Case {
        const char* name;
        double parallelSeconds, serialSeconds;
        double firstSeconds;  // of each way's first call, which does not count
        int parallelOf64;     // choices of the parallel way in 64 calls
    };
    // Retries after kRetryEvery calls times the part of a call lost: none in
    // 64 calls for a way three times as slow, one in kFewestBetweenRetries
    // for equal ways.
    constexpr int kEqualRetries = 64 / int(FasterWay::kFewestBetweenRetries);
    for (const Case& c : {Case{"parallel ahead (idle)", 0.01, 0.03, 0, 64},
                          Case{"parallel behind (busy)", 0.06, 0.02, 0, 0},
                          Case{"equal", 0.02, 0.02, 0, 64 - kEqualRetries},
                          Case{"parallel ahead, slow first calls", 0.01, 0.03, 5.0, 64},
                          Case{"parallel behind, quick first calls", 0.06, 0.02, 1e-6, 0}}) {
        SCOPED_TRACE(c.name);
        FasterWay way;
        Start(way, c.parallelSeconds, c.serialSeconds, 100, c.firstSeconds);
        EXPECT_EQ(ParallelChoices(way, 64), c.parallelOf64);
    }
}

// A call with no work leaves the choice where it was.
TEST(FasterWay, CallsWithoutWorkCountForNothing) {
    FasterWay way;
    for (int i = 0; i < 10; ++i) way.Took(true, 1.0, 0);
    EXPECT_TRUE(way.Parallel());
}

// The pace is per unit: a small call that was slow counts as slow.
TEST(FasterWay, PaceIsPerUnitOfWork) {
    FasterWay way;
    for (int i = 0; i < kFirst; ++i) way.Took(true, 0.02, 100);     // 200 us a unit
    for (int i = 0; i < kFirst; ++i) way.Took(false, 0.05, 1000);  // 50 us a unit, though longer
    EXPECT_LE(ParallelChoices(way, 32), 1);
}

// The load goes: the parallel way, tried again, comes out ahead and is taken.
TEST(FasterWay, ARetryThatComesOutAheadTurnsTheChoice) {
    FasterWay way;
    Start(way, 0.06, 0.02, 1);
    int calls = 0;
    for (; calls < 1000 && !way.Parallel(); ++calls) {
    }
    ASSERT_EQ(calls, 2 * int(FasterWay::kRetryEvery) - 1);  // three times as slow: retried after 128 calls
    way.Took(true, 0.005, 1);  // one retry is enough: the old figure is stale
    EXPECT_GE(ParallelChoices(way, 32), 31);
}

// One slow call of the way ahead (the caller put off the processor) turns
// the choice; the other way's figure, left from before, is measured again
// within a few calls, and the choice turns back.
TEST(FasterWay, AFigureOneSlowCallLeftIsMeasuredAgainSoon) {
    FasterWay way;
    Start(way, 0.020, 0.016, 1);  // the calling thread ahead
    ASSERT_FALSE(way.Parallel());
    way.Took(false, 0.042, 1);  // an outlier: the pace goes to 22.5 ms, behind the threads' 20
    int calls = 0;
    for (; calls < 1000 && way.Parallel(); ++calls) way.Took(true, 0.020, 1);
    // An eighth behind: retried within kRetryEvery / 8 calls.
    EXPECT_LE(calls, int(FasterWay::kRetryEvery) / 8);
    way.Took(false, 0.016, 1);
    EXPECT_EQ(ParallelChoices(way, 3), 0);
}

// A copy (of a painter, of a decorator) starts anew: the threads first.
TEST(FasterWay, ACopyStartsAnew) {
    FasterWay way;
    Start(way, 0.06, 0.02, 1);
    ASSERT_EQ(ParallelChoices(way, 16), 0);
    FasterWay copy(way);
    EXPECT_EQ(ParallelChoices(copy, kFirst), kFirst);
}

}  // namespace
