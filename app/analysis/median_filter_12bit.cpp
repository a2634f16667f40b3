#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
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

// The constant-time median (histograms of columns, slid along the row): three
// levels of 16 bins each (value bits 11-8, 7-4, 3-0). Every column of the tile
// keeps its histograms over the neighbourhood's rows on all three levels; the
// neighbourhood's own first-level histogram slides with the output pixel, and
// its second- and third-level histograms are brought up to date only for the
// bins the median falls in, from the column where each was last used. The work
// per output pixel so does not grow with the kernel, except where the median
// falls in a bin last used a kernel width or more away: that bin is summed
// afresh from the kernel's column histograms.
// Counts are 16-bit: kernels up to kMaxConstantTimeKsize.
constexpr int kMaxConstantTimeKsize = 255;
constexpr int kTileCols = 64;   // output columns of one tile
constexpr int kTileRows = 128;  // output rows of one tile, at least

using Bins = std::uint16_t __attribute__((vector_size(32)));  // 16 counts

// Histogram storage of one thread, kept zero between tiles (a tile takes out
// what it put in), so no tile clears megabytes.
struct TileHistograms {
    int width = 0;                 // columns of storage
    std::unique_ptr<Bins[]> col1;  // [column]
    std::unique_ptr<Bins[]> col2;  // [first-level bin][column]
    std::unique_ptr<Bins[]> col3;  // [first- and second-level bin][column]
    Bins k2[16];                   // the neighbourhood's, by first-level bin
    Bins k3[256];                  // by first- and second-level bin
    int at2[16];                   // output column k2[b] holds, or kStale
    int at3[256];

    void Fit(int columns) {
        if (columns <= width) return;
        width = columns;
        col1.reset(new Bins[static_cast<std::size_t>(width)]());
        col2.reset(new Bins[static_cast<std::size_t>(width) * 16]());
        col3.reset(new Bins[static_cast<std::size_t>(width) * 256]());
    }
};

constexpr int kStale = std::numeric_limits<int>::min();

// Adds (+1) or takes out (-1) a padded row's columns [0, n) from the tile's
// first one to or from the column histograms.
inline void CountRow(TileHistograms& t, const std::uint16_t* row, int n, std::uint16_t delta) {
    const std::size_t w = static_cast<std::size_t>(t.width);
    for (int c = 0; c < n; ++c) {
        const int v = row[c] & kMask12;
        t.col1[c][v >> 8] += delta;
        t.col2[(v >> 8) * w + c][(v >> 4) & 15] += delta;
        t.col3[(v >> 4) * w + c][v & 15] += delta;
    }
}

// Moves the column histograms down one row: `leaving` goes, `entering` comes.
// A column whose value stays the same (a flat background) is left alone.
inline void ReplaceRow(TileHistograms& t, const std::uint16_t* leaving, const std::uint16_t* entering, int n) {
    const std::size_t w = static_cast<std::size_t>(t.width);
    for (int c = 0; c < n; ++c) {
        const int a = leaving[c] & kMask12;
        const int b = entering[c] & kMask12;
        if (a == b) continue;
        --t.col1[c][a >> 8];
        --t.col2[(a >> 8) * w + c][(a >> 4) & 15];
        --t.col3[(a >> 4) * w + c][a & 15];
        ++t.col1[c][b >> 8];
        ++t.col2[(b >> 8) * w + c][(b >> 4) & 15];
        ++t.col3[(b >> 4) * w + c][b & 15];
    }
}

// The bin of h in which the count passes u; u becomes the rank within it.
inline int FindBin(const Bins& h, int& u) {
    int b = 0;
    for (; b < 15; ++b) {
        if (u < h[b]) break;
        u -= h[b];
    }
    return b;
}

// Brings the neighbourhood histogram k (last valid at column *at) to output
// column x, from the column histograms col[c] of its bin.
inline void BringTo(Bins& k, int* at, int x, int ksize, const Bins* col) {
    if (*at == x) return;
    if (*at == kStale || x - *at >= ksize) {
        k = col[x];
        for (int c = x + 1; c < x + ksize; ++c) k += col[c];
    } else {
        for (int t = *at + 1; t <= x; ++t) k += col[t + ksize - 1] - col[t - 1];
    }
    *at = x;
}

// The tile loop is built for AVX2 as well as the baseline; the processor picks
// one when the program loads. ThreadSanitizer builds keep the baseline only:
// the loader makes that choice before the sanitizer's runtime starts.
#if defined(__SANITIZE_THREAD__)
#define HALOMETER_TILE_CLONES
#else
#define HALOMETER_TILE_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Output rows [y0, y1) and columns [x0, x1) from the bordered input.
HALOMETER_TILE_CLONES void MedianTile(const cv::Mat& padded, cv::Mat& dst, int ksize, int y0, int y1, int x0, int x1,
                                      TileHistograms& t) {
    const int width = x1 - x0;
    const int n = width + ksize - 1;  // padded columns the tile reads
    t.Fit(n);
    const std::size_t w = static_cast<std::size_t>(t.width);
    const int u = ksize * ksize / 2;
    for (int j = 0; j < ksize; ++j) CountRow(t, padded.ptr<std::uint16_t>(y0 + j) + x0, n, 1);
    for (int i = y0; i < y1; ++i) {
        if (i > y0)
            ReplaceRow(t, padded.ptr<std::uint16_t>(i - 1) + x0, padded.ptr<std::uint16_t>(i + ksize - 1) + x0, n);
        std::fill(std::begin(t.at2), std::end(t.at2), kStale);
        std::fill(std::begin(t.at3), std::end(t.at3), kStale);
        Bins k1 = t.col1[0];
        for (int c = 1; c < ksize; ++c) k1 += t.col1[c];
        std::uint16_t* out = dst.ptr<std::uint16_t>(i) + x0;
        for (int x = 0; x < width; ++x) {
            if (x > 0) k1 += t.col1[x + ksize - 1] - t.col1[x - 1];
            int rank = u;
            const int b1 = FindBin(k1, rank);
            BringTo(t.k2[b1], &t.at2[b1], x, ksize, &t.col2[b1 * w]);
            const int b2 = FindBin(t.k2[b1], rank) + b1 * 16;
            BringTo(t.k3[b2], &t.at3[b2], x, ksize, &t.col3[b2 * w]);
            out[x] = static_cast<std::uint16_t>(FindBin(t.k3[b2], rank) + b2 * 16);
        }
    }
    // Back to zero for the next tile.
    for (int j = 0; j < ksize; ++j)
        CountRow(t, padded.ptr<std::uint16_t>(y1 - 1 + j) + x0, n, static_cast<std::uint16_t>(-1));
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

    if (ksize <= kMaxConstantTimeKsize) {
        // Tiles over OpenCV's pool; each thread keeps its own histograms, so
        // tiles share nothing but the bordered input.
        const int tileCols = std::min(cols, kTileCols);
        const int colTiles = (cols + tileCols - 1) / tileCols;
        const int rowTiles = std::clamp(rows / std::max(kTileRows, 2 * ksize), 1, kMaxStripes);
        const int tileRows = (rows + rowTiles - 1) / rowTiles;
        ParallelStripes(rowTiles * colTiles, [&](const cv::Range& range) {
            thread_local TileHistograms histograms;
            for (int s = range.start; s < range.end; ++s) {
                const int y0 = s / colTiles * tileRows;
                const int y1 = std::min(rows, y0 + tileRows);
                const int x0 = s % colTiles * tileCols;
                const int x1 = std::min(cols, x0 + tileCols);
                if (y0 < y1) MedianTile(padded, dst, ksize, y0, y1, x0, x1, histograms);
            }
        });
        return;
    }

    // Larger kernels: row stripes, each sliding one histogram of values over
    // column windows.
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
