// The cells a drawing call can change, against what OpenCV draws: every pixel
// a line or an ellipse changes lies in a cell visited for it.
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/stroke_cells.h"

namespace {

using mirstad_sdk::CellGrid;

// The changed pixels of `after` against `before` that lie in no cell of `cells`.
int PixelsOutside(const cv::Mat& before, const cv::Mat& after, const CellGrid& grid, const std::set<int>& cells) {
    int outside = 0;
    for (int y = 0; y < before.rows; ++y)
        for (int x = 0; x < before.cols; ++x)
            if (before.at<cv::Vec3b>(y, x) != after.at<cv::Vec3b>(y, x) &&
                !cells.count(y / grid.cell * grid.across + x / grid.cell))
                ++outside;
    return outside;
}

// Anti-aliased and 8-connected lines of every thickness the overlays use and
// more, at random, many crossing or lying outside the picture's edges (whose
// cells are partial), axis-parallel ones among them.
TEST(StrokeCells, EveryPixelOfALineIsInItsCells) {
    cv::RNG rng(3);
    const cv::Size size(301, 203);  // cells that end part-way
    const CellGrid grid(size, 32);
    const cv::Mat before(size, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < 400; ++i) {
        const auto point = [&] { return cv::Point(rng.uniform(-60, 360), rng.uniform(-60, 260)); };
        const cv::Point a = point();
        cv::Point b = point();
        if (i % 5 == 0) b.x = a.x;
        if (i % 5 == 1) b.y = a.y;
        if (i % 5 == 2) b = a;  // a dot
        const int thickness = 1 + i % 7;
        const int type = i % 2 ? cv::LINE_AA : cv::LINE_8;
        cv::Mat after = before.clone();
        cv::line(after, a, b, cv::Scalar(255, 255, 255), thickness, type);
        std::set<int> cells;
        VisitSegmentCells(grid, a, b, mirstad_sdk::LineReach(thickness), [&](int c) {
            ASSERT_GE(c, 0);
            ASSERT_LT(c, grid.Count());
            cells.insert(c);
        });
        EXPECT_EQ(PixelsOutside(before, after, grid, cells), 0) << a << " " << b << " thickness " << thickness;
    }
}

// Ellipses from small to larger than the picture, at any angle, drawn as the
// diameter ellipse is; and one that is not finite, which may change anything.
TEST(StrokeCells, EveryPixelOfAnEllipseIsInTheCellsOfItsOutline) {
    cv::RNG rng(4);
    const cv::Size size(300, 240);
    const CellGrid grid(size, 32);
    const cv::Mat before(size, CV_8UC3, cv::Scalar(0, 0, 0));
    std::vector<cv::Point2d> outline;
    for (int i = 0; i < 120; ++i) {
        const cv::RotatedRect ellipse(cv::Point2f(rng.uniform(-50.f, 350.f), rng.uniform(-50.f, 290.f)),
                                      cv::Size2f(rng.uniform(1.f, 700.f), rng.uniform(1.f, 500.f)),
                                      rng.uniform(0.f, 360.f));
        const int thickness = 1 + i % 5;
        cv::Mat after = before.clone();
        cv::ellipse(after, ellipse, cv::Scalar(255, 255, 255), thickness, cv::LINE_AA);
        const double reach = mirstad_sdk::EllipseOutline(ellipse, thickness, outline);
        ASSERT_FALSE(outline.empty());
        std::set<int> cells;
        for (std::size_t k = 0; k < outline.size(); ++k)
            VisitSegmentCells(grid, outline[k], outline[(k + 1) % outline.size()], reach,
                              [&](int c) { cells.insert(c); });
        EXPECT_EQ(PixelsOutside(before, after, grid, cells), 0)
            << ellipse.center << " " << ellipse.size << " " << ellipse.angle << " thickness " << thickness;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(mirstad_sdk::EllipseOutline(cv::RotatedRect({float(nan), 5}, {10, 10}, 0), 3, outline), 0);
    EXPECT_TRUE(outline.empty());
}

// Boxes and segments at or past the picture's edges, and points that are not
// finite (every cell), visit only cells of the picture.
TEST(StrokeCells, CellsStayInThePicture) {
    const CellGrid grid(cv::Size(100, 70), 32);  // 4 x 3 cells
    ASSERT_EQ(grid.across, 4);
    ASSERT_EQ(grid.down, 3);
    const auto box = [&](std::pair<long long, long long> rows, std::pair<long long, long long> columns) {
        std::set<int> cells;
        VisitBoxCells(grid, rows, columns, [&](int c) { cells.insert(c); });
        return cells;
    };
    EXPECT_EQ(box({0, 1}, {0, 1}), (std::set<int>{0}));
    EXPECT_EQ(box({31, 33}, {96, 200}), (std::set<int>{3, 7}));
    EXPECT_EQ(box({31, 33}, {95, 96}), (std::set<int>{2, 6}));
    EXPECT_EQ(box({-100, -1}, {0, 100}), (std::set<int>{}));
    EXPECT_EQ(box({70, 90}, {0, 100}), (std::set<int>{8, 9, 10, 11}));  // the last cells run past the picture
    EXPECT_EQ(box({96, 120}, {0, 100}), (std::set<int>{}));
    EXPECT_EQ(box({-(1LL << 40), 1LL << 40}, {-(1LL << 40), 1LL << 40}).size(), 12u);
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [p, q] : {std::pair{cv::Point2d(inf, 0), cv::Point2d(5, 5)},
                               std::pair{cv::Point2d(-1e300, 10), cv::Point2d(1e300, 10)}}) {
        std::set<int> cells;
        VisitSegmentCells(grid, p, q, 4, [&](int c) { cells.insert(c); });
        EXPECT_FALSE(cells.empty());
        for (int c : cells) {
            EXPECT_GE(c, 0);
            EXPECT_LT(c, grid.Count());
        }
    }
}

}  // namespace
