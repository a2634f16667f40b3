// The choice between the parallel way and the calling thread alone: each way
// is taken first for FasterWay::kFirstCalls calls (the first not counted),
// the way behind is retried after FasterWay::kRetryEvery calls times the part
// of a call it loses, and a change of pace turns the choice.
#include <gtest/gtest.h>

#include <vector>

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
void Start(FasterWay& way, double parallelSeconds, double serialSeconds, std::size_t units, double firstSeconds = 0) {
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
    for (const Case& c :
         {Case{"parallel ahead (idle)", 0.01, 0.03, 0, 64}, Case{"parallel behind (busy)", 0.06, 0.02, 0, 0},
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
    for (int i = 0; i < kFirst; ++i) way.Took(true, 0.02, 100);    // 200 us a unit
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
    way.Took(true, 0.005, 1);                               // one retry is enough: the old figure is stale
    EXPECT_GE(ParallelChoices(way, 32), 31);
}

// How many choices of the way ahead come before the way behind is taken
// again (at most `limit`).
int CallsBeforeRetry(FasterWay& way, bool parallelBehind, int limit = 5000) {
    int calls = 0;
    while (calls < limit && way.Parallel() != parallelBehind) ++calls;
    return calls;
}

// The load stays: each retry that finds the way behind still behind doubles
// the calls before the next, up to kMostBackOff times as many and no further
// than kMostBetween; one that comes out ahead turns the choice, and the way
// now behind is retried as often as without backing off.
TEST(FasterWay, RetriesThatStayBehindComeEverLater) {
    static_assert(FasterWay::kMostBackOff == 8 && FasterWay::kMostBetween == 1024);
    struct Case {
        const char* name;
        double parallelSeconds;    // the calling thread's: 0.02
        std::vector<int> between;  // calls before each retry, the way behind staying behind
    };
    // Three times as slow: 2 * kRetryEvery calls, then twice as many each
    // time up to 1024; sixteen times: 15 * kRetryEvery, then 1024.
    for (const Case& c : {Case{"three times as slow", 0.06, {127, 255, 511, 1023, 1023}},
                          Case{"sixteen times", 0.32, {959, 1023, 1023}}}) {
        SCOPED_TRACE(c.name);
        FasterWay way;
        Start(way, c.parallelSeconds, 0.02, 1);
        for (std::size_t k = 0; k < c.between.size(); ++k) {
            EXPECT_EQ(CallsBeforeRetry(way, true), c.between[k]) << "retry " << k;
            way.Took(true, c.parallelSeconds, 1);
        }
        // The load goes: the threads come out ahead, four times as fast.
        EXPECT_EQ(CallsBeforeRetry(way, true), c.between.back());
        way.Took(true, 0.005, 1);
        ASSERT_TRUE(way.Parallel());
        // The calling thread, four times as slow, is retried after
        // 3 * kRetryEvery calls, not eight times as many.
        EXPECT_EQ(CallsBeforeRetry(way, false), 3 * int(FasterWay::kRetryEvery) - 2);
    }
}

// A retry that comes out ahead is confirmed, or not, by the way's next call:
// the mean of the two stands for it. A lucky call among slow ones (a busy
// machine) turns the choice back at once, and the retries after it back off
// from where they were; two quick calls keep the choice turned.
TEST(FasterWay, TheCallAfterARetryThatCameOutAheadConfirmsIt) {
    struct Case {
        const char* name;
        double confirmation;   // seconds of the call after the retry (0.005)
        bool parallelAfter;    // the choice after it
        int callsBeforeRetry;  // then, before the way behind is taken again
    };
    // The threads three times as slow as the calling thread's 0.02 s, retried
    // after 128 calls, then 256 (the back-off at 2), then the lucky retry.
    // Calls before the next retry, counted from the lucky retry (the
    // confirmation and the choice after it among them).
    for (const Case& c : {Case{"lucky", 0.06, false, 4 * int(0.625 * FasterWay::kRetryEvery) - 3},
                          Case{"confirmed", 0.005, true, 3 * int(FasterWay::kRetryEvery) - 3}}) {
        SCOPED_TRACE(c.name);
        FasterWay way;
        Start(way, 0.06, 0.02, 1);
        ASSERT_EQ(CallsBeforeRetry(way, true), 127);
        way.Took(true, 0.06, 1);
        ASSERT_EQ(CallsBeforeRetry(way, true), 255);
        way.Took(true, 0.005, 1);     // ahead of the calling thread
        ASSERT_TRUE(way.Parallel());  // the confirmation
        way.Took(true, c.confirmation, 1);
        EXPECT_EQ(way.Parallel(), c.parallelAfter);
        // Lucky: the mean, 0.0325 s, is 0.625 behind, and the retries back
        // off to four times 0.625 * kRetryEvery calls. Confirmed: the calling
        // thread, four times as slow as 0.005 s, is retried after
        // 3 * kRetryEvery calls.
        EXPECT_EQ(CallsBeforeRetry(way, !c.parallelAfter), c.callsBeforeRetry);
    }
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
