// The count of frames the acquisition loop passed over: the gaps between the frame
// ids of the images taken, reported at most once a period and only when there were
// some.
#include <gtest/gtest.h>

#include <vector>

#include "app/camera/frame_gap_counter.h"

namespace {

using mirstad_sdk::FrameGapCounter;
using namespace std::chrono_literals;

// One call to Take and the answer it must give. The two counts are compared only when reported is
// true, so the zeros in the other rows check nothing.
struct GapTake {
    uint64_t frameId;
    std::chrono::milliseconds at;  // since Start
    bool reported;
    uint64_t passedOver, taken;
};

struct GapCase {
    const char* name;
    std::vector<GapTake> takes;
};

TEST(FrameGapCounter, ReportsThePassedOverFramesAtMostOnceAMinute) {
    // In the case that waits for the first minute, ids 1 and 5 pass over 2, 3 and 4, so the report
    // at 60 s says 3 passed over and 4 taken. Counts begin anew after a report: from 3 to 10 six
    // are passed over, and the takes at 61, 119 and 120 s make three.
    const std::vector<GapCase> cases = {
        {"every frame taken: never a report", {{1, 0ms, false, 0, 0}, {2, 61s, false, 0, 0}, {3, 125s, false, 0, 0}}},
        {"a gap within the first minute waits for it",
         {{1, 0ms, false, 0, 0}, {5, 1s, false, 0, 0}, {6, 59s, false, 0, 0}, {7, 60s, true, 3, 4}}},
        {"the next report a minute after the last",
         {{1, 0ms, false, 0, 0},
          {3, 60s, true, 1, 2},
          {10, 61s, false, 0, 0},
          {11, 119s, false, 0, 0},
          {12, 120s, true, 6, 3}}},
        {"a gap after a quiet stretch is reported at once",
         {{1, 0ms, false, 0, 0}, {2, 5min, false, 0, 0}, {4, 6min, true, 1, 3}}},
        {"ids that start again or wrap count no gap",
         {{65534, 0ms, false, 0, 0}, {65535, 1s, false, 0, 0}, {1, 2s, false, 0, 0}, {2, 70s, false, 0, 0}}},
        {"the first id counts no gap", {{4000, 0ms, false, 0, 0}, {4001, 61s, false, 0, 0}}},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameGapCounter counter;
        // Times are built by hand, so no case waits for a real clock.
        const auto start = FrameGapCounter::Clock::time_point{} + 1h;
        counter.Start(start);
        for (const GapTake& t : c.takes) {
            const auto report = counter.Take(t.frameId, start + t.at);
            ASSERT_EQ(report.has_value(), t.reported) << "frame " << t.frameId;
            if (!report) continue;
            EXPECT_EQ(report->passedOver, t.passedOver) << "frame " << t.frameId;
            EXPECT_EQ(report->taken, t.taken) << "frame " << t.frameId;
        }
    }
}

TEST(FrameGapCounter, AStartForgetsTheLastStream) {
    FrameGapCounter counter;
    const auto t0 = FrameGapCounter::Clock::time_point{} + 1h;
    counter.Start(t0);
    counter.Take(1, t0);
    counter.Take(9, t0 + 1s);  // seven passed over, not yet reported
    // The last id must go too, or 9 to 100 would count ninety frames passed over. Of the new
    // stream only 101 is missing, and the seconds run from this Start: 63 - 2 = 61.
    counter.Start(t0 + 2s);
    EXPECT_FALSE(counter.Take(100, t0 + 3s));
    const auto report = counter.Take(102, t0 + 63s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->passedOver, 1u);
    EXPECT_EQ(report->taken, 2u);
    EXPECT_DOUBLE_EQ(report->seconds, 61);
}

}  // namespace
