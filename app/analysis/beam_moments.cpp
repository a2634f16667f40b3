#include "beam_moments.h"

#include <algorithm>

namespace mirstad_sdk {

namespace {

// Rows gathered in 32-bit column accumulators before they are folded into the
// 64-bit sums: 256 rows of 16-bit values weighted by their row offset within
// the chunk (0..255) stay below 2^32.
constexpr int kChunkRows = 256;

struct Projections {
  const std::uint64_t* columnSums;   // sum over y of v(x, y)
  const std::uint64_t* columnYSums;  // sum over y of y * v(x, y)
  const std::uint64_t* rowSums;      // sum over x of v(x, y)
  int cols;
  int rows;
};

// Row sums are gathered in 32-bit segments of this many columns (65536 values of
// at most 65535 stay below 2^32).
constexpr int kSegmentColumns = 65536;

template <typename Pixel>
void GatherProjections(ProfilingTables& t, const cv::Mat& image) {
  const int cols = image.cols;
  const int rows = image.rows;
  t.columnSums.assign(cols, 0);
  t.columnYSums.assign(cols, 0);
  t.rowSums.assign(rows, 0);
  t.rowMaxima.assign(rows, 0);
  t.chunkColumnSums.resize(cols);
  t.chunkColumnYSums.resize(cols);
  std::uint32_t* const c32 = t.chunkColumnSums.data();
  std::uint32_t* const cy32 = t.chunkColumnYSums.data();

  for (int y0 = 0; y0 < rows; y0 += kChunkRows) {
    const int y1 = std::min(rows, y0 + kChunkRows);
    std::fill(c32, c32 + cols, 0u);
    std::fill(cy32, cy32 + cols, 0u);
    for (int y = y0; y < y1; ++y) {
      const Pixel* p = image.ptr<Pixel>(y);
      const std::uint32_t dy = static_cast<std::uint32_t>(y - y0);
      std::uint64_t rowSum = 0;
      Pixel rowMax = 0;
      for (int x0 = 0; x0 < cols; x0 += kSegmentColumns) {
        const int x1 = std::min(cols, x0 + kSegmentColumns);
        std::uint32_t segmentSum = 0;
        for (int x = x0; x < x1; ++x) {
          const Pixel value = p[x];
          const std::uint32_t v = value;
          c32[x] += v;
          cy32[x] += dy * v;
          segmentSum += v;
          rowMax = std::max(rowMax, value);
        }
        rowSum += segmentSum;
      }
      t.rowSums[y] = rowSum;
      t.rowMaxima[y] = rowMax;
    }
    const std::uint64_t base = static_cast<std::uint64_t>(y0);
    for (int x = 0; x < cols; ++x) {
      t.columnSums[x] += c32[x];
      t.columnYSums[x] += cy32[x] + base * c32[x];
    }
  }
}

bool Gather(ProfilingTables& t, const cv::Mat& image) {
  if (image.empty() || image.channels() != 1) return false;
  switch (image.depth()) {
    case CV_8U:
      GatherProjections<std::uint8_t>(t, image);
      return true;
    case CV_16U:
      GatherProjections<std::uint16_t>(t, image);
      return true;
    default:
      return false;
  }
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

}  // namespace

Centroid ComputeCentroid(const cv::Mat& image) {
  ProfilingTables scratch;
  if (!Gather(scratch, image)) return {};
  return CentroidOf(View(scratch, image));
}

SecondMoments ComputeSecondMoments(ProfilingTables& tables, const cv::Mat& image, double cx,
                                   double cy, std::int64_t sum) {
  if (!Gather(tables, image)) return {};
  return SecondMomentsOf(View(tables, image), cx, cy, sum);
}

BeamMoments ComputeMoments(ProfilingTables& tables, const cv::Mat& image) {
  BeamMoments m;
  if (!Gather(tables, image)) return m;
  const Projections p = View(tables, image);
  m.centroid = CentroidOf(p);
  m.second = SecondMomentsOf(p, m.centroid.cx, m.centroid.cy, m.centroid.sum);
  return m;
}

}  // namespace mirstad_sdk
