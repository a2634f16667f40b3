// Beam frames made from their definition, for tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>

#include <opencv2/core.hpp>

namespace tavric::testing {

constexpr double kPi = 3.141592653589793;

// An elliptical Gaussian: peak * exp(-(u^2/2 sigmaMajor^2 + v^2/2 sigmaMinor^2)),
// u along the major axis, which lies at `azimuth` radians counter-clockwise
// from the x axis with y upwards. Centre in frame coordinates (y downwards),
// pixel centres at integer coordinates.
struct Gaussian {
    int width = 640;
    int height = 480;
    double centreX = 320.0;
    double centreY = 240.0;
    double sigmaMajor = 20.0;
    double sigmaMinor = 10.0;
    double azimuth = 0.0;
    double peak = 4000.0;
    int type = CV_16UC1;
};

inline cv::Mat MakeGaussian(const Gaussian& g) {
    cv::Mat frame(g.height, g.width, g.type);
    const double c = std::cos(g.azimuth), s = std::sin(g.azimuth);
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            const double dx = x - g.centreX;
            const double up = g.centreY - y;
            const double u = dx * c + up * s;
            const double v = -dx * s + up * c;
            const double e = 0.5 * (u * u / (g.sigmaMajor * g.sigmaMajor) + v * v / (g.sigmaMinor * g.sigmaMinor));
            const long value = std::lround(g.peak * std::exp(-e));
            if (g.type == CV_16UC1) {
                frame.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(value);
            } else {
                frame.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(value);
            }
        }
    }
    return frame;
}

// A flat-top disc: every pixel whose centre lies within `radius` of the centre
// holds `level`, every other pixel 0. *pixelCount receives the disc's size.
inline cv::Mat MakeDisc(int width, int height, double centreX, double centreY, double radius, int level, int type,
                        int* pixelCount = nullptr) {
    cv::Mat frame = cv::Mat::zeros(height, width, type);
    int count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((x - centreX) * (x - centreX) + (y - centreY) * (y - centreY) <= radius * radius) {
                if (type == CV_16UC1) {
                    frame.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(level);
                } else {
                    frame.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(level);
                }
                ++count;
            }
        }
    }
    if (pixelCount) *pixelCount = count;
    return frame;
}

}  // namespace tavric::testing
