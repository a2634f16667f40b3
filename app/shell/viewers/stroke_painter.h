// The overlay strokes of a picture drawn in their order on OpenCV's threads,
// with the pixels of drawing them one after another on one thread.
//
// The picture is cut into row bands; each band draws the strokes that reach
// it on rows of its own and copies its rows back. A stroke reaching more than
// half the rows (a crosshair, an axis, the ellipse) is drawn once, on the
// picture itself, beside the bands: each band would draw it whole. The order
// is kept through phases of strokes that meet (change a pixel in common),
// found on a grid of cells (stroke_cells.h). The picture may be coloured as
// the bands draw, by a colouring handed in with the strokes.
//
// Threads: a painter is used by one caller at a time; Draw works on OpenCV's
// threads, or on the calling thread alone while that has been faster for the
// painter (a busy machine: faster_way.h; a new painter takes the threads
// first), and returns when all of it is done. A copy of a painter starts
// without the working memory and the timings of the original.
// Failures: a cv::Exception of a stroke passes to the caller, the picture
// keeping what was drawn.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/shell/viewers/faster_way.h"
#include "app/shell/viewers/stroke_cells.h"

namespace mirstad_sdk {

class StrokePainter {
public:
    // One drawing call and the rows and columns it can touch, [first,
    // second): a line (from, to, colour, thickness, lineType) when `draw` is
    // empty, else `draw` on the picture handed to it. Its pixels lie within
    // `reach` of the segment from-to for a line, of the closed path `outline`
    // when that has points, else anywhere in the rows and columns.
    struct Stroke {
        std::pair<long long, long long> rows;
        std::pair<long long, long long> columns;  // likewise
        cv::Point from, to;
        cv::Scalar colour;
        int thickness = 0;
        int lineType = 0;
        std::function<void(cv::Mat&)> draw;
        std::vector<cv::Point2d> outline;
        double reach = 0;
    };

    StrokePainter() = default;
    StrokePainter(const StrokePainter&) {}
    StrokePainter& operator=(const StrokePainter&) { return *this; }

    // Draws `strokes` in their order on `picture`. With `colour` set, the
    // picture need only be of its size and type: colour(rows) is called for
    // row ranges that together cover it, each before anything is drawn on
    // those rows, on several threads at once. It runs no parallel loop of its
    // own (a thread of the call may be waiting for the one running it).
    void Draw(cv::Mat& picture, const std::vector<Stroke>& strokes, std::function<void(cv::Range)> colour = {});
    // One stroke, on the calling thread.
    static void DrawStroke(cv::Mat& picture, const Stroke& stroke);

private:
    // visit(cell index) for the cells of `grid` the stroke can change.
    template <typename Visit>
    static void VisitStrokeCells(const CellGrid& grid, const Stroke& stroke, Visit visit);
    // Whether a stroke is drawn once, beside the bands, rather than by every
    // band it reaches: when it reaches more than half the rows.
    static bool Tall(const Stroke& stroke, int rows);
    // The strokes in phases, the first phase of many short strokes colouring
    // the picture with `colour` as it draws (when set).
    void DrawInPhases(cv::Mat& picture, const std::vector<Stroke>& strokes, int bandCount,
                      std::function<void(cv::Range)> colour);
    // The strokes of `run` in its order on `bandCount` bands, the picture
    // coloured first with `colour` (when set), and beside them those of
    // `after` in theirs, each as soon as the bands it meets are done. No
    // stroke of `after` meets one of `run` after it.
    void DrawBanded(cv::Mat& picture, const std::vector<Stroke>& strokes, const std::vector<std::size_t>& run,
                    const std::vector<std::size_t>& after, const CellGrid& grid, int bandCount,
                    const std::function<void(cv::Range)>& colour);
    // The cells stroke `stroke` of the present call can change, kept for it
    // by DrawInPhases.
    std::span<const int> CellsOf(std::size_t stroke) const;

    static constexpr int kMinBandRows = 48;
    static constexpr int kMaxBands = 16;
    // A phase of fewer short strokes than this is drawn on one thread: waking
    // the threads would take longer.
    static constexpr std::size_t kMinBandedRun = 160;
    static constexpr int kCell = 32;  // pixels a side of the cells phases are kept on
    // The colouring of a banded phase comes in parts of this many rows at
    // least, this many parts at most.
    static constexpr int kMinColourRows = 16;
    static constexpr int kMaxColourParts = 64;
    // Pauses a thread spins waiting for a task before it sleeps (some tens
    // of microseconds).
    static constexpr int kSpins = 2000;
    // The weight of a stroke in balancing the bands, and of one the first
    // stroke after the bands waits for.
    static constexpr std::size_t kStrokeWork = 1;
    static constexpr std::size_t kFirstNeededWork = 3;

    struct Band {
        cv::Range rows;
        cv::Range copied;
        std::vector<std::size_t> strokes;
        // Bytes left as they are (what rows outside the band hold changes
        // nothing), grown on demand.
        struct Rows {
            uchar* Reserve(std::size_t bytes) {
                if (bytes > size) {
                    data.reset(new uchar[bytes]);
                    size = bytes;
                }
                return data.get();
            }
            std::unique_ptr<uchar[]> data;
            std::size_t size = 0;
        };
        Rows pixels;
    };
    // A task of a banded phase: whether a thread has taken it, whether it is done.
    struct TaskState {
        std::atomic<bool> claimed{false};
        std::atomic<bool> done{false};
    };

    // Working memory, kept for the next call.
    std::vector<Band> bands_;  // with their rows
    std::vector<std::size_t> run_, alone_;
    std::vector<int> phase_;               // per stroke
    std::vector<std::size_t> phaseStart_;  // per phase, its first in byPhase_
    std::vector<std::size_t> phaseShort_;  // per phase, its short strokes
    std::vector<std::size_t> byPhase_;     // stroke indices by phase, in order
    std::vector<std::size_t> next_;
    std::vector<int> cellList_;           // the cells of every stroke, one after another
    std::vector<std::size_t> cellStart_;  // per stroke, its first in cellList_
    // Per cell, one more than the last phase of short strokes and of tall
    // ones drawn over it (0 for none); in a banded phase, the bands (bits)
    // whose strokes draw in it, and whether the first stroke after the bands
    // draws in it.
    std::vector<int> shortPhase_, tallPhase_;
    std::vector<std::uint32_t> cellBands_;
    std::vector<std::uint8_t> firstCells_;
    std::vector<std::uint32_t> needs_;  // per stroke after the bands, the bands it meets
    std::vector<std::size_t> rowLoad_;
    std::array<TaskState, kMaxColourParts + kMaxBands> taskStates_;  // colouring parts, then bands
    FasterWay ways_;                                                 // bands or one stroke after another
};

}  // namespace mirstad_sdk
