// The beam measurement core: measures the beam of one frame into a MetaImage
// after the beam-width method of ISO 11146 (second moments in repeated passes
// in which the image is turned to its principal axes and cut to three times
// the beam widths, until the widths settle). The turn and the cut are a
// window laid over the frame: each pass reads the frame's own pixels inside
// it at their turned coordinates, and a window is clipped to the frame's
// extent along its axes.
//
// Positions are written in frame coordinates (x = column, y = row, origin at
// the top-left pixel, y downwards). Runs on the frame-processing thread; the
// per-pixel passes share their rows out to OpenCV's thread pool.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "app/analysis/meta_image.h"
#include "app/analysis/profiling_tables.h"

namespace mirstad_sdk {

// Measures record->frame (CV_8UC1, or CV_16UC1 holding 12-bit data) using the
// clip level data[0] and the target data[1], data[2] (frame coordinates).
// Returns false when no measurable beam is in the frame; data[25] and data[26]
// (peak value and count) are written either way. The frame is only read.
bool MeasureBeam(ProfilingTables& tables, const std::shared_ptr<MetaImage>& record, bool firstOrderMomentOnly);

// (M00*x + M01*y + M02, M10*x + M11*y + M12) for a 2x3 CV_64F matrix M.
cv::Point2d TransformPoint(const cv::Mat& matrix, const cv::Point2d& point);

}  // namespace mirstad_sdk
