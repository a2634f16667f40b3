// The legend strips of the colour maps: one picture file per map, 256 x 30
// pixels, intensity 0 at the left and 255 at the right. The build writes them
// (halometer-colormap-legends) and the QML views load them as "qrc:/assets/<file>".
#pragma once

#include <array>

#include <opencv2/core.hpp>

#include "app/shell/viewers/colormaps.h"

namespace mirstad_sdk {

struct ColormapLegend {
    ColormapType type;
    const char* file;
};

inline constexpr std::array<ColormapLegend, 7> kColormapLegends{{
    {COLORMAP_JET, "colormap_jet.jpg"},
    {COLORMAP_TURBO, "colormap_turbo.jpg"},
    {COLORMAP_RAINBOW_SHORT, "colormap_short_rainbow.png"},
    {COLORMAP_RAINBOW_LONG, "colormap_long_rainbow.png"},
    {COLORMAP_THERMAL, "colormap_thermal.png"},
    {COLORMAP_COOLWARM, "colormap_cool_warm.png"},
    {COLORMAP_VIRIDIS, "colormap_viridis.png"},
}};

inline constexpr int kLegendWidth = 256;
inline constexpr int kLegendHeight = 30;

// 30 rows of the intensities 0..255 (CV_8UC1), the strip before colouring.
inline cv::Mat LegendRamp() {
    cv::Mat ramp(kLegendHeight, kLegendWidth, CV_8UC1);
    for (int y = 0; y < kLegendHeight; ++y)
        for (int x = 0; x < kLegendWidth; ++x) ramp.at<uchar>(y, x) = static_cast<uchar>(x);
    return ramp;
}

}  // namespace mirstad_sdk
