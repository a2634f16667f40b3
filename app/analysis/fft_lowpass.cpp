#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/core/hal/interface.h>
#include <opencv2/imgproc.hpp>

#include "app/analysis/noise_filters.h"
#include "app/analysis/parallel_stripes.h"

namespace mirstad_sdk {

namespace {

constexpr double kCutoffShare = 0.7;  // of half the smaller frame side
constexpr double kOrder = 15.0;
// Spectrum columns stored and transformed together: a row's values of one
// block lie side by side, so every pass moves whole cache lines.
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

// The four 1-D transforms of an m x n frame, planned once per size on each
// thread (a plan keeps scratch space of its own, so threads do not share
// them), and the thread's stripe buffers.
struct Transforms {
    int m = 0, n = 0;
    cv::Ptr<cv::hal::DFT1D> rowForward, rowInverse;        // real rows of n, packed spectra
    cv::Ptr<cv::hal::DFT1D> columnForward, columnInverse;  // complex columns of m
    cv::Mat rowsIn, rowsOut, packed, columns, spectrum;
};

Transforms& TransformsFor(int m, int n) {
    thread_local Transforms t;
    if (t.m != m || t.n != n) {
        constexpr int kRows = CV_HAL_DFT_ROWS;  // each transform scaled by its own length
        t.rowForward = cv::hal::DFT1D::create(n, 1, CV_32F, kRows | CV_HAL_DFT_REAL_OUTPUT);
        t.rowInverse = cv::hal::DFT1D::create(n, 1, CV_32F,
                                              kRows | CV_HAL_DFT_REAL_OUTPUT | CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE);
        t.columnForward = cv::hal::DFT1D::create(m, 1, CV_32F, kRows);
        t.columnInverse = cv::hal::DFT1D::create(m, 1, CV_32F, kRows | CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE);
        t.m = m;
        t.n = n;
    }
    return t;
}

// rows x cols floats of a thread's buffer, grown when needed, never shrunk.
cv::Mat StripeBuffer(cv::Mat& buffer, int rows, int cols) {
    if (buffer.rows < rows || buffer.cols < cols)
        buffer.create(std::max(rows, buffer.rows), std::max(cols, buffer.cols), CV_32F);
    return buffer(cv::Rect(0, 0, cols, rows));
}

// The spectra of the frame's rows, stored by blocks of kColumnBlock spectrum
// columns: block b holds columns k = b * kColumnBlock + j of every row y, as
// complex values (re, im), at row b * rows + y, column 2 j. Each pass so reads
// and writes memory in long runs: the row passes a row's piece of every block,
// the column pass one block after the other.
int ColumnBlocks(int half) { return (half + 1 + kColumnBlock - 1) / kColumnBlock; }

// A packed row spectrum (Re0, Re1, Im1, ..., Re(n/2)) into its row y of the
// blocks. Column 0 and column n/2 are real.
void ToColumnBlocks(const float* p, cv::Mat& spectra, int y, int rows, int half) {
    const int blocks = ColumnBlocks(half);
    for (int b = 0; b < blocks; ++b) {
        const int k0 = b * kColumnBlock;
        const int count = std::min(kColumnBlock, half + 1 - k0);
        float* c = spectra.ptr<float>(b * rows + y);
        if (k0 > 0 && k0 + count <= half) {  // complex columns only: (Re k, Im k) lie in order
            std::memcpy(c, p + 2 * k0 - 1, sizeof(float) * 2 * count);
            continue;
        }
        for (int j = 0; j < count; ++j) {
            const int k = k0 + j;
            if (k == 0 || k == half) {
                c[2 * j] = p[k == 0 ? 0 : 2 * half - 1];
                c[2 * j + 1] = 0;
            } else {
                c[2 * j] = p[2 * k - 1];
                c[2 * j + 1] = p[2 * k];
            }
        }
    }
}

// Row y of the blocks back into a packed row spectrum; the imaginary parts of
// the real columns are dropped.
void FromColumnBlocks(const cv::Mat& spectra, int y, int rows, int half, float* p) {
    const int blocks = ColumnBlocks(half);
    for (int b = 0; b < blocks; ++b) {
        const int k0 = b * kColumnBlock;
        const int count = std::min(kColumnBlock, half + 1 - k0);
        const float* c = spectra.ptr<float>(b * rows + y);
        if (k0 > 0 && k0 + count <= half) {
            std::memcpy(p + 2 * k0 - 1, c, sizeof(float) * 2 * count);
            continue;
        }
        for (int j = 0; j < count; ++j) {
            const int k = k0 + j;
            if (k == 0 || k == half) {
                p[k == 0 ? 0 : 2 * half - 1] = c[2 * j];
            } else {
                p[2 * k - 1] = c[2 * j];
                p[2 * k] = c[2 * j + 1];
            }
        }
    }
}

// Rows moved together between a block and its columns: their values of one
// spectrum column fill a cache line of a column.
constexpr int kRowGroup = 8;

// Block b's `count` columns into the rows of `columns` (row j: spectrum
// column b * kColumnBlock + j, one complex value per frame row), and back.
void BlockToColumns(const cv::Mat& spectra, int b, int rows, int count, cv::Mat& columns) {
    const std::uint64_t* in = spectra.ptr<std::uint64_t>(b * rows);  // one complex value each
    std::uint64_t* out[kColumnBlock];
    for (int j = 0; j < count; ++j) out[j] = columns.ptr<std::uint64_t>(j);
    int y0 = 0;
    if (count == kColumnBlock) {
        for (; y0 + kRowGroup <= rows; y0 += kRowGroup) {
            for (int j = 0; j < kColumnBlock; ++j) {
                for (int t = 0; t < kRowGroup; ++t) out[j][y0 + t] = in[(y0 + t) * kColumnBlock + j];
            }
        }
    }
    for (; y0 < rows; ++y0) {
        for (int j = 0; j < count; ++j) out[j][y0] = in[y0 * kColumnBlock + j];
    }
}

void ColumnsToBlock(const cv::Mat& columns, int count, cv::Mat& spectra, int b, int rows) {
    std::uint64_t* out = spectra.ptr<std::uint64_t>(b * rows);
    const std::uint64_t* in[kColumnBlock];
    for (int j = 0; j < count; ++j) in[j] = columns.ptr<std::uint64_t>(j);
    int y0 = 0;
    if (count == kColumnBlock) {
        for (; y0 + kRowGroup <= rows; y0 += kRowGroup) {
            for (int t = 0; t < kRowGroup; ++t) {
                for (int j = 0; j < kColumnBlock; ++j) out[(y0 + t) * kColumnBlock + j] = in[j][y0 + t];
            }
        }
    }
    for (; y0 < rows; ++y0) {
        for (int j = 0; j < count; ++j) out[y0 * kColumnBlock + j] = in[j][y0];
    }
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
    // The row spectra live in a buffer of the calling thread, kept from call
    // to call: a fresh spectrum of a full frame costs more in page faults than
    // its transform. Everything else is per stripe, in buffers of the thread
    // that runs it, small enough to stay in its cache.
    thread_local cv::Mat spectraOfCaller;
    cv::Mat& spectra = spectraOfCaller;  // the caller's, also on the pool's threads
    const int blocks = ColumnBlocks(half);
    spectra.create(blocks * rows, 2 * kColumnBlock, CV_32F);

    // Rows: the frame's rows as floats, transformed into packed spectra
    // (Re0, Re1, Im1, ..., Re(n/2)); the frame's largest value on the way.
    std::vector<double> largestOf(kMaxStripes, 0.0);
    OverRows(rows, [&](int s, int y0, int y1) {
        Transforms& t = TransformsFor(m, n);
        cv::Mat in = StripeBuffer(t.rowsIn, y1 - y0, n);
        if (n > cols) in.colRange(cols, n).setTo(0);
        img.rowRange(y0, y1).convertTo(in.colRange(0, cols), CV_32F);
        float* packed = StripeBuffer(t.packed, 1, n).ptr<float>();
        for (int y = y0; y < y1; ++y) {
            t.rowForward->apply(in.ptr(y - y0), reinterpret_cast<uchar*>(packed));
            ToColumnBlocks(packed, spectra, y, rows, half);
        }
        cv::minMaxLoc(img.rowRange(y0, y1), nullptr, &largestOf[s]);
    });
    const double largest = *std::max_element(largestOf.begin(), largestOf.end());

    // Columns: each block's columns as rows of complex values, transformed,
    // filtered, turned back and stored again. Column 0 and column n/2 are real
    // sequences whose filtered transforms are real again.
    ParallelStripes(blocks, [&](const cv::Range& range) {
        Transforms& t = TransformsFor(m, n);
        cv::Mat block = StripeBuffer(t.columns, kColumnBlock, 2 * m);
        float* spectrum = StripeBuffer(t.spectrum, 1, 2 * m).ptr<float>();
        for (int b = range.start; b < range.end; ++b) {
            const int k0 = b * kColumnBlock;
            const int count = std::min(kColumnBlock, half + 1 - k0);
            if (m > rows) block.rowRange(0, count).colRange(2 * rows, 2 * m).setTo(0);  // the padding rows
            BlockToColumns(spectra, b, rows, count, block);
            for (int j = 0; j < count; ++j) {
                float* c = block.ptr<float>(j);
                t.columnForward->apply(reinterpret_cast<const uchar*>(c), reinterpret_cast<uchar*>(spectrum));
                const float* h = filter->ptr<float>(k0 + j);
                for (int i = 0; i < m; ++i) {
                    spectrum[2 * i] *= h[i];
                    spectrum[2 * i + 1] *= h[i];
                }
                t.columnInverse->apply(reinterpret_cast<const uchar*>(spectrum), reinterpret_cast<uchar*>(c));
            }
            ColumnsToBlock(block, count, spectra, b, rows);
        }
    });

    // Rows back, the magnitude scaled by sqrt(2) into the frame's type; the
    // result's range on the way.
    cv::Mat result(rows, cols, img.type());
    std::vector<double> lowOf(kMaxStripes, std::numeric_limits<double>::max());
    std::vector<double> highOf(kMaxStripes, std::numeric_limits<double>::lowest());
    OverRows(rows, [&](int s, int y0, int y1) {
        Transforms& t = TransformsFor(m, n);
        cv::Mat back = StripeBuffer(t.rowsOut, y1 - y0, n);
        float* packed = StripeBuffer(t.packed, 1, n).ptr<float>();
        for (int y = y0; y < y1; ++y) {
            FromColumnBlocks(spectra, y, rows, half, packed);
            t.rowInverse->apply(reinterpret_cast<const uchar*>(packed), back.ptr(y - y0));
        }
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
