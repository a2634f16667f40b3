/*
 * Turns counts stamped with event time into rates at multiples of the step. add_data stores each
 * count as a sample, and once next_boundary_ is reached, Report sums the samples inside the
 * window. Old samples are dropped only after a report, so they gather between boundaries.
 */
#include "evscore/rate_estimator.h"

#include <algorithm>

namespace tavric::evs {

// The minimum of 1 keeps the later divisions from dividing by zero.
RateEstimator::RateEstimator(Callback callback, int64_t window_us, int64_t step_us, bool each_step)
    : callback_(std::move(callback)),
      window_us_(std::max<int64_t>(1, window_us)),
      step_us_(std::max<int64_t>(1, step_us)),
      each_step_(each_step) {}

void RateEstimator::Report(int64_t boundary) {
    int64_t in_window = 0;
    for (const Sample& s : samples_)
        if (s.t > boundary - window_us_ && s.t <= boundary) in_window += s.n;
    // For example, 50 events in a 10000 microsecond window give 5000 per second.
    if (callback_) callback_(boundary, double(in_window) * 1e6 / double(window_us_), double(in_window));
}

void RateEstimator::add_data(int64_t time_us, int64_t count) {
    if (!started_) {
        started_ = true;
        // The first multiple at or after the first time.
        const int64_t q = time_us / step_us_;
        // With step 10, a first time of 25 gives 30, and 30 stays 30.
        next_boundary_ = (q * step_us_ < time_us ? q + 1 : q) * step_us_;
    }
    samples_.push_back({time_us, count});
    if (time_us < next_boundary_) return;
    // Multiples whose window ends before every sample would report nothing.
    const int64_t last = time_us - time_us % step_us_;
    const int64_t first_with_data = last - (window_us_ / step_us_) * step_us_;
    next_boundary_ = std::max(next_boundary_, first_with_data);
    if (each_step_) {
        for (; next_boundary_ <= last; next_boundary_ += step_us_) Report(next_boundary_);
    } else {
        Report(last);
        next_boundary_ = last + step_us_;
    }
    while (!samples_.empty() && samples_.front().t <= time_us - window_us_) samples_.pop_front();
}

}  // namespace tavric::evs
