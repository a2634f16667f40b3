// Small pieces the graph viewers share: their colour properties, a colour as
// OpenCV's blue-green-red scalar, and the time read-out of a list point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <atomic>

#include <QColor>
#include <QDateTime>
#include <QQuickItem>
#include <opencv2/core.hpp>

namespace mirstad_sdk {

inline cv::Scalar ToScalar(const QColor& c) { return {double(c.blue()), double(c.green()), double(c.red())}; }

// N colours written on the GUI thread and read by the preparation; the lock
// is taken alone.
template <std::size_t N>
class ColourSet {
public:
    explicit ColourSet(std::array<QColor, N> initial) : colours_(initial) {}
    QColor Get(std::size_t which) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return colours_[which];
    }
    // False (and nothing stored) for the colour already there.
    bool Set(std::size_t which, const QColor& colour) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (colours_[which] == colour) return false;
        colours_[which] = colour;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::array<QColor, N> colours_;
};

// The time of list point `index` of `count` (timeAt(i) in ms since 1970): the
// newest for a negative index, the epoch past the end, invalid for no points.
template <typename TimeAt>
QDateTime ListTime(std::size_t count, int index, TimeAt timeAt) {
    if (count == 0) return {};
    if (index < 0) return QDateTime::fromMSecsSinceEpoch(timeAt(count - 1));
    if (static_cast<std::size_t>(index) < count) return QDateTime::fromMSecsSinceEpoch(timeAt(index));
    return QDateTime::fromSecsSinceEpoch(0);
}

// A time graph's item connections: the hover search on every mouse move,
// hovered index -1 when the pointer leaves, and the canvas following the
// item's size (each change asks for a new picture).
template <typename Graph>
void ConnectTimeGraph(Graph* graph, void (Graph::*hoverSearch)(), std::atomic<int>& hoveredIndex,
                      std::atomic<int>& canvasWidth, std::atomic<int>& canvasHeight) {
    QObject::connect(graph, &Graph::mousePosChanged, graph, hoverSearch);
    QObject::connect(graph, &Graph::hoverLeaved, graph, [graph, &hoveredIndex] {
        hoveredIndex = -1;
        emit graph->hoveredIdxChanged(-1);
    });
    QObject::connect(graph, &QQuickItem::widthChanged, graph, [graph, &canvasWidth] {
        canvasWidth = static_cast<int>(graph->width());
        graph->RequestPrepare();
    });
    QObject::connect(graph, &QQuickItem::heightChanged, graph, [graph, &canvasHeight] {
        canvasHeight = static_cast<int>(graph->height());
        graph->RequestPrepare();
    });
}

}  // namespace mirstad_sdk
