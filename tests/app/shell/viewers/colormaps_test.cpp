// The colour maps: map choices to codes, the table entries where single
// precision and truncation decide the value, and the legend strips the build writes.
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormap_legends.h"
#include "app/shell/viewers/colormaps.h"

namespace {

using namespace mirstad_sdk;

TEST(ColormapCode, EveryChoiceAndOutOfRangeValues) {
    const struct {
        int type;
        int code;
    } cases[] = {
        {0, -1}, {1, 2},  {2, 20}, {3, 21}, {4, 22},  {5, 23},
        {6, 24}, {7, 25}, {8, 20}, {9, 20}, {-1, 20},  // unknown choices show Turbo
    };
    for (const auto& c : cases) EXPECT_EQ(ToColormapCode(c.type), c.code) << "type " << c.type;
}

// Maps one intensity through ApplyColormap, as a picture would be.
cv::Vec3b Mapped(int code, int intensity) {
    cv::Mat source(1, 1, CV_8UC1, cv::Scalar(intensity)), destination;
    ApplyColormap(source, destination, code);
    EXPECT_EQ(destination.type(), CV_8UC3);
    return destination.at<cv::Vec3b>(0, 0);
}

TEST(ApplyColormap, TableEntries) {
    // Expected colours in blue, green, red order.
    const struct {
        const char* what;
        int code;
        int intensity;
        cv::Vec3b bgr;
    } cases[] = {
        {"thermal below 0.33", 23, 84, {0, 0, 252}},
        {"thermal 0.66 band", 23, 170, {5, 255, 255}},
        {"thermal top is white", 23, 255, {255, 255, 255}},
        {"thermal bottom is black", 23, 0, {0, 0, 0}},
        {"cool-warm last cool entry", 24, 127, {255, 254, 254}},
        {"cool-warm first warm entry", 24, 128, {253, 253, 255}},
        {"viridis before the jump", 25, 127, {64, 126, 24}},
        {"viridis jump at 0.5", 25, 128, {0, 255, 1}},
        {"viridis first band", 25, 10, {128, 0, 48}},
        {"long rainbow 0 is magenta", 22, 0, {255, 0, 255}},
        {"long rainbow 1 truncates to 249", 22, 1, {255, 0, 249}},
        {"long rainbow 255 is red", 22, 255, {0, 0, 255}},
        {"short rainbow 0 is blue", 21, 0, {255, 0, 0}},
        {"short rainbow 255 is red", 21, 255, {0, 0, 255}},
        {"grey", -1, 77, {77, 77, 77}},
    };
    for (const auto& c : cases) EXPECT_EQ(Mapped(c.code, c.intensity), c.bgr) << c.what;
}

TEST(ApplyColormap, OpenCvCodesPassThroughAndSizeIsKept) {
    cv::Mat source(3, 5, CV_8UC1), mine, theirs;
    cv::randu(source, 0, 256);
    for (int code : {int(cv::COLORMAP_JET), int(cv::COLORMAP_TURBO), int(cv::COLORMAP_HOT)}) {
        ApplyColormap(source, mine, code);
        cv::applyColorMap(source, theirs, code);
        ASSERT_EQ(mine.size(), source.size());
        EXPECT_EQ(cv::norm(mine, theirs, cv::NORM_INF), 0) << "code " << code;
    }
    EXPECT_THROW(ApplyColormap(source, mine, 99), cv::Exception);
    for (int code : {-1, 20, 23}) {
        EXPECT_THROW(ApplyColormap(cv::Mat(2, 2, CV_16UC1, cv::Scalar(0)), mine, code), cv::Exception) << code;
        EXPECT_THROW(ApplyColormap(cv::Mat(), mine, code), cv::Exception) << code;
    }
}

// Rows of every width modulo 4 (the look-up goes four pixels at a time), in a
// picture of many rows (done in bands on several threads): entry v for v.
TEST(ColormapLut, MapThroughTableTakesEntryOfEachIntensity) {
    const cv::Mat table = ColormapTable(cv::COLORMAP_TURBO);
    for (const int width : {1, 2, 3, 4, 5, 7, 8, 1223}) {
        cv::Mat source(300, width, CV_8UC1), mapped;
        cv::randu(source, 0, 256);
        MapThroughTable(source, mapped, table);
        ASSERT_EQ(mapped.size(), source.size());
        ASSERT_EQ(mapped.type(), CV_8UC3);
        for (int y = 0; y < source.rows; ++y)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(mapped.at<cv::Vec3b>(y, x), table.at<cv::Vec3b>(source.at<uchar>(y, x)))
                    << width << " at " << x << ", " << y;
        // Asked for a copy, the same pass makes one equal to the destination.
        cv::Mat again, copy;
        MapThroughTable(source, again, table, &copy);
        ASSERT_EQ(copy.size(), source.size());
        ASSERT_EQ(copy.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(again, mapped, cv::NORM_INF), 0) << width;
        EXPECT_EQ(cv::norm(copy, mapped, cv::NORM_INF), 0) << width;
    }
}

TEST(ColormapLut, EntryIsFunctionOfIndexOver255) {
    const cv::Mat lut = MakeColormapLut(ThermalColor);
    ASSERT_EQ(lut.rows, 256);
    ASSERT_EQ(lut.cols, 1);
    ASSERT_EQ(lut.type(), CV_8UC3);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lut.at<cv::Vec3b>(i), ThermalColor(float(i) / 255.0f)) << i;
}

TEST(ColormapLegends, EveryColumnIsItsMapEntry) {
    for (const auto& legend : kColormapLegends) {
        const std::string path = std::string(COLORMAP_LEGEND_DIR) + "/" + legend.file;
        const cv::Mat strip = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(strip.empty()) << path;
        ASSERT_EQ(strip.cols, kLegendWidth) << path;
        ASSERT_EQ(strip.rows, kLegendHeight) << path;
        cv::Mat expected;
        ApplyColormap(LegendRamp(), expected, ToColormapCode(legend.type));
        const bool jpeg = std::string(legend.file).ends_with(".jpg");
        // JPEG smooths the strong hue steps of Jet and Turbo a little.
        EXPECT_LE(cv::norm(strip, expected, cv::NORM_INF), jpeg ? 24 : 0) << path;
    }
}

}  // namespace
