#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "app/analysis/median_vector_code.h"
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

// Small kernels: sorting networks over vectors of 16-bit lanes (the networks
// and how they are made: median_networks.py). For two output rows at a time,
// every column's k + 1 rows are read once and sorted into both rows' sorted
// columns of k. Along a row, outputs go in pairs 2m, 2m + 1, which share k - 1
// columns: the lanes of a vector hold the even columns or the odd ones, one
// lane per pair m. Every odd column is merged with its right neighbour, the
// pairs' common values are found once, and each output takes its median from
// them and its own column. The values are below 4096, so signed lanes serve
// (SSE2 has min and max of signed 16-bit lanes only).
namespace small {

using Vec8 = std::int16_t __attribute__((vector_size(16)));
using Vec16 = std::int16_t __attribute__((vector_size(32)));
using Vec32 = std::int16_t __attribute__((vector_size(64)));

constexpr int kMaxLanes = 32;
constexpr int kMaxKsize = 9;
constexpr int kBlockCols = 512;  // output columns per block: the planes stay in L1

// One or two output rows as the vector code sees them: the bordered input
// rows, the kernel's k + 1 (the last repeated for a single row), and the output.
struct RowPair {
    const std::int16_t* in[kMaxKsize + 1];
    std::uint16_t* out[2];  // out[1] null for a single row
    int cols;
};

// Per-thread planes, plane j of each at j * kStride (lane m of a block's pairs
// of columns, the kernel's and room for a vector past them): the even and odd
// sorted columns of the upper and the lower output row, and one row's pairs.
constexpr std::ptrdiff_t kStride = kBlockCols / 2 + kMaxKsize + 2 * kMaxLanes;

struct Planes {
    std::vector<std::int16_t> storage;

    std::int16_t* Columns(int row, int odd) { return Fit() + (row * 2 + odd) * kStride * kMaxKsize; }
    std::int16_t* Pairs() { return Fit() + 4 * kStride * kMaxKsize; }

private:
    std::int16_t* Fit() {
        if (storage.empty()) storage.assign(static_cast<std::size_t>(6 * kStride * kMaxKsize), 0);
        return storage.data();
    }
};

// Per-thread bordered rows, the last k + 1 a stripe read; slot p % (k + 1)
// holds bordered row p. Each row has room for a vector's reading past its end.
struct BorderedRows {
    std::vector<std::int16_t> storage;
    std::size_t width = 0;
    int held[kMaxKsize + 1];

    void Fit(int cols, int ksize) {
        const std::size_t w = static_cast<std::size_t>(cols + ksize - 1 + 2 * kMaxLanes + 2);
        if (w > width) {
            width = w;
            storage.assign(w * (kMaxKsize + 1), 0);
        }
        std::fill(std::begin(held), std::end(held), -1);
    }
};

}  // namespace small

}  // namespace

// The vector helpers are inlined into code of one instruction set each: no
// vector crosses a call, so the ABI GCC warns about is never used. (GCC
// reports the templates' instances at the end of the file: to there.)
#pragma GCC diagnostic ignored "-Wpsabi"

namespace median_networks {
namespace {

#define HALOMETER_MEDIAN_INLINE [[gnu::always_inline]] inline

template <typename V>
HALOMETER_MEDIAN_INLINE V MedianMin(const V& a, const V& b) {
    return a < b ? a : b;
}

template <typename V>
HALOMETER_MEDIAN_INLINE V MedianMax(const V& a, const V& b) {
    return a < b ? b : a;
}

template <typename V>
HALOMETER_MEDIAN_INLINE V MedianLoad(const std::int16_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
HALOMETER_MEDIAN_INLINE void MedianStore(std::int16_t* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace
}  // namespace median_networks

}  // namespace mirstad_sdk

#include "app/analysis/median_networks.h"

namespace mirstad_sdk {

namespace {

namespace small {

using median_networks::Kernel;
using median_networks::MedianLoad;
using median_networks::MedianStore;

template <typename V, std::size_t... I>
constexpr V Lanes(int scale, int offset, std::index_sequence<I...>) {
    return V{static_cast<std::int16_t>(scale * static_cast<int>(I) + offset)...};
}

// The even and the odd lanes of a, b (a's first).
template <typename V>
HALOMETER_MEDIAN_INLINE void Deinterleave(const V& a, const V& b, V& even, V& odd) {
    constexpr auto lanes = std::make_index_sequence<sizeof(V) / sizeof(std::int16_t)>();
    even = __builtin_shuffle(a, b, Lanes<V>(2, 0, lanes));
    odd = __builtin_shuffle(a, b, Lanes<V>(2, 1, lanes));
}

// Lane 2i from lane i + offset of the first vector, lane 2i + 1 from lane
// i + offset of the second (lane L + i + offset of the two).
template <typename V, std::size_t... I>
constexpr V Zip(int offset, std::index_sequence<I...>) {
    constexpr int L = sizeof...(I);
    return V{static_cast<std::int16_t>((I % 2 == 1 ? L : 0) + static_cast<int>(I) / 2 + offset)...};
}

// even[0], odd[0], even[1], odd[1], .. in two vectors.
template <typename V>
HALOMETER_MEDIAN_INLINE void Interleave(const V& even, const V& odd, V& first, V& second) {
    constexpr int L = sizeof(V) / sizeof(std::int16_t);
    constexpr auto lanes = std::make_index_sequence<L>();
    first = __builtin_shuffle(even, odd, Zip<V>(0, lanes));
    second = __builtin_shuffle(even, odd, Zip<V>(L / 2, lanes));
}

// One or two output rows, ksize K, lanes of V.
template <typename V, int K>
HALOMETER_MEDIAN_INLINE void Rows(const RowPair& rows, Planes& planes) {
    constexpr int L = sizeof(V) / sizeof(std::int16_t);
    constexpr int H = K / 2;  // the odd output's own column is the pair's H-th odd one
    constexpr std::ptrdiff_t s = kStride;
    const V mask = V{} + static_cast<std::int16_t>(kMask12);
    std::int16_t* const pairs = planes.Pairs();
    const bool both = rows.out[1] != nullptr;
    for (int x0 = 0; x0 < rows.cols; x0 += kBlockCols) {
        const int n = std::min(kBlockCols, rows.cols - x0);
        const int m1 = (n + 1) / 2;  // pairs of outputs
        // Sorted columns of the upper and the lower output row from the
        // bordered rows 0 .. K, even and odd bordered columns apart.
        for (int m = 0; m < m1 + H; m += L) {
            V even[K + 1];
            V odd[K + 1];
            for (int j = 0; j <= K; ++j) {
                const std::int16_t* const p = rows.in[j] + x0 + 2 * m;
                Deinterleave(MedianLoad<V>(p) & mask, MedianLoad<V>(p + L) & mask, even[j], odd[j]);
            }
            for (int parity = 0; parity < 2; ++parity) {
                V a[K];
                V b[K];
                median_networks::Columns(Kernel<K>{}, parity == 0 ? even : odd, a, b);
                std::int16_t* const upper = planes.Columns(0, parity) + m;
                std::int16_t* const lower = planes.Columns(1, parity) + m;
                for (int j = 0; j < K; ++j) {
                    MedianStore(upper + j * s, a[j]);
                    MedianStore(lower + j * s, b[j]);
                }
            }
        }
        for (int h = 0; h < (both ? 2 : 1); ++h) {
            const std::int16_t* const even = planes.Columns(h, 0);
            const std::int16_t* const odd = planes.Columns(h, 1);
            // The pair at m: odd column 2m + 1 and even column 2m + 2.
            for (int m = 0; m < m1 + H - 1; m += L) {
                median_networks::Pair<V, s>(Kernel<K>{}, odd + m, even + m, pairs + m);
            }
            std::uint16_t* const o = rows.out[h] + x0;
            for (int m = 0; m < m1; m += L) {
                V common[K + 1];
                median_networks::Common<V, s>(Kernel<K>{}, pairs + m, common);
                V first;
                V second;
                Interleave(median_networks::Final<V, s>(Kernel<K>{}, common, even + m),
                           median_networks::Final<V, s>(Kernel<K>{}, common, odd + m + H), first, second);
                const int x = 2 * m;
                if (x + 2 * L <= n) {
                    std::memcpy(o + x, &first, sizeof first);
                    std::memcpy(o + x + L, &second, sizeof second);
                } else {
                    std::int16_t last[2 * L];
                    std::memcpy(last, &first, sizeof first);
                    std::memcpy(last + L, &second, sizeof second);
                    std::memcpy(o + x, last, sizeof(std::int16_t) * (n - x));
                }
            }
        }
    }
}

template <typename V>
HALOMETER_MEDIAN_INLINE void RowsOf(int ksize, const RowPair& rows, Planes& planes) {
    switch (ksize) {
        case 3:
            Rows<V, 3>(rows, planes);
            break;
        case 5:
            Rows<V, 5>(rows, planes);
            break;
        case 7:
            Rows<V, 7>(rows, planes);
            break;
        case 9:
            Rows<V, 9>(rows, planes);
            break;
        default:
            break;
    }
}

// The vector code is built for AVX-512, AVX2 and the baseline; the processor
// picks one on the first call. ThreadSanitizer builds keep the baseline only,
// like the tile loop above.
void RowsBaseline(int ksize, const RowPair& rows, Planes& planes) { RowsOf<Vec8>(ksize, rows, planes); }

#if !defined(__SANITIZE_THREAD__)
__attribute__((target("avx2"))) void RowsAvx2(int ksize, const RowPair& rows, Planes& planes) {
    RowsOf<Vec16>(ksize, rows, planes);
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void RowsAvx512(int ksize, const RowPair& rows, Planes& planes) {
    RowsOf<Vec32>(ksize, rows, planes);
}
#endif

using RowsFn = void (*)(int, const RowPair&, Planes&);

RowsFn RowsFor(median_detail::VectorCode code) {
    switch (code) {
#if !defined(__SANITIZE_THREAD__)
        case median_detail::VectorCode::kAvx512:
            return RowsAvx512;
        case median_detail::VectorCode::kAvx2:
            return RowsAvx2;
#endif
        default:
            return RowsBaseline;
    }
}

// Bordered row p (reflected about the frame's edges) of src into dst.
void BorderRow(const cv::Mat& src, int r, int p, std::int16_t* dst) {
    const auto* row = reinterpret_cast<const std::int16_t*>(
        src.ptr<std::uint16_t>(cv::borderInterpolate(p - r, src.rows, cv::BORDER_REFLECT_101)));
    const int cols = src.cols;
    for (int c = 0; c < r; ++c) {
        dst[c] = row[cv::borderInterpolate(c - r, cols, cv::BORDER_REFLECT_101)];
    }
    std::memcpy(dst + r, row, sizeof(std::int16_t) * static_cast<std::size_t>(cols));
    for (int c = cols + r; c < cols + 2 * r; ++c) {
        dst[c] = row[cv::borderInterpolate(c - r, cols, cv::BORDER_REFLECT_101)];
    }
}

// The median of src into dst (of src's size, not sharing its memory): row
// stripes over OpenCV's pool, each bordering the rows it reads itself.
void Filter(const cv::Mat& src, cv::Mat& dst, int ksize, RowsFn vectorRows) {
    const int r = ksize / 2;
    // Stripes of an even number of rows, so that rows pair within them.
    const int stripes = std::clamp(dst.rows / kMinStripeRows, 1, kMaxStripes);
    const int rowsPerStripe = ((dst.rows + stripes - 1) / stripes + 1) / 2 * 2;
    ParallelStripes(stripes, [&](const cv::Range& range) {
        thread_local Planes planes;
        thread_local BorderedRows bordered;
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = s * rowsPerStripe;
            const int y1 = std::min(dst.rows, y0 + rowsPerStripe);
            if (y0 >= y1) continue;
            bordered.Fit(src.cols, ksize);
            for (int i = y0; i < y1; i += 2) {
                // Output rows i and i + 1 read bordered rows i .. i + ksize.
                const bool both = i + 1 < y1;
                RowPair rows;
                for (int j = 0; j <= ksize; ++j) {
                    const int p = i + (j == ksize && !both ? ksize - 1 : j);
                    const int slot = p % (ksize + 1);
                    std::int16_t* const row = bordered.storage.data() + static_cast<std::size_t>(slot) * bordered.width;
                    if (bordered.held[slot] != p) {
                        BorderRow(src, r, p, row);
                        bordered.held[slot] = p;
                    }
                    rows.in[j] = row;
                }
                rows.out[0] = dst.ptr<std::uint16_t>(i);
                rows.out[1] = both ? dst.ptr<std::uint16_t>(i + 1) : nullptr;
                rows.cols = dst.cols;
                vectorRows(ksize, rows, planes);
            }
        }
    });
}

}  // namespace small

}  // namespace

bool median_detail::Runs(VectorCode code) {
#if !defined(__SANITIZE_THREAD__)
    __builtin_cpu_init();  // for a caller before the runtime's own start-up
#endif
    switch (code) {
        case VectorCode::kBaseline:
            return true;
#if defined(__SANITIZE_THREAD__)
        default:
            return false;
#else
        case VectorCode::kAvx2:
            return __builtin_cpu_supports("avx2");
        case VectorCode::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
#endif
    }
    return false;
}

void median_detail::MedianFilter12BitWith(VectorCode code, const cv::Mat& src, cv::Mat& dst, int ksize) {
    const char* const where = "mirstad_sdk::MedianFilter12Bit";
    if (src.type() != CV_16UC1) {
        cv::error(cv::Error::StsAssert, "src.type() == CV_16UC1", where, __FILE__, __LINE__);
    }
    if (!(ksize % 2 == 1 && ksize >= 3)) {
        cv::error(cv::Error::StsAssert, "ksize % 2 == 1 && ksize >= 3", where, __FILE__, __LINE__);
    }
    if (!Runs(code)) cv::error(cv::Error::StsNotImplemented, "vector code not supported", where, __FILE__, __LINE__);
    const int r = ksize / 2;
    const int rows = src.rows;
    const int cols = src.cols;
    if (std::find(std::begin(median_networks::kKernels), std::end(median_networks::kKernels), ksize) !=
            std::end(median_networks::kKernels) &&
        !src.empty()) {
        dst.create(rows, cols, CV_16UC1);
        // Stripes write dst while others still read src: in place (or into
        // memory src shares) the filter reads a copy.
        const bool shared = dst.datastart < src.dataend && src.datastart < dst.dataend;
        small::Filter(shared ? src.clone() : src, dst, ksize, small::RowsFor(code));
        return;
    }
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

namespace {

median_detail::VectorCode Fastest() {
    using median_detail::VectorCode;
    for (VectorCode code : {VectorCode::kAvx512, VectorCode::kAvx2}) {
        if (median_detail::Runs(code)) return code;
    }
    return VectorCode::kBaseline;
}

}  // namespace

void MedianFilter12Bit(const cv::Mat& src, cv::Mat& dst, int ksize) {
    static const median_detail::VectorCode code = Fastest();
    median_detail::MedianFilter12BitWith(code, src, dst, ksize);
}

}  // namespace mirstad_sdk
