#include "app/shell/viewers/image_decorator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QDebug>
#include <QString>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormaps.h"

namespace mirstad_sdk {

namespace {

static_assert(cv::LINE_AA == 16, "the palette's line types are written as numbers");

constexpr int kDashLength = 5;
constexpr int kFont = cv::FONT_HERSHEY_PLAIN;

// A picture coordinate computed in double, truncated toward zero. Values far
// outside any picture are clamped first, so the conversion is always defined
// (OpenCV clips the lines to the picture anyway); NaN becomes 0.
int TruncatedPixel(double v) {
    constexpr double kLimit = 1 << 24;
    if (!(v > -kLimit)) v = std::isnan(v) ? 0.0 : -kLimit;
    if (v > kLimit) v = kLimit;
    return static_cast<int>(v);
}

cv::Point RoundedPixel(const cv::Point2d& p) {
    return {TruncatedPixel(std::nearbyint(p.x)), TruncatedPixel(std::nearbyint(p.y))};
}

// Image pixels between two ruler ticks for `visible` image pixels across.
int RulerUnit(float visible) {
    static constexpr struct {
        float upTo;
        int unit;
    } kUnits[] = {{30, 1}, {60, 2}, {120, 4}, {300, 10}, {600, 20}, {1200, 40}};
    for (const auto& u : kUnits)
        if (visible <= u.upTo) return u.unit;
    return 60;
}

// Profile curve over the picture rows (or columns): index P = i / scale rounded
// half away from zero, stopping at the first P past the profile's end. Runs of
// steps along one straight axis-parallel line (the flat background of a beam)
// become one line: the same curve with a fraction of the lines. The lines are
// appended to `lines` in drawing order.
template <typename PointAt>
void ProfileLines(std::span<const double> profile, int steps, float scale, PointAt pointAt,
                  std::vector<std::pair<cv::Point, cv::Point>>& lines) {
    std::size_t previous = 0;
    bool pending = false;
    cv::Point from, to;
    const auto flush = [&] {
        if (pending) lines.emplace_back(from, to);
    };
    for (int i = 1; i < steps; ++i) {
        const float index = static_cast<float>(i) / scale;
        if (!(index < static_cast<float>(profile.size()) - 0.5f)) break;
        const auto current = static_cast<std::size_t>(std::lround(index));
        if (current >= profile.size()) break;
        const cv::Point p = pointAt(i - 1, profile[previous]);
        const cv::Point q = pointAt(i, profile[current]);
        const bool continues =
            pending && p == to &&
            ((from.x == to.x && p.x == q.x && to.x == q.x) || (from.y == to.y && p.y == q.y && to.y == q.y));
        if (continues) {
            to = q;
        } else {
            flush();
            from = p;
            to = q;
            pending = true;
        }
        previous = current;
    }
    flush();
}

}  // namespace

double ImageDecorator::FontScale(int width) {
    if (width <= 400) return 0.5;
    if (width <= 800) return 0.75;
    if (width <= 1200) return 1.0;
    if (width <= 1600) return 1.25;
    if (width <= 2000) return 1.5;
    return 1.75;
}

int ImageDecorator::LineThickness(cv::Size size) { return std::max(1, std::min(size.width, size.height) / 270); }

std::string ImageDecorator::RulerLabel(float value) {
    const double v = value;
    char text[64];
    if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
        std::snprintf(text, sizeof text, "%.0f", v);
        return text;
    }
    const long long tenths = static_cast<long long>(v * 10);
    if (std::llabs(tenths % 10) != 0)
        std::snprintf(text, sizeof text, "%.1f", v);
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    return text;
}

const char* ImageDecorator::DiameterLabel(int diameterType) {
    switch (diameterType) {
        case DIAMETER_FWHM:
            return "d:FWHM";
        case DIAMETER_1E2:
            return "d:1/e^2";
        default:
            return "d:d4sig";
    }
}

void ImageDecorator::Process(const cv::Mat& source, cv::Mat& destination, int colormapCode, bool drawCentroid,
                             bool drawPeak, bool drawTarget, bool drawProfiles, bool drawRuler, bool drawDiameter,
                             bool highlightLimits, cv::Point centroid, cv::Point peak, cv::Point target,
                             cv::Point rulerOrigin, float newScale, float pixelScale, const cv::RotatedRect& ellipse,
                             int diameterType, const std::vector<cv::Point2d>& majorAxis,
                             const std::vector<cv::Point2d>& minorAxis, std::span<const double> rowProfile,
                             std::span<const double> columnProfile) {
    try {
        centroidPoint = centroid;
        peakPoint = peak;
        targetPoint = target;
        if (!scale || *scale != newScale) {
            scale = newScale;
            UpdateRulerSettings(source.cols, source.rows);
        }
        Decorate(source, destination, colormapCode, drawCentroid, drawPeak, drawTarget, drawProfiles, drawRuler,
                 drawDiameter, highlightLimits, rulerOrigin, pixelScale, ellipse, diameterType, majorAxis, minorAxis,
                 rowProfile, columnProfile);
    } catch (const cv::Exception& e) {
        qDebug().noquote() << QStringLiteral("ImageDecorator::Process thrown ") + QString::fromUtf8(e.what());
    }
}

void ImageDecorator::Decorate(const cv::Mat& source, cv::Mat& destination, int colormapCode, bool drawCentroid,
                              bool drawPeak, bool drawTarget, bool drawProfiles, bool drawRuler, bool drawDiameter,
                              bool highlightLimits, cv::Point rulerOrigin, float pixelScale,
                              const cv::RotatedRect& ellipse, int diameterType,
                              const std::vector<cv::Point2d>& majorAxis, const std::vector<cv::Point2d>& minorAxis,
                              std::span<const double> rowProfile, std::span<const double> columnProfile) {
    MapThroughTable(source, destination, Table(colormapCode, highlightLimits));
    const int width = destination.cols;
    const int height = destination.rows;
    const int t = LineThickness(destination.size());
    const bool centroidValid = centroidPoint.x >= 0 && centroidPoint.y >= 0;
    const bool peakValid = peakPoint.x >= 0 && peakPoint.y >= 0;
    const bool zoomed = *scale > 1;

    cv::Mat overlay;
    if (zoomed) {
        const auto shifted = [this](cv::Point p) {
            return cv::Point(TruncatedPixel(p.x + double(*scale)), TruncatedPixel(p.y + double(*scale)));
        };
        if (centroidValid) centroidPoint = shifted(centroidPoint);
        if (peakValid) peakPoint = shifted(peakPoint);
        targetPoint = shifted(targetPoint);
        overlay = destination.clone();
    } else {
        overlay = destination;  // shares the pixels: the overlays go straight onto the destination
    }
    const double fontScale = FontScale(width);

    if (centroidValid && drawProfiles && !rowProfile.empty() && !columnProfile.empty()) {
        profileLines_.clear();
        const double third = width / 3.0;
        ProfileLines(
            rowProfile, height, *scale,
            [&](int i, double v) { return cv::Point(TruncatedPixel(width - third * v), i); }, profileLines_);
        const double thirdDown = height / 3.0;
        ProfileLines(
            columnProfile, width, *scale,
            [&](int j, double v) { return cv::Point(j, TruncatedPixel(height - thirdDown * v)); }, profileLines_);
        DrawLines(overlay, profileLines_, profileColor, t, lineType);
    }

    if (peakValid && drawPeak) {
        const cv::Point p = peakPoint;
        cv::line(overlay, {p.x, 0}, {p.x, height}, peakColor, t, lineType);
        cv::line(overlay, {0, p.y}, {width, p.y}, peakColor, t, lineType);
        cv::putText(destination, "PEAK", {0, p.y}, kFont, fontScale, peakColor, textThickness, textLineType);
    }

    if (centroidValid && drawCentroid && majorAxis.size() == 2 && minorAxis.size() == 2) {
        const cv::Point c = centroidPoint;
        if (majorAxis[0] == majorAxis[1] || minorAxis[0] == minorAxis[1]) {
            DrawDashedLine(overlay, {0, c.y}, {width, c.y}, kDashLength, axisColor, t, lineType);
            DrawDashedLine(overlay, {c.x, 0}, {c.x, height}, kDashLength, axisColor, t, lineType);
        } else {
            cv::Point2d p = majorAxis[0], q = majorAxis[1];
            if (ExtendLineToImage(width, height, p, q))
                cv::line(overlay, RoundedPixel(p), RoundedPixel(q), axisColor, t, lineType);
            p = minorAxis[0];
            q = minorAxis[1];
            if (ExtendLineToImage(width, height, p, q))
                DrawDashedLine(overlay, RoundedPixel(p), RoundedPixel(q), kDashLength, axisColor, t, lineType);
        }
    }

    if (centroidValid && drawDiameter && ellipse.size.width > 0 && ellipse.size.height > 0) {
        cv::ellipse(destination, ellipse, axisColor, t, lineType);
        const int y = drawRuler ? 2 * rulerMinorTickY : rulerMinorTickY;
        cv::putText(destination, DiameterLabel(diameterType), {10, y}, kFont, fontScale, labelColor, textThickness,
                    textLineType);
    }

    if (drawTarget) {
        const cv::Point p = targetPoint;
        const cv::Scalar inverse(255 - targetColor[0], 255 - targetColor[1], 255 - targetColor[2], -targetColor[3]);
        for (const auto& [colour, thickness] : {std::pair{inverse, t + 1}, std::pair{targetColor, t}}) {
            cv::line(overlay, {0, p.y}, {width, p.y}, colour, thickness, lineType);
            cv::line(overlay, {p.x, 0}, {p.x, height}, colour, thickness, lineType);
        }
        cv::putText(destination, "TARGET", {0, p.y}, kFont, fontScale, targetColor, textThickness, textLineType);
    }

    if (zoomed) cv::addWeighted(destination, 0.4, overlay, 0.6, 0.0, destination);

    if (drawRuler) {
        const cv::Point o = rulerOrigin;
        if (o.x >= 0 && o.x < width) {
            cv::line(destination, {o.x, 0}, {o.x, 2 * rulerMajorTickX}, labelColor, textThickness, lineType);
            cv::line(destination, {o.x, height}, {o.x, height - 2 * rulerMajorTickX}, labelColor, textThickness,
                     lineType);
            DrawRulerTicks(destination, RulerAxis::Horizontal, false, o, pixelScale, fontScale);
            DrawRulerTicks(destination, RulerAxis::Horizontal, true, o, pixelScale, fontScale);
        }
        if (o.y >= 0 && o.y < height) {
            cv::line(destination, {0, o.y}, {2 * rulerMajorTickY, o.y}, labelColor, textThickness, lineType);
            cv::line(destination, {width, o.y}, {width - 2 * rulerMajorTickY, o.y}, labelColor, textThickness,
                     lineType);
            DrawRulerTicks(destination, RulerAxis::Vertical, false, o, pixelScale, fontScale);
            DrawRulerTicks(destination, RulerAxis::Vertical, true, o, pixelScale, fontScale);
        }
        cv::putText(destination, pixelScale == 1.0f ? "unit:pixel" : "unit:micrometer", {10, rulerMinorTickY}, kFont,
                    fontScale, labelColor, textThickness, textLineType);
    }
}

const cv::Mat& ImageDecorator::Table(int colormapCode, bool highlightLimits) {
    if (table_.empty() || tableCode_ != colormapCode || tableHighlights_ != highlightLimits) {
        table_.release();  // a code OpenCV refuses leaves no table behind
        cv::Mat table = ColormapTable(colormapCode);
        if (highlightLimits) {
            // Intensity 0 black and 255 white, whatever the map.
            table.at<cv::Vec3b>(0) = cv::Vec3b(0, 0, 0);
            table.at<cv::Vec3b>(255) = cv::Vec3b(255, 255, 255);
        }
        table_ = table;
        tableCode_ = colormapCode;
        tableHighlights_ = highlightLimits;
    }
    return table_;
}

void ImageDecorator::UpdateRulerSettings(int width, int height) {
    majorTickEvery = 5;
    const float s = scale.value_or(1.0f);
    rulerUnitX = RulerUnit(static_cast<float>(width) / s);
    rulerStepX = static_cast<float>(rulerUnitX) * s;
    rulerMajorTickX = height / 17;
    rulerMinorTickX = rulerMajorTickX / 2;
    rulerUnitY = RulerUnit(static_cast<float>(height) / s);
    rulerStepY = static_cast<float>(rulerUnitY) * s;
    rulerMajorTickY = width / 17;
    rulerMinorTickY = rulerMajorTickY / 2;
}

void ImageDecorator::DrawRulerTicks(cv::Mat& picture, RulerAxis axis, bool forwards, cv::Point origin, float pixelScale,
                                    double fontScale) const {
    const bool horizontal = axis == RulerAxis::Horizontal;
    const float step = horizontal ? rulerStepX : rulerStepY;
    const int majorLength = horizontal ? rulerMajorTickX : rulerMajorTickY;
    const int minorLength = horizontal ? rulerMinorTickX : rulerMinorTickY;
    const int unit = horizontal ? rulerUnitX : rulerUnitY;
    const int width = picture.cols;
    const int height = picture.rows;
    const int end = horizontal ? width : height;
    const int start = horizontal ? origin.x : origin.y;
    if (!(step > 1) || majorLength == 0 || majorTickEvery <= 1) return;
    // A step above one pixel reaches the edge in fewer than `end` ticks.
    for (int i = 1; i <= end; ++i) {
        const float offset = static_cast<float>(i) * step;
        const float position = forwards ? static_cast<float>(start) + offset : static_cast<float>(start) - offset;
        const long p = std::lround(position);
        if (forwards ? p >= end : p < 0) break;
        const int at = static_cast<int>(p);
        const bool major = i % majorTickEvery == 0;
        const int length = major ? majorLength : minorLength;
        if (horizontal)
            cv::line(picture, {at, height}, {at, height - length}, labelColor, textThickness, lineType);
        else
            cv::line(picture, {width, at}, {width - length, at}, labelColor, textThickness, lineType);
        if (!major) continue;
        // The vertical ruler counts up towards the top.
        const bool negative = horizontal ? !forwards : forwards;
        const float value = static_cast<float>(negative ? -(i * unit) : i * unit) * pixelScale;
        const cv::Point where =
            horizontal ? cv::Point(at, height - rulerMajorTickX) : cv::Point(width - rulerMajorTickY - 10, at);
        cv::putText(picture, RulerLabel(value), where, kFont, fontScale, labelColor, textThickness, textLineType);
    }
}

void ImageDecorator::DrawDashedLine(cv::Mat& picture, cv::Point from, cv::Point to, int dashLength,
                                    const cv::Scalar& colour, int thickness, int lineType) {
    if (dashLength < 1) return;
    cv::LineIterator it(picture.size(), from, to, 8);
    int boundaries = 0;
    cv::Point previous;
    for (int index = 0; index < it.count; ++index, ++it) {
        if (index % dashLength != 0) continue;
        const cv::Point here = it.pos();
        if (++boundaries % 2 == 0) cv::line(picture, previous, here, colour, thickness, lineType);
        previous = here;
    }
}

void ImageDecorator::DrawLines(cv::Mat& picture, const std::vector<std::pair<cv::Point, cv::Point>>& lines,
                               const cv::Scalar& colour, int thickness, int lineType) {
    const int rows = picture.rows;
    const int bandCount = std::min({cv::getNumThreads(), rows / kMinBandRows, kMaxBands});
    if (bandCount <= 1 || lines.size() < 2) {
        for (const auto& [from, to] : lines) cv::line(picture, from, to, colour, thickness, lineType);
        return;
    }
    // The rows a line can touch: its end points' rows widened by the pen and
    // the anti-aliasing fringe, inside the picture (empty when outside).
    const int reach = thickness + 3;
    const auto reached = [&](const std::pair<cv::Point, cv::Point>& line) {
        const long long top = std::min(line.first.y, line.second.y) - static_cast<long long>(reach);
        const long long bottom = std::max(line.first.y, line.second.y) + static_cast<long long>(reach) + 1;
        return cv::Range(static_cast<int>(std::clamp(top, 0LL, static_cast<long long>(rows))),
                         static_cast<int>(std::clamp(bottom, 0LL, static_cast<long long>(rows))));
    };
    // Each band of rows gets the lines that reach it, in their order, and the
    // span of rows those lines reach (its own among them).
    bands_.resize(static_cast<std::size_t>(bandCount));
    for (int k = 0; k < bandCount; ++k) {
        Band& band = bands_[static_cast<std::size_t>(k)];
        band.rows = cv::Range(rows * k / bandCount, rows * (k + 1) / bandCount);
        band.copied = band.rows;
        band.lines.clear();
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const cv::Range r = reached(lines[i]);
        if (r.empty()) continue;
        for (Band& band : bands_) {
            if (r.end <= band.rows.start || r.start >= band.rows.end) continue;
            band.lines.push_back(i);
            band.copied = cv::Range(std::min(band.copied.start, r.start), std::max(band.copied.end, r.end));
        }
    }
    // A band draws on rows of its own for every row its lines reach, seen
    // through a header of the whole picture's size: OpenCV clips every line as
    // it does on the picture itself, so each line covers the same pixels with
    // the same weights, and a pixel of the band, copied in, meets the same
    // lines in the same order. A pixel blends on its own, so what the other
    // rows hold changes nothing in the band. Only the band's rows go back; no
    // two bands write the same row.
    const std::size_t rowBytes = static_cast<std::size_t>(picture.cols) * picture.elemSize();
    cv::parallel_for_(
        cv::Range(0, bandCount),
        [&](const cv::Range& range) {
            for (int k = range.start; k < range.end; ++k) {
                Band& band = bands_[static_cast<std::size_t>(k)];
                if (band.pixels.size() < static_cast<std::size_t>(band.copied.size()) * rowBytes)
                    band.pixels.resize(static_cast<std::size_t>(band.copied.size()) * rowBytes);
                // Rows outside band.copied are never touched: no line of the
                // band reaches them.
                uchar* origin = band.pixels.data() -
                                static_cast<std::ptrdiff_t>(band.copied.start) * static_cast<std::ptrdiff_t>(rowBytes);
                cv::Mat view(picture.rows, picture.cols, picture.type(), origin, rowBytes);
                for (int y = band.rows.start; y < band.rows.end; ++y)
                    std::memcpy(view.ptr(y), picture.ptr(y), rowBytes);
                for (std::size_t i : band.lines)
                    cv::line(view, lines[i].first, lines[i].second, colour, thickness, lineType);
                for (int y = band.rows.start; y < band.rows.end; ++y)
                    std::memcpy(picture.ptr(y), view.ptr(y), rowBytes);
            }
        },
        bandCount);
}

bool ImageDecorator::ExtendLineToImage(int width, int height, cv::Point2d& p, cv::Point2d& q) {
    const auto finite = [](const cv::Point2d& a) { return std::isfinite(a.x) && std::isfinite(a.y); };
    if (width <= 0 || height <= 0 || !finite(p) || !finite(q)) return false;
    const double right = width - 1;
    const double bottom = height - 1;
    if (p.x == q.x) {
        if (!(p.x >= 0 && p.x < width)) return false;
        p = {p.x, 0};
        q = {p.x, bottom};
        return true;
    }
    const cv::Point2d& left = p.x < q.x ? p : q;
    const double k = (p.y - q.y) / (p.x - q.x);
    const double b = left.y - k * left.x;
    if (!std::isfinite(k) || !std::isfinite(b)) return false;  // points too far apart for a double

    cv::Point2d entry;
    if (b >= 0 && b < height) {
        entry = {0, b};
    } else {
        if (k == 0) return false;
        const double y = k >= 0 ? 0 : bottom;
        const double x = (y - b) / k;
        if (!(x >= 0 && x <= right)) return false;  // enters beyond the right edge, or never
        entry = {x, y};
    }
    cv::Point2d exit;
    const double yRight = right * k + b;
    if (yRight >= 0 && yRight < height) {
        exit = {right, yRight};
    } else {
        // k != 0 here: a horizontal line that entered stays inside up to the right edge.
        const double y = k >= 0 ? bottom : 0;
        exit = {std::clamp((y - b) / k, 0.0, right), y};
    }
    p = entry;
    q = exit;
    return true;
}

}  // namespace mirstad_sdk
