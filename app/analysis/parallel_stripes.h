// Row stripes of the analysis' per-pixel passes on OpenCV's thread pool.
//
// Threads: body(range) runs on pool threads (or on the caller's when OpenCV
// runs single-threaded); every call returns after all of them. The pool is
// oneTBB, which is not instrumented, so ThreadSanitizer builds are told of
// the order a call gives: what the caller wrote before it is seen by every
// stripe, and what the stripes wrote is seen by the caller after it.
#pragma once

#include <opencv2/core.hpp>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace mirstad_sdk {

template <typename Body>
void ParallelStripes(int stripes, const Body& body) {
#if defined(__SANITIZE_THREAD__)
    // The loop body is made before the release, so that everything the pool
    // threads read of it is ordered too; the body's own address is the mark.
    class Ordered : public cv::ParallelLoopBody {
    public:
        explicit Ordered(const Body& body) : body_(body) {}
        void operator()(const cv::Range& range) const override {
            void* mark = const_cast<Ordered*>(this);
            __tsan_acquire(mark);
            body_(range);
            __tsan_release(mark);
        }

    private:
        const Body& body_;
    };
    Ordered ordered(body);
    __tsan_release(&ordered);
    cv::parallel_for_(cv::Range(0, stripes), ordered, stripes);
    __tsan_acquire(&ordered);
#else
    cv::parallel_for_(cv::Range(0, stripes), body, stripes);
#endif
}

}  // namespace mirstad_sdk
