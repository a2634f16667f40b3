/*
 * Turns times and values into the pixel positions a time graph plots, and finds which points are
 * in view or under the mouse. HoverBoundaries works from the already scaled, ascending x, since
 * HoveredBoundary searches its result by halves. VisibleWindow yields the half-open range that
 * ScaleWindow then rescales in place. The last two functions prepare the canvas and cut the
 * drawing area out of it.
 */
#include "app/shell/viewers/graph_scaling.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace mirstad_sdk {

void ScaleTimes(std::vector<double>& x, int w1) {
    if (!x.empty()) cv::normalize(x, x, 1, w1, cv::NORM_MINMAX);
}

void HoverBoundaries(const std::vector<double>& x, int w1, std::vector<double>& boundaries) {
    boundaries.resize(x.size());
    if (x.empty()) return;
    for (std::size_t k = 0; k + 1 < x.size(); ++k) boundaries[k] = (x[k + 1] - x[k]) * 0.5 + x[k];
    boundaries.back() = w1;
}

int HoveredBoundary(const std::vector<double>& boundaries, float mouseX) {
    // A mouse at 12.9 counts as 12, so a boundary at 12.5 is still ahead of it and its point is
    // the one found.
    const double mouse = static_cast<int>(mouseX);
    return static_cast<int>(std::lower_bound(boundaries.begin(), boundaries.end(), mouse) - boundaries.begin());
}

std::pair<int, int> VisibleWindow(const std::vector<double>& x, double vx, double vw, int endSearchFrom) {
    const int n = static_cast<int>(x.size());
    int start = 0;
    for (int k = 0; k < n; ++k) {
        if (x[k] >= vx) {
            start = k;
            break;
        }
    }
    // With x = {1, 50, 100, 150}, vx = 60 and vw = 50, start is 2 and end is 3; the widening below
    // makes that {1, 4}.
    int end = n;
    for (int k = n - 1; k >= endSearchFrom; --k) {
        if (x[k] <= vx + vw) {
            end = k + 1;
            break;
        }
    }
    // One more on each side: the segments across the viewport's edges.
    if (start - 1 >= 0) --start;
    if (end + 1 <= n) ++end;
    return {start, end};
}

void ScaleWindow(std::vector<double>& values, int start, int end, double extraA, double extraB, double lo, double hi,
                 std::vector<double>& scratch) {
    scratch.assign(values.begin() + start, values.begin() + end);
    scratch.push_back(extraA);
    scratch.push_back(extraB);
    cv::normalize(scratch, scratch, lo, hi, cv::NORM_MINMAX);
    // The extras were appended last, so leaving out the final two entries writes back exactly the
    // window.
    std::copy(scratch.begin(), scratch.end() - 2, values.begin() + start);
}

std::pair<double, double> AutoscaleRange(double lowest, double highest) {
    constexpr double kMinimumSpanShare = 0.01;
    const double span = kMinimumSpanShare * std::max(std::fabs(lowest), std::fabs(highest));
    // For 1000 .. 1001 the span is 10.01, so the range becomes 995.495 .. 1005.505.
    if (!(highest - lowest < span)) return {lowest, highest};  // also for NaN
    const double middle = (lowest + highest) / 2;
    return {middle - span / 2, middle + span / 2};
}

cv::Mat& FillCanvas(cv::Mat& canvas, cv::Size size, const cv::Scalar& colour) {
    size = {std::max(size.width, 0), std::max(size.height, 0)};
    if (canvas.size() != size || canvas.type() != CV_8UC3)
        canvas = cv::Mat(size, CV_8UC3, colour);
    else
        canvas.setTo(colour);
    return canvas;
}

cv::Mat DrawingArea(cv::Mat& canvas, const cv::Rect& drawn) {
    if (drawn.x >= 0 && drawn.y >= 0 && drawn.width >= 0 && drawn.height >= 0 && drawn.x + drawn.width <= canvas.cols &&
        drawn.y + drawn.height <= canvas.rows)
        return canvas(drawn);
    cv::resize(canvas, canvas, cv::Size(std::max(drawn.width, 1), std::max(drawn.height, 1)), 0, 0, cv::INTER_LINEAR);
    return canvas;
}

}  // namespace mirstad_sdk
