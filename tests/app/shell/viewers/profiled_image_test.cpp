// The profiled picture as a function of the analysed record, the imaging
// options and the pixel scale.
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/profiled_image.h"
#include "app/store/beam_data_model.h"

namespace {

using namespace mirstad_sdk;
using B = BeamDataModel;

// Lets the ellipse cases give a vertical azimuth as kPi / 2, since the record holds its azimuth in
// radians.
constexpr double kPi = 3.14159265358979323846;

// A 200 x 160 record: a horizontal intensity ramp, the beam 10 right of and 20
// above the centre, widths D4sigma 60 x 30, FWHM 40 x 20, 1/e^2 50 x 24, axes
// along x (major) and y (minor).
MetaImage RecordedImage(cv::Size size = {200, 160}) {
    // Positions and axis ends are offsets from the middle of the frame with y pointing up. At 200
    // x 160 the centroid (10, 20) is therefore picture pixel (100 + 10, 80 - 20) = (110, 60).
    // Another size moves the whole beam with the middle: at 640 x 480 the centroid lands on (330,
    // 220).
    MetaImage m;
    m.beamFound = true;
    m.frame = cv::Mat(size, CV_8UC1);
    // At width 200 the ramp runs from 0 in column 0 to 199 * 255 / 200 = 253 in the last column.
    // The integer division keeps it below 255 at any width.
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) m.frame.at<uchar>(y, x) = static_cast<uchar>(x * 255 / size.width);
    m.data[B::INDEX_CENTROID_X] = 10;
    m.data[B::INDEX_CENTROID_Y] = 20;
    m.data[B::INDEX_PEAK_X] = -30;
    m.data[B::INDEX_PEAK_Y] = 5;
    m.data[B::INDEX_TARGET_POSITION_X] = 25;
    m.data[B::INDEX_TARGET_POSITION_Y] = -35;
    m.data[B::INDEX_D4SIG_MAJOR] = 60;
    m.data[B::INDEX_D4SIG_MINOR] = 30;
    m.data[B::INDEX_FWHM_MAJOR] = 40;
    m.data[B::INDEX_FWHM_MINOR] = 20;
    m.data[B::INDEX_1E2_MAJOR] = 50;
    m.data[B::INDEX_1E2_MINOR] = 24;
    m.data[B::INDEX_ELLIPSE] = 0;
    // The ends lie 60 and 30 apart, the D4sigma widths, and both axes pass through the centroid
    // (10, 20).
    m.majorAxis = {{-20, 20}, {40, 20}};
    m.minorAxis = {{10, 5}, {10, 35}};
    // One value per row in the vertical profile and one per column in the horizontal one, so their
    // lengths must follow the frame size.
    m.verticalProfile.assign(size.height, 0.25);
    m.horizontalProfile.assign(size.width, 0.75);
    return m;
}

// With real units off, the two factors are ignored and the scale is 1. With them on, it is their
// product, 2 * 3.45 = 6.9, compared exactly as a float.
TEST(ProfiledPixelScale, PixelsUnlessRealMetric) {
    EXPECT_EQ(ProfiledPixelScale(false, 2, 3.45), 1.0f);
    EXPECT_EQ(ProfiledPixelScale(true, 2, 3.45), 6.9f);
    EXPECT_EQ(ProfiledPixelScale(true, 1, 1), 1.0f);
}

// Exact positions and their rounding are checked separately. A point just outside the picture,
// such as (-1, 80), stays as it is. A coordinate that is NaN or too large for an int turns the
// whole rounded point into (-1, -1), even though its y of 80 is usable.
TEST(ProfiledPoints, CentredPositionsBecomePicturePixels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        cv::Point2d centred;
        cv::Size size;
        cv::Point2d picture;
        cv::Point rounded;
    } cases[] = {
        {{0, 0}, {200, 160}, {100, 80}, {100, 80}},     {{10, 20}, {200, 160}, {110, 60}, {110, 60}},
        {{0, 0}, {201, 161}, {100.5, 80.5}, {100, 80}},  // halves to even
        {{1, 78}, {201, 161}, {101.5, 2.5}, {102, 2}},  {{-1 - 100, 0}, {200, 160}, {-1, 80}, {-1, 80}},
        {{nan, 0}, {200, 160}, {nan, 80}, {-1, -1}},    {{1e30, 0}, {200, 160}, {1e30, 80}, {-1, -1}},
    };
    for (const auto& c : cases) {
        const cv::Point2d p = CentredToPicture(c.centred.x, c.centred.y, c.size);
        // NaN compares unequal to itself, so x is skipped for that case; y and the rounded point
        // are still checked.
        if (!std::isnan(c.picture.x)) {
            EXPECT_DOUBLE_EQ(p.x, c.picture.x) << c.centred;
        }
        EXPECT_DOUBLE_EQ(p.y, c.picture.y) << c.centred;
        EXPECT_EQ(RoundedPicturePoint(p), c.rounded) << c.centred;
    }
}

// The first side of the rectangle is the width along the azimuth, not necessarily the major one. A
// major axis lying across the azimuth swaps the sides, so 60 x 30 becomes 30 x 60.
TEST(ProfiledEllipse, WidthsByDiameterTypeAndOrientationByAzimuth) {
    // Turns only the axis ends, about the same centroid (10, 20). The widths in the data stay as
    // they were, so a swapped size can come only from the axis directions.
    const auto vertical = [](MetaImage& m) {  // major axis along y, minor along x
        m.majorAxis = {{10, -10}, {10, 50}};
        m.minorAxis = {{-5, 20}, {25, 20}};
    };
    const struct {
        const char* what;
        int type;
        double theta;
        bool majorVertical;
        cv::Size2f size;
    } cases[] = {
        {"D4sigma along the azimuth", DIAMETER_D4SIG, 0, false, {60, 30}},
        {"FWHM", DIAMETER_FWHM, 0, false, {40, 20}},
        {"1/e^2", DIAMETER_1E2, 0, false, {50, 24}},
        {"unlabelled types use D4sigma", DIAMETER_D86, 0, false, {60, 30}},
        {"major axis across the azimuth", DIAMETER_D4SIG, 0, true, {30, 60}},
        {"vertical major along a vertical azimuth", DIAMETER_FWHM, kPi / 2, true, {40, 20}},
        {"horizontal major across a vertical azimuth", DIAMETER_FWHM, kPi / 2, false, {20, 40}},
    };
    for (const auto& c : cases) {
        MetaImage m = RecordedImage();
        m.data[B::INDEX_ELLIPSE] = c.theta;
        if (c.majorVertical) vertical(m);
        const cv::RotatedRect e = ProfiledEllipse(m, c.type);
        // For the vertical major axis along a vertical azimuth the size stays 40 x 20, and the
        // angle of -90 degrees stands it upright.
        EXPECT_EQ(e.size, c.size) << c.what;
        EXPECT_EQ(e.center, cv::Point2f(110, 60)) << c.what;
        // The angle changes sign because the azimuth is measured with y up while picture rows run
        // down, and it goes from radians to degrees: kPi / 2 gives -90.
        EXPECT_FLOAT_EQ(e.angle, float(-c.theta * 57.295779513)) << c.what;
    }
}

// The decoration the record should get for `options`, called by hand with
// the record's values as picture pixels.
cv::Mat Expected(const MetaImage& m, const ImagingOptions& o, float pixelScale) {
    // A new decorator for each call, so nothing carries over from an earlier expected picture.
    ImageDecorator d;
    cv::Mat out;
    const cv::RotatedRect ellipse = o.diameterVisible ? ProfiledEllipse(m, o.diameterTypeIndex) : cv::RotatedRect();
    // The record's axis ends as picture pixels: (-20, 20) becomes (100 - 20, 80 - 20) = (80, 60),
    // and (10, 5) becomes (110, 75). These numbers hold for the 200 x 160 record only, so this
    // helper cannot serve other sizes.
    const std::vector<cv::Point2d> major{{80, 60}, {140, 60}}, minor{{110, 75}, {110, 45}};
    // The four points are the centroid, the peak at (100 - 30, 80 - 5), the target at (100 + 25,
    // 80 + 35) and the middle of the picture.
    d.Process(m.frame, out, ToColormapCode(o.colormapIndex), o.centroidVisible, o.peakVisible, o.ipVisible,
              o.intensityVisible, o.pixelUnitVisible, o.diameterVisible, o.highlightIntensityLimitsVisible, {110, 60},
              {70, 75}, {125, 115}, {100, 80}, 1.0f, pixelScale, ellipse, o.diameterTypeIndex, major, minor,
              m.verticalProfile, m.horizontalProfile);
    return out;
}

// Each case changes one option from its reset value. The picture must equal the decoration called
// by hand and must also differ from the picture with everything at its reset value, so an option
// that was passed on without effect would fail too.
TEST(RenderProfiledImage, EveryOptionReachesTheDecoration) {
    const struct {
        const char* what;
        void (*change)(ImagingOptions&);
    } cases[] = {
        {"reset values: Turbo, D4sigma, everything shown", [](ImagingOptions&) {}},
        {"colormap", [](ImagingOptions& o) { o.colormapIndex = COLORMAP_VIRIDIS; }},
        {"centroid", [](ImagingOptions& o) { o.centroidVisible = false; }},
        {"peak", [](ImagingOptions& o) { o.peakVisible = false; }},
        {"target", [](ImagingOptions& o) { o.ipVisible = false; }},
        {"profiles", [](ImagingOptions& o) { o.intensityVisible = false; }},
        {"ruler", [](ImagingOptions& o) { o.pixelUnitVisible = false; }},
        {"diameter", [](ImagingOptions& o) { o.diameterVisible = false; }},
        {"limits", [](ImagingOptions& o) { o.highlightIntensityLimitsVisible = false; }},
        {"diameter type", [](ImagingOptions& o) { o.diameterTypeIndex = DIAMETER_1E2; }},
    };
    const MetaImage m = RecordedImage();
    const cv::Mat all = Expected(m, ImagingOptions{}, 1.0f);
    for (float pixelScale : {1.0f, 6.9f}) {
        for (const auto& c : cases) {
            ImagingOptions o;
            c.change(o);
            cv::Mat out;
            RenderProfiledImage(m, o, pixelScale, out);
            // Type and size are asserted first because cv::norm throws when its two pictures
            // differ in either.
            ASSERT_EQ(out.type(), CV_8UC3);
            ASSERT_EQ(out.size(), m.frame.size());
            const cv::Mat expected = Expected(m, o, pixelScale);
            EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0) << c.what << ", pixel scale " << pixelScale;
            // Reset options at scale 1 are the reference picture itself, so that pair is left out.
            // At 6.9 the scale alone may make the difference; the pass at 1.0 is what shows the
            // effect of the option.
            if (o != ImagingOptions{} || pixelScale != 1.0f) {
                EXPECT_GT(cv::norm(out, all, cv::NORM_INF), 0) << c.what << " changes nothing";
            }
        }
    }
}

// Pictures of frames of other sizes, with other options, one after another
// on one thread: each is the picture a thread's first call makes (ruler,
// tick lengths, font and colour table all those of its own frame).
TEST(RenderProfiledImage, EachPictureIsThatOfAFirstCall) {
    // The order matters: sizes grow, shrink and come back, and the last entry repeats the first
    // after other sizes and a different colour table have been used.
    const struct {
        cv::Size size;
        int colormapIndex;
        bool highlightLimits;
    } pictures[] = {
        {{200, 160}, COLORMAP_TURBO, true},  {{640, 480}, COLORMAP_TURBO, true}, {{200, 160}, COLORMAP_JET, false},
        {{1300, 1100}, COLORMAP_JET, false}, {{200, 160}, COLORMAP_TURBO, true},
    };
    for (const auto& p : pictures) {
        const MetaImage m = RecordedImage(p.size);
        ImagingOptions o;
        o.colormapIndex = p.colormapIndex;
        o.highlightIntensityLimitsVisible = p.highlightLimits;
        cv::Mat here, first;
        RenderProfiledImage(m, o, 1.0f, here);
        // A new thread has no per-thread state from earlier pictures, while the test's own thread
        // keeps whatever the previous rounds left. The join makes the result ready to compare.
        std::thread([&] { RenderProfiledImage(m, o, 1.0f, first); }).join();
        ASSERT_EQ(here.size(), p.size);
        EXPECT_EQ(cv::norm(here, first, cv::NORM_INF), 0) << p.size;
    }
}

// A large picture, its colouring done as the overlays are drawn: a noisy
// frame, noisy profiles (many short strokes), a tilted major axis and a dashed
// minor one, an ellipse, crosshairs and ruler lines across many bands. On
// several thread counts (a thread's first pictures are drawn in bands, the
// second reuses the bands' rows) it is the picture of one thread, byte for
// byte.
TEST(RenderProfiledImage, BandsOnAnyThreadCountMakeThePictureOfOneThread) {
    MetaImage m = RecordedImage({1300, 1100});
    // A fixed seed gives the same noise on every run. The upper bound of the fill is exclusive, so
    // 256 lets the value 255 occur.
    cv::RNG rng(98);
    rng.fill(m.frame, cv::RNG::UNIFORM, 0, 256);
    m.data[B::INDEX_D4SIG_MAJOR] = 900;
    m.data[B::INDEX_D4SIG_MINOR] = 500;
    m.data[B::INDEX_ELLIPSE] = 0.5;
    // Both axes start at the centroid (10, 20). The minor direction (-sin, cos) is the major one
    // turned by a quarter, in line with the azimuth of 0.5.
    m.majorAxis = {{10, 20}, {10 + 400 * std::cos(0.5), 20 + 400 * std::sin(0.5)}};
    m.minorAxis = {{10, 20}, {10 - 300 * std::sin(0.5), 20 + 300 * std::cos(0.5)}};
    // The bells peak where the centroid lies in the picture: row 1100 / 2 - 20 = 530 and column
    // 1300 / 2 + 10 = 660. With the noise added, values can go slightly above 1.
    for (std::size_t i = 0; i < m.verticalProfile.size(); ++i)
        m.verticalProfile[i] = std::exp(-std::pow((double(i) - 530) / 200, 2)) + rng.uniform(0.0, 0.1);
    for (std::size_t j = 0; j < m.horizontalProfile.size(); ++j)
        m.horizontalProfile[j] = std::exp(-std::pow((double(j) - 660) / 250, 2)) + rng.uniform(0.0, 0.1);
    const int threads = cv::getNumThreads();
    const auto picture = [&](int count, cv::Mat& first, cv::Mat& second) {
        // Each thread count gets a new thread, so the first picture starts without per-thread
        // state and the second meets what the first left behind.
        std::thread([&] {
            cv::setNumThreads(count);
            RenderProfiledImage(m, ImagingOptions{}, 1.0f, first);
            RenderProfiledImage(m, ImagingOptions{}, 1.0f, second);
        }).join();
    };
    cv::Mat one, oneAgain;
    picture(1, one, oneAgain);
    // The count set inside the helper can outlast its thread. It is put back before the
    // assertions, as a failing ASSERT returns at once and would leave it changed for later tests.
    cv::setNumThreads(threads);
    ASSERT_EQ(one.size(), m.frame.size());
    EXPECT_EQ(cv::norm(one, oneAgain, cv::NORM_INF), 0);
    for (const int count : {2, 3, 8, 16}) {
        cv::Mat first, second;
        picture(count, first, second);
        cv::setNumThreads(threads);
        EXPECT_EQ(cv::norm(one, first, cv::NORM_INF), 0) << count << " threads";
        EXPECT_EQ(cv::norm(one, second, cv::NORM_INF), 0) << count << " threads, again";
    }
}

// Grey, with every overlay off; a test turns on the one it looks at.
ImagingOptions GreyWithoutOverlays() {
    ImagingOptions o;
    // Without a colour table the picture has to be the frame's value repeated in all three
    // channels, which is what GreyFrame builds for comparison.
    o.colormapIndex = COLORMAP_NONE;
    o.centroidVisible = o.peakVisible = o.ipVisible = o.intensityVisible = false;
    o.pixelUnitVisible = o.diameterVisible = o.highlightIntensityLimitsVisible = false;
    return o;
}

// The grey frame of `m` with nothing drawn on it yet.
cv::Mat GreyFrame(const MetaImage& m) {
    cv::Mat bgr;
    cv::cvtColor(m.frame, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

// A record without a beam keeps its target where the analysis began, in frame
// coordinates, and is drawn with the target, the ruler and the unit label
// only, whatever else the options show.
TEST(RenderProfiledImage, AFrameWithoutABeamGetsOnlyTheTargetAndTheRuler) {
    // Both records place the target at picture pixel (125, 115), one as a centred offset and one
    // in frame coordinates. Read as an offset, (125, 115) would land at (225, -35), outside the
    // picture.
    const MetaImage found = RecordedImage();
    MetaImage missed = RecordedImage();
    missed.beamFound = false;
    missed.data[B::INDEX_TARGET_POSITION_X] = 100 + 25;
    missed.data[B::INDEX_TARGET_POSITION_Y] = 80 + 35;
    // The colour table and the highlighting of limits keep their reset values here, so both
    // pictures share them and differ in the beam overlays asked for.
    ImagingOptions targetAndRuler;
    targetAndRuler.centroidVisible = targetAndRuler.peakVisible = false;
    targetAndRuler.intensityVisible = targetAndRuler.diameterVisible = false;
    cv::Mat expected, out;
    RenderProfiledImage(found, targetAndRuler, 1.0f, expected);
    RenderProfiledImage(missed, ImagingOptions{}, 1.0f, out);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(RenderProfiledImage, FullSizeFrameGetsSevenPixelLinesAndLargestFont) {
    MetaImage m = RecordedImage({2448, 2048});
    ImagingOptions o = GreyWithoutOverlays();
    o.peakVisible = true;
    cv::Mat out;
    RenderProfiledImage(m, o, 1.0f, out);
    cv::Mat expected = GreyFrame(m);
    const ImageDecorator d;
    // The centred peak (-30, 5) at this size is picture pixel (1194, 1019).
    const cv::Point peak(1224 - 30, 1024 - 5);
    // Anti-aliased strokes blend with what lies under them, so an exact match needs the same end
    // points, and the label drawn last over the horizontal line.
    cv::line(expected, {peak.x, 0}, {peak.x, 2048}, d.peakColor, 7, cv::LINE_AA);
    cv::line(expected, {0, peak.y}, {2448, peak.y}, d.peakColor, 7, cv::LINE_AA);
    cv::putText(expected, "PEAK", {0, peak.y}, cv::FONT_HERSHEY_PLAIN, 1.75, d.peakColor, 1, cv::LINE_AA);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(RenderProfiledImage, FwhmEllipseWithItsLabel) {
    MetaImage m = RecordedImage();
    ImagingOptions o = GreyWithoutOverlays();
    o.diameterVisible = true;
    o.diameterTypeIndex = DIAMETER_FWHM;
    cv::Mat out;
    RenderProfiledImage(m, o, 1.0f, out);
    cv::Mat expected = GreyFrame(m);
    // Made only to read its default colours; the expected strokes are drawn with plain OpenCV
    // calls.
    const ImageDecorator d;
    cv::ellipse(expected, cv::RotatedRect({110, 60}, {40, 20}, 0), d.axisColor, 1, cv::LINE_AA);
    // The baseline height uses integer division: 200 / 17 = 11, then 11 / 2 = 5.
    cv::putText(expected, "d:FWHM", {10, 200 / 17 / 2}, cv::FONT_HERSHEY_PLAIN, 0.5, d.labelColor, 1, cv::LINE_AA);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
}

TEST(RenderProfiledImage, UnsetAxisPointsGiveADashedCrosshair) {
    MetaImage m = RecordedImage();
    // On a black frame without a colour table, any pixel that is not black belongs to a stroke.
    m.frame.setTo(0);
    m.majorAxis = {{-1, -1}, {-1, -1}};
    m.minorAxis = {{-1, -1}, {-1, -1}};
    ImagingOptions o = GreyWithoutOverlays();
    o.centroidVisible = true;
    cv::Mat out;
    RenderProfiledImage(m, o, 1.0f, out);
    const auto lit = [&](int x, int y) { return out.at<cv::Vec3b>(y, x) != cv::Vec3b(0, 0, 0); };
    // Dashes repeat every 10 pixels from the picture's edge. Offsets 2 and 8 sit well inside dash
    // and gap, and no gap sample falls on the other line: at row 60 the nearest are columns 108
    // and 118, beside the vertical line at 110.
    for (int x = 0; x < 200; x += 10) {
        EXPECT_TRUE(lit(x + 2, 60)) << x;   // dash
        EXPECT_FALSE(lit(x + 8, 60)) << x;  // gap
    }
    for (int y = 0; y < 160; y += 10) {
        EXPECT_TRUE(lit(110, y + 2)) << y;
        EXPECT_FALSE(lit(110, y + 8)) << y;
    }
}

// A Qt message handler is a plain function without a context argument, so the list to fill is
// reached through this pointer. It is null outside the failure test.
QStringList* g_profiledMessages = nullptr;
void RecordMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtDebugMsg && g_profiledMessages) g_profiledMessages->append(text);
}

// A failure must not reach the caller as an exception; it has to leave exactly one debug message,
// whose beginning is compared because the rest depends on the error.
TEST(RenderProfiledImage, FailuresAreLoggedAndReturn) {
    const struct {
        const char* what;
        void (*change)(MetaImage&);
        const char* logged;
    } cases[] = {
        {"too few values", [](MetaImage& m) { m.data.resize(3); }, "std::exception:"},
        {"12-bit frame not converted", [](MetaImage& m) { m.frame = cv::Mat(8, 8, CV_16UC1, cv::Scalar(4095)); },
         "ImageDecorator::Process thrown "},
        {"no frame", [](MetaImage& m) { m.frame = cv::Mat(); }, "ImageDecorator::Process thrown "},
    };
    for (const auto& c : cases) {
        MetaImage m = RecordedImage();
        c.change(m);
        QStringList messages;
        // The pointer is set before the handler goes in and cleared after the old one is back, so
        // the handler never writes to a list that has gone. The assertions wait until then,
        // because an early return would leave the handler installed.
        g_profiledMessages = &messages;
        const QtMessageHandler previous = qInstallMessageHandler(RecordMessage);
        cv::Mat out;
        EXPECT_NO_THROW(RenderProfiledImage(m, ImagingOptions{}, 1.0f, out)) << c.what;
        qInstallMessageHandler(previous);
        g_profiledMessages = nullptr;
        ASSERT_EQ(messages.size(), 1) << c.what;
        EXPECT_TRUE(messages[0].startsWith(c.logged)) << c.what << ": " << messages[0].toStdString();
    }
}

}  // namespace
