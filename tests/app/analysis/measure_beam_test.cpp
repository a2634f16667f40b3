// The measurement core against beams whose values follow from their definition.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/analysis/beam_moments.h"
#include "app/analysis/beam_profiles.h"
#include "app/analysis/measure_beam.h"
#include "app/analysis/profiling_tables.h"
#include "beamgen/synthetic_beams.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::Gaussian;
using tavric::testing::kPi;

std::shared_ptr<MetaImage> Record(const cv::Mat& frame, double clipLevel = 0.135) {
    auto r = std::make_shared<MetaImage>();
    r->frame = frame;
    r->data[VALUE_CLIP_LEVEL] = clipLevel;
    r->data[VALUE_TARGET_POSITION_X] = frame.cols * 0.5;
    r->data[VALUE_TARGET_POSITION_Y] = frame.rows * 0.5;
    return r;
}

// The azimuth of the principal axis nearer the x axis, in frame coordinates
// (y downwards), for a beam whose major axis lies at `azimuth` with y upwards.
double ExpectedFrameAzimuth(double azimuth) {
    double a = std::remainder(azimuth, kPi);  // (-pi/2, pi/2]
    if (a > kPi / 4) a -= kPi / 2;
    if (a < -kPi / 4) a += kPi / 2;
    return -a;
}

struct GaussianCase {
    const char* name;
    Gaussian beam;
};

void PrintTo(const GaussianCase& c, std::ostream* os) { *os << c.name; }

class GaussianAccuracy : public ::testing::TestWithParam<GaussianCase> {};

// D4sigma widths, azimuth, centroid and derived shape values within 0.5 % of the
// beam's definition, wherever the centre lies between pixels. Truncated
// distances to the centroid make the widths come out low and jump with
// sub-pixel shifts (15 % at 20 px), which the small beams catch.
TEST_P(GaussianAccuracy, MeasuresDefinedBeam) {
    const Gaussian& g = GetParam().beam;
    ProfilingTables tables;
    auto r = Record(tavric::testing::MakeGaussian(g));
    ASSERT_TRUE(MeasureBeam(tables, r, false));

    const double major = 4 * g.sigmaMajor, minor = 4 * g.sigmaMinor;
    EXPECT_NEAR(r->data[VALUE_D4SIG_MAJOR], major, 0.005 * major);
    EXPECT_NEAR(r->data[VALUE_D4SIG_MINOR], minor, 0.005 * minor);
    const double diameter = 2 * std::sqrt(2.0) * std::hypot(g.sigmaMajor, g.sigmaMinor);
    EXPECT_NEAR(r->data[VALUE_DIAMETER], diameter, 0.005 * diameter);
    EXPECT_NEAR(r->data[VALUE_CENTROID_X], g.centreX, 0.02);
    EXPECT_NEAR(r->data[VALUE_CENTROID_Y], g.centreY, 0.02);
    EXPECT_NEAR(r->data[VALUE_ERROR_X], g.width * 0.5 - g.centreX, 0.02);
    EXPECT_NEAR(r->data[VALUE_ERROR_Y], g.height * 0.5 - g.centreY, 0.02);
    if (g.sigmaMajor != g.sigmaMinor) {
        EXPECT_NEAR(r->data[VALUE_ELLIPSE], ExpectedFrameAzimuth(g.azimuth), 0.005);
    }
    const double ellipticity = g.sigmaMinor / g.sigmaMajor;
    EXPECT_NEAR(r->data[VALUE_ELLIPTICITY], ellipticity, 0.005 * ellipticity + 1e-9);
    EXPECT_NEAR(r->data[VALUE_CROSS_SECTIONAL_AREA], kPi / 4 * major * minor, 0.01 * kPi / 4 * major * minor);

    // Half-value and 1/e^2 widths on whole-pixel profiles along the axes.
    EXPECT_NEAR(r->data[VALUE_FWHM_MAJOR], 2.3548 * g.sigmaMajor, 2.0);
    EXPECT_NEAR(r->data[VALUE_FWHM_MINOR], 2.3548 * g.sigmaMinor, 2.0);
    EXPECT_NEAR(r->data[VALUE_1E2_MAJOR], major, 2.0);
    EXPECT_NEAR(r->data[VALUE_1E2_MINOR], minor, 2.0);

    // The major axis runs through the centroid along the beam's own major axis
    // (frame coordinates: y downwards), half the width to each side.
    const cv::Point2d c(r->data[VALUE_CENTROID_X], r->data[VALUE_CENTROID_Y]);
    const cv::Point2d direction(std::cos(g.azimuth), -std::sin(g.azimuth));
    const cv::Point2d half = r->majorAxis[1] - c;
    EXPECT_NEAR(std::hypot(half.x, half.y), major / 2, 0.005 * major);
    EXPECT_NEAR(std::abs(half.dot(direction)) / std::hypot(half.x, half.y), 1.0, 1e-3);
    // (turned about a single-precision centre)
    EXPECT_NEAR(cv::norm(r->majorAxis[0] + r->majorAxis[1] - 2 * c), 0.0, 1e-4);
    EXPECT_NEAR(cv::norm(r->minorAxis[1] - r->minorAxis[0]), minor, 0.005 * minor);

    ASSERT_EQ(r->horizontalProfile.size(), static_cast<std::size_t>(g.width));
    ASSERT_EQ(r->verticalProfile.size(), static_cast<std::size_t>(g.height));
}

Gaussian Beam(double cx, double cy, double sMajor, double sMinor, double azimuthDeg, int type = CV_16UC1,
              double peak = 4000) {
    Gaussian g;
    g.centreX = cx;
    g.centreY = cy;
    g.sigmaMajor = sMajor;
    g.sigmaMinor = sMinor;
    g.azimuth = azimuthDeg * kPi / 180;
    g.type = type;
    g.peak = peak;
    return g;
}

INSTANTIATE_TEST_SUITE_P(Beams, GaussianAccuracy,
                         ::testing::Values(GaussianCase{"Rotated30", Beam(330, 250, 20, 10, 30)},
                                           GaussianCase{"Rotated30Shifted", Beam(330.3, 250.5, 20, 10, 30)},
                                           GaussianCase{"Rotated30ShiftedOtherWay", Beam(329.7, 249.2, 20, 10, 30)},
                                           GaussianCase{"RotatedMinus30", Beam(300.5, 200.5, 20, 10, -30)},
                                           // The axis nearer x is the minor one: azimuth -30 deg, widths unchanged.
                                           GaussianCase{"Rotated60", Beam(320.4, 240.6, 20, 10, 60)},
                                           GaussianCase{"AxisAligned", Beam(320.5, 240.5, 20, 10, 0)},
                                           GaussianCase{"EightBit", Beam(330.3, 250.5, 20, 10, 30, CV_8UC1, 250)},
                                           // Near-circular: judged circular on the first pass and never turned.
                                           GaussianCase{"NearlyCircular", Beam(320.3, 240.7, 10, 9.5, 20)},
                                           GaussianCase{"SmallCircularHalfPixel", Beam(320.5, 240.5, 5, 5, 0)},
                                           // Small and between pixels, where truncated distances fail by 15 %.
                                           // Axis-aligned, since turning a beam this small by bilinear
                                           // interpolation adds about 1/6 px^2 of variance (1 % at sigma 3).
                                           GaussianCase{"SmallShifted", Beam(100.3, 300.5, 5, 3, 0)}),
                         [](const ::testing::TestParamInfo<GaussianCase>& info) {
                             return std::string(info.param.name);
                         });

// Moving the beam by fractions of a pixel does not move its widths.
TEST(MeasureBeam, WidthsDoNotJumpWithSubPixelShifts) {
    ProfilingTables tables;
    std::vector<double> majors;
    for (double shift : {0.0, 0.1, 0.25, 0.5, 0.75, 0.9}) {
        auto r = Record(tavric::testing::MakeGaussian(Beam(200 + shift, 200 + shift, 8, 4, 30)));
        ASSERT_TRUE(MeasureBeam(tables, r, false));
        majors.push_back(r->data[VALUE_D4SIG_MAJOR]);
    }
    for (double m : majors) EXPECT_NEAR(m, majors.front(), 0.002 * majors.front());
}

// An 8-bit flat-top disc: every lit pixel at the same level above 0.9.
TEST(MeasureBeam, FlatTopDisc) {
    int pixels = 0;
    const double radius = 40;
    const cv::Mat disc = tavric::testing::MakeDisc(640, 480, 320, 240, radius, 255, CV_8UC1, &pixels);
    ProfilingTables tables;
    auto r = Record(disc);
    ASSERT_TRUE(MeasureBeam(tables, r, false));
    EXPECT_DOUBLE_EQ(r->data[VALUE_FLATNESS], 1.0);
    EXPECT_DOUBLE_EQ(r->data[VALUE_UNIFORMITY], 0.0);
    EXPECT_DOUBLE_EQ(r->data[VALUE_EDGE_STEEPNESS], 0.0);
    EXPECT_DOUBLE_EQ(r->data[VALUE_CLIP_LEVEL_IRRADIATION_AREA], pixels);
    EXPECT_DOUBLE_EQ(r->data[VALUE_CLIP_LEVEL_AVERAGE_POWER_DENSITY], 1.0);
    EXPECT_NEAR(r->data[VALUE_POWER], pixels, 1e-6);
    EXPECT_DOUBLE_EQ(r->data[VALUE_PEAK], 1.0);
    EXPECT_EQ(r->data[VALUE_PEAK_COUNT], pixels);
    // A uniform disc has sigma = R/2 on each axis: D4sigma = 2R. Symmetric about
    // a pixel centre, so circular and never turned: azimuth 0.
    EXPECT_NEAR(r->data[VALUE_D4SIG_MAJOR], 2 * radius, 0.01 * 2 * radius);
    EXPECT_NEAR(r->data[VALUE_D4SIG_MINOR], 2 * radius, 0.01 * 2 * radius);
    EXPECT_EQ(r->data[VALUE_ELLIPSE], 0.0);
    EXPECT_DOUBLE_EQ(r->data[VALUE_CENTROID_X], 320.0);
    EXPECT_DOUBLE_EQ(r->data[VALUE_CENTROID_Y], 240.0);
    // Peak pixel nearest the centroid: the centre itself.
    EXPECT_EQ(r->data[VALUE_PEAK_X], 320.0);
    EXPECT_EQ(r->data[VALUE_PEAK_Y], 240.0);
}

TEST(MeasureBeam, SingleBrightPixelHasZeroWidths) {
    cv::Mat frame = cv::Mat::zeros(48, 64, CV_8UC1);
    frame.at<uchar>(20, 30) = 200;
    ProfilingTables tables;
    auto r = Record(frame);
    ASSERT_TRUE(MeasureBeam(tables, r, false));
    EXPECT_EQ(r->data[VALUE_D4SIG_MAJOR], 0.0);
    EXPECT_EQ(r->data[VALUE_D4SIG_MINOR], 0.0);
    EXPECT_EQ(r->data[VALUE_CROSS_SECTIONAL_AREA], 0.0);
    EXPECT_EQ(r->data[VALUE_CENTROID_X], 30.0);
    EXPECT_EQ(r->data[VALUE_CENTROID_Y], 20.0);
    EXPECT_EQ(r->data[VALUE_PEAK_X], 30.0);
    EXPECT_EQ(r->data[VALUE_PEAK_Y], 20.0);
    EXPECT_EQ(r->data[VALUE_PEAK_COUNT], 1.0);
    // minor / major is 0/0 here and stays not-a-number.
    EXPECT_TRUE(std::isnan(r->data[VALUE_ELLIPTICITY]));
}

// A line has one width of 0: the passes end at once, and the azimuth and the
// major axis follow the line.
TEST(MeasureBeam, LineEndsPassesWithItsOwnDirection) {
    struct Case {
        const char* name;
        cv::Point step;  // frame coordinates, y downwards
        double azimuth;  // frame coordinates
    };
    const std::vector<Case> cases = {
        {"horizontal", {1, 0}, 0.0},
        {"falling diagonal", {1, 1}, kPi / 4},
        {"rising diagonal", {1, -1}, -kPi / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = cv::Mat::zeros(300, 300, CV_8UC1);
        const cv::Point start(100, 150);
        for (int i = 0; i < 60; ++i) frame.at<uchar>(start + i * c.step) = 200;
        ProfilingTables tables;
        auto r = Record(frame);
        ASSERT_TRUE(MeasureBeam(tables, r, false));
        EXPECT_EQ(r->data[VALUE_D4SIG_MINOR], 0.0);
        EXPECT_NEAR(r->data[VALUE_ELLIPSE], c.azimuth, 1e-9);
        // Points spread evenly over 59 steps: sigma^2 = (60^2 - 1) / 12 per step length.
        const double length = std::hypot(c.step.x, c.step.y);
        EXPECT_NEAR(r->data[VALUE_D4SIG_MAJOR], 4 * length * std::sqrt((60.0 * 60 - 1) / 12), 1e-6);
        const cv::Point2d axis = r->majorAxis[1] - r->majorAxis[0];
        EXPECT_NEAR(std::abs(axis.cross(cv::Point2d(c.step))), 0.0, 1e-3 * cv::norm(axis));
    }
}

TEST(MeasureBeam, NotMeasurableFramesWriteOnlyThePeak) {
    struct Case {
        const char* name;
        cv::Mat frame;
        double peak;
        double count;
    };
    const std::vector<Case> cases = {
        {"no intensity", cv::Mat::zeros(48, 64, CV_16UC1), 0.0, 48.0 * 64.0},
        // Uniform light: the generalised diameter exceeds the larger side.
        {"wider than the frame", cv::Mat(48, 64, CV_8UC1, cv::Scalar(51)), 51.0 / 255, 48.0 * 64.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfilingTables tables;
        auto r = Record(c.frame);
        const std::vector<double> before = r->data;
        EXPECT_FALSE(MeasureBeam(tables, r, false));
        EXPECT_DOUBLE_EQ(r->data[VALUE_PEAK], c.peak);
        EXPECT_EQ(r->data[VALUE_PEAK_COUNT], c.count);
        for (int i = 0; i < VALUE_COUNT; ++i) {
            if (i != VALUE_PEAK && i != VALUE_PEAK_COUNT) {
                EXPECT_EQ(r->data[i], before[i]) << i;
            }
        }
        EXPECT_EQ(r->majorAxis[0], cv::Point2d(-1, -1));
        EXPECT_TRUE(r->verticalProfile.empty());
    }
}

TEST(MeasureBeam, FirstOrderOnlyWritesCentroidAndPeak) {
    ProfilingTables tables;
    auto r = Record(tavric::testing::MakeGaussian(Beam(330.3, 250.3, 20, 10, 30)));
    const std::vector<double> before = r->data;
    ASSERT_TRUE(MeasureBeam(tables, r, true));
    EXPECT_NEAR(r->data[VALUE_CENTROID_X], 330.3, 0.02);
    EXPECT_NEAR(r->data[VALUE_CENTROID_Y], 250.3, 0.02);
    EXPECT_DOUBLE_EQ(r->data[VALUE_ERROR_X], 320 - r->data[VALUE_CENTROID_X]);
    EXPECT_DOUBLE_EQ(r->data[VALUE_ERROR_Y], 240 - r->data[VALUE_CENTROID_Y]);
    EXPECT_EQ(r->data[VALUE_PEAK_X], 330.0);
    EXPECT_EQ(r->data[VALUE_PEAK_Y], 250.0);
    EXPECT_EQ(r->data[VALUE_PEAK_ERROR_X], -10.0);
    EXPECT_EQ(r->data[VALUE_PEAK_ERROR_Y], -10.0);
    for (int i = VALUE_DIAMETER; i <= VALUE_CROSS_SECTIONAL_AREA; ++i) EXPECT_EQ(r->data[i], before[i]) << i;
    EXPECT_EQ(r->data[VALUE_EDGE_STEEPNESS], 0.0);
    EXPECT_EQ(r->majorAxis[1], cv::Point2d(-1, -1));
    EXPECT_EQ(r->minorAxis[0], cv::Point2d(-1, -1));
    EXPECT_TRUE(r->horizontalProfile.empty());
}

// Several pixels share the largest value: the one nearest the centroid wins,
// the first in raster order on equal distance; all are counted.
TEST(MeasureBeam, PeakPositionAmongEqualMaxima) {
    struct Case {
        const char* name;
        std::vector<std::pair<cv::Point, int>> pixels;
        cv::Point expected;
        int count;
    };
    const std::vector<Case> cases = {
        {"tie goes to raster order", {{{8, 10}, 200}, {{12, 10}, 200}, {{10, 8}, 200}, {{10, 12}, 200}}, {10, 8}, 4},
        {"nearest, not first", {{{2, 2}, 200}, {{12, 12}, 200}, {{11, 11}, 100}}, {12, 12}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = cv::Mat::zeros(40, 40, CV_8UC1);
        for (const auto& [p, v] : c.pixels) frame.at<uchar>(p) = static_cast<uchar>(v);
        ProfilingTables tables;
        auto r = Record(frame);
        ASSERT_TRUE(MeasureBeam(tables, r, false));
        EXPECT_EQ(r->data[VALUE_PEAK_COUNT], c.count);
        EXPECT_EQ(r->data[VALUE_PEAK_X], c.expected.x);
        EXPECT_EQ(r->data[VALUE_PEAK_Y], c.expected.y);
    }
}

// Second moments use the exact distance to a fractional centroid.
TEST(BeamMoments, ExactDistancesToFractionalCentroid) {
    cv::Mat image = cv::Mat::zeros(3, 4, CV_16UC1);
    image.at<std::uint16_t>(0, 0) = 1;
    image.at<std::uint16_t>(2, 3) = 3;
    ProfilingTables tables;
    const Centroid c = ComputeCentroid(image);
    EXPECT_EQ(c.sum, 4);
    EXPECT_DOUBLE_EQ(c.cx, 9.0 / 4);
    EXPECT_DOUBLE_EQ(c.cy, 6.0 / 4);
    const SecondMoments m = ComputeSecondMoments(tables, image, c.cx, c.cy, c.sum);
    // x: 1*(0-2.25)^2 + 3*(3-2.25)^2 = 6.75;  y: 1*(0-1.5)^2 + 3*(2-1.5)^2 = 3
    EXPECT_DOUBLE_EQ(m.sigmaX2, 6.75 / 4);
    EXPECT_DOUBLE_EQ(m.sigmaY2, 3.0 / 4);
    EXPECT_DOUBLE_EQ(m.sigmaXY, (1 * (-2.25) * (-1.5) + 3 * 0.75 * 0.5) / 4);
    EXPECT_EQ(ComputeCentroid(cv::Mat::zeros(3, 4, CV_8UC1)).cx, -1.0);
}

// Sums stay exact for a full-size frame of full-scale 16-bit values.
TEST(BeamMoments, LargeBrightFrameDoesNotOverflow) {
    const cv::Mat image(2048, 2448, CV_16UC1, cv::Scalar(65535));
    ProfilingTables tables;
    const BeamMoments m = ComputeMoments(tables, image);
    EXPECT_EQ(m.centroid.sum, std::int64_t{65535} * 2048 * 2448);
    EXPECT_DOUBLE_EQ(m.centroid.cx, 2447.0 / 2);
    EXPECT_DOUBLE_EQ(m.centroid.cy, 2047.0 / 2);
    EXPECT_NEAR(m.second.sigmaX2, (2448.0 * 2448 - 1) / 12, 1e-6);
    EXPECT_NEAR(m.second.sigmaY2, (2048.0 * 2048 - 1) / 12, 1e-6);
    EXPECT_NEAR(m.second.sigmaXY, 0.0, 1e-6);
}

// Moments over a window laid over the frame, against a plain sum over every
// frame pixel whose turned centre lies inside the window: shifted, turned
// (also by a quarter turn, where a row's span does not depend on x), and
// reaching past the frame, whose missing part holds nothing.
TEST(BeamMoments, WindowMomentsCountEveryPixelInsideOnce) {
    cv::Mat frame(53, 71, CV_16UC1);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(0, 4095);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) frame.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(level(rng));
    }
    const auto turn = [](double degrees, cv::Point2d centre, cv::Point2d shift) {
        cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(centre), degrees, 1.0);
        return cv::Matx23d(m.at<double>(0, 0), m.at<double>(0, 1), m.at<double>(0, 2) + shift.x, m.at<double>(1, 0),
                           m.at<double>(1, 1), m.at<double>(1, 2) + shift.y);
    };
    struct Case {
        const char* name;
        Window window;
    };
    const std::vector<Case> cases = {
        {"shifted", {cv::Matx23d(1, 0, -10, 0, 1, -5), cv::Rect(0, 0, 30, 20)}},
        {"turned inside", {turn(30, {35, 26}, {-20, -10}), cv::Rect(0, 0, 30, 25)}},
        {"turned past the frame", {turn(-40, {5, 48}, {10, 10}), cv::Rect(0, 0, 60, 50)}},
        {"quarter turn", {turn(90, {35, 26}, {0, 0}), cv::Rect(3, 4, 40, 30)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Matx23d& m = c.window.toWindow;
        const cv::Rect& a = c.window.area;
        double s = 0, su = 0, sv = 0;
        std::vector<std::array<double, 3>> inside;  // u, v, value
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < frame.cols; ++x) {
                const double u = m(0, 0) * x + m(0, 1) * y + m(0, 2);
                const double v = m(1, 0) * x + m(1, 1) * y + m(1, 2);
                if (u < a.x - 0.5 || u >= a.x + a.width - 0.5 || v < a.y - 0.5 || v >= a.y + a.height - 0.5) continue;
                const double value = frame.at<std::uint16_t>(y, x);
                inside.push_back({u, v, value});
                s += value;
                su += u * value;
                sv += v * value;
            }
        }
        ASSERT_GT(s, 0);
        const double cu = su / s, cv_ = sv / s;
        double suu = 0, svv = 0, suv = 0;
        for (const auto& [u, v, value] : inside) {
            suu += (u - cu) * (u - cu) * value;
            svv += (v - cv_) * (v - cv_) * value;
            suv += (u - cu) * (v - cv_) * value;
        }
        ProfilingTables tables;
        const BeamMoments got = ComputeWindowMoments(tables, frame, c.window);
        EXPECT_EQ(got.centroid.sum, static_cast<std::int64_t>(s));
        EXPECT_NEAR(got.centroid.cx, cu, 1e-9);
        EXPECT_NEAR(got.centroid.cy, cv_, 1e-9);
        EXPECT_NEAR(got.second.sigmaX2, suu / s, 1e-7);
        EXPECT_NEAR(got.second.sigmaY2, svv / s, 1e-7);
        EXPECT_NEAR(got.second.sigmaXY, suv / s, 1e-7);
    }
}

// The level counts of the moment pass: every pixel once, clamped to full
// scale, whatever the number of threads.
TEST(BeamMoments, LevelCountsOfTheMomentPass) {
    cv::Mat frame(300, 257, CV_16UC1, cv::Scalar(0));
    frame(cv::Rect(10, 20, 100, 50)).setTo(4095);
    frame(cv::Rect(0, 100, 257, 3)).setTo(60000);
    frame.at<std::uint16_t>(299, 256) = 7;
    for (int threads : {1, 4}) {
        cv::setNumThreads(threads);
        ProfilingTables tables;
        ComputeMoments(tables, frame, true);
        ASSERT_EQ(tables.levelCounts.size(), 4096u);
        EXPECT_EQ(tables.levelCounts[4095], 100 * 50 + 257 * 3);
        EXPECT_EQ(tables.levelCounts[7], 1);
        EXPECT_EQ(tables.levelCounts[0], 300 * 257 - 100 * 50 - 257 * 3 - 1);
        EXPECT_EQ(tables.rowMaxima[101], 60000);
    }
    cv::setNumThreads(-1);
}

TEST(BeamProfiles, WidthFromValueAtCentre) {
    struct Case {
        std::vector<double> profile;
        int centre;
        double factor;
        int width;
    };
    const std::vector<Case> cases = {
        {{0, 0.2, 0.6, 1, 0.6, 0.2, 0}, 3, 0.5, 4},
        {{0, 1, 0.8, 0.3}, 2, 0.5, 3},     // level from the centre value, not the maximum
        {{1, 1, 1, 1}, 1, 0.5, 3},         // nothing below: from 0 to the last index
        {{0, 0.5, 1, 0.5, 0}, 2, 0.5, 2},  // a sample equal to the level bounds the width
        {{0, 1, 0}, -1, 0.5, 0},           // centre outside: not measured
        {{0, 1, 0}, 3, 0.5, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MeasureProfileWidth(c.profile, c.centre, c.factor), c.width)
            << "centre " << c.centre << " factor " << c.factor;
    }
}

void ExpectValues(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-12) << i;
}

TEST(BeamProfiles, ExtractsNormalisedLinesAndKeepsOldOnesOutside) {
    cv::Mat image = (cv::Mat_<std::uint16_t>(4, 3) << 0, 10, 0, 20, 40, 30, 5, 0, 5, 7, 7, 7);
    BeamProfiles p;
    ASSERT_TRUE(ExtractProfiles(image, 1, 1, p));
    ExpectValues(p.vertical, {0.25, 1.0, 0.0, 0.175});
    ExpectValues(p.horizontal, {0.0, 1.0, 0.5});
    EXPECT_FALSE(ExtractProfiles(image, 3, 1, p));
    EXPECT_FALSE(ExtractProfiles(image, 1, -1, p));
    ExpectValues(p.horizontal, {0.0, 1.0, 0.5});
    ASSERT_TRUE(ExtractProfiles(image, 0, 3, p));
    ExpectValues(p.horizontal, {0.0, 0.0, 0.0});  // a constant line
}

TEST(MeasureBeam, TransformPointAppliesAffineMatrix) {
    const cv::Mat m = (cv::Mat_<double>(2, 3) << 0, -1, 5, 1, 0, -2);
    EXPECT_EQ(TransformPoint(m, {3, 4}), cv::Point2d(1, 1));
}

// A beam is whole in the frame only when its integration area, three times
// its D4sigma widths about the centroid along its own axes, lies inside it.
TEST(MeasureBeam, SaysWhenTheIntegrationAreaLeavesTheFrame) {
    struct Case {
        const char* name;
        Gaussian beam;
        bool clipped;
    };
    auto in = [](int w, int h, Gaussian g) {
        g.width = w;
        g.height = h;
        return g;
    };
    const std::vector<Case> cases = {
        {"centred", Beam(320, 240, 20, 10, 30), false},
        // 200 px wide, its D4sigma circle 28 px from the left edge: it reads
        // 30 % narrow and its centroid moves inwards, and it is still cut.
        {"wide beam near the left edge", in(1000, 800, Beam(128, 400, 50, 50, 0)), true},
        // Round, D4sigma 40: the area reaches 60 px from the centroid.
        {"area just inside", Beam(62, 240, 10, 10, 0), false},
        {"area past the left edge", Beam(50, 240, 10, 10, 0), true},
        {"area past the bottom edge", Beam(320, 430, 10, 10, 0), true},
        {"area past the right edge", Beam(590, 240, 10, 10, 0), true},
        {"area past the top edge", Beam(320, 45, 10, 10, 0), true},
        // Upright and long (D4sigma 160 x 40): the area is 120 px wide and
        // 480 px high about the centroid; along the frame's axes it would leave.
        {"upright beam near the right edge", in(640, 800, Beam(560, 400, 40, 10, 90)), false},
        // Turned by 30 degrees its area reaches about 238 px along x.
        {"turned beam near the right edge", Beam(450, 240, 40, 10, 30), true},
        {"turned beam inside", Beam(320, 240, 40, 10, 30), false},
    };
    ProfilingTables tables;
    for (const Case& c : cases) {
        auto r = Record(tavric::testing::MakeGaussian(c.beam));
        ASSERT_TRUE(MeasureBeam(tables, r, false)) << c.name;
        EXPECT_EQ(r->beamClipped, c.clipped)
            << c.name << ": D4sigma " << r->data[VALUE_D4SIG_MAJOR] << " x " << r->data[VALUE_D4SIG_MINOR] << " at "
            << r->data[VALUE_CENTROID_X] << ", " << r->data[VALUE_CENTROID_Y];
    }
}

}  // namespace
