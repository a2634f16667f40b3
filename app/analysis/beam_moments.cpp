#include "app/analysis/beam_moments.h"

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "app/analysis/parallel_stripes.h"

namespace mirstad_sdk {

namespace {

// Rows gathered in 32-bit column accumulators before they are folded into the
// 64-bit sums: 256 rows of 16-bit values weighted by their row offset within
// the chunk (0..255) stay below 2^32.
constexpr int kChunkRows = 256;

// Row sums are gathered in 32-bit segments of this many columns (65536 values of
// at most 65535 stay below 2^32).
constexpr int kSegmentColumns = 65536;

// Rows per stripe at least, and stripes at most: enough stripes to keep every
// thread busy, few enough that adding them up stays cheap.
constexpr int kMinStripeRows = 64;
constexpr int kMaxStripes = 16;

// Pixels of one stripe at most, so that its 32-bit level counts cannot overflow.
constexpr std::int64_t kLevelFoldPixels = std::int64_t{1} << 30;

struct Projections {
    const std::uint64_t* columnSums;   // sum over y of v(x, y)
    const std::uint64_t* columnYSums;  // sum over y of y * v(x, y)
    const std::uint64_t* rowSums;      // sum over x of v(x, y)
    int cols;
    int rows;
};

// Columns [begin, end) of one row.
struct Span {
    int begin = 0;
    int end = 0;
};

// The region a pass reads: rows [rowBegin, rowEnd), in each the columns
// spanOf(y), all within columns [colBegin, colEnd).
struct Region {
    int rowBegin = 0;
    int rowEnd = 0;
    int colBegin = 0;
    int colEnd = 0;
};

// True when the sixteen values from p on all equal p[0].
inline bool SameRun(const std::uint16_t* p) {
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi16(static_cast<short>(p[0]));
    const __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
    const __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), first);
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF;
#else
    for (int i = 1; i < 16; ++i) {
        if (p[i] != p[0]) return false;
    }
    return true;
#endif
}

inline bool SameRun(const std::uint8_t* p) {
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
    const __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
    return _mm_movemask_epi8(a) == 0xFFFF;
#else
    for (int i = 1; i < 16; ++i) {
        if (p[i] != p[0]) return false;
    }
    return true;
#endif
}

// Counts the levels of one row into four partial histograms (clamped to top).
// Runs of sixteen equal values, as dark or saturated parts of a frame give,
// are counted at once.
template <typename Pixel>
void CountRowLevels(const Pixel* p, int begin, int end, unsigned top, std::uint32_t* h0, int levels) {
    constexpr int kRun = 16;
    std::uint32_t* h1 = h0 + levels;
    std::uint32_t* h2 = h1 + levels;
    std::uint32_t* h3 = h2 + levels;
    int x = begin;
    for (; x + kRun <= end; x += kRun) {
        if (SameRun(p + x)) {
            h0[std::min<unsigned>(p[x], top)] += kRun;
            continue;
        }
        for (int i = 0; i < kRun; i += 4) {
            ++h0[std::min<unsigned>(p[x + i], top)];
            ++h1[std::min<unsigned>(p[x + i + 1], top)];
            ++h2[std::min<unsigned>(p[x + i + 2], top)];
            ++h3[std::min<unsigned>(p[x + i + 3], top)];
        }
    }
    for (; x < end; ++x) ++h0[std::min<unsigned>(p[x], top)];
}

// The row loops are built for AVX2 as well as the baseline; the processor
// picks one when the program loads. ThreadSanitizer builds keep the baseline
// only: the loader makes that choice before the sanitizer's runtime starts.
#if defined(__SANITIZE_THREAD__)
#define HALOMETER_ROW_CLONES
#else
#define HALOMETER_ROW_CLONES __attribute__((target_clones("avx2", "default")))
#endif

struct RowSums {
    std::uint32_t sum = 0;
    unsigned max = 0;
};

// Adds columns [begin, end) of one row into the chunk's column sums c and
// into t the column sums of the rows before it (t += c before c += v), which
// gives the y-weighted sums with additions only.
template <typename Pixel>
inline RowSums AccumulateRowAs(const Pixel* p, int begin, int end, std::uint32_t* c, std::uint32_t* t) {
    std::uint32_t sum = 0;
    Pixel largest = 0;
    for (int x = begin; x < end; ++x) {
        const Pixel value = p[x];
        const std::uint32_t v = value;
        t[x] += c[x];
        c[x] += v;
        sum += v;
        largest = std::max(largest, value);
    }
    return {sum, largest};
}

HALOMETER_ROW_CLONES RowSums AccumulateRow(const std::uint16_t* p, int begin, int end, std::uint32_t* c,
                                           std::uint32_t* t) {
    return AccumulateRowAs(p, begin, end, c, t);
}

HALOMETER_ROW_CLONES RowSums AccumulateRow(const std::uint8_t* p, int begin, int end, std::uint32_t* c,
                                           std::uint32_t* t) {
    return AccumulateRowAs(p, begin, end, c, t);
}

#undef HALOMETER_ROW_CLONES

// t += c over columns [begin, end): a row that adds nothing there.
void CarryColumns(int begin, int end, const std::uint32_t* c, std::uint32_t* t) {
    for (int x = begin; x < end; ++x) t[x] += c[x];
}

// One stripe of rows [y0, y1): its column sums into the stripe's own arrays,
// row sums and maxima straight into the shared per-row tables (rows are the
// stripe's own), level counts into the stripe's histograms.
template <typename Pixel, typename SpanOf>
void GatherStripe(ProfilingTables::MomentStripe& s, const cv::Mat& image, const Region& region, int y0, int y1,
                  const SpanOf& spanOf, std::uint64_t* rowSums, std::uint16_t* rowMaxima, int levels,
                  std::vector<std::int64_t>* levelCounts) {
    const int cols = image.cols;
    const int c0 = region.colBegin;
    const int c1 = region.colEnd;
    s.columnSums.resize(cols);
    s.columnYSums.resize(cols);
    s.chunkColumnSums.resize(cols);
    s.chunkColumnYSums.resize(cols);
    std::fill(s.columnSums.begin() + c0, s.columnSums.begin() + c1, 0);
    std::fill(s.columnYSums.begin() + c0, s.columnYSums.begin() + c1, 0);
    std::uint32_t* const c32 = s.chunkColumnSums.data();
    std::uint32_t* const t32 = s.chunkColumnYSums.data();
    std::uint32_t* h = nullptr;
    if (levelCounts) {
        s.levels.assign(4 * static_cast<std::size_t>(levels), 0u);
        h = s.levels.data();
    }
    const unsigned top = static_cast<unsigned>(levels - 1);

    for (int ya = y0; ya < y1; ya += kChunkRows) {
        const int yb = std::min(y1, ya + kChunkRows);
        std::fill(c32 + c0, c32 + c1, 0u);
        std::fill(t32 + c0, t32 + c1, 0u);
        for (int y = ya; y < yb; ++y) {
            const Span span = spanOf(y);
            const Pixel* p = image.ptr<Pixel>(y);
            std::uint64_t rowSum = 0;
            unsigned rowMax = 0;
            for (int x0 = span.begin; x0 < span.end; x0 += kSegmentColumns) {
                const int x1 = std::min(span.end, x0 + kSegmentColumns);
                const RowSums sums = AccumulateRow(p, x0, x1, c32, t32);
                rowSum += sums.sum;
                rowMax = std::max(rowMax, sums.max);
            }
            // Columns of the region beyond this row's span still count the row.
            CarryColumns(c0, std::min(span.begin, c1), c32, t32);
            CarryColumns(std::max(span.end, c0), c1, c32, t32);
            rowSums[y] = rowSum;
            if (rowMaxima) rowMaxima[y] = static_cast<std::uint16_t>(rowMax);
            if (h) CountRowLevels(p, span.begin, span.end, top, h, levels);
        }
        // t32 holds, per column, the sum over the chunk's rows of v times the
        // number of chunk rows after it: sum of (y - ya) * v is (n - 1) * C - t,
        // with C the column sum and n the chunk's row count.
        const std::uint64_t base = static_cast<std::uint64_t>(ya);
        const std::uint64_t n = static_cast<std::uint64_t>(yb - ya);
        for (int x = c0; x < c1; ++x) {
            const std::uint64_t c = c32[x];
            s.columnSums[x] += c;
            s.columnYSums[x] += (n - 1) * c - t32[x] + base * c;
        }
    }
    // The four partial histograms into the first.
    if (h) {
        for (int part = 1; part < 4; ++part) {
            for (int v = 0; v < levels; ++v) h[v] += h[part * levels + v];
        }
    }
}

// Gathers the projections of the region over row stripes, then adds the
// stripes up. Rows outside the region get row sums (and maxima) of 0.
template <typename Pixel, typename SpanOf>
void GatherRegion(ProfilingTables& t, const cv::Mat& image, const Region& region, const SpanOf& spanOf, bool withMaxima,
                  bool countLevels) {
    const int cols = image.cols;
    const int rows = image.rows;
    const int levels = (image.depth() == CV_16U ? 4095 : 255) + 1;
    t.columnSums.assign(cols, 0);
    t.columnYSums.assign(cols, 0);
    t.rowSums.assign(rows, 0);
    if (withMaxima) t.rowMaxima.assign(rows, 0);
    if (countLevels) t.levelCounts.assign(levels, 0);
    const int regionRows = region.rowEnd - region.rowBegin;
    if (regionRows <= 0 || region.colEnd <= region.colBegin) return;

    // The stripe count depends on the region only, never on the threads.
    // A stripe holds fewer than kLevelFoldPixels pixels, so that its 32-bit
    // partial level counts cannot overflow (only huge frames need more stripes).
    const std::int64_t pixels = static_cast<std::int64_t>(regionRows) * cols;
    const int stripes = std::max<int>(std::clamp(regionRows / kMinStripeRows, 1, kMaxStripes),
                                      static_cast<int>(pixels / kLevelFoldPixels) + 1);
    const int rowsPerStripe = (regionRows + stripes - 1) / stripes;
    if (static_cast<int>(t.stripes.size()) < stripes) t.stripes.resize(stripes);

    std::uint64_t* const rowSums = t.rowSums.data();
    std::uint16_t* const rowMaxima = withMaxima ? t.rowMaxima.data() : nullptr;
    std::vector<std::int64_t>* const levelCounts = countLevels ? &t.levelCounts : nullptr;
    ParallelStripes(stripes, [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const int y0 = region.rowBegin + i * rowsPerStripe;
            const int y1 = std::min(region.rowEnd, y0 + rowsPerStripe);
            if (y0 >= y1) continue;
            GatherStripe<Pixel>(t.stripes[i], image, region, y0, y1, spanOf, rowSums, rowMaxima, levels, levelCounts);
        }
    });

    for (int i = 0; i < stripes; ++i) {
        if (region.rowBegin + i * rowsPerStripe >= region.rowEnd) break;
        const ProfilingTables::MomentStripe& s = t.stripes[i];
        for (int x = region.colBegin; x < region.colEnd; ++x) {
            t.columnSums[x] += s.columnSums[x];
            t.columnYSums[x] += s.columnYSums[x];
        }
        if (countLevels) {
            const std::uint32_t* h = s.levels.data();
            for (int v = 0; v < levels; ++v) t.levelCounts[v] += h[v];
        }
    }
}

template <typename SpanOf>
bool Gather(ProfilingTables& t, const cv::Mat& image, const Region& region, const SpanOf& spanOf, bool withMaxima,
            bool countLevels) {
    if (image.empty() || image.channels() != 1) return false;
    switch (image.depth()) {
        case CV_8U:
            GatherRegion<std::uint8_t>(t, image, region, spanOf, withMaxima, countLevels);
            return true;
        case CV_16U:
            GatherRegion<std::uint16_t>(t, image, region, spanOf, withMaxima, countLevels);
            return true;
        default:
            return false;
    }
}

bool GatherWhole(ProfilingTables& t, const cv::Mat& image, bool countLevels) {
    const Region whole{0, image.rows, 0, image.cols};
    const int cols = image.cols;
    return Gather(
        t, image, whole,
        [cols](int) {
            return Span{0, cols};
        },
        true, countLevels);
}

Projections View(const ProfilingTables& t, const cv::Mat& image) {
    return {t.columnSums.data(), t.columnYSums.data(), t.rowSums.data(), image.cols, image.rows};
}

Centroid CentroidOf(const Projections& p) {
    std::uint64_t s = 0, sx = 0, sy = 0;
    for (int x = 0; x < p.cols; ++x) {
        s += p.columnSums[x];
        sx += static_cast<std::uint64_t>(x) * p.columnSums[x];
        sy += p.columnYSums[x];
    }
    Centroid c;
    c.sum = static_cast<std::int64_t>(s);
    if (s == 0) return c;
    c.cx = static_cast<double>(sx) / static_cast<double>(s);
    c.cy = static_cast<double>(sy) / static_cast<double>(s);
    return c;
}

SecondMoments SecondMomentsOf(const Projections& p, double cx, double cy, std::int64_t sum) {
    SecondMoments m;
    if (sum == 0) return m;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (int x = 0; x < p.cols; ++x) {
        const double dx = x - cx;
        const double c = static_cast<double>(p.columnSums[x]);
        sxx += dx * dx * c;
        // sum over y of (y - cy) * v(x, y)
        sxy += dx * (static_cast<double>(p.columnYSums[x]) - cy * c);
    }
    for (int y = 0; y < p.rows; ++y) {
        const double dy = y - cy;
        syy += dy * dy * static_cast<double>(p.rowSums[y]);
    }
    const double s = static_cast<double>(sum);
    m.sigmaX2 = sxx / s;
    m.sigmaY2 = syy / s;
    m.sigmaXY = sxy / s;
    return m;
}

// Whole numbers x with lo <= a*x + k < hi, as [begin, end) (clamped to a
// range far beyond any frame).
Span Solve(double a, double k, double lo, double hi) {
    constexpr double kFar = 1e9;
    if (std::abs(a) < 1e-12) return lo <= k && k < hi ? Span{-1'000'000'000, 1'000'000'000} : Span{};
    double first, last;  // first <= x, x < last (a > 0) or the mirror (a < 0)
    if (a > 0) {
        first = std::ceil((lo - k) / a);
        last = std::ceil((hi - k) / a);
    } else {
        first = std::floor((hi - k) / a) + 1.0;
        last = std::floor((lo - k) / a) + 1.0;
    }
    first = std::clamp(first, -kFar, kFar);
    last = std::clamp(last, -kFar, kFar);
    return {static_cast<int>(first), static_cast<int>(last)};
}

}  // namespace

Centroid ComputeCentroid(const cv::Mat& image) {
    ProfilingTables scratch;
    if (!GatherWhole(scratch, image, false)) return {};
    return CentroidOf(View(scratch, image));
}

SecondMoments ComputeSecondMoments(ProfilingTables& tables, const cv::Mat& image, double cx, double cy,
                                   std::int64_t sum) {
    if (!GatherWhole(tables, image, false)) return {};
    return SecondMomentsOf(View(tables, image), cx, cy, sum);
}

BeamMoments ComputeMoments(ProfilingTables& tables, const cv::Mat& image, bool countLevels) {
    BeamMoments m;
    if (!GatherWhole(tables, image, countLevels)) return m;
    const Projections p = View(tables, image);
    m.centroid = CentroidOf(p);
    m.second = SecondMomentsOf(p, m.centroid.cx, m.centroid.cy, m.centroid.sum);
    return m;
}

BeamMoments ComputeWindowMoments(ProfilingTables& tables, const cv::Mat& frame, const Window& window) {
    BeamMoments m;
    const cv::Matx23d& w = window.toWindow;
    const cv::Rect& a = window.area;
    const double uLo = a.x - 0.5, uHi = a.x + a.width - 0.5;
    const double vLo = a.y - 0.5, vHi = a.y + a.height - 0.5;

    // The window's corners in frame coordinates bound the rows and columns read.
    const double det = w(0, 0) * w(1, 1) - w(0, 1) * w(1, 0);
    if (a.width <= 0 || a.height <= 0 || std::abs(det) < 1e-12) return m;
    const auto toFrame = [&](double u, double v) {
        const double du = u - w(0, 2), dv = v - w(1, 2);
        return cv::Point2d((w(1, 1) * du - w(0, 1) * dv) / det, (-w(1, 0) * du + w(0, 0) * dv) / det);
    };
    double xMin = std::numeric_limits<double>::max(), xMax = -xMin, yMin = xMin, yMax = -xMin;
    for (const cv::Point2d& corner : {toFrame(uLo, vLo), toFrame(uHi, vLo), toFrame(uLo, vHi), toFrame(uHi, vHi)}) {
        xMin = std::min(xMin, corner.x);
        xMax = std::max(xMax, corner.x);
        yMin = std::min(yMin, corner.y);
        yMax = std::max(yMax, corner.y);
    }
    const auto clampTo = [](double v, int n) { return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(n))); };
    Region region;
    region.rowBegin = clampTo(std::floor(yMin), frame.rows);
    region.rowEnd = clampTo(std::ceil(yMax) + 1.0, frame.rows);
    region.colBegin = clampTo(std::floor(xMin), frame.cols);
    region.colEnd = clampTo(std::ceil(xMax) + 1.0, frame.cols);

    const auto spanOf = [&](int y) {
        const Span su = Solve(w(0, 0), w(0, 1) * y + w(0, 2), uLo, uHi);
        const Span sv = Solve(w(1, 0), w(1, 1) * y + w(1, 2), vLo, vHi);
        Span s{std::max({su.begin, sv.begin, region.colBegin}), std::min({su.end, sv.end, region.colEnd})};
        if (s.end < s.begin) s.end = s.begin;
        return s;
    };
    if (!Gather(tables, frame, region, spanOf, false, false)) return m;

    // Moments in frame coordinates, then turned into the window's.
    const Projections p = View(tables, frame);
    const Centroid c = CentroidOf(p);
    m.centroid.sum = c.sum;
    if (c.sum == 0) return m;
    const SecondMoments f = SecondMomentsOf(p, c.cx, c.cy, c.sum);
    m.centroid.cx = w(0, 0) * c.cx + w(0, 1) * c.cy + w(0, 2);
    m.centroid.cy = w(1, 0) * c.cx + w(1, 1) * c.cy + w(1, 2);
    const double p00 = w(0, 0), p01 = w(0, 1), p10 = w(1, 0), p11 = w(1, 1);
    m.second.sigmaX2 = p00 * p00 * f.sigmaX2 + 2.0 * p00 * p01 * f.sigmaXY + p01 * p01 * f.sigmaY2;
    m.second.sigmaY2 = p10 * p10 * f.sigmaX2 + 2.0 * p10 * p11 * f.sigmaXY + p11 * p11 * f.sigmaY2;
    m.second.sigmaXY = p00 * p10 * f.sigmaX2 + (p00 * p11 + p01 * p10) * f.sigmaXY + p01 * p11 * f.sigmaY2;
    return m;
}

}  // namespace mirstad_sdk
