// The false-colour maps of the beam pictures: the map choices the views offer,
// the colormap code each becomes, and the mapping of an 8-bit picture by code.
//
// Codes 2 and 20 (and any code not listed below) are OpenCV's own colormap
// numbers; -1 is grey; 21 to 25 are look-up tables of our own, built again for
// every picture (nothing is cached). The table arithmetic is single precision
// with every channel truncated toward zero, so the tables are reproducible to
// the bit and the legend strips match them.
//
// Threads: every function is reentrant.
// Failures: ApplyColormap throws cv::Exception for an empty source or one that
// is not 8-bit single-channel, and passes OpenCV's through (a code it does not know).
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

class FasterWay;

// The map choices, numbered as the views and "conf.ini" store them.
enum ColormapType {
    COLORMAP_NONE = 0,
    COLORMAP_JET = 1,
    COLORMAP_TURBO = 2,
    COLORMAP_RAINBOW_SHORT = 3,
    COLORMAP_RAINBOW_LONG = 4,
    COLORMAP_THERMAL = 5,
    COLORMAP_COOLWARM = 6,
    COLORMAP_VIRIDIS = 7,
};

// Colormap codes beyond OpenCV's own numbers.
inline constexpr int kColormapCodeGrey = -1;
inline constexpr int kColormapCodeRainbowShort = 21;
inline constexpr int kColormapCodeRainbowLong = 22;
inline constexpr int kColormapCodeThermal = 23;
inline constexpr int kColormapCodeCoolWarm = 24;
inline constexpr int kColormapCodeViridis = 25;

// The code of a map choice; any value outside the enumeration gives Turbo.
int ToColormapCode(int colormapType);

// Maps an 8-bit single-channel source into a 3-channel 8-bit (blue, green,
// red) destination of the same size; intensity v takes entry v of the map.
void ApplyColormap(const cv::Mat& source, cv::Mat& destination, int code);

// The map of a code as a 256 x 1 CV_8UC3 table: entry v is what
// ApplyColormap gives intensity v.
cv::Mat ColormapTable(int code);
// Maps an 8-bit single-channel source through a 256 x 1 CV_8UC3 table into
// a destination of its size, rows in parallel on OpenCV's threads or on the
// calling thread, whichever `ways` has found faster (a chooser of the
// function's own without one): 3 channels (blue, green, red), or with
// `channels` 4 a fourth byte of 255. With `copy`, the same pass also makes it
// a copy of the destination.
void MapThroughTable(const cv::Mat& source, cv::Mat& destination, const cv::Mat& table, cv::Mat* copy = nullptr,
                     int channels = 3, FasterWay* ways = nullptr);
// The entries of such a table as words: blue, green, red from the low byte
// up, then `fourth`.
std::array<std::uint32_t, 256> ColourWords(const cv::Mat& table, std::uint8_t fourth);
// Rows `rows` of MapThroughTable's destination (of the source's size and
// `channels`, made already), on the calling thread: `words` are the table's
// ColourWords with a fourth byte of 0 for 3 channels, 255 for 4.
void MapRowsThroughTable(const cv::Mat& source, cv::Mat& destination, const std::array<std::uint32_t, 256>& words,
                         const cv::Mat& table, cv::Range rows, int channels = 3);

// How many parts cv::parallel_for_ makes of a picture of `rows` rows: about
// 64 rows each, so a part is worth handing to a thread.
inline double RowStripes(int rows) { return rows / 64 + 1; }

// `work(rows)` on row ranges covering 0 .. rows, in such parts on OpenCV's
// threads.
template <typename Work>
void InRowBands(int rows, Work work) {
    cv::parallel_for_(
        cv::Range(0, rows), [&](const cv::Range& range) { work(range); }, RowStripes(rows));
}

// A colour function: x in 0..1 to (blue, green, red).
using ColourFunction = cv::Vec3b (*)(float x);

// 256 x 1 table of CV_8UC3; entry i = colour(i / 255), i / 255 in single precision.
cv::Mat MakeColormapLut(ColourFunction colour);

// The 256 x 1 CV_8UC3 rainbow tables: red at entry 255; entry 0 is blue in the
// short one and magenta in the long one.
cv::Mat MakeShortRainbowLut();
cv::Mat MakeLongRainbowLut();

// Black, red, yellow, white; break points 0.33 and 0.66.
cv::Vec3b ThermalColor(float x);
// Blue, white, red.
cv::Vec3b CoolWarmColor(float x);
// Four bands with jumps at 0.5 and 0.75.
cv::Vec3b ViridisColor(float x);

}  // namespace mirstad_sdk
