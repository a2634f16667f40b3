/*
 * Draws centroid, peak, target, profile, diameter and ruler overlays onto a beam picture that is
 * either coloured here through a table or already coloured in the destination. Process stores the
 * points and the scale, then Decorate turns each overlay into strokes that DrawStrokes hands to
 * the painter. At a scale above 1 the strokes go to a separate overlay that is blended with the
 * destination before the ruler is drawn; otherwise one list goes straight onto the destination.
 * The scale, the ruler sizes and the colour table persist between calls, and the stroke lists are
 * members that are cleared and refilled.
 */
#include "app/shell/viewers/image_decorator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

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
    // The negated comparison is also true for NaN, which a plain v <= -kLimit would let through to
    // the cast.
    if (!(v > -kLimit)) v = std::isnan(v) ? 0.0 : -kLimit;
    if (v > kLimit) v = kLimit;
    return static_cast<int>(v);
}

// A palette colour with 255 as its fourth value: on a four-channel picture
// the fourth byte, 255, stays 255 under every blend (three channels ignore it).
cv::Scalar Opaque(const cv::Scalar& colour) { return {colour[0], colour[1], colour[2], 255}; }

// In the default rounding mode nearbyint takes halves to the even neighbour, so 2.5 gives 2 and
// 3.5 gives 4; the truncation after it then drops nothing.
cv::Point RoundedPixel(const cv::Point2d& p) {
    return {TruncatedPixel(std::nearbyint(p.x)), TruncatedPixel(std::nearbyint(p.y))};
}

// Image pixels between two ruler ticks for `visible` image pixels across.
int RulerUnit(float visible) {
    static constexpr struct {
        float upTo;
        int unit;
    } kUnits[] = {{30, 1}, {60, 2}, {120, 4}, {300, 10}, {600, 20}, {1200, 40}};
    // The first row whose limit is not exceeded wins: 800 picture pixels at scale 4 show 200 image
    // pixels, which gives a tick every 10.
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
    // With scale 2 and three profile values, steps 1 and 2 read value 1, steps 3 and 4 read value
    // 2, and step 5 stops because 2.5 is not below 3 - 0.5. An empty profile stops at the first
    // step.
    for (int i = 1; i < steps; ++i) {
        const float index = static_cast<float>(i) / scale;
        if (!(index < static_cast<float>(profile.size()) - 0.5f)) break;
        const auto current = static_cast<std::size_t>(std::lround(index));
        // Keeps the read inside the profile whatever float rounding made of the test above.
        if (current >= profile.size()) break;
        const cv::Point p = pointAt(i - 1, profile[previous]);
        const cv::Point q = pointAt(i, profile[current]);
        // A step extends the pending line only if it starts where that line ends and all three
        // points share a column or a row. One coordinate is the step number and rises each time,
        // so a merged run cannot double back on itself.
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
    // The last run has no following step to push it out.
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

// The shorter side decides: 1920 x 1080 gives 1080 / 270 = 4, and anything under 540 stays at 1,
// because a thickness of 0 cannot be drawn.
int ImageDecorator::LineThickness(cv::Size size) { return std::max(1, std::min(size.width, size.height) / 270); }

std::string ImageDecorator::RulerLabel(float value) {
    const double v = value;
    char text[64];
    // Below 1e15 the conversions to long long further down stay in range. The longest float
    // printed here has 39 digits and a sign, which fits the buffer.
    if (!std::isfinite(v) || std::fabs(v) >= 1e15) {
        std::snprintf(text, sizeof text, "%.0f", v);
        return text;
    }
    // The first decimal decides the form: 12.5 gives 125 tenths and prints as 12.5, while 12.04
    // gives 120 and prints as 12. The remainder is negative for a negative value, hence llabs.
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
    // The colouring belongs to this call alone, whatever becomes of it.
    pendingColour_ = std::exchange(colourRows, nullptr);
    // The destructor also runs when Decorate throws, so a colouring that was not reached cannot be
    // picked up by a later DrawStrokes on another picture.
    struct Forget {
        std::function<void(cv::Range)>& colour;
        ~Forget() { colour = nullptr; }
    } forget{pendingColour_};
    try {
        centroidPoint = centroid;
        peakPoint = peak;
        targetPoint = target;
        // An unset scale enters here too, so Decorate can dereference it without a check of its
        // own.
        if (!scale || *scale != newScale) {
            scale = newScale;
            // An empty source means that the picture is already in the destination, so the size
            // comes from there.
            const cv::Size size = source.empty() ? destination.size() : source.size();
            UpdateRulerSettings(size.width, size.height);
        }
        Decorate(source, destination, colormapCode, drawCentroid, drawPeak, drawTarget, drawProfiles, drawRuler,
                 drawDiameter, highlightLimits, rulerOrigin, pixelScale, ellipse, diameterType, majorAxis, minorAxis,
                 rowProfile, columnProfile);
    } catch (const cv::Exception& e) {
        // Only OpenCV's exceptions end here; the destination then keeps whatever had been drawn
        // into it so far.
        qDebug().noquote() << QStringLiteral("ImageDecorator::Process thrown ") + QString::fromUtf8(e.what());
    }
}

void ImageDecorator::Decorate(const cv::Mat& source, cv::Mat& destination, int colormapCode, bool drawCentroid,
                              bool drawPeak, bool drawTarget, bool drawProfiles, bool drawRuler, bool drawDiameter,
                              bool highlightLimits, cv::Point rulerOrigin, float pixelScale,
                              const cv::RotatedRect& ellipse, int diameterType,
                              const std::vector<cv::Point2d>& majorAxis, const std::vector<cv::Point2d>& minorAxis,
                              std::span<const double> rowProfile, std::span<const double> columnProfile) {
    const bool zoomed = *scale > 1;
    // Zoomed, the overlays are drawn on a copy of the coloured picture, made
    // in the colouring's pass (each row alone: the same bytes at any thread
    // count), or of the picture coloured before the call.
    // Unzoomed, a colouring handed in is done by the first DrawStrokes, as it
    // draws.
    if (!source.empty()) {
        // With a source the colours come from the table, so a colouring handed in as well is
        // dropped rather than run over the result.
        pendingColour_ = nullptr;
        MapThroughTable(source, destination, ColourTable(colormapCode, highlightLimits),
                        zoomed ? &overlay_.value : nullptr, channels, &colouringWays_);
    } else {
        // A failed check throws cv::Exception, which Process catches and logs.
        CV_Assert(!destination.empty() && destination.type() == CV_8UC(channels));
        if (pendingColour_ && zoomed) {
            overlay_.value.create(destination.size(), destination.type());
            // The bytes of the pixels alone, without any padding at the row's end: 640 pixels of
            // three channels are 1920 bytes. Copying row by row lets the two pictures have
            // different strides.
            const std::size_t rowBytes = static_cast<std::size_t>(destination.cols) * destination.elemSize();
            InRowBands(destination.rows, [&](cv::Range rows) {
                pendingColour_(rows);
                for (int y = rows.start; y < rows.end; ++y)
                    std::memcpy(overlay_.value.ptr(y), destination.ptr(y), rowBytes);
            });
            // Left set, it would run again with the first DrawStrokes below, which in the zoomed
            // case draws on the overlay.
            pendingColour_ = nullptr;
        } else if (zoomed) {
            destination.copyTo(overlay_.value);
        }
    }
    const int width = destination.cols;
    const int height = destination.rows;
    const int t = LineThickness(destination.size());
    // A negative coordinate marks a missing point. This has to be judged before the shift below:
    // at scale 4 a missing -1 would become 3 and pass for a real position.
    const bool centroidValid = centroidPoint.x >= 0 && centroidPoint.y >= 0;
    const bool peakValid = peakPoint.x >= 0 && peakPoint.y >= 0;

    cv::Mat overlay;
    if (zoomed) {
        const auto shifted = [this](cv::Point p) {
            // The scale is added to each coordinate and the sum truncated, so 100 at scale 2.5
            // becomes 102.
            return cv::Point(TruncatedPixel(p.x + double(*scale)), TruncatedPixel(p.y + double(*scale)));
        };
        if (centroidValid) centroidPoint = shifted(centroidPoint);
        if (peakValid) peakPoint = shifted(peakPoint);
        targetPoint = shifted(targetPoint);
        overlay = overlay_.value;
    } else {
        overlay = destination;  // shares the pixels: the overlays go straight onto the destination
    }
    const double fontScale = FontScale(width);

    // Every overlay becomes a stroke, drawn in row bands (DrawStrokes): those
    // on the overlay, those written straight on the destination before the
    // blend and the ruler after it. Unzoomed, all three are one list on the
    // destination, in the order they are made.
    overlayStrokes_.clear();
    destinationStrokes_.clear();
    rulerStrokes_.clear();
    std::vector<Stroke>& onOverlay = overlayStrokes_;
    std::vector<Stroke>& onDestination = zoomed ? destinationStrokes_ : overlayStrokes_;
    std::vector<Stroke>& onRuler = zoomed ? rulerStrokes_ : overlayStrokes_;
    const auto line = [&](std::vector<Stroke>& to, cv::Point a, cv::Point b, const cv::Scalar& colour, int thickness) {
        to.push_back(LineStroke(a, b, colour, thickness, lineType));
    };
    const auto text = [&](std::vector<Stroke>& to, const char* words, cv::Point org, const cv::Scalar& colour) {
        to.push_back(TextStroke(words, org, fontScale, colour));
    };
    // A dashed line as its dashes, each a stroke of its own (DrawDashedLine's
    // lines in its order).
    const auto dashed = [&](cv::Point a, cv::Point b) {
        dashes_.clear();
        DashesOf(overlay.size(), a, b, kDashLength, dashes_);
        for (const auto& [from, to] : dashes_) line(onOverlay, from, to, axisColor, t);
    };

    if (centroidValid && drawProfiles && !rowProfile.empty() && !columnProfile.empty()) {
        profileLines_.clear();
        // A value of 0 lies on the right edge and 1 a third of the width in from it: at width 900,
        // 0.5 gives column 750. The column profile rises from the bottom edge in the same way.
        const double third = width / 3.0;
        ProfileLines(
            rowProfile, height, *scale,
            [&](int i, double v) { return cv::Point(TruncatedPixel(width - third * v), i); }, profileLines_);
        const double thirdDown = height / 3.0;
        ProfileLines(
            columnProfile, width, *scale,
            [&](int j, double v) { return cv::Point(j, TruncatedPixel(height - thirdDown * v)); }, profileLines_);
        for (const auto& [from, to] : profileLines_) line(onOverlay, from, to, profileColor, t);
    }

    if (peakValid && drawPeak) {
        const cv::Point p = peakPoint;
        line(onOverlay, {p.x, 0}, {p.x, height}, peakColor, t);
        line(onOverlay, {0, p.y}, {width, p.y}, peakColor, t);
        // When zoomed, the label is on the destination and so enters the blend with weight 0.4,
        // whereas the lines on the overlay enter with 0.6.
        text(onDestination, "PEAK", {0, p.y}, peakColor);
    }

    if (centroidValid && drawCentroid && majorAxis.size() == 2 && minorAxis.size() == 2) {
        const cv::Point c = centroidPoint;
        // An axis whose end points coincide has no direction to extend, so a dashed cross parallel
        // to the picture's edges goes through the centroid instead.
        if (majorAxis[0] == majorAxis[1] || minorAxis[0] == minorAxis[1]) {
            dashed({0, c.y}, {width, c.y});
            dashed({c.x, 0}, {c.x, height});
        } else {
            cv::Point2d p = majorAxis[0], q = majorAxis[1];
            // The major axis is solid and the minor one dashed, which tells them apart. An axis
            // that misses the picture is left out.
            if (ExtendLineToImage(width, height, p, q)) line(onOverlay, RoundedPixel(p), RoundedPixel(q), axisColor, t);
            p = minorAxis[0];
            q = minorAxis[1];
            if (ExtendLineToImage(width, height, p, q)) dashed(RoundedPixel(p), RoundedPixel(q));
        }
    }

    if (centroidValid && drawDiameter && ellipse.size.width > 0 && ellipse.size.height > 0) {
        Stroke stroke = EllipseStroke(ellipse, t);
        // The stroke is drawn after this block has ended, so the lambda holds copies of everything
        // it needs.
        stroke.draw = [ellipse, colour = Opaque(axisColor), t, type = lineType](cv::Mat& picture) {
            cv::ellipse(picture, ellipse, colour, t, type);
        };
        onDestination.push_back(std::move(stroke));
        // With the ruler on, its unit text takes the line at rulerMinorTickY, so the diameter
        // label moves down to twice that height.
        const int y = drawRuler ? 2 * rulerMinorTickY : rulerMinorTickY;
        text(onDestination, DiameterLabel(diameterType), {10, y}, labelColor);
    }

    if (drawTarget) {
        const cv::Point p = targetPoint;
        const cv::Scalar inverse(255 - targetColor[0], 255 - targetColor[1], 255 - targetColor[2], -targetColor[3]);
        // The inverse colour goes first and one pixel thicker, leaving a contrasting rim. Both of
        // its lines precede the target-coloured ones, so the crossing ends up in the target
        // colour.
        for (const auto& [colour, thickness] : {std::pair{inverse, t + 1}, std::pair{targetColor, t}}) {
            line(onOverlay, {0, p.y}, {width, p.y}, colour, thickness);
            line(onOverlay, {p.x, 0}, {p.x, height}, colour, thickness);
        }
        text(onDestination, "TARGET", {0, p.y}, targetColor);
    }

    if (zoomed) {
        DrawStrokes(overlay, overlayStrokes_);
        DrawStrokes(destination, destinationStrokes_);
        // OpenCV's blend gives each byte from its two inputs alone (its vector
        // and scalar paths agree), so row bands make the same picture.
        InRowBands(destination.rows, [&](cv::Range rows) {
            cv::Mat part = destination.rowRange(rows);
            // Reads and writes the same rows of the destination: a byte of 100 under an overlay
            // byte of 200 becomes 0.4 * 100 + 0.6 * 200 = 160.
            cv::addWeighted(part, 0.4, overlay.rowRange(rows), 0.6, 0.0, part);
        });
    }

    if (drawRuler) {
        const cv::Point o = rulerOrigin;
        // Each ruler depends on its own coordinate of the origin. One outside the picture drops
        // that ruler, while the other and the unit text remain.
        if (o.x >= 0 && o.x < width) {
            // The origin gets a mark of double length at both edges. RulerTicks counts from 1 and
            // therefore leaves this position to these lines.
            line(onRuler, {o.x, 0}, {o.x, 2 * rulerMajorTickX}, labelColor, textThickness);
            line(onRuler, {o.x, height}, {o.x, height - 2 * rulerMajorTickX}, labelColor, textThickness);
            RulerTicks(onRuler, width, height, RulerAxis::Horizontal, false, o, pixelScale, fontScale);
            RulerTicks(onRuler, width, height, RulerAxis::Horizontal, true, o, pixelScale, fontScale);
        }
        if (o.y >= 0 && o.y < height) {
            line(onRuler, {0, o.y}, {2 * rulerMajorTickY, o.y}, labelColor, textThickness);
            line(onRuler, {width, o.y}, {width - 2 * rulerMajorTickY, o.y}, labelColor, textThickness);
            RulerTicks(onRuler, width, height, RulerAxis::Vertical, false, o, pixelScale, fontScale);
            RulerTicks(onRuler, width, height, RulerAxis::Vertical, true, o, pixelScale, fontScale);
        }
        text(onRuler, pixelScale == 1.0f ? "unit:pixel" : "unit:micrometer", {10, rulerMinorTickY}, labelColor);
    }
    // Unzoomed, this is the call that takes a pending colouring along, so it has to be made even
    // when there are no strokes.
    DrawStrokes(zoomed ? destination : overlay, zoomed ? rulerStrokes_ : overlayStrokes_);
}

const cv::Mat& ImageDecorator::ColourTable(int colormapCode, bool highlightLimits) {
    if (table_.empty() || tableCode_ != colormapCode || tableHighlights_ != highlightLimits) {
        table_.release();  // a code OpenCV refuses leaves no table behind
        cv::Mat table = ColormapTable(colormapCode);
        if (highlightLimits) {
            // Intensity 0 black and 255 white, whatever the map.
            table.at<cv::Vec3b>(0) = cv::Vec3b(0, 0, 0);
            table.at<cv::Vec3b>(255) = cv::Vec3b(255, 255, 255);
        }
        // Stored together with its key only once the table is complete. After a failure table_ is
        // still empty, so the next call builds again instead of returning colours of another code.
        table_ = table;
        tableCode_ = colormapCode;
        tableHighlights_ = highlightLimits;
    }
    return table_;
}

void ImageDecorator::UpdateRulerSettings(int width, int height) {
    majorTickEvery = 5;
    const float s = scale.value_or(1.0f);
    // The unit is in image pixels and the step in picture pixels: width 1920 at scale 4 shows 480
    // image pixels, giving a unit of 20 and a step of 80.
    rulerUnitX = RulerUnit(static_cast<float>(width) / s);
    rulerStepX = static_cast<float>(rulerUnitX) * s;
    // Ticks on the horizontal ruler stand upright, so their length comes from the height: 1080
    // gives 63 for a major tick and 31 for a minor one.
    rulerMajorTickX = height / 17;
    rulerMinorTickX = rulerMajorTickX / 2;
    rulerUnitY = RulerUnit(static_cast<float>(height) / s);
    rulerStepY = static_cast<float>(rulerUnitY) * s;
    rulerMajorTickY = width / 17;
    rulerMinorTickY = rulerMajorTickY / 2;
}

void ImageDecorator::DrawRulerTicks(cv::Mat& picture, RulerAxis axis, bool forwards, cv::Point origin, float pixelScale,
                                    double fontScale) {
    std::vector<Stroke> strokes;
    RulerTicks(strokes, picture.cols, picture.rows, axis, forwards, origin, pixelScale, fontScale);
    DrawStrokes(picture, strokes);
}

void ImageDecorator::RulerTicks(std::vector<Stroke>& strokes, int width, int height, RulerAxis axis, bool forwards,
                                cv::Point origin, float pixelScale, double fontScale) const {
    const bool horizontal = axis == RulerAxis::Horizontal;
    const float step = horizontal ? rulerStepX : rulerStepY;
    const int majorLength = horizontal ? rulerMajorTickX : rulerMajorTickY;
    const int minorLength = horizontal ? rulerMinorTickX : rulerMinorTickY;
    const int unit = horizontal ? rulerUnitX : rulerUnitY;
    const int end = horizontal ? width : height;
    const int start = horizontal ? origin.x : origin.y;
    // Also refuses a NaN step. The major length is 0 when the side it comes from is under 17
    // pixels, and then there is nothing to draw.
    if (!(step > 1) || majorLength == 0 || majorTickEvery <= 1) return;
    // A step above one pixel reaches the edge in fewer than `end` ticks.
    for (int i = 1; i <= end; ++i) {
        // Multiplying afresh for each tick keeps rounding errors from adding up. From origin 100
        // with a step of 80 the fifth tick lies at 500; with a unit of 20 it is major and reads
        // 100 times pixelScale.
        const float offset = static_cast<float>(i) * step;
        const float position = forwards ? static_cast<float>(start) + offset : static_cast<float>(start) - offset;
        const long p = std::lround(position);
        if (forwards ? p >= end : p < 0) break;
        const int at = static_cast<int>(p);
        const bool major = i % majorTickEvery == 0;
        const int length = major ? majorLength : minorLength;
        if (horizontal)
            strokes.push_back(LineStroke({at, height}, {at, height - length}, labelColor, textThickness, lineType));
        else
            strokes.push_back(LineStroke({width, at}, {width - length, at}, labelColor, textThickness, lineType));
        if (!major) continue;
        // The vertical ruler counts up towards the top.
        const bool negative = horizontal ? !forwards : forwards;
        const float value = static_cast<float>(negative ? -(i * unit) : i * unit) * pixelScale;
        const std::string label = RulerLabel(value);
        const cv::Rect box = RulerLabelBox(label, axis, at, width, height, fontScale);
        if (box.empty()) continue;
        // OpenCV places text by the left end of its baseline, which is the bottom of the box.
        strokes.push_back(TextStroke(label, {box.x, box.y + box.height}, fontScale, labelColor));
    }
}

cv::Rect ImageDecorator::RulerLabelBox(const std::string& text, RulerAxis axis, int at, int width, int height,
                                       double fontScale) const {
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, kFont, fontScale, textThickness, &baseline);
    // The horizontal labels' row: its baseline above the long ticks.
    const int rowBaseline = height - rulerMajorTickX - 1;
    if (axis == RulerAxis::Horizontal) {
        // Centred on the tick, then moved inside the picture: at width 640 a label 40 wide at tick
        // 630 starts at 599 rather than 610. The inner max keeps clamp's upper bound from falling
        // below its lower one for a label wider than the picture.
        const int x = std::clamp(at - size.width / 2, 0, std::max(0, width - size.width - 1));
        return {x, rowBaseline - size.height, size.width, size.height};
    }
    const int x = width - rulerMajorTickY - 3 - size.width;
    // Centred on the tick, but a label near the top is pushed down until its whole height fits.
    const int y = std::max(at + size.height / 2, size.height + 1);  // the baseline
    // Clear of the horizontal labels' row (and a gap of a text's height).
    if (x < 0 || y > rowBaseline - 2 * size.height) return {};
    return {x, y - size.height, size.width, size.height};
}

void ImageDecorator::DrawDashedLine(cv::Mat& picture, cv::Point from, cv::Point to, int dashLength,
                                    const cv::Scalar& colour, int thickness, int lineType) {
    std::vector<std::pair<cv::Point, cv::Point>> dashes;
    DashesOf(picture.size(), from, to, dashLength, dashes);
    for (const auto& [a, b] : dashes) cv::line(picture, a, b, colour, thickness, lineType);
}

void ImageDecorator::DashesOf(cv::Size size, cv::Point from, cv::Point to, int dashLength,
                              std::vector<std::pair<cv::Point, cv::Point>>& dashes) {
    if (dashLength < 1) return;
    // The iterator visits only the part of the line inside `size`, so the dash pattern starts
    // where the line enters the picture.
    cv::LineIterator it(size, from, to, 8);
    int boundaries = 0;
    cv::Point previous;
    for (int index = 0; index < it.count; ++index, ++it) {
        if (index % dashLength != 0) continue;
        const cv::Point here = it.pos();
        // With a dash length of 5 the boundaries fall at pixels 0, 5, 10 and 15, giving dashes 0
        // to 5 and 10 to 15. A last boundary without a partner draws nothing.
        if (++boundaries % 2 == 0) dashes.emplace_back(previous, here);
        previous = here;
    }
}

ImageDecorator::Stroke ImageDecorator::LineStroke(cv::Point from, cv::Point to, const cv::Scalar& colour, int thickness,
                                                  int lineType) {
    // The end points' rows widened by the pen and the anti-aliasing fringe.
    const double reach = LineReach(thickness);
    const auto far = static_cast<long long>(reach);
    // Both ranges are half-open, hence the + 1: rows 10 to 20 with a reach of 3 give 7 up to but
    // not including 24. The wide type keeps the sums from overflowing for end points near the
    // limits of int.
    return {{std::min<long long>(from.y, to.y) - far, std::max<long long>(from.y, to.y) + far + 1},
            {std::min<long long>(from.x, to.x) - far, std::max<long long>(from.x, to.x) + far + 1},
            from,
            to,
            Opaque(colour),
            thickness,
            lineType,
            {},
            {},
            reach};
}

ImageDecorator::Stroke ImageDecorator::TextStroke(std::string words, cv::Point org, double fontScale,
                                                  const cv::Scalar& colour) const {
    // The text's box, with as much again above and below for the glyphs that
    // stand out of it.
    int baseline = 0;
    const cv::Size size = cv::getTextSize(words, kFont, fontScale, textThickness, &baseline);
    const long long margin = static_cast<long long>(size.height) + textThickness + 4;
    Stroke stroke{
        {static_cast<long long>(org.y) - size.height - margin, static_cast<long long>(org.y) + baseline + margin},
        {static_cast<long long>(org.x) - margin, static_cast<long long>(org.x) + size.width + margin},
        org,
        org,
        Opaque(colour),
        textThickness,
        textLineType,
        {},
        {},
        0};
    // The words are moved into the lambda because the stroke outlives this call; the size above
    // had to be measured before that.
    stroke.draw = [words = std::move(words), org, fontScale, colour = stroke.colour, thickness = textThickness,
                   type = textLineType](cv::Mat& picture) {
        cv::putText(picture, words, org, kFont, fontScale, colour, thickness, type);
    };
    return stroke;
}

ImageDecorator::Stroke ImageDecorator::EllipseStroke(const cv::RotatedRect& ellipse, int thickness) {
    // Half the larger axis around the centre, widened by the pen and the fringe;
    // every row for a centre or size that is not finite.
    Stroke stroke;
    stroke.reach = EllipseOutline(ellipse, thickness, stroke.outline);
    const double half = std::max(ellipse.size.width, ellipse.size.height) / 2.0;
    const double cx = ellipse.center.x, cy = ellipse.center.y;
    constexpr std::pair<long long, long long> kEverywhere{std::numeric_limits<int>::min() / 2,
                                                          std::numeric_limits<int>::max() / 2};
    // The bound of 1e15 keeps the conversions to long long below defined for finite but huge
    // ellipses as well.
    if (!std::isfinite(half) || !std::isfinite(cx) || !std::isfinite(cy) || std::fabs(cx) + half > 1e15 ||
        std::fabs(cy) + half > 1e15) {
        stroke.rows = stroke.columns = kEverywhere;
        stroke.outline.clear();
        return stroke;
    }
    // Half the larger axis covers the ellipse at any angle. Axes of 100 and 60 with thickness 2
    // give 56, so a centre at row 200 spans rows 144 up to but not including 257.
    const double reach = half + thickness + 4;
    stroke.rows = {static_cast<long long>(std::floor(cy - reach)), static_cast<long long>(std::ceil(cy + reach)) + 1};
    stroke.columns = {static_cast<long long>(std::floor(cx - reach)),
                      static_cast<long long>(std::ceil(cx + reach)) + 1};
    return stroke;
}

void ImageDecorator::DrawLines(cv::Mat& picture, const std::vector<std::pair<cv::Point, cv::Point>>& lines,
                               const cv::Scalar& colour, int thickness, int lineType) {
    std::vector<Stroke> strokes;
    for (const auto& [from, to] : lines) strokes.push_back(LineStroke(from, to, colour, thickness, lineType));
    DrawStrokes(picture, strokes);
}

void ImageDecorator::DrawStrokes(cv::Mat& picture, const std::vector<Stroke>& strokes) {
    // The exchange hands the colouring over once; a second run would paint over strokes already
    // drawn.
    painter_.Draw(picture, strokes, std::exchange(pendingColour_, nullptr));
}

// Replaces p and q by the points where the line through them enters at the left and leaves at the
// right, and leaves both untouched when it returns false. In a 100 x 50 picture, (20, 10) and (40,
// 30) give k = 1 and b = -10, so the line runs from (10, 0) to (59, 49).
bool ImageDecorator::ExtendLineToImage(int width, int height, cv::Point2d& p, cv::Point2d& q) {
    const auto finite = [](const cv::Point2d& a) { return std::isfinite(a.x) && std::isfinite(a.y); };
    if (width <= 0 || height <= 0 || !finite(p) || !finite(q)) return false;
    const double right = width - 1;
    const double bottom = height - 1;
    // A vertical line has no finite slope, so it is settled before the division below.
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
        // A horizontal line above or below the picture never enters it, and k is a divisor two
        // lines on.
        if (k == 0) return false;
        // A line with positive slope can only come in through the top, one with negative slope
        // only through the bottom. If it starts beyond the opposite edge, x comes out negative and
        // is refused.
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
        // The clamp matters when the line enters between the last row and the height: with height
        // 50, b = 49.5 and k = 1 the crossing would lie at -0.5 and becomes 0.
        exit = {std::clamp((y - b) / k, 0.0, right), y};
    }
    p = entry;
    q = exit;
    return true;
}

}  // namespace mirstad_sdk
