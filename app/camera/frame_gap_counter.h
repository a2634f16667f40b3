// Counts the frames the acquisition loop passed over (the gaps in the frame ids of
// the images it took: frames the producer overwrote or dropped while the loop was
// busy with an earlier one) and tells, at most once a period, how many there were,
// so a quiet run can be told from a starved one.
//
// Threads: one thread (the acquisition loop) uses an object.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace mirstad_sdk {

class FrameGapCounter {
public:
    using Clock = std::chrono::steady_clock;
    struct Report {
        uint64_t passedOver = 0;  // frames between the images taken, not taken
        uint64_t taken = 0;       // images taken
        double seconds = 0;       // since the previous report, or the start
    };

    explicit FrameGapCounter(Clock::duration period = std::chrono::minutes(1)) : period_(period) {}

    // A new stream: no frame id seen, the period starts now.
    void Start(Clock::time_point now);
    // One image taken. Returns the report of the frames passed over since the last
    // one when there were some and a whole period has gone by since then (or since
    // Start). A frame id that does not grow (a restarted camera, 16-bit ids wrapping)
    // counts no gap.
    std::optional<Report> Take(uint64_t frameId, Clock::time_point now);

private:
    Clock::duration period_;
    Clock::time_point since_{};
    std::optional<uint64_t> last_;
    uint64_t passedOver_ = 0;
    uint64_t taken_ = 0;
};

}  // namespace mirstad_sdk
