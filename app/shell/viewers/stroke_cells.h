// The square cells of a grid over a picture that a drawing call can change:
// a box of rows and columns, or every pixel within a reach of a segment. The
// cells visited hold every pixel the call can change, and may hold others
// besides (a cell is visited whole); cells outside the picture are left out.
// Two calls visiting no cell in common change no pixel in common.
//
// Threads: plain values and functions, no state of their own.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace mirstad_sdk {

struct CellGrid {
    CellGrid(cv::Size picture, int cellPixels)
        : cell(cellPixels),
          across((picture.width + cellPixels - 1) / cellPixels),
          down((picture.height + cellPixels - 1) / cellPixels) {}

    int Count() const { return across * down; }

    // The cells [first, second) that hold pixels [from, to) of one axis of
    // `count` cells, empty when none of them is in the picture.
    std::pair<int, int> Cells(long long from, long long to, int count) const {
        const long long end = static_cast<long long>(count) * cell;
        from = std::clamp(from, 0LL, end);
        to = std::clamp(to, 0LL, end);
        if (from >= to) return {0, 0};
        return {static_cast<int>(from / cell), static_cast<int>((to + cell - 1) / cell)};
    }

    int cell;
    int across;
    int down;
};

// visit(index) for the cells of rows [rows.first, rows.second) and columns
// [columns.first, columns.second), in pixels.
template <typename Visit>
void VisitBoxCells(const CellGrid& grid, std::pair<long long, long long> rows, std::pair<long long, long long> columns,
                   Visit visit) {
    const auto [top, bottom] = grid.Cells(rows.first, rows.second, grid.down);
    const auto [left, right] = grid.Cells(columns.first, columns.second, grid.across);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) visit(y * grid.across + x);
}

// visit(index) for the cells holding a pixel within `reach` of the segment
// from p to q (a pixel by its top-left corner, as the drawing addresses it):
// for each row of cells, the columns the segment crosses over the cell's
// rows widened by the reach, and those widened by the reach again.
template <typename Visit>
void VisitSegmentCells(const CellGrid& grid, cv::Point2d p, cv::Point2d q, double reach, Visit visit) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) {
        VisitBoxCells(grid, {0, static_cast<long long>(grid.down) * grid.cell},
                      {0, static_cast<long long>(grid.across) * grid.cell}, visit);
        return;
    }
    const double limit = static_cast<double>(1 << 30);
    const auto clamp = [limit](double v) { return std::clamp(v, -limit, limit); };
    const auto cells = [&](double from, double to, int count) {
        return grid.Cells(static_cast<long long>(std::floor(clamp(from))),
                          static_cast<long long>(std::floor(clamp(to))) + 1, count);
    };
    const auto [top, bottom] = cells(std::min(p.y, q.y) - reach, std::max(p.y, q.y) + reach, grid.down);
    const double dy = q.y - p.y;
    for (int row = top; row < bottom; ++row) {
        // The part of the segment within reach of this row of cells.
        const double from = static_cast<double>(row) * grid.cell - reach;
        const double to = static_cast<double>(row + 1) * grid.cell + reach;
        double x0 = std::min(p.x, q.x), x1 = std::max(p.x, q.x);
        if (dy != 0) {
            const double s0 = std::clamp((from - p.y) / dy, 0.0, 1.0);
            const double s1 = std::clamp((to - p.y) / dy, 0.0, 1.0);
            const double a = p.x + (q.x - p.x) * s0, b = p.x + (q.x - p.x) * s1;
            x0 = std::min(a, b);
            x1 = std::max(a, b);
        }
        const auto [left, right] = cells(x0 - reach, x1 + reach, grid.across);
        for (int x = left; x < right; ++x) visit(row * grid.across + x);
    }
}

// How far from its segment a line of `thickness` changes pixels: half the pen
// and the anti-aliasing fringe, with room to spare.
inline double LineReach(int thickness) { return static_cast<double>(thickness) + 3; }

// The outline of an ellipse as a closed path of points on it, and (returned)
// how far from that path cv::ellipse with `thickness` changes pixels: the
// line's reach and the most a chord of OpenCV's or of this path strays from
// the curve. The path is empty, and the reach 0, for an ellipse whose centre
// or size is not finite: it may change any pixel.
inline double EllipseOutline(const cv::RotatedRect& ellipse, int thickness, std::vector<cv::Point2d>& outline) {
    outline.clear();
    const double a = ellipse.size.width / 2.0, b = ellipse.size.height / 2.0;
    const double cx = ellipse.center.x, cy = ellipse.center.y;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(cx) || !std::isfinite(cy) ||
        !std::isfinite(ellipse.angle))
        return 0;
    constexpr int kPoints = 180;
    const double angle = ellipse.angle * CV_PI / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    for (int k = 0; k < kPoints; ++k) {
        const double t = 2 * CV_PI * k / kPoints;
        const double x = a * std::cos(t), y = b * std::sin(t);
        outline.emplace_back(cx + x * c - y * s, cy + x * s + y * c);
    }
    // Chords of 2 degrees here and of at most 5 in OpenCV's polygon stray less
    // than a hundredth of the larger half axis from the curve.
    return LineReach(thickness) + 1 + 0.01 * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace mirstad_sdk
