#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "app/analysis/noise_filters.h"
#include "app/analysis/parallel_stripes.h"

namespace mirstad_sdk {

namespace {

constexpr int kMask12 = 4095;
constexpr int kCoarseBins = 64;
constexpr int kFineBins = 64;  // fine bins per coarse bin
constexpr int kMinStripeRows = 32;
constexpr int kMaxStripes = 64;

struct Histogram {
    std::array<std::int32_t, kCoarseBins> coarse{};
    std::array<std::int32_t, kCoarseBins * kFineBins> fine{};

    void Add(int v) {
        ++coarse[v / kFineBins];
        ++fine[v];
    }
    void Remove(int v) {
        --coarse[v / kFineBins];
        --fine[v];
    }
    // Smallest value whose count of values <= it exceeds u.
    int Median(int u) const {
        int sum = 0;
        int b = 0;
        for (; b < kCoarseBins; ++b) {
            if (sum + coarse[b] > u) break;
            sum += coarse[b];
        }
        if (b == kCoarseBins) b = kCoarseBins - 1;
        int f = 0;
        for (; f < kFineBins; ++f) {
            sum += fine[b * kFineBins + f];
            if (sum > u) break;
        }
        if (f == kFineBins) f = kFineBins - 1;
        return b * kFineBins + f;
    }
};

// Output rows [y0, y1) from the bordered input.
void MedianRows(const cv::Mat& padded, cv::Mat& dst, int ksize, int y0, int y1) {
    const int rows = dst.rows;
    const int cols = dst.cols;
    // Column windows: slot j of column c holds a row of the neighbourhood; the
    // slot of the oldest row is refreshed as the neighbourhood moves down.
    const int paddedCols = padded.cols;
    std::vector<std::uint16_t> windows(static_cast<std::size_t>(paddedCols) * ksize);
    const auto window = [&](int c) { return windows.data() + static_cast<std::size_t>(c) * ksize; };
    // The ring slot of padded row y is y % ksize, whichever row a stripe
    // starts at.
    for (int j = 0; j < ksize; ++j) {
        const std::uint16_t* p = padded.ptr<std::uint16_t>(y0 + j);
        for (int c = 0; c < paddedCols; ++c) window(c)[(y0 + j) % ksize] = p[c] & kMask12;
    }

    const int u = ksize * ksize / 2;
    Histogram h;
    for (int i = y0; i < y1; ++i) {
        h.coarse.fill(0);
        h.fine.fill(0);
        for (int c = 0; c < ksize; ++c) {
            for (int j = 0; j < ksize; ++j) h.Add(window(c)[j]);
        }
        std::uint16_t* out = dst.ptr<std::uint16_t>(i);
        for (int k = 0; k < cols; ++k) {
            out[k] = static_cast<std::uint16_t>(h.Median(u));
            if (k + 1 < cols) {
                for (int j = 0; j < ksize; ++j) {
                    h.Remove(window(k)[j]);
                    h.Add(window(k + ksize)[j]);
                }
            }
        }
        if (i + 1 < y1 && i + 1 < rows) {
            const int slot = i % ksize;
            const std::uint16_t* p = padded.ptr<std::uint16_t>(i + ksize);
            for (int c = 0; c < paddedCols; ++c) window(c)[slot] = p[c] & kMask12;
        }
    }
}

}  // namespace

void MedianFilter12Bit(const cv::Mat& src, cv::Mat& dst, int ksize) {
    const char* const where = "mirstad_sdk::MedianFilter12Bit";
    if (src.type() != CV_16UC1) {
        cv::error(cv::Error::StsAssert, "src.type() == CV_16UC1", where, __FILE__, __LINE__);
    }
    if (!(ksize % 2 == 1 && ksize >= 3)) {
        cv::error(cv::Error::StsAssert, "ksize % 2 == 1 && ksize >= 3", where, __FILE__, __LINE__);
    }
    const int r = ksize / 2;
    const int rows = src.rows;
    const int cols = src.cols;
    cv::Mat padded;
    cv::copyMakeBorder(src, padded, r, r, r, r, cv::BORDER_REFLECT_101);
    dst.create(rows, cols, CV_16UC1);  // src is no longer read once padded exists

    // Row stripes over OpenCV's pool; each stripe keeps its own column windows
    // and histogram, so stripes share nothing but the bordered input.
    const int stripes = std::clamp(rows / kMinStripeRows, 1, kMaxStripes);
    const int rowsPerStripe = (rows + stripes - 1) / stripes;
    ParallelStripes(stripes, [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * rowsPerStripe;
            const int y1 = std::min(rows, y0 + rowsPerStripe);
            if (y0 < y1) MedianRows(padded, dst, ksize, y0, y1);
        }
    });
}

}  // namespace mirstad_sdk
