#include "app/shell/viewers/stroke_painter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormaps.h"

namespace mirstad_sdk {

void StrokePainter::Draw(cv::Mat& picture, const std::vector<Stroke>& strokes, std::function<void(cv::Range)> colour) {
    const int rows = picture.rows;
    // Twice as many bands as threads, so an uneven band waits for no other.
    const int threads = cv::getNumThreads();
    const int bandCount = threads <= 1 ? 1 : std::min({2 * threads, rows / kMinBandRows, kMaxBands});
    const auto oneByOne = [&] {
        if (colour) colour(cv::Range(0, rows));
        for (const Stroke& stroke : strokes) DrawStroke(picture, stroke);
    };
    if (bandCount <= 1) {
        oneByOne();
        return;
    }
    // Bands or one by one, whichever has been faster lately for this
    // painter: on a busy machine the bands wait for threads that are not
    // running.
    ways_.Run(
        strokes.size(), [&] { DrawInPhases(picture, strokes, bandCount, std::move(colour)); }, oneByOne);
}

template <typename Visit>
void StrokePainter::VisitStrokeCells(const CellGrid& grid, const Stroke& stroke, Visit visit) {
    if (!stroke.draw) {
        VisitSegmentCells(grid, stroke.from, stroke.to, stroke.reach, visit);
    } else if (!stroke.outline.empty()) {
        const std::vector<cv::Point2d>& path = stroke.outline;
        for (std::size_t k = 0; k < path.size(); ++k)
            VisitSegmentCells(grid, path[k], path[(k + 1) % path.size()], stroke.reach, visit);
    } else {
        VisitBoxCells(grid, stroke.rows, stroke.columns, visit);
    }
}

bool StrokePainter::Tall(const Stroke& stroke, int rows) { return stroke.rows.second - stroke.rows.first > rows / 2; }

void StrokePainter::DrawInPhases(cv::Mat& picture, const std::vector<Stroke>& strokes, int bandCount,
                                 std::function<void(cv::Range)> colour) {
    // A stroke reaching more than half the rows (a crosshair, the major
    // axis, the ellipse) is drawn once, on the picture itself, beside the
    // bands: each band would draw it whole. Two strokes that change no pixel
    // in common may be drawn in either order, so each stroke gets a phase: no
    // earlier than that of any stroke before it that it meets, and later than
    // that of any such stroke of the other kind. Phases are drawn one after
    // another, and in a phase the short strokes and the tall ones change no
    // pixel in common: every pixel meets its strokes in their order. What a
    // stroke meets is kept on a grid of cells (coarser than the strokes, so a
    // stroke may wait for one it does not meet, never the other way round).
    const CellGrid grid(picture.size(), kCell);
    cellStart_.resize(strokes.size() + 1);
    cellList_.clear();
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        cellStart_[i] = cellList_.size();
        VisitStrokeCells(grid, strokes[i], [&](int c) {
            if (cellList_.size() == cellStart_[i] || cellList_.back() != c) cellList_.push_back(c);
        });
    }
    cellStart_[strokes.size()] = cellList_.size();
    shortPhase_.assign(static_cast<std::size_t>(grid.Count()), 0);
    tallPhase_.assign(static_cast<std::size_t>(grid.Count()), 0);
    phase_.resize(strokes.size());
    int phases = 0;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const bool tall = Tall(strokes[i], picture.rows);
        int shortAfter = 0, tallAfter = 0;  // one more than the latest phase met, 0 for none
        for (const int c : CellsOf(i)) {
            shortAfter = std::max(shortAfter, shortPhase_[static_cast<std::size_t>(c)]);
            tallAfter = std::max(tallAfter, tallPhase_[static_cast<std::size_t>(c)]);
        }
        const int phase = std::max(0, tall ? std::max(shortAfter, tallAfter - 1) : std::max(shortAfter - 1, tallAfter));
        phase_[i] = phase;
        phases = std::max(phases, phase + 1);
        std::vector<int>& mine = tall ? tallPhase_ : shortPhase_;
        for (const int c : CellsOf(i)) mine[static_cast<std::size_t>(c)] = phase + 1;
    }
    // The strokes of each phase in their order (a counting sort), and how
    // many short ones each has.
    phaseStart_.assign(static_cast<std::size_t>(phases) + 1, 0);
    phaseShort_.assign(static_cast<std::size_t>(phases), 0);
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        const auto p = static_cast<std::size_t>(phase_[i]);
        ++phaseStart_[p + 1];
        if (!Tall(strokes[i], picture.rows)) ++phaseShort_[p];
    }
    for (std::size_t p = 0; p < static_cast<std::size_t>(phases); ++p) phaseStart_[p + 1] += phaseStart_[p];
    byPhase_.resize(strokes.size());
    next_.assign(phaseStart_.begin(), phaseStart_.end() - 1);
    for (std::size_t i = 0; i < strokes.size(); ++i) byPhase_[next_[static_cast<std::size_t>(phase_[i])]++] = i;

    // A phase of many short strokes is drawn in bands, and beside the bands
    // its tall strokes and then every phase up to the next such phase, one
    // stroke after another as the bands it meets are done with it. Other
    // phases are drawn on one thread.
    const auto banded = [&](int p) { return phaseShort_[static_cast<std::size_t>(p)] >= kMinBandedRun; };
    for (int p = 0; p < phases;) {
        const std::size_t first = phaseStart_[static_cast<std::size_t>(p)];
        const std::size_t last = phaseStart_[static_cast<std::size_t>(p) + 1];
        if (!banded(p)) {
            if (colour) InRowBands(picture.rows, std::exchange(colour, nullptr));
            for (std::size_t k = first; k < last; ++k) DrawStroke(picture, strokes[byPhase_[k]]);
            ++p;
            continue;
        }
        int q = p + 1;
        while (q < phases && !banded(q)) ++q;
        run_.clear();
        alone_.clear();
        for (std::size_t k = first; k < last; ++k)
            (Tall(strokes[byPhase_[k]], picture.rows) ? alone_ : run_).push_back(byPhase_[k]);
        alone_.insert(alone_.end(), byPhase_.begin() + static_cast<std::ptrdiff_t>(last),
                      byPhase_.begin() + static_cast<std::ptrdiff_t>(phaseStart_[static_cast<std::size_t>(q)]));
        DrawBanded(picture, strokes, run_, alone_, grid, bandCount, std::exchange(colour, nullptr));
        p = q;
    }
    if (colour) InRowBands(picture.rows, colour);
}

std::span<const int> StrokePainter::CellsOf(std::size_t stroke) const {
    return std::span<const int>(cellList_).subspan(cellStart_[stroke], cellStart_[stroke + 1] - cellStart_[stroke]);
}

void StrokePainter::DrawStroke(cv::Mat& picture, const Stroke& stroke) {
    if (stroke.draw)
        stroke.draw(picture);
    else
        cv::line(picture, stroke.from, stroke.to, stroke.colour, stroke.thickness, stroke.lineType);
}

void StrokePainter::DrawBanded(cv::Mat& picture, const std::vector<Stroke>& strokes,
                               const std::vector<std::size_t>& run, const std::vector<std::size_t>& after,
                               const CellGrid& grid, int bandCount, const std::function<void(cv::Range)>& colour) {
    const int rows = picture.rows;
    // The rows a stroke can touch, inside the picture (empty when outside).
    const auto reached = [rows](const Stroke& s) {
        return cv::Range(static_cast<int>(std::clamp(s.rows.first, 0LL, static_cast<long long>(rows))),
                         static_cast<int>(std::clamp(s.rows.second, 0LL, static_cast<long long>(rows))));
    };
    // Bands of about as many strokes each (the strokes crowd where the beam
    // is), counted at their middle rows, none thinner than kMinBandRows / 4.
    // The strokes the first stroke after the bands waits for count more, so
    // their bands are thinner and done sooner.
    firstCells_.assign(static_cast<std::size_t>(grid.Count()), 0);
    if (!after.empty())
        for (const int c : CellsOf(after.front())) firstCells_[static_cast<std::size_t>(c)] = 1;
    rowLoad_.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (std::size_t i : run) {
        const cv::Range r = reached(strokes[i]);
        if (r.empty()) continue;
        const std::span<const int> cells = CellsOf(i);
        const bool first = std::any_of(cells.begin(), cells.end(),
                                       [&](int c) { return firstCells_[static_cast<std::size_t>(c)] != 0; });
        rowLoad_[static_cast<std::size_t>((r.start + r.end) / 2) + 1] += first ? kFirstNeededWork : kStrokeWork;
    }
    for (int y = 0; y < rows; ++y) rowLoad_[static_cast<std::size_t>(y) + 1] += rowLoad_[static_cast<std::size_t>(y)];
    const std::size_t total = rowLoad_.back();
    const int thinnest = std::max(1, kMinBandRows / 4);
    std::size_t used = 0;
    for (int top = 0; top < rows; ++used) {
        int bottom = std::min(rows, top + thinnest);
        const std::size_t share = total * (used + 1) / static_cast<std::size_t>(bandCount);
        while (bottom < rows && rowLoad_[static_cast<std::size_t>(bottom)] < share) ++bottom;
        if (used + 1 >= static_cast<std::size_t>(bandCount)) bottom = rows;
        if (bands_.size() <= used) bands_.emplace_back();
        Band& band = bands_[used];
        band.rows = cv::Range(top, bottom);
        band.copied = band.rows;
        band.strokes.clear();
        top = bottom;
    }
    // Each band gets the strokes that reach it, in their order, and the span
    // of rows those strokes reach (its own among them); each cell the bands
    // whose strokes draw in it on the band's rows.
    static_assert(kMaxBands <= 32, "a cell's bands are the bits of a word");
    cellBands_.assign(static_cast<std::size_t>(grid.Count()), 0);
    for (std::size_t i : run) {
        const cv::Range r = reached(strokes[i]);
        if (r.empty()) continue;
        std::size_t k = 0;
        while (k < used && bands_[k].rows.end <= r.start) ++k;
        const std::size_t firstBand = k;
        for (; k < used && bands_[k].rows.start < r.end; ++k) {
            Band& band = bands_[k];
            band.strokes.push_back(i);
            band.copied = cv::Range(std::min(band.copied.start, r.start), std::max(band.copied.end, r.end));
        }
        const std::size_t endBand = k;
        for (const int c : CellsOf(i)) {
            const int top = c / grid.across * grid.cell, bottom = top + grid.cell;
            for (std::size_t b = firstBand; b < endBand; ++b)
                if (bands_[b].rows.start < bottom && top < bands_[b].rows.end)
                    cellBands_[static_cast<std::size_t>(c)] |= std::uint32_t{1} << b;
        }
    }
    // The colouring in even parts of the rows, more of them than threads, so
    // the threads that come first do more of it.
    const int colourParts = colour ? std::clamp(rows / kMinColourRows, 1, kMaxColourParts) : 0;
    const auto colourRows = [&](int part) {
        return cv::Range(static_cast<int>(static_cast<long long>(rows) * part / colourParts),
                         static_cast<int>(static_cast<long long>(rows) * (part + 1) / colourParts));
    };
    // The colouring parts meeting rows r. Row y is in the last part starting
    // at or before it: the largest p with rows * p < (y + 1) * colourParts.
    const auto colourPartsOf = [&](cv::Range r) {
        if (colourParts == 0 || r.empty()) return std::pair<int, int>(0, 0);
        const auto part = [&](int y) {
            return static_cast<int>(((static_cast<long long>(y) + 1) * colourParts - 1) / rows);
        };
        return std::pair<int, int>(part(r.start), part(r.end - 1) + 1);
    };

    // Tasks: the colouring parts (when asked), then each band's strokes, and
    // beside them the strokes after (when there are any). Any thread may claim
    // a task nobody has, and a thread waiting for a task nobody has claimed
    // claims and does it itself, so a wait is always for a task in hand. A
    // band waits only for the colouring of its rows, and the strokes after
    // for colourings and bands: the work ends on any number of threads.
    std::array<TaskState, kMaxColourParts + kMaxBands>& task = taskStates_;  // colouring parts, then bands
    constexpr std::size_t kBandTasks = kMaxColourParts;
    const auto reset = [&task](std::size_t from, std::size_t count) {
        for (std::size_t t = from; t < from + count; ++t) {
            task[t].claimed.store(false, std::memory_order_relaxed);
            task[t].done.store(false, std::memory_order_relaxed);
        }
    };
    reset(0, static_cast<std::size_t>(colourParts));
    reset(kBandTasks, used);
    const auto claim = [&task](std::size_t t) {
        return !task[t].claimed.load(std::memory_order_relaxed) &&
               !task[t].claimed.exchange(true, std::memory_order_acq_rel);
    };
    const auto finish = [&task](std::size_t t) {
        task[t].done.store(true, std::memory_order_release);
        task[t].done.notify_all();
    };
    const auto colourPart = [&](std::size_t part) {
        colour(colourRows(static_cast<int>(part)));
        finish(part);
    };
    const std::size_t rowBytes = static_cast<std::size_t>(picture.cols) * picture.elemSize();
    const std::size_t pixelBytes = picture.elemSize();
    const int cell = grid.cell;
    // A band draws on rows of its own for every row its strokes reach, seen
    // through a header of the whole picture's size: OpenCV clips every stroke
    // as it does on the picture itself, so each covers the same pixels with
    // the same weights, and a pixel of the band, copied in, meets the same
    // strokes in the same order. A pixel blends on its own, so what the other
    // pixels hold changes nothing in the band. Only the band's rows in the
    // cells its strokes draw in go there and back; no two bands write the
    // same row, and no stroke after the bands draws in those cells before the
    // band is done.
    std::function<void(std::size_t)> await;
    const auto drawBand = [&](std::size_t k) {
        Band& band = bands_[k];
        const auto [from, to] = colourPartsOf(band.rows);
        for (int part = from; part < to; ++part) await(static_cast<std::size_t>(part));
        if (!band.strokes.empty()) {
            uchar* rowsOfBand = band.pixels.Reserve(static_cast<std::size_t>(band.copied.size()) * rowBytes);
            // Rows outside band.copied are never touched: no stroke of the
            // band reaches them.
            uchar* origin =
                rowsOfBand - static_cast<std::ptrdiff_t>(band.copied.start) * static_cast<std::ptrdiff_t>(rowBytes);
            cv::Mat view(picture.rows, picture.cols, picture.type(), origin, rowBytes);
            const std::uint32_t mine = std::uint32_t{1} << k;
            const auto copy = [&](cv::Mat& into, const cv::Mat& out) {
                for (int y = band.rows.start; y < band.rows.end; ++y) {
                    const std::uint32_t* bands = cellBands_.data() + static_cast<std::size_t>(y / cell) * grid.across;
                    for (int x = 0; x < grid.across;) {
                        if (!(bands[x] & mine)) {
                            ++x;
                            continue;
                        }
                        int end = x + 1;
                        while (end < grid.across && (bands[end] & mine)) ++end;
                        const int left = x * cell, right = std::min(picture.cols, end * cell);
                        std::memcpy(into.ptr(y, left), out.ptr(y, left),
                                    static_cast<std::size_t>(right - left) * pixelBytes);
                        x = end;
                    }
                }
            };
            copy(view, picture);
            for (std::size_t i : band.strokes) DrawStroke(view, strokes[i]);
            copy(picture, view);
        }
        finish(kBandTasks + k);
    };
    await = [&](std::size_t t) {
        if (claim(t)) {
            if (t < kBandTasks)
                colourPart(t);
            else
                drawBand(t - kBandTasks);
        }
        // A short spin first: the task in hand is often nearly done, and a
        // thread put to sleep wakes late.
        for (int spin = 0; !task[t].done.load(std::memory_order_acquire); ++spin) {
            if (spin < kSpins)
                _mm_pause();
            else
                task[t].done.wait(false, std::memory_order_acquire);
        }
    };
    // The bands are drawn in the order the strokes after them first need
    // them, the rest after those.
    needs_.resize(after.size());
    constexpr std::size_t kNeverNeeded = std::numeric_limits<std::size_t>::max();
    std::array<std::size_t, kMaxBands> firstNeed;
    firstNeed.fill(kNeverNeeded);
    for (std::size_t n = 0; n < after.size(); ++n) {
        std::uint32_t met = 0;
        for (const int c : CellsOf(after[n])) met |= cellBands_[static_cast<std::size_t>(c)];
        needs_[n] = met;
        for (std::size_t k = 0; k < used; ++k)
            if (met & (std::uint32_t{1} << k)) firstNeed[k] = std::min(firstNeed[k], n);
    }
    std::array<std::size_t, kMaxBands> order;
    for (std::size_t k = 0; k < used; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(used),
                     [&](std::size_t a, std::size_t b) { return firstNeed[a] < firstNeed[b]; });
    // Waits for band task t, first doing it when nobody has taken it, then
    // the tasks nobody has taken while it is not done (colouring parts, then
    // bands in the order the strokes after need them): the thread of the
    // strokes after sleeps only when no work is left to take. Sleeping on a
    // band another thread holds would leave every other band to that thread.
    const auto helpOnce = [&] {
        for (std::size_t part = 0; part < static_cast<std::size_t>(colourParts); ++part)
            if (claim(part)) {
                colourPart(part);
                return true;
            }
        for (std::size_t k = 0; k < used; ++k)
            if (claim(kBandTasks + order[k])) {
                drawBand(order[k]);
                return true;
            }
        return false;
    };
    const auto awaitBandHelping = [&](std::size_t t) {
        if (claim(t)) drawBand(t - kBandTasks);
        while (!task[t].done.load(std::memory_order_acquire) && helpOnce()) {
        }
        await(t);
    };
    const auto drawAfter = [&] {
        for (std::size_t n = 0; n < after.size(); ++n) {
            const auto [from, to] = colourPartsOf(reached(strokes[after[n]]));
            for (int part = from; part < to; ++part) await(static_cast<std::size_t>(part));
            for (std::size_t k = 0; k < used; ++k)
                if (needs_[n] & (std::uint32_t{1} << k)) awaitBandHelping(kBandTasks + k);
            DrawStroke(picture, strokes[after[n]]);
        }
    };
    std::atomic<bool> afterClaimed{after.empty()};
    const int threads = std::min(static_cast<int>(used) + 1, std::max(1, cv::getNumThreads()));
    cv::parallel_for_(
        cv::Range(0, threads),
        [&](const cv::Range& range) {
            for (int t = range.start; t < range.end; ++t) {
                if (!afterClaimed.exchange(true, std::memory_order_acq_rel)) drawAfter();
                // The bands the first stroke after them waits for go first,
                // colouring their own rows, so they are done about when the
                // colouring is.
                for (std::size_t k = 0; k < used && firstNeed[order[k]] == 0; ++k)
                    if (claim(kBandTasks + order[k])) drawBand(order[k]);
                for (std::size_t part = 0; part < static_cast<std::size_t>(colourParts); ++part)
                    if (claim(part)) colourPart(part);
                for (std::size_t k = 0; k < used; ++k)
                    if (claim(kBandTasks + order[k])) drawBand(order[k]);
            }
        },
        static_cast<double>(threads));
}

}  // namespace mirstad_sdk
