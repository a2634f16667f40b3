// The image decoration on small pictures. The decorators here draw with
// 8-connected lines and texts, so a pixel is either untouched or in its
// overlay's colour, and expected pictures can be drawn with OpenCV directly.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormaps.h"
#include "app/shell/viewers/faster_way.h"
#include "app/shell/viewers/image_decorator.h"

namespace {

using mirstad_sdk::ImageDecorator;

// One call of Process with every argument named; the defaults draw nothing.
struct Call {
    cv::Mat source;
    // A code of -1 applies no colour map, so the result is the grey source in three channels;
    // expected pictures made with Grey() depend on that.
    int code = -1;
    bool drawCentroid = false, drawPeak = false, drawTarget = false, drawProfiles = false, drawRuler = false,
         drawDiameter = false, highlightLimits = false;
    // The default centroid is deliberately non-negative: a negative x or y counts as no centroid
    // and suppresses its overlays, whatever the flags say. With (10, 10) the flags alone decide.
    cv::Point centroid{10, 10}, peak{-1, -1}, target{0, 0}, rulerOrigin{0, 0};
    float scale = 1, pixelScale = 1;
    cv::RotatedRect ellipse;
    int diameterType = 0;
    // Each axis is a pair of points on a line that is extended to the picture's edges. Coinciding
    // points ask for the dashed crosshair through the centroid instead, and any count other than
    // two drops the axes.
    std::vector<cv::Point2d> majorAxis{{0, 0}, {0, 0}}, minorAxis{{0, 0}, {0, 0}};
    std::vector<double> rowProfile, columnProfile;

    // The decorator comes by reference because Process leaves its derived ruler settings in it;
    // tests read those afterwards, or call again with the same one to see what is carried over.
    // The output starts empty, so an empty result shows that Process failed.
    cv::Mat Run(ImageDecorator& d) const {
        cv::Mat out;
        d.Process(source, out, code, drawCentroid, drawPeak, drawTarget, drawProfiles, drawRuler, drawDiameter,
                  highlightLimits, centroid, peak, target, rulerOrigin, scale, pixelScale, ellipse, diameterType,
                  majorAxis, minorAxis, rowProfile, columnProfile);
        return out;
    }
    // A fresh decorator for each call keeps ruler settings derived for one scale from reaching the
    // next.
    cv::Mat Run() const {
        ImageDecorator d = Crisp();
        return Run(d);
    }
    // Both line types have to be set: with anti-aliasing left on for lines or texts, edge pixels
    // would hold mixtures, and comparisons with an exact overlay colour would fail.
    static ImageDecorator Crisp() {
        ImageDecorator d;
        d.lineType = cv::LINE_8;
        d.textLineType = cv::LINE_8;
        return d;
    }
};

// Rows come first here, as in the cv::Mat constructor, whereas cv::Size takes the width first;
// swapping them changes which side the tick lengths and the font derive from.
cv::Mat Uniform(int rows, int cols, int value) { return cv::Mat(rows, cols, CV_8UC1, cv::Scalar(value)); }
cv::Mat Grey(const cv::Mat& source) {
    cv::Mat bgr;
    cv::cvtColor(source, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}
// The largest difference in any channel of any pixel, so 0 means the pictures are identical.
// cv::norm throws if sizes or types differ, which is why grey expectations are first widened to
// three channels.
double Difference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }
cv::Vec3b Bgr(const cv::Scalar& s) { return {uchar(s[0]), uchar(s[1]), uchar(s[2])}; }

TEST(ImageDecoratorSizes, ThicknessAndFontScaleFollowTheDestination) {
    // The smaller side decides: 539 keeps the thickness at 1 whether it is the height or the
    // width, and 540 on both sides gives 2. Even a single pixel gets thickness 1, never 0.
    const struct {
        cv::Size size;
        int thickness;
    } lines[] = {{{700, 539}, 1}, {{539, 900}, 1}, {{540, 540}, 2}, {{2448, 2048}, 7}, {{1, 1}, 1}};
    for (const auto& c : lines) EXPECT_EQ(ImageDecorator::LineThickness(c.size), c.thickness) << c.size;
    // The font grows by 0.25 at each step of 400 columns, upper bound included: 400 still gives
    // 0.5 and 401 gives 0.75. From 2001 it is 1.75 and stays there at 2448, where a further step
    // would have given 2.
    const struct {
        int width;
        double font;
    } fonts[] = {{400, 0.5},   {401, 0.75}, {800, 0.75},  {801, 1.0},  {1200, 1.0},
                 {1600, 1.25}, {2000, 1.5}, {2001, 1.75}, {2448, 1.75}};
    for (const auto& c : fonts) EXPECT_EQ(ImageDecorator::FontScale(c.width), c.font) << c.width;
}

TEST(ImageDecoratorSizes, PeakCrosshairIsDrawnWithTheDerivedThickness) {
    // One size on each side of the thickness threshold: a smaller side of 539 draws 1 pixel wide,
    // one of 540 draws 2. Both widths lie in 401 to 800, so the font scale is 0.75 in both.
    for (const cv::Size size : {cv::Size(700, 539), cv::Size(560, 540)}) {
        Call call;
        call.source = Uniform(size.height, size.width, 40);
        call.drawPeak = true;
        call.peak = {200, 300};
        ImageDecorator d = Call::Crisp();
        const int t = ImageDecorator::LineThickness(size);
        cv::Mat expected = Grey(call.source);
        // The end points lie one past the last row or column; cv::line clips them, so the line
        // reaches the edge. Only the lines take the derived thickness, the text stays at 1.
        cv::line(expected, {200, 0}, {200, size.height}, d.peakColor, t, cv::LINE_8);
        cv::line(expected, {0, 300}, {size.width, 300}, d.peakColor, t, cv::LINE_8);
        cv::putText(expected, "PEAK", {0, 300}, cv::FONT_HERSHEY_PLAIN, ImageDecorator::FontScale(size.width),
                    d.peakColor, 1, cv::LINE_8);
        EXPECT_EQ(Difference(call.Run(d), expected), 0) << size;
    }
}

TEST(ImageDecoratorZoom, OpaqueUpToScaleOneBlendedAbove) {
    Call call;
    call.source = Uniform(60, 80, 100);
    call.drawPeak = true;
    call.peak = {10, 10};
    ImageDecorator d = Call::Crisp();
    const cv::Vec3b peak = Bgr(d.peakColor);
    // Up to scale 1 the overlay colour replaces the pixel completely. Row 40 is far from the
    // horizontal line and the text at row 10, so column 10 can only be the vertical line and
    // column 30 only the background.
    for (float scale : {0.5f, 1.0f}) {
        call.scale = scale;
        const cv::Mat out = call.Run();
        EXPECT_EQ(out.at<cv::Vec3b>(40, 10), peak) << scale;
        EXPECT_EQ(out.at<cv::Vec3b>(40, 30), cv::Vec3b(100, 100, 100)) << scale;
    }
    // Zoomed: the crosshair moves by the scale and shows at 60 % over the image.
    call.scale = 2;
    const cv::Mat out = call.Run();
    // The line drawn for peak x 10 is found at 10 + 2 = 12. The grey 100 contributes 40 to each
    // channel and the overlay 60 % of its own value, so an overlay channel of 255 would give 40 +
    // 153 = 193.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.at<cv::Vec3b>(40, 12)[ch], cvRound(0.4 * 100 + 0.6 * peak[ch])) << ch;
    // A pixel without overlay keeps exactly 100: the blend must not darken the picture where
    // nothing was drawn.
    EXPECT_EQ(out.at<cv::Vec3b>(40, 30), cv::Vec3b(100, 100, 100));
}

// The relative luminance of a blue, green, red colour (sRGB).
double Luminance(const cv::Scalar& bgr) {
    // Undoes the sRGB encoding of one channel: a straight line near black, a power curve above it.
    // Luminance may be summed only over linear values, not over the stored bytes.
    auto linear = [](double c) {
        c /= 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights follow OpenCV's channel order, blue first, and add up to 1, so white has
    // luminance 1 and black 0.
    return 0.0722 * linear(bgr[0]) + 0.7152 * linear(bgr[1]) + 0.2126 * linear(bgr[2]);
}

// The texts drawn over the picture ("PEAK", the ruler's labels) read on the
// map's black: a contrast of at least 4.5 to 1, as text needs.
TEST(ImageDecoratorColours, TextsReadOnBlack) {
    const ImageDecorator d;
    for (const auto& [name, colour] :
         {std::pair{"peak", d.peakColor}, std::pair{"label", d.labelColor}, std::pair{"target", d.targetColor}}) {
        // Black has luminance 0, so the contrast ratio (L + 0.05) / (0 + 0.05) has a constant
        // divisor. A ratio of 4.5 is reached from L = 0.175 upwards.
        const double contrast = (Luminance(colour) + 0.05) / 0.05;
        EXPECT_GE(contrast, 4.5) << name;
    }
}

TEST(ImageDecoratorColours, HighlightedLimitsAreBlackAndWhiteWhateverTheMap) {
    // Both limits and one value between them, side by side, so a single picture shows what is
    // replaced and what is left alone.
    cv::Mat source = (cv::Mat_<uchar>(1, 3) << 0, 128, 255);
    for (int code : {-1, 2, 20, 21, 22, 23, 24, 25}) {
        Call call;
        call.source = source;
        call.code = code;
        call.centroid = {-1, -1};
        // The reference is taken before highlighting is switched on; the middle pixel has to keep
        // the colour the map gave it, which differs from code to code.
        cv::Mat plain = call.Run();
        call.highlightLimits = true;
        cv::Mat out = call.Run();
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0)) << code;
        EXPECT_EQ(out.at<cv::Vec3b>(0, 1), plain.at<cv::Vec3b>(0, 1)) << code;
        EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(255, 255, 255)) << code;
    }
}

TEST(ImageDecoratorRuler, UnitsFollowTheVisibleImagePixels) {
    // The unit is the smallest available that needs no more than 30 ticks across the visible
    // pixels: 300 / 10 = 30 fits, and 1201 / 40 would be just over, so the unit becomes 60.
    const struct {
        int visible;
        int unit;
    } cases[] = {{30, 1}, {31, 2}, {60, 2}, {120, 4}, {300, 10}, {600, 20}, {1200, 40}, {1201, 60}};
    for (const auto& c : cases) {
        ImageDecorator d;
        // The scale has to be set before UpdateRulerSettings, which divides the picture's size by
        // it to find how many image pixels are visible.
        d.scale = 1;
        // Height twice the width makes a mix-up of the two sides visible. Ticks of the horizontal
        // ruler stand upright and take their length from the height: for 30 visible columns the
        // height is 60, so 60 / 17 = 3 and the short tick 3 / 2 = 1, while the vertical ruler gets
        // 30 / 17 = 1.
        d.UpdateRulerSettings(c.visible, 2 * c.visible);
        EXPECT_EQ(d.rulerUnitX, c.unit) << c.visible;
        EXPECT_EQ(d.rulerMajorTickX, 2 * c.visible / 17) << c.visible;
        EXPECT_EQ(d.rulerMinorTickX, 2 * c.visible / 17 / 2) << c.visible;
        EXPECT_EQ(d.rulerMajorTickY, c.visible / 17) << c.visible;
    }
    // At scale 2 a picture of 600 columns shows 300 image pixels: unit 10, ticks 20 apart.
    ImageDecorator d;
    d.scale = 2;
    d.UpdateRulerSettings(600, 100);
    EXPECT_EQ(d.rulerUnitX, 10);
    // The step is the unit in picture pixels: 10 image pixels times scale 2. Vertically 100 / 2 =
    // 50 image pixels are visible, which gives the unit 2 checked next.
    EXPECT_EQ(d.rulerStepX, 20);
    EXPECT_EQ(d.rulerUnitY, 2);
}

TEST(ImageDecoratorRuler, SettingsFollowTheScaleNotThePictureSize) {
    Call call;
    call.source = Uniform(100, 100, 0);
    // The same decorator serves all three calls, since the test is about settings kept between
    // them. They are derived even though the ruler itself is not drawn.
    ImageDecorator d;
    call.Run(d);
    EXPECT_EQ(d.rulerMajorTickX, 100 / 17);
    call.source = Uniform(400, 400, 0);
    call.Run(d);
    // Four times the size at an unchanged scale keeps the old tick length of 5; only the new scale
    // below makes Process derive it again, as 400 / 17 = 23.
    EXPECT_EQ(d.rulerMajorTickX, 100 / 17);
    call.scale = 0.5;
    call.Run(d);
    EXPECT_EQ(d.rulerMajorTickX, 400 / 17);
}

TEST(ImageDecoratorRuler, Labels) {
    // Whole numbers are written without a decimal point and halves with one digit. The last value
    // is a float product like those a pixel scale yields, and has to read as the plain 414.
    const struct {
        float value;
        const char* text;
    } cases[] = {{40, "40"},    {12.5f, "12.5"}, {-2.5f, "-2.5"},   {-40, "-40"},
                 {0.5f, "0.5"}, {345, "345"},    {60 * 6.9f, "414"}};
    for (const auto& c : cases) EXPECT_EQ(ImageDecorator::RulerLabel(c.value), c.text) << c.value;
}

// The ruler alone on a black 100 x 200 picture, origin in the middle.
cv::Mat RulerOnly(float scale, float pixelScale) {
    Call call;
    call.source = Uniform(100, 200, 0);
    call.drawRuler = true;
    // The source has 100 rows and 200 columns, so x = 100 and y = 50 leave both signs of each
    // ruler the same room.
    call.rulerOrigin = {100, 50};
    call.scale = scale;
    call.pixelScale = pixelScale;
    return call.Run();
}

// Takes x before y, while Mat::at wants the row first. Anything but pure black counts as lit, so
// this means something only on a black source.
bool Lit(const cv::Mat& out, int x, int y) { return out.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0); }

// Every pixel `text` sets at `at` is set in `out` too.
bool ShowsText(const cv::Mat& out, const std::string& text, cv::Point at, double fontScale) {
    // The text is drawn alone on a mask, then looked up in the picture. Further lit pixels in the
    // picture do not matter, so ticks and other labels may stand beside it.
    cv::Mat mask(out.size(), CV_8UC1, cv::Scalar(0));
    cv::putText(mask, text, at, cv::FONT_HERSHEY_PLAIN, fontScale, cv::Scalar(255), 1, cv::LINE_8);
    cv::Mat lit;
    cv::cvtColor(out, lit, cv::COLOR_BGR2GRAY);
    // The first condition guards against a text clipped away completely: its mask would be empty,
    // no pixel could be missing, and the check would pass without having tested anything.
    return cv::countNonZero(mask) > 0 && cv::countNonZero(mask & (lit == 0)) == 0;
}

TEST(ImageDecoratorRuler, TicksCountImagePixelsTimesThePixelScale) {
    // 200 columns at scale 1: unit 10, long ticks (100 / 17 = 5) every 5th.
    const cv::Mat out = RulerOnly(1, 6.9f);
    const int bottom = 99;
    EXPECT_TRUE(Lit(out, 110, bottom));
    EXPECT_TRUE(Lit(out, 110, bottom - 1));
    // A short tick is half a long one in whole pixels, 5 / 2 = 2, so it covers rows 99 and 98 and
    // leaves row 96 black.
    EXPECT_FALSE(Lit(out, 110, bottom - 3));  // short tick: 2 pixels
    EXPECT_FALSE(Lit(out, 105, bottom));
    // The fifth unit right of the origin, 100 + 5 * 10 = 150, has a long tick, covering rows 95 to
    // 99.
    EXPECT_TRUE(Lit(out, 150, bottom - 4));  // long tick: 5 pixels
    EXPECT_TRUE(Lit(out, 90, bottom));
    // The labels centred over their ticks, above the long ticks.
    const auto textSize = [](const std::string& text) {
        int baseline = 0;
        // The font scale 0.5 is the one for pictures up to 400 columns wide. getTextSize insists
        // on a baseline pointer, though only the size is used here.
        return cv::getTextSize(text, cv::FONT_HERSHEY_PLAIN, 0.5, 1, &baseline);
    };
    // The tick lies 50 image pixels from the origin, so its value is 50 * 6.9 = 345. The text's
    // baseline is at row 94, one row above the long tick's top at row 95.
    EXPECT_TRUE(ShowsText(out, "345", {150 - textSize("345").width / 2, 100 - 5 - 1}, 0.5));
    EXPECT_TRUE(ShowsText(out, "-345", {50 - textSize("-345").width / 2, 100 - 5 - 1}, 0.5));
    // Vertical: 100 rows, unit 4 every 4 rows, long ticks 200 / 17 = 11 in from the right;
    // values count up towards the top; the labels end left of the long ticks.
    EXPECT_TRUE(Lit(out, 199, 46));
    EXPECT_FALSE(Lit(out, 199, 48));
    const int h = textSize("138").height;
    // Row 30 is five units of 4 rows above the origin, 20 * 6.9 = 138. Half the text height is
    // added because putText places the baseline, not the middle; the 3 keeps a gap between the
    // text and the long tick.
    EXPECT_TRUE(ShowsText(out, "138", {200 - 11 - 3 - textSize("138").width, 30 + h / 2}, 0.5));
    EXPECT_TRUE(ShowsText(out, "-138", {200 - 11 - 3 - textSize("-138").width, 70 + h / 2}, 0.5));
    // The unit label's baseline is the vertical ruler's short tick length, 11 / 2 = 5.
    EXPECT_TRUE(ShowsText(out, "unit:micrometer", {10, 5}, 0.5));
}

// Every label of both rulers lies whole inside the picture and clear of
// every other, the corner included, over pictures as the views show them
// (the whole frame in views of the main window's sizes, zoomed, off centre).
TEST(ImageDecoratorRuler, LabelsStayInsideAndApart) {
    // The scales range from a whole frame shrunk into a small view to a zoomed one, and some
    // origins lie close to a corner, where labels of the two rulers come nearest to each other.
    const struct {
        cv::Size picture;
        float scale;
        cv::Point origin;
    } cases[] = {
        {{390, 326}, 390.0f / 2448, {195, 163}}, {{612, 512}, 0.25f, {306, 256}}, {{1224, 1024}, 0.5f, {612, 512}},
        {{390, 326}, 1.6f, {20, 300}},           {{300, 250}, 0.12f, {290, 10}},  {{1000, 837}, 0.41f, {700, 600}},
    };
    for (const auto& c : cases) {
        ImageDecorator d = Call::Crisp();
        // RulerLabelBox is called here without Process, so the settings it works from have to be
        // derived by hand, scale first.
        d.scale = c.scale;
        d.UpdateRulerSettings(c.picture.width, c.picture.height);
        const double font = ImageDecorator::FontScale(c.picture.width);
        // Boxes of both rulers go into one list, so that the comparison below also covers a
        // horizontal label meeting a vertical one.
        std::vector<cv::Rect> boxes;
        for (const auto axis : {ImageDecorator::RulerAxis::Horizontal, ImageDecorator::RulerAxis::Vertical}) {
            const bool horizontal = axis == ImageDecorator::RulerAxis::Horizontal;
            const float step = horizontal ? d.rulerStepX : d.rulerStepY;
            const int unit = horizontal ? d.rulerUnitX : d.rulerUnitY;
            const int start = horizontal ? c.origin.x : c.origin.y;
            const int end = horizontal ? c.picture.width : c.picture.height;
            // With a step of one pixel or less the ruler has no ticks and hence no numbers; such a
            // case would check nothing.
            ASSERT_GT(step, 1);
            for (int sign : {-1, 1}) {
                // Only long ticks carry labels, so the walk goes from one to the next, starting
                // one long interval away from the origin. The origin itself is left out.
                for (int i = d.majorTickEvery; i * step < end; i += d.majorTickEvery) {
                    const long at = std::lround(start + sign * i * step);
                    // Positions move steadily away from the origin, so once one is outside, all
                    // later ones in that direction are too.
                    if (at < 0 || at >= end) break;
                    const std::string text = ImageDecorator::RulerLabel(static_cast<float>(-sign * i * unit));
                    const cv::Rect box =
                        d.RulerLabelBox(text, axis, static_cast<int>(at), c.picture.width, c.picture.height, font);
                    if (box.empty()) continue;
                    // The overlap with the picture equals the box only if no part of it sticks
                    // out.
                    EXPECT_EQ(box & cv::Rect({0, 0}, c.picture), box) << text << " at " << at;
                    boxes.push_back(box);
                }
            }
        }
        // Without a minimum number of labels the pairwise check could pass simply because almost
        // none were left to compare.
        EXPECT_GE(boxes.size(), 4u) << c.picture;
        // Starting at i + 1 visits each pair once and never compares a box with itself. Boxes that
        // merely touch have an empty intersection and are allowed.
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_TRUE((boxes[i] & boxes[j]).empty()) << c.picture << ": " << boxes[i] << " meets " << boxes[j];
    }
}

TEST(ImageDecoratorRuler, StepOfOnePixelOrLessKeepsOriginMarksAndUnitLabel) {
    // Scale 0.01: 20000 image pixels across, unit 60, a step of 0.6 picture pixels.
    const cv::Mat out = RulerOnly(0.01f, 1);
    // RulerOnly does not give its decorator back, so a second one derives the same settings from
    // the same scale and size.
    ImageDecorator d = Call::Crisp();
    d.scale = 0.01f;
    d.UpdateRulerSettings(200, 100);
    ASSERT_LE(d.rulerStepX, 1);
    cv::Mat expected(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Scalar c = d.labelColor;
    // The origin marks are two long ticks long and come in from all four edges: 2 * (100 / 17) =
    // 10 pixels from top and bottom, 2 * (200 / 17) = 22 from left and right.
    cv::line(expected, {100, 0}, {100, 2 * d.rulerMajorTickX}, c, 1, cv::LINE_8);
    cv::line(expected, {100, 100}, {100, 100 - 2 * d.rulerMajorTickX}, c, 1, cv::LINE_8);
    cv::line(expected, {0, 50}, {2 * d.rulerMajorTickY, 50}, c, 1, cv::LINE_8);
    cv::line(expected, {200, 50}, {200 - 2 * d.rulerMajorTickY, 50}, c, 1, cv::LINE_8);
    cv::putText(expected, "unit:pixel", {10, d.rulerMinorTickY}, cv::FONT_HERSHEY_PLAIN, 0.5, c, 1, cv::LINE_8);
    // Equality of the whole picture also proves what is absent: no ticks and no numbers are drawn
    // at this step.
    EXPECT_EQ(Difference(out, expected), 0);
}

TEST(ImageDecoratorRuler, UnitLabelIsPixelOnlyForExactlyOne) {
    EXPECT_TRUE(ShowsText(RulerOnly(0.01f, 1.0f), "unit:pixel", {10, 5}, 0.5));
    // The literal becomes the float directly above 1, so the unit is chosen by exact comparison; a
    // tolerance would call this scale a pixel too. The tiny picture scale keeps ticks and numbers
    // out of the way.
    const cv::Mat micro = RulerOnly(0.01f, 1.0000001f);
    EXPECT_TRUE(ShowsText(micro, "unit:micrometer", {10, 5}, 0.5));
    EXPECT_FALSE(ShowsText(micro, "unit:pixel", {10, 5}, 0.5));
}

// Everything on over a grey 60 x 80 picture: axes through the centroid, an
// ellipse around it, profiles of 0.5.
Call Everything() {
    Call call;
    call.source = Uniform(60, 80, 60);
    // The ruler stays off: these cases are about overlays tied to the centroid, and its labels
    // would only cover them.
    call.drawCentroid = call.drawPeak = call.drawTarget = call.drawProfiles = call.drawDiameter = true;
    call.centroid = {40, 30};
    call.peak = {20, 20};
    call.target = {50, 40};
    call.ellipse = cv::RotatedRect({40, 30}, {20, 10}, 30);
    call.majorAxis = {{30, 20}, {50, 40}};
    call.minorAxis = {{30, 40}, {50, 20}};
    // One value per row in the row profile and one per column in the column profile, so here both
    // run the full length of the picture.
    call.rowProfile.assign(60, 0.5);
    call.columnProfile.assign(80, 0.5);
    return call;
}

TEST(ImageDecoratorOverlays, SuppressionByAbsentCentroidAndWrongAxisCounts) {
    const Call all = Everything();
    // The references are made by switching flags off, and the cases by spoiling the data with the
    // flags still on; suppression means both give the same picture.
    Call withoutCentroidOverlays = all;
    withoutCentroidOverlays.drawCentroid = withoutCentroidOverlays.drawProfiles = false;
    withoutCentroidOverlays.drawDiameter = false;
    Call withoutAxes = all;
    withoutAxes.drawCentroid = false;
    Call withoutAxesAndEllipse = withoutAxes;
    withoutAxesAndEllipse.drawDiameter = false;
    // Makes sure the overlays in question show at all. If they changed no pixel, every comparison
    // below would be 0 whether or not they were suppressed.
    ASSERT_GT(Difference(all.Run(), withoutCentroidOverlays.Run()), 0);
    ASSERT_GT(Difference(withoutAxes.Run(), withoutAxesAndEllipse.Run()), 0);

    const struct {
        const char* what;
        void (*change)(Call&);
        // Held by reference so that the loop can tell by its address which reference picture a
        // case uses.
        const Call& sameAs;
    } cases[] = {
        {"centroid x negative", [](Call& c) { c.centroid.x = -1; }, withoutCentroidOverlays},
        {"centroid y negative", [](Call& c) { c.centroid.y = -3; }, withoutCentroidOverlays},
        {"one major point", [](Call& c) { c.majorAxis.pop_back(); }, withoutAxes},
        {"three minor points",
         [](Call& c) {
             c.minorAxis.push_back({1, 1});
         },
         withoutAxes},
        {"major axis misses the picture",
         [](Call& c) {
             // Both lines have to miss. The second rises by only 1e-6 over 10 columns and would
             // reach row 0 about 50 million columns away, so extending it must not be taken for a
             // hit.
             c.majorAxis = {{0, -5}, {10, -5}};
             c.minorAxis = {{0, -5}, {10, -5 + 1e-6}};
         },
         withoutAxes},
        {"ellipse without height", [](Call& c) { c.ellipse.size.height = 0; }, withoutAxesAndEllipse},
    };
    for (const auto& c : cases) {
        Call call = all;
        c.change(call);
        // This reference has the axes switched off, so the case must drop them too; what remains
        // to compare is the ellipse together with its label, both gone when the ellipse has no
        // height.
        if (&c.sameAs == &withoutAxesAndEllipse) call.drawCentroid = false;
        EXPECT_EQ(Difference(call.Run(), c.sameAs.Run()), 0) << c.what;
    }
}

TEST(ImageDecoratorOverlays, CoincidingAxisPointsGiveADashedCrosshair) {
    Call call;
    call.source = Uniform(30, 40, 0);
    call.drawCentroid = true;
    call.centroid = {12, 17};
    // The coinciding major points alone trigger the crosshair, although the minor ones are
    // distinct. Their position is ignored: the lines go through the centroid (12, 17), not through
    // (-1, -1).
    call.majorAxis = {{-1, -1}, {-1, -1}};
    call.minorAxis = {{3, 4}, {8, 9}};
    const cv::Mat out = call.Run();
    // Each line is dashed from its own start; where they cross the other line shows.
    for (int x = 0; x < 40; ++x)
        if (x != 12) {
            // A dash includes both its ends, so a length of 5 lights six pixels: 0 to 5, 10 to 15
            // and so on, the last from 30 to 35. Column 12 is skipped because the vertical line
            // may light it inside a gap.
            EXPECT_EQ(Lit(out, x, 17), x % 10 <= 5 && x <= 35) << "row, x " << x;
        }
    for (int y = 0; y < 30; ++y)
        if (y != 17) {
            EXPECT_EQ(Lit(out, 12, y), y % 10 <= 5 && y <= 25) << "column, y " << y;
        }
}

TEST(ImageDecoratorOverlays, VerticalMajorAxisSpansTopToBottom) {
    Call call;
    call.source = Uniform(30, 40, 0);
    call.drawCentroid = true;
    call.centroid = {20, 15};
    // The axis lies at x = 25, away from the centroid's 20, and covers only rows 12 to 18; lit
    // pixels in all 30 rows at that column can only come from extending its own points.
    call.majorAxis = {{25, 12}, {25, 18}};
    call.minorAxis = {{15, 15}, {30, 15}};
    const cv::Mat out = call.Run();
    // The major axis is solid, so no row may be dark; the minor axis below is dashed.
    for (int y = 0; y < 30; ++y) EXPECT_TRUE(Lit(out, 25, y)) << y;
    EXPECT_EQ(out.at<cv::Vec3b>(0, 25), Bgr(ImageDecorator().axisColor));
    EXPECT_TRUE(Lit(out, 0, 15));   // minor axis extended to the left edge, dash drawn
    EXPECT_FALSE(Lit(out, 7, 15));  // first gap
}

TEST(ImageDecoratorOverlays, ShortRowProfileStopsAtItsLastValue) {
    Call call;
    call.source = Uniform(40, 30, 0);
    call.drawProfiles = true;
    call.centroid = {5, 5};
    // Ten values for 40 rows: the line has to end at row 9 without reading past the vector or
    // running on to the bottom edge.
    call.rowProfile.assign(10, 1.0);
    call.columnProfile.assign(30, 0.0);  // lies on the bottom edge, out of the picture
    const cv::Mat out = call.Run();
    for (int y = 0; y < 40; ++y) EXPECT_EQ(Lit(out, 20, y), y <= 9) << y;  // x = 30 - 30 / 3 * 1
    cv::Mat lit;
    cv::cvtColor(out, lit, cv::COLOR_BGR2GRAY);
    // Nothing at all is lit below the last value, neither a leftover of the row profile nor the
    // column profile of zeros.
    EXPECT_EQ(cv::countNonZero(lit.rowRange(10, 40)), 0);
}

// The profile lines drawn in row bands on several threads against the same
// lines drawn one after another: anti-aliased and thick lines that cross bands,
// long axis-parallel runs, lines half or wholly off the picture, and lines
// crossing one another, where the order of the blends shows. A new decorator
// draws its first calls in bands (FasterWay::kFirstCalls), however fast one
// thread is here; the other tests below count on it too.
static_assert(mirstad_sdk::FasterWay::kFirstCalls >= 3, "a zoomed call draws three times, each to be in bands");
TEST(ImageDecoratorLines, BandsDrawWhatOneThreadDraws) {
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    cv::RNG rng(52);
    cv::Mat base(700, 500, CV_8UC3);
    // On a noisy background, a stroke blended twice, left out or blended in another order changes
    // pixel values that a plain background could hide.
    rng.fill(base, cv::RNG::UNIFORM, 0, 256);
    std::vector<std::pair<cv::Point, cv::Point>> lines;
    const auto point = [&] { return cv::Point(rng.uniform(-60, 560), rng.uniform(-60, 760)); };
    for (int i = 0; i < 300; ++i) {
        const cv::Point a = point();
        switch (i % 4) {
            case 0:
                lines.emplace_back(a, point());
                break;
            case 1:
                // The upper bound of uniform is exclusive, so these strokes reach at most 3 pixels
                // each way, and some may be single points.
                lines.emplace_back(a, a + cv::Point(rng.uniform(-3, 4), rng.uniform(-3, 4)));
                break;
            case 2:
                lines.emplace_back(cv::Point(a.x, 0), cv::Point(a.x, rng.uniform(0, 700)));
                break;
            default:
                // x = 500 is one past the last column, so the centre of the line is outside and
                // only the edge of a wide enough one reaches into the picture.
                lines.emplace_back(cv::Point(500, a.y), cv::Point(500, a.y + 400));
                break;
        }
    }
    // Ends almost 17 million pixels away on either side: the clipping and the choice of bands have
    // to cope with coordinates far beyond the picture.
    lines.emplace_back(cv::Point(-(1 << 24), 5), cv::Point(1 << 24, 600));
    const int threads = cv::getNumThreads();
    for (const int lineType : {cv::LINE_AA, cv::LINE_8}) {
        for (const int thickness : {1, 3, 4, 7}) {
            const cv::Scalar colour(4, 180, 230);
            // A new decorator for every combination, because only its first calls are sure to be
            // drawn in bands; one that had already timed itself might choose a single thread and
            // compare nothing.
            ImageDecorator decorator;
            cv::setNumThreads(1);
            cv::Mat alone = base.clone();
            decorator.DrawLines(alone, lines, colour, thickness, lineType);
            cv::setNumThreads(8);
            cv::Mat banded = base.clone();
            decorator.DrawLines(banded, lines, colour, thickness, lineType);
            decorator.DrawLines(banded, lines, colour, thickness, lineType);  // the bands' rows reused
            // Blending adds up, so this picture needs its second pass as well before the two can
            // be equal.
            decorator.DrawLines(alone, lines, colour, thickness, lineType);
            // OpenCV's thread count holds for the whole process; it is put back so that later
            // tests run with the count they would otherwise have.
            cv::setNumThreads(threads);
            EXPECT_EQ(Difference(alone, banded), 0) << "line type " << lineType << ", thickness " << thickness;
        }
    }
}

// Every overlay at once, anti-aliased as the viewer draws them, on a picture
// of 700 x 600 at `scale`.
Call EveryOverlay(const cv::Mat& source, float scale) {
    Call call;
    call.source = source;
    call.code = cv::COLORMAP_TURBO;
    call.drawCentroid = call.drawPeak = call.drawTarget = call.drawProfiles = call.drawRuler = call.drawDiameter = true;
    call.centroid = {350, 300};
    call.peak = {340, 310};
    call.target = {200, 420};
    call.rulerOrigin = {350, 300};
    call.scale = scale;
    call.ellipse = cv::RotatedRect({350, 300}, {260, 140}, 30);
    call.majorAxis = {{350, 300}, {470, 370}};
    call.minorAxis = {{350, 300}, {310, 370}};
    // Profiles are counted in image pixels, not picture pixels: 600 rows at scale 2 show 300
    // values, at scale 0.5 they show 1200. Dividing the centre by the scale too keeps the hump at
    // picture row 300.
    for (int i = 0; i < int(600 / scale); ++i)
        call.rowProfile.push_back(std::exp(-std::pow((i - 300 / scale) / 60.0, 2)));
    for (int j = 0; j < int(700 / scale); ++j)
        call.columnProfile.push_back(std::exp(-std::pow((j - 350 / scale) / 80.0, 2)));
    return call;
}

// Every overlay, unzoomed and zoomed (overlays blended, texts and ruler on the
// destination): the bands on several threads give the picture of one thread.
TEST(ImageDecoratorLines, WholeDecorationIsTheSameOnEveryThreadCount) {
    cv::Mat source(600, 700, CV_8UC1);
    cv::RNG(64).fill(source, cv::RNG::UNIFORM, 0, 256);
    for (const float scale : {0.5f, 1.0f, 2.0f}) {
        const Call call = EveryOverlay(source, scale);
        const int threads = cv::getNumThreads();
        // Two new decorators, so that neither starts with settings or timings left by the other.
        ImageDecorator alone, banded;
        cv::setNumThreads(1);
        const cv::Mat one = call.Run(alone);
        cv::setNumThreads(8);
        const cv::Mat many = call.Run(banded);
        cv::setNumThreads(threads);
        // Two failed calls would both return empty pictures, which compare as equal; this rules
        // that out.
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(Difference(one, many), 0) << "scale " << scale;
        EXPECT_GT(Difference(one, Grey(source)), 0);
    }
}

// Scenes at random: every overlay at places and sizes of their own, noisy
// profiles (many short strokes), crosshairs, axes and ellipses that cross
// them and one another, unzoomed and zoomed, on pictures of a few sizes, the
// source coloured by the call or handed in coloured by colourRows. However the
// strokes fall into phases, bands and the strokes drawn beside the bands, the
// picture is that of one thread, and colourRows colours every row once.
TEST(ImageDecoratorLines, RandomScenesAreTheSameOnEveryThreadCount) {
    cv::RNG rng(77);
    const int threads = cv::getNumThreads();
    for (int scene = 0; scene < 24; ++scene) {
        SCOPED_TRACE(scene);
        // The size changes with every scene and the scale with every third, so nine scenes in a
        // row cover all nine pairs. Scene 5, for example, takes index 2 for the size, 500 x 900,
        // and index 1 for the scale, 1.
        const cv::Size size = std::array{cv::Size(700, 600), cv::Size(1224, 1024), cv::Size(500, 900)}[scene % 3];
        const float scale = std::array{0.5f, 1.0f, 2.0f}[scene / 3 % 3];
        const auto point = [&] {
            return cv::Point(rng.uniform(-40, size.width + 40), rng.uniform(-40, size.height + 40));
        };
        cv::Mat source(size, CV_8UC1);
        rng.fill(source, cv::RNG::UNIFORM, 0, 256);
        Call call;
        call.source = source;
        call.code = cv::COLORMAP_TURBO;
        call.drawCentroid = call.drawPeak = call.drawTarget = call.drawProfiles = call.drawRuler = call.drawDiameter =
            true;
        call.highlightLimits = scene % 2 == 0;
        // The centroid alone is kept inside the picture, since a negative one would suppress most
        // overlays; the other points may lie up to 40 pixels outside.
        call.centroid = cv::Point(rng.uniform(0, size.width), rng.uniform(0, size.height));
        call.peak = point();
        call.target = point();
        call.rulerOrigin = point();
        call.scale = scale;
        call.ellipse =
            cv::RotatedRect(call.centroid, cv::Size2f(rng.uniform(2.f, 1.5f * size.width), rng.uniform(2.f, 900.f)),
                            rng.uniform(0.f, 180.f));
        call.majorAxis = {cv::Point2d(call.centroid), cv::Point2d(point())};
        call.minorAxis = {cv::Point2d(call.centroid), cv::Point2d(point())};
        if (scene % 5 == 4) call.minorAxis[1] = call.minorAxis[0];  // the dashed crosshair instead
        const double width = rng.uniform(5.0, 400.0);
        // In every fourth scene noise is added to the hump, which turns a smooth curve into many
        // short strokes in changing directions.
        for (int i = 0; i < int(size.height / scale); ++i)
            call.rowProfile.push_back(std::exp(-std::pow((i - size.height / 2.0 / scale) / width, 2)) +
                                      (scene % 4 == 0 ? rng.uniform(0.0, 0.1) : 0.0));
        for (int j = 0; j < int(size.width / scale); ++j)
            call.columnProfile.push_back(std::exp(-std::pow((j - size.width / 3.0 / scale) / width, 2)));
        ImageDecorator alone, many, handed;
        alone.channels = many.channels = handed.channels = 4;
        cv::setNumThreads(1);
        const cv::Mat one = call.Run(alone);
        // The thread count follows the same index as the size: 3 for 700 x 600, 8 for 1224 x 1024
        // and 16 for 500 x 900.
        cv::setNumThreads(std::array{3, 8, 16}[scene % 3]);
        const cv::Mat banded = call.Run(many);
        // Coloured by colourRows: a row coloured twice or never would show.
        cv::Mat picture(size, CV_8UC4, cv::Scalar(1, 2, 3, 4));
        // Atomic counters, because colourRows may be called from several threads at once.
        std::vector<std::atomic<int>> coloured(static_cast<std::size_t>(size.height));
        cv::Mat full;
        // The finished colouring is made beforehand, so the callback only copies rows. Had a row
        // been left out, the picture would still show its filling of 1, 2, 3, 4 there.
        mirstad_sdk::MapThroughTable(source, full, handed.ColourTable(call.code, call.highlightLimits), nullptr, 4);
        // Has to be set before Process. Each call writes only the rows of its own range, so calls
        // with separate ranges need no lock.
        handed.colourRows = [&](cv::Range rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                std::memcpy(picture.ptr(y), full.ptr(y), full.step[0]);
                coloured[static_cast<std::size_t>(y)]++;
            }
        };
        // Call::Run always passes its own source and an empty output. Here the empty source tells
        // Process to decorate the picture handed in, so the arguments are written out.
        handed.Process(cv::Mat(), picture, call.code, call.drawCentroid, call.drawPeak, call.drawTarget,
                       call.drawProfiles, call.drawRuler, call.drawDiameter, call.highlightLimits, call.centroid,
                       call.peak, call.target, call.rulerOrigin, call.scale, call.pixelScale, call.ellipse,
                       call.diameterType, call.majorAxis, call.minorAxis, call.rowProfile, call.columnProfile);
        cv::setNumThreads(threads);
        // Process drops the callback when it is done, so the references to this scene's local
        // variables do not stay behind in the decorator.
        EXPECT_FALSE(handed.colourRows);
        int wrong = 0;
        for (const std::atomic<int>& times : coloured) wrong += times != 1;
        EXPECT_EQ(wrong, 0);
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(Difference(one, banded), 0);
        EXPECT_EQ(Difference(one, picture), 0);
    }
}

// Four channels: the blue, green and red of three, the fourth byte 255 under
// every overlay; also on a picture coloured before the call (empty source).
TEST(ImageDecoratorLines, FourChannelsHoldTheThreeAndAFourthOf255) {
    cv::Mat source(600, 700, CV_8UC1);
    cv::RNG(65).fill(source, cv::RNG::UNIFORM, 0, 256);
    for (const float scale : {0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        const Call call = EveryOverlay(source, scale);
        ImageDecorator three, four, coloured;
        // The first decorator keeps the default of three channels and provides the reference
        // colours.
        four.channels = coloured.channels = 4;
        const cv::Mat bgr = call.Run(three);
        const cv::Mat bgrx = call.Run(four);
        ASSERT_EQ(bgrx.type(), CV_8UC4);
        cv::Mat channels[4];
        cv::split(bgrx, channels);
        // Drawing or blending on four channels could easily change the fourth byte as well; a
        // single value other than 255 fails here.
        EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0);
        cv::Mat firstThree;
        cv::cvtColor(bgrx, firstThree, cv::COLOR_BGRA2BGR);
        EXPECT_EQ(Difference(firstThree, bgr), 0);

        cv::Mat picture;
        // This picture is coloured in full before the call and no colourRows is set, so Process
        // has only the overlays left to draw.
        mirstad_sdk::MapThroughTable(source, picture, coloured.ColourTable(call.code, call.highlightLimits), nullptr,
                                     4);
        coloured.Process(cv::Mat(), picture, call.code, call.drawCentroid, call.drawPeak, call.drawTarget,
                         call.drawProfiles, call.drawRuler, call.drawDiameter, call.highlightLimits, call.centroid,
                         call.peak, call.target, call.rulerOrigin, call.scale, call.pixelScale, call.ellipse,
                         call.diameterType, call.majorAxis, call.minorAxis, call.rowProfile, call.columnProfile);
        EXPECT_EQ(Difference(picture, bgrx), 0);
    }
}

TEST(ImageDecoratorDashes, DashesGapsAndTheShortRemainder) {
    // A dash of 5 runs from 0 to 5 with both ends lit, and the next starts at 10, so six lit
    // pixels alternate with four dark ones. For 3 the period is 6: 0 to 3, then 6 to 9, leaving 10
    // and 11 dark. A dash of 0 draws nothing and must not loop for ever.
    const struct {
        int lastX;
        int dash;
        const char* pattern;  // one character per pixel of row 0
    } cases[] = {
        {29, 5, "######....######....######...."},
        {27, 5, "######....######....######.."},
        {11, 3, "####..####.."},
        {4, 5, "....."},  // shorter than one dash: nothing
        {9, 0, ".........."},
    };
    for (const auto& c : cases) {
        cv::Mat picture(1, c.lastX + 1, CV_8UC1, cv::Scalar(0));
        ImageDecorator::DrawDashedLine(picture, {0, 0}, {c.lastX, 0}, c.dash, cv::Scalar(255), 1, cv::LINE_8);
        std::string drawn;
        for (int x = 0; x <= c.lastX; ++x) drawn += picture.at<uchar>(0, x) ? '#' : '.';
        EXPECT_EQ(drawn, c.pattern) << "to " << c.lastX << ", dash " << c.dash;
    }
    // Clipped to the picture: a line from far outside neither crashes nor draws outside.
    cv::Mat picture(10, 10, CV_8UC1, cv::Scalar(0));
    ImageDecorator::DrawDashedLine(picture, {-1000, 5}, {1000, 5}, 5, cv::Scalar(255), 1, cv::LINE_8);
    // Dashes start every 10 pixels from -1000, so one of them starts at column 0 and has to show
    // even though the line's own ends are far outside.
    EXPECT_GT(cv::countNonZero(picture.row(5)), 0);
}

TEST(ImageDecoratorExtendLine, EntersAndLeavesThePicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Picture 20 x 10.
    const struct {
        const char* what;
        // On success the two points are replaced by the line's ends in the picture, left one
        // first, or top one first when vertical, whatever the order given: (5, 3), (2, 3) becomes
        // (0, 3), (19, 3). Ends lie on the last pixel, 19 or 9, so y = 10 is already below.
        cv::Point2d p, q;
        bool hits;
        cv::Point2d from, to;
    } cases[] = {
        {"vertical", {7, 2}, {7, 5}, true, {7, 0}, {7, 9}},
        {"vertical right of the picture", {25, 0}, {25, 1}, false, {}, {}},
        {"horizontal inside", {5, 3}, {2, 3}, true, {0, 3}, {19, 3}},
        {"horizontal above", {0, -5}, {10, -5}, false, {}, {}},
        {"horizontal below", {0, 10}, {10, 10}, false, {}, {}},
        {"nearly horizontal above", {0, -5}, {10, -5 + 1e-6}, false, {}, {}},
        {"nearly horizontal below", {0, 12}, {10, 12 - 1e-6}, false, {}, {}},
        {"diagonal down", {0, 0}, {1, 1}, true, {0, 0}, {9, 9}},
        {"diagonal up", {1, 8}, {0, 9}, true, {0, 9}, {9, 0}},
        {"enters from the top", {5, -5}, {6, -4}, true, {10, 0}, {19, 9}},
        {"passes above the top-left corner", {-10, 0}, {0, -10}, false, {}, {}},
        {"not a number", {nan, 1}, {3, 4}, false, {}, {}},
        {"infinite", {inf, 1}, {3, 4}, false, {}, {}},
    };
    for (const auto& c : cases) {
        // Copies, because ExtendLineToImage writes its result into the points it is given.
        cv::Point2d p = c.p, q = c.q;
        ASSERT_EQ(ImageDecorator::ExtendLineToImage(20, 10, p, q), c.hits) << c.what << ": " << p << " " << q;
        // The expected ends are unset for a miss, so there is nothing to compare.
        if (!c.hits) continue;
        EXPECT_NEAR(p.x, c.from.x, 1e-9) << c.what;
        EXPECT_NEAR(p.y, c.from.y, 1e-9) << c.what;
        EXPECT_NEAR(q.x, c.to.x, 1e-9) << c.what;
        EXPECT_NEAR(q.y, c.to.y, 1e-9) << c.what;
    }
}

TEST(ImageDecoratorLabels, DiameterLabelStandsBelowTheUnitLabelWhenTheRulerIsOn) {
    const struct {
        int type;
        const char* label;
    } cases[] = {{0, "d:d4sig"}, {1, "d:FWHM"}, {2, "d:1/e^2"}};
    for (const auto& c : cases) {
        for (bool ruler : {false, true}) {
            Call call;
            call.source = Uniform(200, 200, 0);
            call.drawDiameter = true;
            call.drawRuler = ruler;
            call.rulerOrigin = {-1, -1};  // no origin marks or ticks, only the unit label
            call.centroid = {150, 150};
            call.ellipse = cv::RotatedRect({150, 150}, {20, 10}, 0);
            call.diameterType = c.type;
            ImageDecorator d = Call::Crisp();
            const cv::Mat out = call.Run(d);
            // Read only after Run, which derives the settings. For 200 columns the short tick is
            // 200 / 17 / 2 = 5, so the label's baseline is at row 5 alone and at row 10 below the
            // unit label.
            const int y = ruler ? 2 * d.rulerMinorTickY : d.rulerMinorTickY;
            cv::Mat expected(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
            cv::ellipse(expected, call.ellipse, d.axisColor, 1, cv::LINE_8);
            cv::putText(expected, c.label, {10, y}, cv::FONT_HERSHEY_PLAIN, 0.5, d.labelColor, 1, cv::LINE_8);
            if (ruler)
                cv::putText(expected, "unit:pixel", {10, d.rulerMinorTickY}, cv::FONT_HERSHEY_PLAIN, 0.5, d.labelColor,
                            1, cv::LINE_8);
            EXPECT_EQ(Difference(out, expected), 0) << c.label << (ruler ? " with ruler" : "");
        }
    }
}

TEST(ImageDecoratorTarget, CrosshairInInverseThenTargetColour) {
    Call call;
    call.source = Uniform(40, 40, 0);
    call.drawTarget = true;
    call.target = {20, 25};
    ImageDecorator d = Call::Crisp();
    const cv::Mat out = call.Run(d);
    EXPECT_EQ(out.at<cv::Vec3b>(5, 20), Bgr(d.targetColor));
    // The inverse is taken per channel, 255 minus the target's value. It has to be drawn first and
    // wider, so that a border of it remains beside the target colour and sets the line off from
    // any background.
    EXPECT_EQ(out.at<cv::Vec3b>(5, 21), Bgr(cv::Scalar(255, 255, 255) - d.targetColor));  // the wider inverse line
    EXPECT_EQ(out.at<cv::Vec3b>(25, 35), Bgr(d.targetColor));
}

// A Qt message handler is a plain function without room for a context, so the list it writes to is
// reached through this pointer.
QStringList* g_messages = nullptr;
void Record(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Other message types are ignored, and so is everything while no list is set.
    if (type == QtDebugMsg && g_messages) g_messages->append(text);
}

TEST(ImageDecoratorFailures, OpenCvErrorIsLoggedAndProcessReturns) {
    QStringList messages;
    g_messages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(Record);
    Call call;
    call.source = Uniform(10, 10, 0);
    call.code = 99;  // no such colormap
    cv::Mat out;
    EXPECT_NO_THROW(out = call.Run());
    call.code = -1;
    // The code is reset first so that the three-channel source is the only thing wrong with this
    // call.
    call.source = cv::Mat(4, 4, CV_8UC3, cv::Scalar(0));  // not single-channel
    EXPECT_NO_THROW(call.Run());
    // The old handler goes back before the pointer is cleared and the list is destroyed; otherwise
    // a later message could be written to a list that no longer exists.
    qInstallMessageHandler(previous);
    g_messages = nullptr;
    // One message per failed call. The count must hold before the texts are looked at, and only
    // their beginning is compared, since the rest depends on OpenCV's wording.
    ASSERT_EQ(messages.size(), 2);
    for (const QString& m : messages) EXPECT_TRUE(m.startsWith("ImageDecorator::Process thrown ")) << m.toStdString();
    // The result of the unknown colour map: Process returned normally, but left the output empty.
    EXPECT_TRUE(out.empty());
}

}  // namespace
