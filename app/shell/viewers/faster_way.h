// The faster of two ways of doing one piece of work, by the wall time each has
// taken lately: on OpenCV's threads or on the calling thread alone. Both ways
// must give the same result; which is taken changes only how long it lasts.
//
// On a busy machine a parallel region waits for workers that are not running
// (a thread holding a part of the work is put off the processor), and can
// take longer than the calling thread doing all of it. The way behind is
// tried again now and then, so a change of load is seen, and its figure is
// never left stale for long: the closer behind it is, the cheaper a retry and
// the sooner it comes (a way a fifth behind after some thirteen calls, one
// twice as slow after 64); otherwise the way ahead is taken. A retry that
// finds the way still behind doubles the wait for the next (up to eight
// times): on a machine whose load stays, a way that keeps losing costs ever
// less; a retry that comes out ahead turns the choice and ends the back-off,
// and the way's next call counts as much as it: the mean of the two stands
// for the way (one lucky call on a busy machine turns the choice back after
// one call, not after several).
//
// A new chooser takes the parallel way for its first kFirstCalls calls, then
// the calling thread's for as many; the first call of each way (its buffers
// made, its threads woken) counts for nothing. A copy starts anew; assigned
// to, a chooser keeps its own figures (as a painter keeps its working memory).
//
// Threads: one chooser may be used by any number of threads at once (its
// figures are atomics; a figure lost to a concurrent update only delays the
// choice).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace mirstad_sdk {

class FasterWay {
public:
    FasterWay() = default;
    FasterWay(const FasterWay&) {}
    FasterWay& operator=(const FasterWay&) { return *this; }

    // Whether the next call is to use the parallel way.
    bool Parallel() {
        const unsigned parallelCalls = parallelCalls_.load(std::memory_order_relaxed);
        if (parallelCalls < kFirstCalls) return true;
        if (serialCalls_.load(std::memory_order_relaxed) < kFirstCalls) return false;
        const double parallel = parallelPace_.load(std::memory_order_relaxed);
        const double serial = serialPace_.load(std::memory_order_relaxed);
        const bool parallelAhead = parallel <= serial;
        // The way behind is tried again after kRetryEvery calls times the
        // part of a call it loses, so its retries cost about 1 / kRetryEvery
        // of the time however far behind it is; a figure one slow call put
        // behind is measured again soon.
        const double behind = std::min(parallelAhead ? serial / parallel : parallel / serial, kMostBehind);
        const double between = std::max(double(kFewestBetweenRetries), kRetryEvery * (behind - 1));
        // Retries that found the way behind still behind space the next ones
        // out (a busy machine whose load stays).
        const double backedOff =
            std::min(between * double(backOff_.load(std::memory_order_relaxed)), std::max(between, kMostBetween));
        if (double(sinceRetry_.fetch_add(1, std::memory_order_relaxed) + 1) >= backedOff) {
            sinceRetry_.store(0, std::memory_order_relaxed);
            return !parallelAhead;
        }
        return parallelAhead;
    }

    // Records that a call the parallel way (or not) took `seconds` for
    // `units` of work (strokes, rows: anything in proportion to its time).
    void Took(bool parallel, double seconds, std::size_t units) {
        if (units == 0) return;
        const unsigned calls = (parallel ? parallelCalls_ : serialCalls_).fetch_add(1, std::memory_order_relaxed);
        if (calls == 0) return;  // the way's first call: buffers made, threads woken
        std::atomic<double>& pace = parallel ? parallelPace_ : serialPace_;
        const double other = (parallel ? serialPace_ : parallelPace_).load(std::memory_order_relaxed);
        const double perUnit = seconds / static_cast<double>(units);
        const double before = pace.load(std::memory_order_relaxed);
        const int way = parallel ? kParallelWay : kSerialWay;
        if (confirming_.load(std::memory_order_relaxed) == way) {
            // The call after a retry that came out ahead: the way's figure is
            // the mean of the two. One call put off the processor less than
            // the other's calls (a busy machine) turns the choice back.
            confirming_.store(0, std::memory_order_relaxed);
            const double mean = (before + perUnit) / 2;
            pace.store(mean, std::memory_order_relaxed);
            if (other > 0 && mean > other)
                backOff_.store(std::min(2 * backOffBeforeWin_.load(std::memory_order_relaxed), kMostBackOff),
                               std::memory_order_relaxed);
            return;
        }
        // The way behind was last measured long ago: its new figure replaces
        // the old.
        const bool behind = other > 0 && before > other;
        pace.store(before == 0 || behind ? perUnit : before + kWeight * (perUnit - before), std::memory_order_relaxed);
        if (!behind || calls < kFirstCalls) return;
        // A retry of the way behind: still behind, the next retry comes
        // twice as late (up to kMostBackOff times); ahead, as soon as before,
        // and the next call, this way too, confirms it or not.
        const unsigned backOff = backOff_.load(std::memory_order_relaxed);
        if (perUnit > other) {
            backOff_.store(std::min(2 * backOff, kMostBackOff), std::memory_order_relaxed);
        } else {
            backOffBeforeWin_.store(backOff, std::memory_order_relaxed);
            backOff_.store(1, std::memory_order_relaxed);
            confirming_.store(way, std::memory_order_relaxed);
        }
    }

    // Runs `parallel()` or `serial()`, whichever is ahead, and times it.
    template <typename ParallelWork, typename SerialWork>
    void Run(std::size_t units, ParallelWork&& parallel, SerialWork&& serial) {
        const bool useParallel = Parallel();
        const auto start = std::chrono::steady_clock::now();
        if (useParallel)
            parallel();
        else
            serial();
        Took(useParallel, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), units);
    }

    // The way behind is taken once in this many calls times the part of a
    // call it loses (how many times as long it takes, at most kMostBehind,
    // less one), but no more often than once in kFewestBetweenRetries.
    static constexpr unsigned kRetryEvery = 64;
    static constexpr unsigned kFewestBetweenRetries = 4;
    static constexpr double kMostBehind = 16;
    // Each retry that finds the way behind still behind doubles the calls
    // before the next, up to kMostBackOff times as many, and no further than
    // kMostBetween calls (or as many as without backing off, when more).
    static constexpr unsigned kMostBackOff = 8;
    static constexpr double kMostBetween = 1024;
    // Calls each way is taken first, whatever it measures (the first of them
    // not counted).
    static constexpr unsigned kFirstCalls = 3;

private:
    // The weight of the latest call in a way's pace.
    static constexpr double kWeight = 0.25;

    std::atomic<double> parallelPace_{0};  // seconds per unit, 0 until measured
    std::atomic<double> serialPace_{0};
    std::atomic<unsigned> parallelCalls_{0};  // calls recorded, the first among them
    std::atomic<unsigned> serialCalls_{0};
    std::atomic<unsigned> sinceRetry_{0};        // calls since the way behind was last taken
    std::atomic<unsigned> backOff_{1};           // the calls between retries, times this
    std::atomic<unsigned> backOffBeforeWin_{1};  // backOff_ before the last retry that came out ahead
    static constexpr int kParallelWay = 1, kSerialWay = 2;
    std::atomic<int> confirming_{0};  // the way whose next call confirms a retry that came out ahead, or 0
};

}  // namespace mirstad_sdk
