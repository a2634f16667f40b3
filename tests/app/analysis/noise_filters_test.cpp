// The FFT low-pass and the 12-bit median filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "app/analysis/median_vector_code.h"
#include "app/analysis/noise_filters.h"
#include "beamgen/synthetic_beams.h"

namespace {

using mirstad_sdk::FftLowpass;
using mirstad_sdk::MedianFilter12Bit;
using mirstad_sdk::median_detail::MedianFilter12BitWith;
using mirstad_sdk::median_detail::VectorCode;

// Runs fn and returns the cv::Exception it throws (code 0 when none).
template <typename Fn>
cv::Exception Thrown(Fn&& fn) {
    try {
        fn();
    } catch (const cv::Exception& e) {
        return e;
    }
    return cv::Exception();
}

double MaxOf(const cv::Mat& m) {
    double v = 0;
    cv::minMaxLoc(m, nullptr, &v);
    return v;
}

// Keeps size, type and maximum for every frame size, including sizes whose
// fast DFT size is odd (75, 81, 45) and that would otherwise lose a row or column.
TEST(FftLowpass, KeepsSizeTypeAndMaximum) {
    const std::vector<cv::Size> sizes = {{640, 480}, {75, 81}, {45, 64}, {64, 45}, {101, 37}};
    for (int type : {CV_8UC1, CV_16UC1}) {
        for (const cv::Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << size << " type " << type);
            tavric::testing::Gaussian g;
            g.width = size.width;
            g.height = size.height;
            g.centreX = size.width / 2.0;
            g.centreY = size.height / 2.0;
            g.sigmaMajor = size.width / 8.0;
            g.sigmaMinor = size.height / 8.0;
            g.type = type;
            g.peak = type == CV_8UC1 ? 250 : 4000;
            const cv::Mat in = tavric::testing::MakeGaussian(g);
            const cv::Mat out = FftLowpass(in);
            EXPECT_EQ(out.size(), in.size());
            EXPECT_EQ(out.type(), in.type());
            EXPECT_DOUBLE_EQ(MaxOf(out), MaxOf(in));
        }
    }
}

// A smooth beam passes; a pixel-scale pattern on it is removed.
TEST(FftLowpass, RemovesFineDetailAndKeepsSmoothBeam) {
    tavric::testing::Gaussian g;  // 640 x 480, sigma 20 x 10
    const cv::Mat beam = tavric::testing::MakeGaussian(g);
    cv::Mat noisy = beam.clone();
    for (int y = 0; y < noisy.rows; ++y) {
        for (int x = 0; x < noisy.cols; ++x) noisy.at<std::uint16_t>(y, x) += ((x + y) % 2) * 60;
    }
    const cv::Mat out = FftLowpass(noisy);
    cv::Mat diff;
    cv::absdiff(out, beam, diff);
    // The checkerboard (60 counts) is gone; what is left is the rescaling of a
    // 4000-count beam, a few counts.
    EXPECT_LT(cv::mean(diff)[0], 5.0);
    EXPECT_LT(cv::norm(out, beam, cv::NORM_INF), 80.0);
}

// The filter as defined, applied to the whole complex spectrum of the padded
// frame at once: pad to even fast DFT sizes, transform, multiply both channels
// by the centred Butterworth filter (order 15, cut-off 0.7 of half the smaller
// side), transform back, take sqrt(2) times the magnitude, stretch to
// [0, largest input value].
cv::Mat ReferenceLowpass(const cv::Mat& img) {
    const auto evenSize = [](int n) {
        int size = cv::getOptimalDFTSize(n);
        while (size % 2 != 0) size = cv::getOptimalDFTSize(size + 1);
        return size;
    };
    const int m = evenSize(img.rows);
    const int n = evenSize(img.cols);
    cv::Mat padded = cv::Mat::zeros(m, n, CV_32F);
    img.convertTo(padded(cv::Rect(0, 0, img.cols, img.rows)), CV_32F);
    cv::Mat spectrum;
    cv::dft(padded, spectrum, cv::DFT_COMPLEX_OUTPUT);
    const float d0 = static_cast<float>(std::floor(std::min(img.rows, img.cols) / 2) * 0.7);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            const int y = (i + m / 2) % m - m / 2;  // offset from the zero frequency
            const int x = (j + n / 2) % n - n / 2;
            const float r = static_cast<float>(std::sqrt(double(x) * x + double(y) * y));
            const float h = static_cast<float>(1.0 / (std::pow(double(r / d0), 15.0) + 1.0));
            spectrum.at<cv::Vec2f>(i, j) *= h;
        }
    }
    cv::Mat back;
    cv::idft(spectrum, back, cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);
    cv::Mat planes[2];
    cv::split(back(cv::Rect(0, 0, img.cols, img.rows)), planes);
    cv::Mat result;
    cv::Mat magnitude = cv::abs(planes[0]);
    magnitude.convertTo(result, img.depth(), std::sqrt(2.0));
    cv::normalize(result, result, 0.0, MaxOf(img), cv::NORM_MINMAX);
    return result;
}

// Noisy frames of several shapes (padded or not, odd or even fast sizes, one
// row or column) give the filter applied to the whole spectrum, to one count.
TEST(FftLowpass, MatchesTheFilterOnTheWholeSpectrum) {
    const std::vector<cv::Size> sizes = {{640, 480}, {75, 81}, {101, 37}, {64, 64}, {1, 9}, {9, 1}, {250, 2}};
    cv::RNG rng(7);
    for (int type : {CV_8UC1, CV_16UC1}) {
        for (const cv::Size& size : sizes) {
            SCOPED_TRACE(testing::Message() << size << " type " << type);
            cv::Mat in(size, type);
            rng.fill(in, cv::RNG::UNIFORM, 0, type == CV_8UC1 ? 256 : 4096);
            const cv::Mat out = FftLowpass(in);
            const cv::Mat expected = ReferenceLowpass(in);
            EXPECT_LE(cv::norm(out, expected, cv::NORM_INF), 1.0);
        }
    }
}

TEST(FftLowpass, UniformFrameBecomesZero) {
    const cv::Mat out = FftLowpass(cv::Mat(48, 64, CV_8UC1, cv::Scalar(77)));
    EXPECT_EQ(cv::countNonZero(out), 0);
}

TEST(FftLowpass, RejectsOtherTypes) {
    const cv::Exception e = Thrown([] { FftLowpass(cv::Mat(8, 8, CV_32FC1)); });
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_EQ(e.err, "img.type() == CV_8UC1 || img.type() == CV_16UC1");
    EXPECT_EQ(e.func, "FftLowpass");
}

// The median of the reflect-101 neighbourhood, by sorting.
cv::Mat ReferenceMedian(const cv::Mat& src, int ksize) {
    const int r = ksize / 2;
    cv::Mat padded;
    cv::copyMakeBorder(src, padded, r, r, r, r, cv::BORDER_REFLECT_101);
    cv::Mat out(src.size(), CV_16UC1);
    std::vector<int> values;
    for (int y = 0; y < src.rows; ++y) {
        for (int x = 0; x < src.cols; ++x) {
            values.clear();
            for (int j = 0; j < ksize; ++j) {
                for (int i = 0; i < ksize; ++i) values.push_back(padded.at<std::uint16_t>(y + j, x + i) & 4095);
            }
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            out.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(values[values.size() / 2]);
        }
    }
    return out;
}

TEST(MedianFilter12Bit, MatchesSortedMedianOnRandomFrames) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(0, 4095);
    // Small frames, frames of several tiles each way with part-filled tiles at
    // the edges, and a kernel past the 16-bit histogram counts.
    struct Case {
        int ksize;
        cv::Size size;
    };
    std::vector<Case> cases;
    for (int ksize : {3, 7, 9, 15}) {
        for (const cv::Size size : {cv::Size(23, 17), cv::Size(9, 30)}) cases.push_back({ksize, size});
    }
    cases.push_back({3, cv::Size(150, 300)});
    cases.push_back({9, cv::Size(150, 300)});
    cases.push_back({257, cv::Size(9, 30)});
    for (const auto& [ksize, size] : cases) {
        SCOPED_TRACE(testing::Message() << "ksize " << ksize << " size " << size);
        cv::Mat src(size, CV_16UC1);
        for (int y = 0; y < src.rows; ++y) {
            for (int x = 0; x < src.cols; ++x) src.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(level(rng));
        }
        const cv::Mat expected = ReferenceMedian(src, ksize);
        cv::Mat dst;
        MedianFilter12Bit(src, dst, ksize);
        EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0.0);
        cv::Mat inPlace = src.clone();
        MedianFilter12Bit(inPlace, inPlace, ksize);
        EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);
    }
}

// Kernels 3 to 9 run on sorting networks over vectors (16 to 64 bytes, by
// instruction set), two output rows and two columns at a time, in blocks of
// 512 columns. Every vector code this processor runs, and the one the filter
// picks, against the sorted median: frames of one row or column, smaller than
// the kernel or a vector, odd sizes (a last row or column without its pair),
// block edges, stripes of several threads, values above 12 bits, in place and
// into memory the input shares.
TEST(MedianFilter12Bit, SmallKernelsMatchSortedMedianOnEveryVectorCode) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> value(0, 65535);
    const std::vector<cv::Size> sizes = {{1, 1},   {9, 1},  {1, 9},    {2, 3},   {5, 4},   {31, 7},   {33, 8},
                                         {64, 13}, {65, 2}, {130, 67}, {511, 5}, {513, 6}, {1030, 3}, {97, 130}};
    std::vector<VectorCode> codes;
    for (VectorCode code : {VectorCode::kBaseline, VectorCode::kAvx2, VectorCode::kAvx512}) {
        if (mirstad_sdk::median_detail::Runs(code)) codes.push_back(code);
    }
    const int threadsBefore = cv::getNumThreads();
    for (const cv::Size size : sizes) {
        cv::Mat src(size, CV_16UC1);
        for (int y = 0; y < src.rows; ++y) {
            for (int x = 0; x < src.cols; ++x) src.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(value(rng));
        }
        for (int ksize : {3, 5, 7, 9}) {
            const cv::Mat expected = ReferenceMedian(src, ksize);
            for (int threads : {1, 4}) {
                cv::setNumThreads(threads);
                for (std::size_t c = 0; c <= codes.size(); ++c) {
                    // The last round is the filter's own choice.
                    const auto run = [&](const cv::Mat& in, cv::Mat& out) {
                        if (c < codes.size()) {
                            MedianFilter12BitWith(codes[c], in, out, ksize);
                        } else {
                            MedianFilter12Bit(in, out, ksize);
                        }
                    };
                    SCOPED_TRACE(testing::Message() << "size " << size << " ksize " << ksize << " threads " << threads
                                                    << " code " << (c < codes.size() ? int(codes[c]) : -1));
                    cv::Mat dst;
                    run(src, dst);
                    EXPECT_EQ(cv::norm(dst, expected, cv::NORM_INF), 0.0);
                    cv::Mat inPlace = src.clone();
                    run(inPlace, inPlace);
                    EXPECT_EQ(cv::norm(inPlace, expected, cv::NORM_INF), 0.0);
                    // Output one row below the input in the same buffer.
                    cv::Mat buffer(size.height + 1, size.width, CV_16UC1);
                    src.copyTo(buffer.rowRange(0, size.height));
                    cv::Mat shifted = buffer.rowRange(1, size.height + 1);
                    run(buffer.rowRange(0, size.height), shifted);
                    EXPECT_EQ(cv::norm(shifted, expected, cv::NORM_INF), 0.0);
                }
            }
        }
    }
    cv::setNumThreads(threadsBefore);
}

TEST(MedianFilter12Bit, RemovesIsolatedPixelIncludingAtTheBorder) {
    cv::Mat src(20, 20, CV_16UC1, cv::Scalar(100));
    src.at<std::uint16_t>(10, 10) = 4000;
    src.at<std::uint16_t>(0, 0) = 4000;
    cv::Mat dst;
    MedianFilter12Bit(src, dst, 7);
    EXPECT_EQ(cv::norm(dst, cv::Mat(20, 20, CV_16UC1, cv::Scalar(100)), cv::NORM_INF), 0.0);
}

TEST(MedianFilter12Bit, MasksValuesToTwelveBits) {
    cv::Mat src(10, 10, CV_16UC1, cv::Scalar(4096));
    cv::Mat dst;
    MedianFilter12Bit(src, dst, 7);
    EXPECT_EQ(cv::countNonZero(dst), 0);
}

TEST(MedianFilter12Bit, RejectsBadInput) {
    struct Case {
        cv::Mat src;
        int ksize;
        const char* message;
    };
    const std::vector<Case> cases = {
        {cv::Mat(8, 8, CV_16UC1, cv::Scalar(1)), 4, "ksize % 2 == 1 && ksize >= 3"},
        {cv::Mat(8, 8, CV_16UC1, cv::Scalar(1)), 1, "ksize % 2 == 1 && ksize >= 3"},
        {cv::Mat(8, 8, CV_8UC1, cv::Scalar(1)), 4, "src.type() == CV_16UC1"},  // type is checked first
    };
    for (const Case& c : cases) {
        cv::Mat dst;
        const cv::Exception e = Thrown([&] { MedianFilter12Bit(c.src, dst, c.ksize); });
        EXPECT_EQ(e.code, cv::Error::StsAssert);
        EXPECT_EQ(e.err, c.message);
        EXPECT_EQ(e.func, "mirstad_sdk::MedianFilter12Bit");
    }
}

}  // namespace
