/*
 * Adds up the holes between successive frame ids and starts new totals with each report.
 */
#include "app/camera/frame_gap_counter.h"

namespace mirstad_sdk {

void FrameGapCounter::Start(Clock::time_point now) {
    since_ = now;
    last_.reset();
    passedOver_ = 0;
    taken_ = 0;
}

std::optional<FrameGapCounter::Report> FrameGapCounter::Take(uint64_t frameId, Clock::time_point now) {
    // Ids 5 then 9 add 9 - 5 - 1 = 3. Without the comparison a smaller id would wrap the unsigned
    // difference.
    if (last_ && frameId > *last_) passedOver_ += frameId - *last_ - 1;
    last_ = frameId;
    ++taken_;
    // A period without gaps resets nothing, so a later report also covers its images and seconds.
    if (passedOver_ == 0 || now - since_ < period_) return std::nullopt;
    const Report report{passedOver_, taken_, std::chrono::duration<double>(now - since_).count()};
    since_ = now;
    passedOver_ = 0;
    taken_ = 0;
    return report;
}

}  // namespace mirstad_sdk
