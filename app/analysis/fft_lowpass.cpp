#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/analysis/noise_filters.h"
#include "app/analysis/parallel_stripes.h"

namespace mirstad_sdk {

namespace {

constexpr double kCutoffShare = 0.7;  // of half the smaller frame side
constexpr double kOrder = 15.0;
// Spectrum columns transformed together: their samples of one row lie side by
// side, so gathering and scattering a block reads whole cache lines.
constexpr int kColumnBlock = 16;
constexpr int kMinStripeRows = 16;
constexpr int kMaxStripes = 64;

// The fast DFT size at or above n, made even so that the quadrant exchange
// covers the whole spectrum and the result keeps the frame's size.
int EvenDftSize(int n) {
    int size = cv::getOptimalDFTSize(n);
    while (size % 2 != 0) size = cv::getOptimalDFTSize(size + 1);
    return size;
}

// The filter's value at the offset (x, y) from the zero frequency.
float LowpassAt(int x, int y, float d0) {
    const float r = static_cast<float>(std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
    const float ratio = r / d0;
    return static_cast<float>(1.0 / (std::pow(static_cast<double>(ratio), kOrder) + 1.0));
}

// The filter of an m x n spectrum over the frequencies a real frame's spectrum
// needs (columns 0 to n/2), laid out unshifted (zero frequency first) and
// transposed: row k holds spectrum column k, so the column pass reads it in
// order. Built once per size and shared between calls and threads.
std::shared_ptr<const cv::Mat> FilterFor(int m, int n, int rows, int cols) {
    struct Entry {
        int m, n, rows, cols;
        std::shared_ptr<const cv::Mat> filter;
    };
    constexpr std::size_t kSizesKept = 4;
    static std::mutex mutex;
    static std::vector<Entry> entries;  // guarded by mutex
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Entry& e : entries) {
            if (e.m == m && e.n == n && e.rows == rows && e.cols == cols) return e.filter;
        }
    }
    const float d0 = static_cast<float>(std::floor(std::min(rows, cols) / 2) * kCutoffShare);
    auto filter = std::make_shared<cv::Mat>(n / 2 + 1, m, CV_32F);
    ParallelStripes(n / 2 + 1, [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            float* out = filter->ptr<float>(k);
            for (int i = 0; i < m; ++i) out[i] = LowpassAt(k, i < m / 2 ? i : i - m, d0);
        }
    });
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.size() >= kSizesKept) entries.erase(entries.begin());
    entries.push_back({m, n, rows, cols, filter});
    return filter;
}

// Row stripes of at least kMinStripeRows rows over [0, count): body(stripe,
// first row, end row), stripe < kMaxStripes.
template <typename Body>
void OverRows(int count, const Body& body) {
    const int stripes = std::clamp(count / kMinStripeRows, 1, kMaxStripes);
    const int perStripe = (count + stripes - 1) / stripes;
    ParallelStripes(stripes, [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * perStripe;
            const int y1 = std::min(count, y0 + perStripe);
            if (y0 < y1) body(s, y0, y1);
        }
    });
}

}  // namespace

void ShiftSpectrumQuadrants(cv::Mat& s) {
    s = s(cv::Rect(0, 0, s.cols & -2, s.rows & -2));
    const int cx = s.cols / 2;
    const int cy = s.rows / 2;
    cv::Mat q0(s, cv::Rect(0, 0, cx, cy));
    cv::Mat q1(s, cv::Rect(cx, 0, cx, cy));
    cv::Mat q2(s, cv::Rect(0, cy, cx, cy));
    cv::Mat q3(s, cv::Rect(cx, cy, cx, cy));
    cv::Mat tmp;
    q0.copyTo(tmp);
    q3.copyTo(q0);
    tmp.copyTo(q3);
    q1.copyTo(tmp);
    q2.copyTo(q1);
    tmp.copyTo(q2);
}

cv::Mat FftLowpass(const cv::Mat& img) {
    if (!(img.type() == CV_8UC1 || img.type() == CV_16UC1)) {
        cv::error(cv::Error::StsAssert, "img.type() == CV_8UC1 || img.type() == CV_16UC1", "FftLowpass", __FILE__,
                  __LINE__);
    }
    const int rows = img.rows;
    const int cols = img.cols;
    const int m = EvenDftSize(rows);
    const int n = EvenDftSize(cols);
    const int half = n / 2;
    const std::shared_ptr<const cv::Mat> filter = FilterFor(m, n, rows, cols);

    // The frame is padded with 0 at the bottom and on the right to m x n. Its
    // 2-D transform is taken as row transforms, then column transforms; the
    // filter is applied between the column transform and its inverse, then the
    // rows are turned back. Each step runs in stripes over threads.
    //
    // A real frame has a conjugate-symmetric spectrum, and the filter, real and
    // symmetric about the zero frequency, keeps it so: the filtered image is
    // real, the rows' transforms are kept packed (columns 0 to n/2 of the
    // spectrum), and the padding rows, all 0, are neither transformed nor turned
    // back. Filtering with H in both channels of a complex product, as the
    // filter is defined, multiplies the spectrum by H (1 + i), whose magnitude
    // is sqrt(2) H.
    //
    // Work buffers of the calling thread, kept from call to call: a fresh
    // spectrum of a full frame costs more in page faults than its transform.
    struct Workspace {
        cv::Mat padded, packed, filtered;
    };
    thread_local Workspace workspace;
    Workspace& w = workspace;  // the caller's, also on the pool's threads
    w.padded.create(rows, n, CV_32F);
    w.packed.create(rows, n, CV_32F);
    w.filtered.create(rows, n, CV_32F);

    // Rows: the frame's rows as floats, transformed into packed spectra
    // (Re0, Re1, Im1, ..., Re(n/2)); the frame's largest value on the way.
    std::vector<double> largestOf(kMaxStripes, 0.0);
    OverRows(rows, [&](int s, int y0, int y1) {
        cv::Mat in = w.padded.rowRange(y0, y1);
        if (n > cols) in.colRange(cols, n).setTo(0);
        img.rowRange(y0, y1).convertTo(in.colRange(0, cols), CV_32F);
        cv::Mat out = w.packed.rowRange(y0, y1);
        cv::dft(in, out, cv::DFT_ROWS);
        cv::minMaxLoc(img.rowRange(y0, y1), nullptr, &largestOf[s]);
    });
    const double largest = *std::max_element(largestOf.begin(), largestOf.end());

    // Columns: blocks of spectrum columns gathered into rows of complex values,
    // transformed, filtered, turned back and scattered. Column 0 and column n/2
    // are real sequences whose filtered transforms are real again.
    const int blocks = (half + 1 + kColumnBlock - 1) / kColumnBlock;
    ParallelStripes(blocks, [&](const cv::Range& range) {
        cv::Mat block(kColumnBlock, m, CV_32FC2);
        cv::Mat spectrum;
        for (int b = range.start; b < range.end; ++b) {
            const int k0 = b * kColumnBlock;
            const int count = std::min(kColumnBlock, half + 1 - k0);
            cv::Mat used = block.rowRange(0, count);
            if (m > rows) used.colRange(rows, m).setTo(0);  // the padding rows
            for (int y = 0; y < rows; ++y) {
                const float* p = w.packed.ptr<float>(y);
                for (int j = 0; j < count; ++j) {
                    const int k = k0 + j;
                    float* c = block.ptr<float>(j) + 2 * y;
                    if (k == 0) {
                        c[0] = p[0];
                        c[1] = 0;
                    } else if (k == half) {
                        c[0] = p[n - 1];
                        c[1] = 0;
                    } else {
                        c[0] = p[2 * k - 1];
                        c[1] = p[2 * k];
                    }
                }
            }
            cv::dft(used, spectrum, cv::DFT_ROWS);
            for (int j = 0; j < count; ++j) {
                const float* h = filter->ptr<float>(k0 + j);
                float* c = spectrum.ptr<float>(j);
                for (int i = 0; i < m; ++i) {
                    c[2 * i] *= h[i];
                    c[2 * i + 1] *= h[i];
                }
            }
            cv::dft(spectrum, used, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
            for (int y = 0; y < rows; ++y) {
                float* p = w.packed.ptr<float>(y);
                for (int j = 0; j < count; ++j) {
                    const int k = k0 + j;
                    const float* c = block.ptr<float>(j) + 2 * y;
                    if (k == 0) {
                        p[0] = c[0];
                    } else if (k == half) {
                        p[n - 1] = c[0];
                    } else {
                        p[2 * k - 1] = c[0];
                        p[2 * k] = c[1];
                    }
                }
            }
        }
    });

    // Rows back, the magnitude scaled by sqrt(2) into the frame's type; the
    // result's range on the way.
    cv::Mat result(rows, cols, img.type());
    std::vector<double> lowOf(kMaxStripes, std::numeric_limits<double>::max());
    std::vector<double> highOf(kMaxStripes, std::numeric_limits<double>::lowest());
    OverRows(rows, [&](int s, int y0, int y1) {
        cv::Mat back = w.filtered.rowRange(y0, y1);
        cv::dft(w.packed.rowRange(y0, y1), back, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
        cv::Mat magnitude = back.colRange(0, cols);
        cv::absdiff(magnitude, cv::Scalar::all(0), magnitude);
        cv::Mat out = result.rowRange(y0, y1);
        magnitude.convertTo(out, img.depth(), std::sqrt(2.0));
        cv::minMaxLoc(out, &lowOf[s], &highOf[s]);
    });

    // Stretched to [0, largest value of the frame], as cv::normalize with
    // NORM_MINMAX does it, in stripes.
    const double low = *std::min_element(lowOf.begin(), lowOf.end());
    const double high = *std::max_element(highOf.begin(), highOf.end());
    const double scale = largest * (high - low > std::numeric_limits<double>::epsilon() ? 1.0 / (high - low) : 0.0);
    const double shift = -low * scale;
    OverRows(rows, [&](int, int y0, int y1) {
        cv::Mat out = result.rowRange(y0, y1);
        out.convertTo(out, img.depth(), scale, shift);
    });
    return result;
}

}  // namespace mirstad_sdk
