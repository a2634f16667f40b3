#include "app/analysis/measure_beam.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/analysis/beam_moments.h"
#include "app/analysis/beam_profiles.h"
#include "app/analysis/power_metrics.h"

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

// Where the profiles through the centroid are read: pass `pass`'s window,
// column ix and row iy of it. Pass 0's window is the frame itself.
struct ProfileSource {
    bool valid = false;
    int pass = 0;
    Window window;
    cv::Size fullSize;  // the window before it was clipped to the frame
    int ix = 0;
    int iy = 0;
};

// What the passes leave for the results, in the order of the passes.
struct PassRecords {
    std::vector<Pass> passes;
    std::vector<cv::Point> cropOffsets;
    bool circular = false;
    ProfileSource profile;
};

double Sign(double v) { return (v > 0.0) - (v < 0.0); }

cv::Mat RotationAbout(const cv::Point2d& centre, double angleRadians) {
    return cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(centre.x), static_cast<float>(centre.y)),
                                   angleRadians * kRadiansToDegrees, 1.0);
}

// a after b, both 2x3 affine maps.
cv::Matx23d After(const cv::Matx23d& a, const cv::Matx23d& b) {
    const cv::Matx33d a3(a(0, 0), a(0, 1), a(0, 2), a(1, 0), a(1, 1), a(1, 2), 0, 0, 1);
    const cv::Matx33d b3(b(0, 0), b(0, 1), b(0, 2), b(1, 0), b(1, 1), b(1, 2), 0, 0, 1);
    const cv::Matx33d c = a3 * b3;
    return cv::Matx23d(c(0, 0), c(0, 1), c(0, 2), c(1, 0), c(1, 1), c(1, 2));
}

cv::Point2d Apply(const cv::Matx23d& m, const cv::Point2d& p) {
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

cv::Point2d ApplyInverse(const cv::Matx23d& m, const cv::Point2d& p) {
    const double det = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const double du = p.x - m(0, 2), dv = p.y - m(1, 2);
    return {(m(1, 1) * du - m(0, 1) * dv) / det, (-m(1, 0) * du + m(0, 0) * dv) / det};
}

// The part of a window of the given size that can hold frame pixels: the
// window is clipped to the frame's extent along the window's own axes, so
// that no pass reads or counts anything beyond the frame.
cv::Rect ClipToFrame(const cv::Matx23d& toWindow, cv::Size size, cv::Size frame) {
    double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300;
    for (const cv::Point2d corner :
         {cv::Point2d(0, 0), cv::Point2d(frame.width - 1, 0), cv::Point2d(0, frame.height - 1),
          cv::Point2d(frame.width - 1, frame.height - 1)}) {
        const cv::Point2d w = Apply(toWindow, corner);
        uMin = std::min(uMin, w.x);
        uMax = std::max(uMax, w.x);
        vMin = std::min(vMin, w.y);
        vMax = std::max(vMax, w.y);
    }
    const auto index = [](double v) { return static_cast<int>(std::clamp(std::floor(v + 0.5), -1e9, 1e9)); };
    const cv::Rect extent(cv::Point(index(uMin), index(vMin)), cv::Point(index(uMax) + 1, index(vMax) + 1));
    return extent & cv::Rect(cv::Point(0, 0), size);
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

// The frame turned into a window, read at `count` whole window positions
// from `from` on in steps of `step`: each value interpolated bilinearly
// between the four nearest frame pixels (0 beyond the frame) and rounded to
// the frame's pixel type, as a turned image of the frame would hold it.
template <typename Pixel>
std::vector<double> SampleLine(const cv::Mat& frame, const cv::Matx23d& toWindow, cv::Point from, cv::Point step,
                               int count) {
    std::vector<double> out(static_cast<std::size_t>(std::max(0, count)));
    const auto at = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= frame.cols || y >= frame.rows) return 0.0;
        return frame.ptr<Pixel>(y)[x];
    };
    for (int k = 0; k < count; ++k) {
        const cv::Point2d p = ApplyInverse(toWindow, cv::Point2d(from + k * step));
        const double x0 = std::floor(p.x), y0 = std::floor(p.y);
        const double fx = p.x - x0, fy = p.y - y0;
        const int ix = static_cast<int>(x0), iy = static_cast<int>(y0);
        const double v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                         fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
        out[k] = cv::saturate_cast<Pixel>(v);
    }
    return out;
}

// Column ix and row iy of the source's window, min-max normalised.
BeamProfiles ReadProfiles(const cv::Mat& frame, const ProfileSource& source) {
    BeamProfiles profiles;
    if (!source.valid) return profiles;
    if (source.pass == 0) {
        ExtractProfiles(frame, source.ix, source.iy, profiles);
        return profiles;
    }
    const cv::Rect& a = source.window.area;
    const cv::Matx23d& m = source.window.toWindow;
    if (frame.depth() == CV_16U) {
        profiles.vertical = SampleLine<std::uint16_t>(frame, m, {source.ix, a.y}, {0, 1}, a.height);
        profiles.horizontal = SampleLine<std::uint16_t>(frame, m, {a.x, source.iy}, {1, 0}, a.width);
    } else {
        profiles.vertical = SampleLine<std::uint8_t>(frame, m, {source.ix, a.y}, {0, 1}, a.height);
        profiles.horizontal = SampleLine<std::uint8_t>(frame, m, {a.x, source.iy}, {1, 0}, a.width);
    }
    NormaliseProfile(profiles.vertical);
    NormaliseProfile(profiles.horizontal);
    return profiles;
}

// A profile read from window positions first .. first + size - 1 of a window
// `fullLength` long, laid out in `length` entries so that the window's middle
// falls on centre; the rest 0.
std::vector<double> Placed(const std::vector<double>& profile, int length, double centre, int fullLength, int first) {
    std::vector<double> out(static_cast<std::size_t>(std::max(0, length)), 0.0);
    const int m = static_cast<int>(profile.size());
    const int start = static_cast<int>(std::trunc(centre - std::floor(fullLength / 2.0))) + first;
    for (int k = 0; k < m; ++k) {
        const int index = start + k;
        if (index >= 0 && index < length) out[index] = profile[k];
    }
    return out;
}

// Step 1: the largest value and every pixel that holds it, in raster order,
// from the row maxima of the frame's moment pass.
std::vector<cv::Point> FindPeak(MetaImage& r, const std::vector<std::uint16_t>& rowMaxima, double fullScale) {
    const cv::Mat& frame = r.frame;
    const unsigned peak = *std::max_element(rowMaxima.begin(), rowMaxima.end());
    std::vector<cv::Point> peakPixels;
    if (frame.depth() == CV_16U) {
        CollectPeakPixels<std::uint16_t>(frame, rowMaxima, peak, peakPixels);
    } else {
        CollectPeakPixels<std::uint8_t>(frame, rowMaxima, peak, peakPixels);
    }
    r.data[VALUE_PEAK] = peak / fullScale;
    r.data[VALUE_PEAK_COUNT] = static_cast<double>(peakPixels.size());
    return peakPixels;
}

// Step 3: the passes. Each pass after the first measures the frame's pixels
// inside a window turned to the previous pass's principal axes and cut to
// three times its widths around its centroid; the turn is applied to pixel
// coordinates, never by resampling the frame. Returns false when no
// measurable beam is in the frame.
bool RunPasses(ProfilingTables& tables, const cv::Mat& frame, const BeamMoments& frameMoments, PassRecords& out) {
    std::vector<Pass>& passes = out.passes;
    bool& circular = out.circular;
    double previousAngle = 0.0;
    Window window{cv::Matx23d(1, 0, 0, 0, 1, 0), cv::Rect(cv::Point(0, 0), frame.size())};
    cv::Size fullSize = frame.size();
    for (int i = 0; i < kMaxPasses; ++i) {
        const BeamMoments m = i == 0 ? frameMoments : ComputeWindowMoments(tables, frame, window);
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

        if (std::max({diameter, dx, dy}) > std::max(window.area.height, window.area.width)) return false;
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

        // The profiles through the centroid; they are read once, after the
        // passes, from the last window that held the centroid's pixel.
        const cv::Point centre(static_cast<int>(std::nearbyint(cx)), static_cast<int>(std::nearbyint(cy)));
        if (window.area.contains(centre)) out.profile = {true, i, window, fullSize, centre.x, centre.y};

        const bool converged = i > 0 && std::abs(dx - passes.back().dx) < kConvergedChange &&
                               std::abs(dy - passes.back().dy) < kConvergedChange;
        passes.push_back({centroid, angle, dx, dy, diameter});
        if (converged) break;

        const cv::Size cropSize(static_cast<int>(std::round(kIntegrationFactor * dx)),
                                static_cast<int>(std::round(kIntegrationFactor * dy)));
        const cv::Point offset(static_cast<int>(std::round(cropSize.width / 2.0 - cx)),
                               static_cast<int>(std::round(cropSize.height / 2.0 - cy)));
        out.cropOffsets.push_back(offset);
        cv::Matx23d step(1, 0, 0, 0, 1, 0);
        if (!circular) step = cv::Matx23d(RotationAbout(centroid, angle));
        step(0, 2) += offset.x;
        step(1, 2) += offset.y;
        window.toWindow = After(step, window.toWindow);
        window.area = cropSize.width > 0 && cropSize.height > 0 ? ClipToFrame(window.toWindow, cropSize, frame.size())
                                                                : cv::Rect();
        fullSize = cropSize;
        previousAngle = angle;
    }
    return true;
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

// Whether the integration area, the rectangle of three times the widths dx and
// dy about the centroid c along the beam's axes (turned into the frame by
// `back`), reaches outside the frame's pixel centres.
bool IntegrationAreaLeavesFrame(const cv::Mat& back, cv::Point2d c, double dx, double dy, cv::Size frame) {
    constexpr double kIntegrationWidths = 3.0;
    const double hx = kIntegrationWidths * dx / 2.0;
    const double hy = kIntegrationWidths * dy / 2.0;
    for (const cv::Point2d corner :
         {cv::Point2d(-hx, -hy), cv::Point2d(hx, -hy), cv::Point2d(-hx, hy), cv::Point2d(hx, hy)}) {
        const cv::Point2d p = TransformPoint(back, c + corner);
        if (p.x < 0.0 || p.y < 0.0 || p.x > frame.width - 1.0 || p.y > frame.height - 1.0) return true;
    }
    return false;
}

// Steps 4 to 9: the passes' results back in frame coordinates, shape,
// profiles and their widths, axis end points and power distribution, written
// into the record.
void WriteResults(const ProfilingTables& tables, MetaImage& r, const PassRecords& records, double fullScale) {
    const cv::Mat& frame = r.frame;
    const std::vector<Pass>& passes = records.passes;
    const bool circular = records.circular;

    // Step 4: back to frame coordinates through every crop and turn.
    const int n = static_cast<int>(passes.size());
    cv::Point2d c = passes[n - 1].centroid;
    double azimuth = passes[n - 1].angle;
    for (int k = n - 2; k >= 0; --k) {
        c -= cv::Point2d(records.cropOffsets[k]);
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
    const ProfileSource& source = records.profile;
    const BeamProfiles profiles = ReadProfiles(frame, source);
    const cv::Point first = source.pass == 0 ? cv::Point(0, 0) : source.window.area.tl();
    r.verticalProfile = Placed(profiles.vertical, frame.rows, c.y, source.fullSize.height, first.y);
    r.horizontalProfile = Placed(profiles.horizontal, frame.cols, c.x, source.fullSize.width, first.x);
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
    r.beamClipped = IntegrationAreaLeavesFrame(back, c, last.dx, last.dy, frame.size());

    // Step 8: power distribution over the whole frame, from the level counts
    // of the frame's moment pass.
    const PowerMetrics power = PowerMetricsFromLevels(tables, tables.levelCounts, static_cast<int>(fullScale),
                                                      r.data[VALUE_CLIP_LEVEL], kLowerEdgeLevel, kUpperEdgeLevel);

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
}

}  // namespace

cv::Point2d TransformPoint(const cv::Mat& m, const cv::Point2d& p) {
    return {m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
            m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2)};
}

bool MeasureBeam(ProfilingTables& tables, const std::shared_ptr<MetaImage>& record, bool firstOrderMomentOnly) {
    if (!record) return false;
    MetaImage& r = *record;
    const cv::Mat& frame = r.frame;
    const bool wide = frame.depth() == CV_16U;
    if (frame.empty() || frame.channels() != 1 || (!wide && frame.depth() != CV_8U)) return false;
    const double fullScale = wide ? 4095.0 : 255.0;

    // The moments of the whole frame (the first pass) also give each row's
    // largest value and, for the power distribution, the level counts.
    const BeamMoments frameMoments = ComputeMoments(tables, frame, !firstOrderMomentOnly);

    // Step 1: the peak.
    const std::vector<cv::Point> peakPixels = FindPeak(r, tables.rowMaxima, fullScale);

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

    // Step 3: the passes; steps 4 to 9: the results.
    PassRecords records;
    if (!RunPasses(tables, frame, frameMoments, records)) return false;
    WriteResults(tables, r, records, fullScale);

    // Step 10: the peak pixel nearest the centroid.
    WritePeakPosition(r, peakPixels);
    return true;
}

}  // namespace mirstad_sdk
