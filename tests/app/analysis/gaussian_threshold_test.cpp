// The fused blur and threshold against OpenCV's own 9 x 9 Gaussian blur and
// to-zero threshold, bit for bit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/analysis/gaussian_threshold.h"
#include "beamgen/synthetic_beams.h"

namespace {

using mirstad_sdk::GaussianThreshold;

cv::Mat Expected(const cv::Mat& in, double sigma, double threshold) {
    cv::Mat out;
    const double fullScale = in.depth() == CV_16U ? 4095.0 : 255.0;
    if (sigma > 0.0) {
        cv::GaussianBlur(in, out, cv::Size(9, 9), sigma, sigma, cv::BORDER_DEFAULT);
        cv::threshold(out, out, threshold, fullScale, cv::THRESH_TOZERO);
    } else {
        cv::threshold(in, out, threshold, fullScale, cv::THRESH_TOZERO);
    }
    return out;
}

cv::Mat Noise(cv::Size size, int type, int top, unsigned seed) {
    cv::Mat m(size, type);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(0, top);
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) {
            if (type == CV_16UC1) {
                m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(level(rng));
            } else {
                m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(level(rng));
            }
        }
    }
    return m;
}

cv::Mat Beam(int type) {
    tavric::testing::Gaussian g;
    g.type = type;
    g.peak = type == CV_16UC1 ? 4000 : 250;
    g.centreX = 3.5;  // at the border: the reflected rows and columns matter
    g.centreY = 200.2;
    g.azimuth = 0.4;
    return tavric::testing::MakeGaussian(g);
}

// Frames of both depths, sigmas that keep 3 to 9 taps, thresholds below,
// inside and above the values: the output is OpenCV's, and the returned
// largest value is the output's.
TEST(GaussianThreshold, MatchesOpenCvBlurAndThreshold) {
    std::vector<cv::Mat> frames;
    for (int type : {CV_8UC1, CV_16UC1}) {
        const int top = type == CV_16UC1 ? 65535 : 255;
        frames.push_back(Noise({67, 61}, type, top, 1));
        frames.push_back(Noise({7, 7}, type, top, 2));      // barely above the short filter's size limit
        frames.push_back(Noise({640, 3}, type, top, 3));    // too few rows: OpenCV's own blur
        frames.push_back(Noise({331, 97}, type, 4095, 4));  // 12-bit data
        frames.push_back(Beam(type));
    }
    GaussianThreshold step;
    for (const cv::Mat& frame : frames) {
        for (double sigma : {0.0, 0.3, 0.5, 0.8, 1.0, 2.0}) {
            for (double threshold : {-1.0, 0.0, 40.5, 2000.0, 1e6}) {
                SCOPED_TRACE(testing::Message() << frame.size() << " depth " << frame.depth() << " sigma " << sigma
                                                << " threshold " << threshold);
                const cv::Mat expected = Expected(frame, sigma, threshold);
                cv::Mat out;
                const unsigned largest = step.Apply(frame, out, sigma, threshold);
                ASSERT_EQ(out.size(), frame.size());
                ASSERT_EQ(out.type(), frame.type());
                EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
                double max = 0;
                cv::minMaxLoc(expected, nullptr, &max);
                EXPECT_EQ(largest, static_cast<unsigned>(max));
            }
        }
    }
}

// At the profiler's default sigma the short kernel is the one in use (3 taps
// for 8-bit, 5 for 16-bit frames); where the outer taps count, all 9 are.
TEST(GaussianThreshold, ShortKernelOnlyWhereOuterTapsRoundToZero) {
    GaussianThreshold step;
    EXPECT_EQ(step.KernelSize(CV_8U, 0.5), 3);
    EXPECT_EQ(step.KernelSize(CV_16U, 0.5), 5);
    EXPECT_EQ(step.KernelSize(CV_16U, 2.0), 9);
    EXPECT_EQ(step.KernelSize(CV_8U, 2.0), 9);
}

// A region of a larger frame is blurred with the pixels around it, as
// OpenCV does; the output buffer is reused when it fits.
TEST(GaussianThreshold, RegionAndReusedBuffer) {
    const cv::Mat big = Noise({200, 150}, CV_16UC1, 4095, 5);
    const cv::Mat region = big(cv::Rect(20, 30, 100, 80));
    GaussianThreshold step;
    cv::Mat out(region.size(), CV_16UC1);
    const uchar* buffer = out.data;
    step.Apply(region, out, 0.5, 10.0);
    EXPECT_EQ(cv::norm(out, Expected(region, 0.5, 10.0), cv::NORM_INF), 0.0);
    const cv::Mat whole = big(cv::Rect(0, 0, 100, 80)).clone();
    step.Apply(whole, out, 0.5, 10.0);
    EXPECT_EQ(out.data, buffer);
    EXPECT_EQ(cv::norm(out, Expected(whole, 0.5, 10.0), cv::NORM_INF), 0.0);
}

}  // namespace
