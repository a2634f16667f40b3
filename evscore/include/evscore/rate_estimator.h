#pragma once
// tavric::evs::RateEstimator: the event rate of a decoded event stream, measured
// in event time.
//
// add_data(t, n) says that n events were decoded up to event time t (microseconds,
// not decreasing). Each time the event time reaches or passes a multiple of the
// step, the estimator reports the events per second over the window before that
// multiple: the events of the calls with a time in (multiple - window, multiple],
// divided by the window in seconds. The first call only sets where the multiples
// start (the first multiple at or after its time), so a stream that begins late
// in event time is not reported from zero; until a whole window of data has come
// the rate counts only what came.
//
// The callback receives (the multiple in microseconds, events per second, events
// in the window). With each_step set, one report is made per multiple passed; with
// it clear, one per add_data call that passes any. A jump in event time passes at
// most window / step + 1 multiples with reports; the multiples before those would
// report windows without data and are skipped.
//
// Threads: not thread-safe; its owner calls add_data from one thread, and the
// callback runs inside add_data on that thread.

#include <cstdint>
#include <deque>
#include <functional>

namespace tavric::evs {

class RateEstimator {
public:
    using Callback = std::function<void(int64_t time_us, double events_per_second, double events_in_window)>;

    RateEstimator(Callback callback, int64_t window_us, int64_t step_us, bool each_step);

    void add_data(int64_t time_us, int64_t count);

private:
    void Report(int64_t boundary);

    struct Sample {
        int64_t t;
        int64_t n;
    };
    Callback callback_;
    const int64_t window_us_;
    const int64_t step_us_;
    const bool each_step_;
    bool started_ = false;
    int64_t next_boundary_ = 0;
    std::deque<Sample> samples_;  // within the window before the newest time
};

}  // namespace tavric::evs
