// The profiled picture: one analysed frame rendered at full resolution with the
// colour map and overlays chosen in the beam imaging view. Backend renders it
// for the profiled capture and for every frame of the "Profiled" video pipe.
//
// Threads: reentrant; it runs on its caller's thread (the camera thread) and
// reads only the record and the options handed in, never a QML object. Each
// thread keeps one decorator for its pictures, for its working memory and its
// timings alone: every picture is the one a new decorator would make.
// Failures: a cv::Exception is logged at debug level as "cv::Exception:" + its
// text, any other std::exception as "std::exception:" + its text; `out` keeps
// what was drawn so far (it may be empty) and the call returns normally.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "app/analysis/meta_image.h"
#include "app/shell/viewers/colormaps.h"
#include "app/shell/viewers/image_decorator.h"

namespace mirstad_sdk {

// The imaging view's options that the profiled picture follows, named after
// the view's properties. The initial values are the view's reset values,
// used until the view exists.
struct ImagingOptions {
    int colormapIndex = COLORMAP_TURBO;           // "colormapIndex", a ColormapType
    bool centroidVisible = true;                  // "centroidVisible"
    bool peakVisible = true;                      // "peakVisible"
    bool ipVisible = true;                        // "ipVisible": the target
    bool intensityVisible = true;                 // "intensityVisible": the profiles
    bool pixelUnitVisible = true;                 // "pixelUnitVisible": the ruler
    bool diameterVisible = true;                  // "diameterVisible"
    bool highlightIntensityLimitsVisible = true;  // "highlightIntensityLimitsVisible"
    int diameterTypeIndex = DIAMETER_D4SIG;       // "diameterTypeIndex", a DiameterType

    bool operator==(const ImagingOptions&) const = default;
};

// Micrometres per frame pixel for the ruler: pixelScale x the camera's physical
// pixel size while lengths are shown in micrometres, else exactly 1 (pixels).
// The binning is left out: the picture is the frame as the camera sent it.
float ProfiledPixelScale(bool realMetric, double pixelScale, double physicalPixelSizeUm);

// A centred frame position (origin at the centre, y upwards) as a picture
// point of a frame of `size` (origin top-left, y downwards).
cv::Point2d CentredToPicture(double x, double y, cv::Size size);
// The record's target as a picture point: a record with a beam keeps it
// centred, one without keeps the frame position the analysis began with.
cv::Point2d TargetToPicture(const MetaImage& meta);
// The same rounded to whole pixels, halves to even; a position that is not
// finite or lies far outside any picture becomes (-1, -1), which the
// decoration treats as absent.
cv::Point RoundedPicturePoint(const cv::Point2d& p);

// The diameter ellipse of `meta` in picture pixels for a DiameterType: the
// widths of that diameter, oriented by the record's azimuth.
cv::RotatedRect ProfiledEllipse(const MetaImage& meta, int diameterType);

// The same ellipse for a picture of any scale: which width goes along x is
// decided from `majorAxis`, `minorAxis` and `centroid` (all in one coordinate
// frame); the widths are scaled by sx and sy and the ellipse centred at `centre`.
cv::RotatedRect DiameterEllipse(const MetaImage& meta, int diameterType, const std::vector<cv::Point2d>& majorAxis,
                                const std::vector<cv::Point2d>& minorAxis, const cv::Point2d& centroid,
                                cv::Point2f centre, float sx, float sy);

// Renders `meta` (whose frame must be 8-bit single-channel) into `out`, a
// 3-channel 8-bit (blue, green, red) picture of the frame's size, at scale 1
// with a fresh decorator.
void RenderProfiledImage(const MetaImage& meta, const ImagingOptions& options, float pixelScale, cv::Mat& out);

}  // namespace mirstad_sdk
