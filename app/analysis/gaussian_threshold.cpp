#include "app/analysis/gaussian_threshold.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "app/analysis/parallel_stripes.h"

namespace mirstad_sdk {

namespace {

constexpr int kKernelSize = 9;
constexpr int kMaxShortRadius = 3;
constexpr int kMaxPlans = 8;  // distinct sigmas remembered
// Rows per stripe of the pass at least.
constexpr int kMinStripeRows = 32;

// Fixed-point layout of OpenCV's blur per depth: kernel fraction bits; the
// product of two kernels carries twice as many.
int FractionBits(int depth) { return depth == CV_16U ? 16 : 8; }

cv::Mat Blur9(const cv::Mat& in, double sigma) {
    cv::Mat out;
    cv::GaussianBlur(in, out, cv::Size(kKernelSize, kKernelSize), sigma, sigma, cv::BORDER_DEFAULT);
    return out;
}

// To-zero threshold as cv::threshold applies it to whole-number pixels: a
// value is kept when it is above floor(threshold).
struct Keep {
    std::int64_t above;
    bool operator()(std::uint32_t v) const { return static_cast<std::int64_t>(v) > above; }
};

Keep KeepAbove(double threshold) {
    return {static_cast<std::int64_t>(std::floor(std::clamp(threshold, -1.0, 70000.0)))};
}

// The arithmetic below is OpenCV's fixed-point blur rearranged into 16 x 16
// bit products, which vectorise on every x86-64 processor. With kernel taps
// k of b fraction bits (summing to 2^b), the horizontal sum of a row is
// H = sum k * v (below 2^(2b) for b = 16, below 2^16 for b = 8), and the
// output (sum k * H + 2^(2b-1)) >> 2b. For 16-bit frames H is kept as its
// high and low 16 bits, Hh and Hl: with A = sum k * Hh and B = sum k * Hl
// (each below 2^32), the output is (A + (B >> 16) + 2^15) >> 16, exactly.

// Horizontal sums of one input row with the borders reflected (101), as
// 32-bit sums.
template <typename Pixel>
inline void HorizontalSums(const Pixel* p, int cols, int radius, const std::uint16_t* taps, std::uint32_t* h) {
    const std::uint32_t k0 = taps[0];
    const auto at = [&](int x) -> std::uint32_t { return p[cv::borderInterpolate(x, cols, cv::BORDER_REFLECT_101)]; };
    const int inner0 = std::min(radius, cols);
    const int inner1 = std::max(inner0, cols - radius);
    for (int x = 0; x < inner0; ++x) {
        std::uint32_t s = k0 * at(x);
        for (int t = 1; t <= radius; ++t) s += taps[t] * at(x - t) + taps[t] * at(x + t);
        h[x] = s;
    }
    for (int x = inner0; x < inner1; ++x) h[x] = k0 * static_cast<std::uint32_t>(p[x]);
    for (int t = 1; t <= radius; ++t) {
        const std::uint16_t k = taps[t];
        const Pixel* left = p - t;
        const Pixel* right = p + t;
        for (int x = inner0; x < inner1; ++x) {
            h[x] += static_cast<std::uint32_t>(k) * left[x] + static_cast<std::uint32_t>(k) * right[x];
        }
    }
    for (int x = inner1; x < cols; ++x) {
        std::uint32_t s = k0 * at(x);
        for (int t = 1; t <= radius; ++t) s += taps[t] * at(x - t) + taps[t] * at(x + t);
        h[x] = s;
    }
}

// One ring entry: the horizontal sums of a row, as 16-bit planes (16-bit
// frames: high and low halves; 8-bit frames: the sums themselves).
struct RingRow {
    std::uint16_t* high;
    std::uint16_t* low;  // 16-bit frames only
};

template <typename Pixel>
inline void HorizontalRowAs(const Pixel* p, int cols, int radius, const std::uint16_t* taps, std::uint32_t* scratch,
                            RingRow out) {
    HorizontalSums(p, cols, radius, taps, scratch);
    if (sizeof(Pixel) == 2) {
        for (int x = 0; x < cols; ++x) {
            out.high[x] = static_cast<std::uint16_t>(scratch[x] >> 16);
            out.low[x] = static_cast<std::uint16_t>(scratch[x] & 0xFFFFu);
        }
    } else {
        for (int x = 0; x < cols; ++x) out.high[x] = static_cast<std::uint16_t>(scratch[x]);
    }
}

// sum over the taps of k * plane, rows y - r .. y + r.
inline void VerticalSums(const std::uint16_t* const* plane, int radius, const std::uint16_t* taps, int cols,
                         std::uint32_t* acc) {
    const std::uint32_t k0 = taps[0];
    const std::uint16_t* centre = plane[radius];
    for (int x = 0; x < cols; ++x) acc[x] = k0 * centre[x];
    for (int t = 1; t <= radius; ++t) {
        const std::uint32_t k = taps[t];
        const std::uint16_t* up = plane[radius - t];
        const std::uint16_t* down = plane[radius + t];
        for (int x = 0; x < cols; ++x) acc[x] += k * up[x] + k * down[x];
    }
}

// One output row, thresholded; returns its largest value. Values stay below
// 2^17, so they are compared as signed numbers (which vectorise everywhere).
template <typename Pixel>
inline unsigned VerticalRowAs(const std::uint16_t* const* high, const std::uint16_t* const* low, int radius,
                              const std::uint16_t* taps, int cols, Keep keep, Pixel* out, std::uint32_t* a,
                              std::uint32_t* b) {
    VerticalSums(high, radius, taps, cols, a);
    const std::int32_t above = static_cast<std::int32_t>(std::clamp<std::int64_t>(keep.above + 1, 0, 70000));
    std::int32_t largest = 0;
    if (sizeof(Pixel) == 2) {
        VerticalSums(low, radius, taps, cols, b);
        for (int x = 0; x < cols; ++x) {
            const std::int32_t v = static_cast<std::int32_t>((a[x] + (b[x] >> 16) + 0x8000u) >> 16);
            const std::int32_t kept = v >= above ? v : 0;
            out[x] = static_cast<Pixel>(kept);
            largest = std::max(largest, kept);
        }
    } else {
        for (int x = 0; x < cols; ++x) {
            const std::int32_t v = static_cast<std::int32_t>((a[x] + 0x8000u) >> 16);
            const std::int32_t kept = v >= above ? v : 0;
            out[x] = static_cast<Pixel>(kept);
            largest = std::max(largest, kept);
        }
    }
    return static_cast<unsigned>(largest);
}

// The row loops are built for AVX2 as well as the baseline; the processor
// picks one when the program loads. ThreadSanitizer builds keep the baseline
// only: the loader makes that choice before the sanitizer's runtime starts.
#if defined(__SANITIZE_THREAD__)
#define HALOMETER_ROW_CLONES
#else
#define HALOMETER_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

HALOMETER_ROW_CLONES unsigned VerticalRow(const std::uint16_t* const* high, const std::uint16_t* const* low, int radius,
                                          const std::uint16_t* taps, int cols, Keep keep, std::uint16_t* out,
                                          std::uint32_t* a, std::uint32_t* b) {
    return VerticalRowAs(high, low, radius, taps, cols, keep, out, a, b);
}

HALOMETER_ROW_CLONES unsigned VerticalRow(const std::uint16_t* const* high, const std::uint16_t* const* low, int radius,
                                          const std::uint16_t* taps, int cols, Keep keep, std::uint8_t* out,
                                          std::uint32_t* a, std::uint32_t* b) {
    return VerticalRowAs(high, low, radius, taps, cols, keep, out, a, b);
}

HALOMETER_ROW_CLONES void HorizontalRow(const std::uint16_t* p, int cols, int radius, const std::uint16_t* taps,
                                        std::uint32_t* scratch, RingRow out) {
    HorizontalRowAs(p, cols, radius, taps, scratch, out);
}

HALOMETER_ROW_CLONES void HorizontalRow(const std::uint8_t* p, int cols, int radius, const std::uint16_t* taps,
                                        std::uint32_t* scratch, RingRow out) {
    HorizontalRowAs(p, cols, radius, taps, scratch, out);
}

#undef HALOMETER_ROW_CLONES

// The fused pass over rows [y0, y1) of out.
template <typename Pixel>
unsigned BlurStripe(const cv::Mat& in, cv::Mat& out, int y0, int y1, int radius, const std::uint16_t* taps, Keep keep) {
    const int cols = in.cols;
    const int rows = in.rows;
    const int window = 2 * radius + 1;
    const std::size_t planes = sizeof(Pixel) == 2 ? 2 : 1;
    std::vector<std::uint16_t> ring(static_cast<std::size_t>(window) * planes * cols);
    std::vector<std::uint32_t> scratch(3 * static_cast<std::size_t>(cols));
    std::uint32_t* const h = scratch.data();
    std::uint32_t* const a = h + cols;
    std::uint32_t* const b = a + cols;
    std::vector<const std::uint16_t*> high(window), low(window);
    // Ring slot of input row y (reflected rows are computed like any other).
    const auto slot = [&](int y) {
        std::uint16_t* base = ring.data() + static_cast<std::size_t>(((y % window) + window) % window) * planes * cols;
        return RingRow{base, planes == 2 ? base + cols : nullptr};
    };
    const auto fill = [&](int y) {
        HorizontalRow(in.ptr<Pixel>(cv::borderInterpolate(y, rows, cv::BORDER_REFLECT_101)), cols, radius, taps, h,
                      slot(y));
    };
    for (int y = y0 - radius; y < y0 + radius; ++y) fill(y);
    unsigned largest = 0;
    for (int y = y0; y < y1; ++y) {
        fill(y + radius);
        for (int t = -radius; t <= radius; ++t) {
            const RingRow r = slot(y + t);
            high[t + radius] = r.high;
            low[t + radius] = r.low;
        }
        largest =
            std::max(largest, VerticalRow(high.data(), low.data(), radius, taps, cols, keep, out.ptr<Pixel>(y), a, b));
    }
    return largest;
}

template <typename Pixel>
unsigned BlurAndThreshold(const cv::Mat& in, cv::Mat& out, int radius, const std::uint16_t* taps, Keep keep) {
    const int stripes = std::clamp(in.rows / kMinStripeRows, 1, 64);
    const int rowsPerStripe = (in.rows + stripes - 1) / stripes;
    std::vector<unsigned> largest(stripes, 0);
    ParallelStripes(stripes, [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const int y0 = i * rowsPerStripe;
            const int y1 = std::min(in.rows, y0 + rowsPerStripe);
            if (y0 < y1) largest[i] = BlurStripe<Pixel>(in, out, y0, y1, radius, taps, keep);
        }
    });
    return *std::max_element(largest.begin(), largest.end());
}

unsigned Largest(const cv::Mat& m) {
    double v = 0.0;
    cv::minMaxLoc(m, nullptr, &v);
    return static_cast<unsigned>(v);
}

unsigned RunShort(const cv::Mat& in, cv::Mat& out, int radius, const std::vector<std::uint16_t>& taps,
                  double threshold) {
    out.create(in.size(), in.type());
    const Keep keep = KeepAbove(threshold);
    if (in.depth() == CV_16U) return BlurAndThreshold<std::uint16_t>(in, out, radius, taps.data(), keep);
    return BlurAndThreshold<std::uint8_t>(in, out, radius, taps.data(), keep);
}

// The 9-tap fixed-point kernel OpenCV uses for this depth and sigma, read
// from its blur of an impulse column: with all rows equal the vertical pass
// multiplies by exactly 1, and a column of full-scale value f = 2^b - 1
// comes out as round(f * k / 2^b) = k for every tap k below 2^(b-1). The
// centre tap follows from the taps' sum, 2^b. Empty when the kernel does not
// read back as a symmetric fixed-point kernel.
std::vector<std::uint32_t> ReadKernel(int depth, double sigma) {
    const int bits = FractionBits(depth);
    const double full = std::ldexp(1.0, bits) - 1.0;
    constexpr int kCentre = 16;
    cv::Mat impulse = cv::Mat::zeros(kKernelSize, 2 * kCentre + 1, depth == CV_16U ? CV_16UC1 : CV_8UC1);
    impulse.col(kCentre).setTo(full);
    const cv::Mat blurred = Blur9(impulse, sigma);
    cv::Mat row;
    blurred.row(kKernelSize / 2).convertTo(row, CV_64F);
    const std::uint32_t one = 1u << bits;
    std::vector<std::uint32_t> taps(kKernelSize / 2 + 1, 0);
    std::uint64_t outer = 0;
    for (int t = 1; t <= kKernelSize / 2; ++t) {
        const double left = row.at<double>(kCentre - t), right = row.at<double>(kCentre + t);
        if (left != right || left >= one / 2) return {};
        taps[t] = static_cast<std::uint32_t>(left);
        outer += 2 * taps[t];
    }
    if (outer >= one) return {};
    taps[0] = static_cast<std::uint32_t>(one - outer);
    return taps;
}

// A frame with every kind of content the blur meets: noise over the whole
// range, flat areas, steps and single bright pixels, odd size.
cv::Mat CalibrationFrame(int depth) {
    const int full = depth == CV_16U ? 65535 : 255;
    cv::Mat m(61, 67, depth == CV_16U ? CV_16UC1 : CV_8UC1);
    std::mt19937 rng(20240501);
    std::uniform_int_distribution<int> any(0, full);
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) {
            int v = any(rng);
            if (y > 40) v = x < 30 ? 0 : full;  // flat areas and a full-scale step
            if (depth == CV_16U) {
                m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(v);
            } else {
                m.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(v);
            }
        }
    }
    return m;
}

}  // namespace

const GaussianThreshold::Plan& GaussianThreshold::PlanFor(int depth, double sigma) {
    for (const Plan& p : plans_) {
        if (p.depth == depth && p.sigma == sigma) return p;
    }
    if (static_cast<int>(plans_.size()) >= kMaxPlans) plans_.erase(plans_.begin());
    Plan plan;
    plan.depth = depth;
    plan.sigma = sigma;
    std::vector<std::uint32_t> taps = ReadKernel(depth, sigma);
    if (!taps.empty()) {
        int radius = kKernelSize / 2;
        while (radius > 0 && taps[radius] == 0) --radius;
        // Every tap, the centre too, must fit 16 bits for the products above.
        if (radius <= kMaxShortRadius && radius < kKernelSize / 2 && taps[0] <= 0xFFFFu) {
            const std::vector<std::uint16_t> shortTaps(taps.begin(), taps.begin() + radius + 1);
            // Used only when it gives OpenCV's own output on the calibration frame.
            const cv::Mat frame = CalibrationFrame(depth);
            cv::Mat expected;
            cv::threshold(Blur9(frame, sigma), expected, -1.0, 0.0, cv::THRESH_TOZERO);
            cv::Mat actual;
            RunShort(frame, actual, radius, shortTaps, -1.0);
            if (cv::norm(actual, expected, cv::NORM_INF) == 0.0) {
                plan.shortKernel = true;
                plan.radius = radius;
                plan.taps = shortTaps;
            }
        }
    }
    plans_.push_back(std::move(plan));
    return plans_.back();
}

int GaussianThreshold::KernelSize(int depth, double sigma) {
    const Plan& plan = PlanFor(depth, sigma);
    return plan.shortKernel ? 2 * plan.radius + 1 : kKernelSize;
}

unsigned GaussianThreshold::Apply(const cv::Mat& in, cv::Mat& out, double sigma, double threshold) {
    const int depth = in.depth();
    const double fullScale = depth == CV_16U ? 4095.0 : 255.0;
    // The short pass needs a whole frame (OpenCV blurs a region with the pixels
    // around it), a few rows and columns, and a finite threshold.
    const bool fits = !in.isSubmatrix() && in.rows > 2 * kMaxShortRadius && in.cols > 2 * kMaxShortRadius &&
                      std::isfinite(threshold) && in.channels() == 1 && (depth == CV_8U || depth == CV_16U);
    if (sigma > 0.0 && fits) {
        const Plan& plan = PlanFor(depth, sigma);
        if (plan.shortKernel) return RunShort(in, out, plan.radius, plan.taps, threshold);
    }
    if (sigma > 0.0) {
        cv::GaussianBlur(in, out, cv::Size(kKernelSize, kKernelSize), sigma, sigma, cv::BORDER_DEFAULT);
        cv::threshold(out, out, threshold, fullScale, cv::THRESH_TOZERO);
    } else {
        cv::threshold(in, out, threshold, fullScale, cv::THRESH_TOZERO);
    }
    return Largest(out);
}

}  // namespace mirstad_sdk
