#include "app/shell/viewers/colormaps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/faster_way.h"

namespace mirstad_sdk {

namespace {

// Channel values are truncated toward zero, as the tables are defined.
uchar Truncated(float v) { return static_cast<uchar>(static_cast<int>(v)); }

cv::Vec3b FromRgb(float red, float green, float blue) { return {Truncated(blue), Truncated(green), Truncated(red)}; }

// One rainbow table. `bands` gives M from f = 1 - i / 255: M = f * 4 for the
// short rainbow, M = f / 0.2 for the long one (five bands, magenta at 0).
cv::Mat MakeRainbowLut(bool longRainbow) {
    cv::Mat lut(256, 1, CV_8UC3);
    for (int i = 0; i < 256; ++i) {
        const float f = 1.0f - static_cast<float>(i) / 255.0f;
        const float m = longRainbow ? f / 0.2f : f * 4.0f;
        const float n = std::floor(m);
        const float k = std::floor((m - n) * 255.0f);
        float r = 0, g = 0, b = 0;
        switch (static_cast<int>(n)) {
            case 0:
                r = 255;
                g = k;
                b = 0;
                break;
            case 1:
                r = 255 - k;
                g = 255;
                b = 0;
                break;
            case 2:
                r = 0;
                g = 255;
                b = k;
                break;
            case 3:
                r = 0;
                g = 255 - k;
                b = 255;
                break;
            case 4:
                r = longRainbow ? k : 0;
                g = 0;
                b = 255;
                break;
            default:
                r = 255;
                g = 0;
                b = 255;
                break;  // long rainbow, entry 0 only
        }
        lut.at<cv::Vec3b>(i) = FromRgb(r, g, b);
    }
    return lut;
}

}  // namespace

int ToColormapCode(int colormapType) {
    switch (colormapType) {
        case COLORMAP_NONE:
            return kColormapCodeGrey;
        case COLORMAP_JET:
            return cv::COLORMAP_JET;
        case COLORMAP_TURBO:
            return cv::COLORMAP_TURBO;
        case COLORMAP_RAINBOW_SHORT:
            return kColormapCodeRainbowShort;
        case COLORMAP_RAINBOW_LONG:
            return kColormapCodeRainbowLong;
        case COLORMAP_THERMAL:
            return kColormapCodeThermal;
        case COLORMAP_COOLWARM:
            return kColormapCodeCoolWarm;
        case COLORMAP_VIRIDIS:
            return kColormapCodeViridis;
        default:
            return cv::COLORMAP_TURBO;
    }
}

void ApplyColormap(const cv::Mat& source, cv::Mat& destination, int code) {
    // Checked here: OpenCV's own colormaps leak their table when they refuse a source.
    CV_Assert(!source.empty() && source.type() == CV_8UC1);
    switch (code) {
        case kColormapCodeGrey:
            cv::cvtColor(source, destination, cv::COLOR_GRAY2BGR);
            return;
        case kColormapCodeRainbowShort:
            cv::applyColorMap(source, destination, MakeShortRainbowLut());
            return;
        case kColormapCodeRainbowLong:
            cv::applyColorMap(source, destination, MakeLongRainbowLut());
            return;
        case kColormapCodeThermal:
            cv::applyColorMap(source, destination, MakeColormapLut(ThermalColor));
            return;
        case kColormapCodeCoolWarm:
            cv::applyColorMap(source, destination, MakeColormapLut(CoolWarmColor));
            return;
        case kColormapCodeViridis:
            cv::applyColorMap(source, destination, MakeColormapLut(ViridisColor));
            return;
        default:
            cv::applyColorMap(source, destination, code);
            return;
    }
}

cv::Mat ColormapTable(int code) {
    cv::Mat ramp(256, 1, CV_8UC1), table;
    for (int i = 0; i < 256; ++i) ramp.at<uchar>(i) = static_cast<uchar>(i);
    ApplyColormap(ramp, table, code);
    return table;
}

namespace {

// One row through the table: four pixels as twelve bytes in two stores, then
// one word a pixel, the last pixel its three bytes alone. No store touches the
// table.
void MapRow(const uchar* __restrict in, uchar* __restrict out, int cols, const std::uint32_t* __restrict wide,
            const cv::Vec3b* __restrict entries) {
    int x = 0;
    for (; x + 4 <= cols; x += 4) {
        const std::uint32_t a = wide[in[x]], b = wide[in[x + 1]], c = wide[in[x + 2]], d = wide[in[x + 3]];
        const std::uint64_t low = a | std::uint64_t(b) << 24 | std::uint64_t(c) << 48;
        const std::uint32_t high = c >> 16 | d << 8;
        std::memcpy(out + 3 * x, &low, 8);
        std::memcpy(out + 3 * x + 8, &high, 4);
    }
    for (; x + 1 < cols; ++x) std::memcpy(out + 3 * x, &wide[in[x]], 4);
    if (x < cols) std::memcpy(out + 3 * x, &entries[in[x]], 3);
}

// One row through the table into four bytes a pixel: one word each.
void MapRowFour(const uchar* __restrict in, uchar* __restrict out, int cols, const std::uint32_t* __restrict wide) {
    for (int x = 0; x < cols; ++x) std::memcpy(out + 4 * x, &wide[in[x]], 4);
}

}  // namespace

std::array<std::uint32_t, 256> ColourWords(const cv::Mat& table, std::uint8_t fourth) {
    CV_Assert(table.type() == CV_8UC3 && table.total() == 256 && table.isContinuous());
    static_assert(std::endian::native == std::endian::little, "the low byte of a colour word is the blue one");
    std::array<std::uint32_t, 256> words;
    const auto* entries = table.ptr<cv::Vec3b>();
    for (int i = 0; i < 256; ++i)
        words[i] = entries[i][0] | (std::uint32_t(entries[i][1]) << 8) | (std::uint32_t(entries[i][2]) << 16) |
                   (std::uint32_t(fourth) << 24);
    return words;
}

void MapRowsThroughTable(const cv::Mat& source, cv::Mat& destination, const std::array<std::uint32_t, 256>& words,
                         const cv::Mat& table, cv::Range rows, int channels) {
    const auto* entries = table.ptr<cv::Vec3b>();
    const int cols = source.cols;
    for (int y = rows.start; y < rows.end; ++y) {
        if (channels == 3)
            MapRow(source.ptr<uchar>(y), destination.ptr<uchar>(y), cols, words.data(), entries);
        else
            MapRowFour(source.ptr<uchar>(y), destination.ptr<uchar>(y), cols, words.data());
    }
}

void MapThroughTable(const cv::Mat& source, cv::Mat& destination, const cv::Mat& table, cv::Mat* copy, int channels,
                     FasterWay* ways) {
    CV_Assert(!source.empty() && source.type() == CV_8UC1);
    CV_Assert(table.type() == CV_8UC3 && table.total() == 256 && table.isContinuous());
    CV_Assert(channels == 3 || channels == 4);
    destination.create(source.size(), CV_8UC(channels));
    if (copy) copy->create(source.size(), CV_8UC(channels));
    // Each entry as the low three bytes of a word, the fourth 0 for MapRow's
    // overlapping stores, 255 for four bytes a pixel.
    const std::array<std::uint32_t, 256> wide = ColourWords(table, channels == 4 ? 255 : 0);
    const int cols = source.cols;
    const std::size_t rowBytes = std::size_t(cols) * std::size_t(channels);
    const auto mapRows = [&](const cv::Range& rows) {
        MapRowsThroughTable(source, destination, wide, table, rows, channels);
        if (copy)
            for (int y = rows.start; y < rows.end; ++y)
                std::memcpy(copy->ptr<uchar>(y), destination.ptr<uchar>(y), rowBytes);
    };
    // Rows apart on OpenCV's threads, or on this one while that has been
    // faster (a busy machine): every row is written alone, so the picture is
    // the same at any thread count. With one thread there is nothing to
    // choose (nor to time: it would count as the threads' pace).
    const cv::Range all(0, source.rows);
    if (cv::getNumThreads() <= 1) {
        mapRows(all);
        return;
    }
    static FasterWay shared;
    (ways ? *ways : shared)
        .Run(
            static_cast<std::size_t>(source.total()), [&] { cv::parallel_for_(all, mapRows, RowStripes(source.rows)); },
            [&] { mapRows(all); });
}

cv::Mat MakeColormapLut(ColourFunction colour) {
    cv::Mat lut(256, 1, CV_8UC3);
    for (int i = 0; i < 256; ++i) lut.at<cv::Vec3b>(i) = colour(static_cast<float>(i) / 255.0f);
    return lut;
}

cv::Mat MakeShortRainbowLut() { return MakeRainbowLut(false); }
cv::Mat MakeLongRainbowLut() { return MakeRainbowLut(true); }

cv::Vec3b ThermalColor(float x) {
    if (x < 0.33f) return FromRgb(x * 3 * 255, 0, 0);
    if (x < 0.66f) return FromRgb(255, (x - 0.33f) * 3 * 255, 0);
    return FromRgb(255, 255, std::min((x - 0.66f) * 3 * 255, 255.0f));
}

cv::Vec3b CoolWarmColor(float x) {
    if (x < 0.5f) {
        const float v = (x * 2) * 255;
        return FromRgb(v, v, 255);
    }
    const float v = ((1 - x) * 2) * 255;
    return FromRgb(255, v, v);
}

cv::Vec3b ViridisColor(float x) {
    if (x < 0.25f) return FromRgb(48, 0, 128);
    if (x < 0.5f) {
        const float t = (x - 0.25f) * 2;
        return FromRgb((1 - t) * 48, t * 255, (1 - t) * 128);
    }
    if (x < 0.75f) return FromRgb(((x - 0.5f) * 2) * 255, 255, 0);
    return FromRgb(255, (1 - (x - 0.75f) * 2) * 255, 0);
}

}  // namespace mirstad_sdk
