#include "measure_beam.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "beam_moments.h"
#include "beam_profiles.h"
#include "power_metrics.h"

namespace mirstad_sdk {

namespace {

constexpr double kRadiansToDegrees = 57.295779513;
constexpr double kPi = 3.141592653589793;
constexpr int kMaxPasses = 30;
constexpr double kCircularRatio = 0.87;     // width ratio judged circular on the first pass
constexpr double kConvergedChange = 0.1;    // pixels
constexpr double kIntegrationFactor = 3.0;  // integration area: 3 x the beam widths
constexpr double kQuarterPi = 0.78539816339;
constexpr double kLowerEdgeLevel = 0.1;
constexpr double kUpperEdgeLevel = 0.9;

struct Pass {
  cv::Point2d centroid;
  double angle = 0.0;  // radians, frame coordinates
  double dx = 0.0;     // D4sigma along the principal axis nearer the x axis
  double dy = 0.0;     // D4sigma along the other axis
  double diameter = 0.0;
};

double Sign(double v) { return (v > 0.0) - (v < 0.0); }

cv::Mat RotationAbout(const cv::Point2d& centre, double angleRadians) {
  return cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y)),
                                 angleRadians * kRadiansToDegrees, 1.0);
}

// Every pixel holding the value peak, in raster order; only rows whose
// largest value is the peak are read.
template <typename Pixel>
void CollectPeakPixels(const cv::Mat& frame, const std::vector<std::uint16_t>& rowMaxima, unsigned peak,
                       std::vector<cv::Point>& out) {
  for (int y = 0; y < frame.rows; ++y) {
    if (rowMaxima[y] != peak) continue;
    const Pixel* p = frame.ptr<Pixel>(y);
    for (int x = 0; x < frame.cols; ++x) {
      if (p[x] == peak) out.emplace_back(x, y);
    }
  }
}

// A region of size `size` and the given type at the top-left of store,
// growing the store when it is too small.
cv::Mat CropBuffer(cv::Mat& store, cv::Size size, int type) {
  if (store.type() != type || store.rows < size.height || store.cols < size.width) {
    store.create(std::max(store.rows, size.height), std::max(store.cols, size.width), type);
  }
  return store(cv::Rect(cv::Point(0, 0), size));
}

// The image g' of the pass (g turned by angle about its centroid, or g itself
// for a circular beam) moved by offset into a crop of the given size, the
// rest of the crop 0. Turning and cutting are one warp straight into the
// crop; crop pixels with no counterpart inside g' are then cleared.
cv::Mat TurnAndCrop(const cv::Mat& g, const cv::Point2d& centroid, double angle, bool turn,
                    cv::Size cropSize, cv::Point offset, cv::Mat& store) {
  if (cropSize.width <= 0 || cropSize.height <= 0) return cv::Mat();
  cv::Mat crop = CropBuffer(store, cropSize, g.type());
  const cv::Rect cropRect(cv::Point(0, 0), cropSize);
  const cv::Rect placed = cv::Rect(offset, g.size()) & cropRect;  // where g' lands
  if (placed.empty()) {
    crop.setTo(0);
    return crop;
  }
  if (turn) {
    cv::Mat m = RotationAbout(centroid, angle);
    m.at<double>(0, 2) += offset.x;
    m.at<double>(1, 2) += offset.y;
    cv::warpAffine(g, crop, m, cropSize, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  } else {
    g(placed - offset).copyTo(crop(placed));
  }
  // Clear the strips around the placed rectangle.
  crop(cv::Rect(0, 0, cropSize.width, placed.y)).setTo(0);
  crop(cv::Rect(0, placed.br().y, cropSize.width, cropSize.height - placed.br().y)).setTo(0);
  crop(cv::Rect(0, placed.y, placed.x, placed.height)).setTo(0);
  crop(cv::Rect(placed.br().x, placed.y, cropSize.width - placed.br().x, placed.height)).setTo(0);
  return crop;
}

std::vector<double> Placed(const std::vector<double>& profile, int length, double centre) {
  std::vector<double> out(static_cast<std::size_t>(std::max(0, length)), 0.0);
  const int m = static_cast<int>(profile.size());
  const int start = static_cast<int>(std::trunc(centre - std::floor(m / 2.0)));
  for (int k = 0; k < m; ++k) {
    const int index = start + k;
    if (index >= 0 && index < length) out[index] = profile[k];
  }
  return out;
}

void WritePeakPosition(MetaImage& r, const std::vector<cv::Point>& peakPixels) {
  const double cx = r.data[VALUE_CENTROID_X];
  const double cy = r.data[VALUE_CENTROID_Y];
  cv::Point best(-1, -1);
  double bestDistance = 0.0;
  for (const cv::Point& p : peakPixels) {
    const double d = (p.x - cx) * (p.x - cx) + (p.y - cy) * (p.y - cy);
    if (best.x < 0 || d < bestDistance) {
      best = p;
      bestDistance = d;
    }
  }
  r.data[VALUE_PEAK_X] = best.x;
  r.data[VALUE_PEAK_Y] = best.y;
  r.data[VALUE_PEAK_ERROR_X] = r.data[VALUE_TARGET_POSITION_X] - r.data[VALUE_PEAK_X];
  r.data[VALUE_PEAK_ERROR_Y] = r.data[VALUE_TARGET_POSITION_Y] - r.data[VALUE_PEAK_Y];
}

}  // namespace

cv::Point2d TransformPoint(const cv::Mat& m, const cv::Point2d& p) {
  return {m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
          m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)};
}

bool MeasureBeam(ProfilingTables& tables, const std::shared_ptr<MetaImage>& record,
                 bool firstOrderMomentOnly) {
  if (!record) return false;
  MetaImage& r = *record;
  const cv::Mat& frame = r.frame;
  const bool wide = frame.depth() == CV_16U;
  if (frame.empty() || frame.channels() != 1 || (!wide && frame.depth() != CV_8U)) return false;
  const double fullScale = wide ? 4095.0 : 255.0;

  // The moments of the whole frame (the first pass) also give each row's
  // largest value.
  const BeamMoments frameMoments = ComputeMoments(tables, frame);

  // Step 1: the largest value and every pixel that holds it, in raster order.
  const unsigned peak = *std::max_element(tables.rowMaxima.begin(), tables.rowMaxima.end());
  std::vector<cv::Point> peakPixels;
  if (wide) {
    CollectPeakPixels<std::uint16_t>(frame, tables.rowMaxima, peak, peakPixels);
  } else {
    CollectPeakPixels<std::uint8_t>(frame, tables.rowMaxima, peak, peakPixels);
  }
  r.data[VALUE_PEAK] = peak / fullScale;
  r.data[VALUE_PEAK_COUNT] = static_cast<double>(peakPixels.size());

  // Step 2: first moments only.
  if (firstOrderMomentOnly) {
    const Centroid& c = frameMoments.centroid;
    r.data[VALUE_CENTROID_X] = c.cx;
    r.data[VALUE_CENTROID_Y] = c.cy;
    r.data[VALUE_ERROR_X] = r.data[VALUE_TARGET_POSITION_X] - c.cx;
    r.data[VALUE_ERROR_Y] = r.data[VALUE_TARGET_POSITION_Y] - c.cy;
    WritePeakPosition(r, peakPixels);
    return true;
  }

  // Step 3: the passes.
  std::vector<Pass> passes;
  std::vector<cv::Point> cropOffsets;
  BeamProfiles profiles;
  bool circular = false;
  double previousAngle = 0.0;
  cv::Mat g = frame;
  for (int i = 0; i < kMaxPasses; ++i) {
    const BeamMoments m = i == 0 ? frameMoments : ComputeMoments(tables, g);
    const double cx = m.centroid.cx;
    const double cy = m.centroid.cy;
    if (cx < 0.0 || cy < 0.0) return false;
    const double sx2 = m.second.sigmaX2;
    const double sy2 = m.second.sigmaY2;
    const double sxy = m.second.sigmaXY;

    const double l = 8.0 * sx2 + 8.0 * sy2;
    double q;
    if (sx2 != sy2) {
      const double gamma = sx2 > sy2 ? 1.0 : -1.0;
      q = 8.0 * gamma * std::sqrt((sx2 - sy2) * (sx2 - sy2) + 4.0 * sxy * sxy);
    } else {
      q = 16.0 * std::abs(sxy);
    }
    const double dx = l + q > 0.0 ? std::sqrt(l + q) : 0.0;
    const double dy = l - q > 0.0 ? std::sqrt(l - q) : 0.0;
    const double diameter = (std::sqrt(2.0) + std::sqrt(2.0)) * std::sqrt(sx2 + sy2);

    if (std::max({diameter, dx, dy}) > std::max(g.rows, g.cols)) return false;
    const cv::Point2d centroid(cx, cy);
    const auto mixedMomentAngle = [&] {
      return sx2 != sy2 ? 0.5 * std::atan(2.0 * sxy / (sx2 - sy2)) : Sign(sxy) * kPi / 4.0;
    };
    if (dx <= 0.0 || dy <= 0.0) {
      // A line (or a single pixel) ends the passes. On the first pass there is
      // no previous angle: the line's own direction is reported.
      passes.push_back({centroid, i == 0 ? mixedMomentAngle() : previousAngle, dx, dy, diameter});
      break;
    }

    const double angle = i == 0 || !circular ? mixedMomentAngle() : passes.front().angle;
    if (i == 0) circular = std::min(dx, dy) / std::max(dx, dy) >= kCircularRatio;

    ExtractProfiles(g, static_cast<int>(std::nearbyint(cx)), static_cast<int>(std::nearbyint(cy)),
                    profiles);

    const bool converged = i > 0 && std::abs(dx - passes.back().dx) < kConvergedChange &&
                           std::abs(dy - passes.back().dy) < kConvergedChange;
    passes.push_back({centroid, angle, dx, dy, diameter});
    if (converged) break;

    const cv::Size cropSize(static_cast<int>(std::round(kIntegrationFactor * dx)),
                            static_cast<int>(std::round(kIntegrationFactor * dy)));
    const cv::Point offset(static_cast<int>(std::round(cropSize.width / 2.0 - cx)),
                           static_cast<int>(std::round(cropSize.height / 2.0 - cy)));
    cropOffsets.push_back(offset);
    g = TurnAndCrop(g, centroid, angle, !circular, cropSize, offset, tables.cropStore[i % 2]);
    previousAngle = angle;
  }

  // Step 4: back to frame coordinates through every crop and turn.
  const int n = static_cast<int>(passes.size());
  cv::Point2d c = passes[n - 1].centroid;
  double azimuth = passes[n - 1].angle;
  for (int k = n - 2; k >= 0; --k) {
    c -= cv::Point2d(cropOffsets[k]);
    if (!circular) {
      c = TransformPoint(RotationAbout(passes[k].centroid, -passes[k].angle), c);
      azimuth += passes[k].angle;
    }
  }

  // Step 5: shape.
  const Pass& last = passes[n - 1];
  const double major = std::max(last.dx, last.dy);
  const double minor = std::min(last.dx, last.dy);
  const double ellipticity = minor / major;
  const double eccentricity = std::sqrt(1.0 - ellipticity * ellipticity);
  const double area = last.dx * kQuarterPi * last.dy;

  // Step 6: profiles laid out around the centroid, and their widths.
  r.verticalProfile = Placed(profiles.vertical, frame.rows, c.y);
  r.horizontalProfile = Placed(profiles.horizontal, frame.cols, c.x);
  const double e2 = 1.0 / std::exp(2.0);
  const int hx = static_cast<int>(std::trunc(c.x));
  const int vy = static_cast<int>(std::trunc(c.y));
  const int fwhmH = MeasureProfileWidth(r.horizontalProfile, hx, 0.5);
  const int fwhmV = MeasureProfileWidth(r.verticalProfile, vy, 0.5);
  const int e2H = MeasureProfileWidth(r.horizontalProfile, hx, e2);
  const int e2V = MeasureProfileWidth(r.verticalProfile, vy, e2);

  // Step 7: axis end points.
  const cv::Mat back = RotationAbout(c, -azimuth);
  std::vector<cv::Point2d> majorAxis{TransformPoint(back, {c.x - last.dx / 2.0, c.y}),
                                     TransformPoint(back, {c.x + last.dx / 2.0, c.y})};
  std::vector<cv::Point2d> minorAxis{TransformPoint(back, {c.x, c.y - last.dy / 2.0}),
                                     TransformPoint(back, {c.x, c.y + last.dy / 2.0})};
  const auto squaredLength = [](const std::vector<cv::Point2d>& a) {
    const cv::Point2d d = a[1] - a[0];
    return d.dot(d);
  };
  if (squaredLength(minorAxis) > squaredLength(majorAxis)) std::swap(majorAxis, minorAxis);

  // Step 8: power distribution over the whole frame.
  const PowerMetrics power = ComputePowerMetrics(tables, frame, r.data[VALUE_CLIP_LEVEL],
                                                 kLowerEdgeLevel, kUpperEdgeLevel);

  // Step 9: results.
  r.data[VALUE_CENTROID_X] = c.x;
  r.data[VALUE_CENTROID_Y] = c.y;
  r.data[VALUE_ERROR_X] = r.data[VALUE_TARGET_POSITION_X] - c.x;
  r.data[VALUE_ERROR_Y] = r.data[VALUE_TARGET_POSITION_Y] - c.y;
  r.data[VALUE_DIAMETER] = last.diameter;
  r.data[VALUE_D4SIG_MAJOR] = major;
  r.data[VALUE_D4SIG_MINOR] = minor;
  r.data[VALUE_ELLIPSE] = azimuth;
  r.data[VALUE_ECCENTRICITY] = eccentricity;
  r.majorAxis = std::move(majorAxis);
  r.minorAxis = std::move(minorAxis);
  r.data[VALUE_FWHM_MAJOR] = std::max(fwhmH, fwhmV);
  r.data[VALUE_FWHM_MINOR] = std::min(fwhmH, fwhmV);
  r.data[VALUE_1E2_MAJOR] = std::max(e2H, e2V);
  r.data[VALUE_1E2_MINOR] = std::min(e2H, e2V);
  r.data[VALUE_POWER] = power.power;
  r.data[VALUE_MAX_POWER_DENSITY] = power.mostFrequentLevel;
  r.data[VALUE_CLIP_LEVEL_IRRADIATION_AREA] = power.irradiationArea;
  r.data[VALUE_CLIP_LEVEL_AVERAGE_POWER_DENSITY] = power.averagePowerDensity;
  r.data[VALUE_FLATNESS] = power.flatness;
  r.data[VALUE_UNIFORMITY] = power.uniformity;
  r.data[VALUE_PLATEAU_UNIFORMITY] = power.plateauUniformity;
  r.data[VALUE_EDGE_STEEPNESS] = power.edgeSteepness;
  r.data[VALUE_ELLIPTICITY] = ellipticity;
  r.data[VALUE_CROSS_SECTIONAL_AREA] = area;

  // Step 10: the peak pixel nearest the centroid.
  WritePeakPosition(r, peakPixels);
  return true;
}

}  // namespace mirstad_sdk
