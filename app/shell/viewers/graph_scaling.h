// The steps the two time graphs (data and error) share: the time axis scaled
// to the drawn width, the hover boundaries between points, the visible window,
// min-max scaling of a value window with two extra entries, and the drawing
// area on a canvas.
//
// Every normalisation is OpenCV's NORM_MINMAX: the smallest value goes to the
// smaller bound, the largest to the larger, and equal values all to the
// smaller bound.
// Threads: reentrant.
#pragma once

#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

// x (times) to 1 .. w1, the first point at 1 and the last at w1.
void ScaleTimes(std::vector<double>& x, int w1);

// boundary[k] halfway between x[k] and x[k + 1]; the last one is w1.
void HoverBoundaries(const std::vector<double>& x, int w1, std::vector<double>& boundaries);

// The index of the first boundary not below the mouse x (truncated): the
// number of boundaries past the last one.
int HoveredBoundary(const std::vector<double>& boundaries, float mouseX);

// The half-open window of points inside the viewport [vx, vx + vw], one more
// on each side. The end is searched backwards down to `endSearchFrom`.
std::pair<int, int> VisibleWindow(const std::vector<double>& x, double vx, double vw, int endSearchFrom);

// Scales values[start, end) together with the two extra entries to lo .. hi
// (the extras only take part in the scaling). `scratch` is reused.
void ScaleWindow(std::vector<double>& values, int start, int end, double extraA, double extraB, double lo, double hi,
                 std::vector<double>& scratch);

// The value range a graph scales to: lowest .. highest, widened about its
// middle to at least 1 % of the larger magnitude, so that values a unit apart
// on a large level are not stretched over the whole height. A range of 0 at 0
// stays as it is.
std::pair<double, double> AutoscaleRange(double lowest, double highest);

// `canvas` at `size` filled with `colour` (made anew when its size differs).
cv::Mat& FillCanvas(cv::Mat& canvas, cv::Size size, const cv::Scalar& colour);

// The part of `canvas` the drawn rectangle covers; when it does not fit, the
// canvas is resized to the drawn size (bilinear) and returned whole.
cv::Mat DrawingArea(cv::Mat& canvas, const cv::Rect& drawn);

}  // namespace mirstad_sdk
