// The one-pass colouring of 16-bit parts against the three steps it stands
// for: convertTo, cv::resize at exactly half, the table look-up.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormaps.h"
#include "app/shell/viewers/sixteen_bit_colouring.h"

namespace {

using mirstad_sdk::SixteenBitColouring;

constexpr double kScale = 255.0 / 4095.0;

// Every 16-bit value once (row y, column x holds 256 y + x), and random values
// over the whole 16-bit range.
cv::Mat EveryValue() {
    cv::Mat frame(256, 256, CV_16UC1);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) frame.at<ushort>(y, x) = static_cast<ushort>(256 * y + x);
    return frame;
}
cv::Mat Random(int rows, int cols) {
    cv::Mat frame(rows, cols, CV_16UC1);
    cv::randu(frame, 0, 65536);
    return frame;
}

TEST(SixteenBitColouring, SameAsConvertingResizingAndLookingUp) {
    const cv::Mat table = mirstad_sdk::ColormapTable(cv::COLORMAP_TURBO);
    const cv::Mat random = Random(302, 1031);
    const struct {
        const char* name;
        cv::Mat part;
    } parts[] = {
        {"every value", EveryValue()},
        {"random, whole", random(cv::Rect(0, 0, 1030, 302))},
        // A viewport's part: rows apart in memory, starting at an odd column.
        {"random, inside", random(cv::Rect(3, 5, 1022, 296))},
        {"two pixels", random(cv::Rect(1, 1, 2, 2))},
    };
    const SixteenBitColouring colouring(kScale);
    for (const auto& [name, part] : parts)
        for (const bool halve : {false, true}) {
            SCOPED_TRACE(std::string(name) + (halve ? ", halved" : ""));
            cv::Mat eight, expected, coloured;
            part.convertTo(eight, CV_8U, kScale);
            if (halve) cv::resize(eight, eight, cv::Size(part.cols / 2, part.rows / 2), 0, 0, cv::INTER_LINEAR);
            mirstad_sdk::MapThroughTable(eight, expected, table, nullptr, 4);
            colouring.Colour(part, halve, table, coloured);
            ASSERT_EQ(coloured.type(), CV_8UC4);
            ASSERT_EQ(coloured.size(), expected.size());
            EXPECT_EQ(cv::norm(coloured, expected, cv::NORM_INF), 0);
        }
}

TEST(SixteenBitColouring, RefusesWhatItCannotColour) {
    const SixteenBitColouring colouring(kScale);
    const cv::Mat table = mirstad_sdk::ColormapTable(cv::COLORMAP_TURBO);
    cv::Mat out;
    EXPECT_THROW(colouring.Colour(cv::Mat(4, 4, CV_8UC1), false, table, out), cv::Exception);
    EXPECT_THROW(colouring.Colour(cv::Mat(4, 4, CV_16UC1), false, table.rowRange(0, 255), out), cv::Exception);
    EXPECT_THROW(colouring.Colour(cv::Mat(4, 5, CV_16UC1), true, table, out), cv::Exception);
}

}  // namespace
