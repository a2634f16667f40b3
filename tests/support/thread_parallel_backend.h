// OpenCV's parallel loops on plain std::threads, for ThreadSanitizer runs:
// oneTBB, OpenCV's own backend, is not instrumented, so the sanitizer sees
// none of its hand-offs and reports every use of memory a loop body touched.
// Here each loop starts its threads and joins them, hand-offs it can see.
// Slow (threads are made for each loop), and meant only for those runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/parallel/parallel_backend.hpp>

namespace tavric::testing {

class ThreadParallelBackend : public cv::parallel::ParallelForAPI {
public:
    explicit ThreadParallelBackend(int threads) : default_(std::max(1, threads)), threads_(default_) {}

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override {
        std::atomic<int> next{0};
        const auto work = [&](int index) {
            threadNum_ = index;
            for (int task = next.fetch_add(1); task < tasks; task = next.fetch_add(1)) body(task, task + 1, data);
        };
        std::vector<std::thread> helpers;
        const int helping = std::min(threads_, tasks) - 1;
        for (int index = 1; index <= helping; ++index) helpers.emplace_back(work, index);
        const int own = threadNum_;
        work(0);
        threadNum_ = own;
        for (std::thread& t : helpers) t.join();
    }
    int getThreadNum() const override { return threadNum_; }
    int getNumThreads() const override { return threads_; }
    // As cv::setNumThreads takes it: below 0 the default, 0 one thread.
    int setNumThreads(int threads) override {
        const int before = threads_;
        threads_ = threads < 0 ? default_ : std::max(1, threads);
        return before;
    }
    const char* getName() const override { return "std::thread (tests)"; }

    // Puts the backend in place of OpenCV's for the whole program.
    static void Install(int threads) {
        cv::parallel::setParallelForBackend(std::make_shared<ThreadParallelBackend>(threads));
    }

private:
    int default_;
    int threads_;
    static inline thread_local int threadNum_ = 0;
};

}  // namespace tavric::testing
