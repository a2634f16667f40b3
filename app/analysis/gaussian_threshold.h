// The threshold step of the beam analysis: the 9 x 9 Gaussian blur of a frame
// (exactly as cv::GaussianBlur with BORDER_DEFAULT gives it) and the to-zero
// threshold (as cv::threshold with THRESH_TOZERO), in one pass over row
// stripes straight into a buffer the caller reuses.
//
// OpenCV blurs 8-bit and 16-bit frames with fixed-point kernels (8 and 16
// fraction bits). At small sigmas the outer taps of the 9-tap kernel round to
// 0 (at sigma 0.5 only 3 taps remain for 8-bit and 5 for 16-bit frames), so a
// shorter kernel gives the same output bit for bit. The kernel is read from
// OpenCV's own output for each depth and sigma, the short filter is checked
// against cv::GaussianBlur on a calibration frame, and only a filter that
// matches is used; otherwise the step runs cv::GaussianBlur and cv::threshold.
//
// Threads: one object per caller thread (the profiler's frame thread); the
// pass itself runs on OpenCV's pool.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

class GaussianThreshold {
public:
    // out = blur(in) (skipped when sigma <= 0) with every value not above
    // threshold set to 0. in is CV_8UC1 or CV_16UC1; out is (re)created with
    // in's size and type and must not share in's pixels. Returns the largest
    // value of out.
    unsigned Apply(const cv::Mat& in, cv::Mat& out, double sigma, double threshold);

    // The number of kernel taps the pass uses for this depth and sigma: 9 when
    // it falls back to cv::GaussianBlur.
    int KernelSize(int depth, double sigma);

private:
    struct Plan {
        int depth = 0;
        double sigma = 0.0;
        bool shortKernel = false;
        int radius = 0;
        std::vector<std::uint16_t> taps;  // taps[0] centre, taps[i] at distance i
    };

    const Plan& PlanFor(int depth, double sigma);

    std::vector<Plan> plans_;
};

}  // namespace mirstad_sdk
