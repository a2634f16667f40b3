// What the graph viewers share: their colour properties, a colour as
// OpenCV's blue-green-red scalar, the time read-out of a list point, a read of
// the model under the viewer's lock, and the base of the two time graphs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <QColor>
#include <QDateTime>
#include <QQuickItem>
#include <opencv2/core.hpp>

#include "app/shell/viewers/async_drawer.h"
#include "app/shell/viewers/model_reader.h"
#include "app/shell/viewers/picture_slots.h"
#include "app/store/list_model_read_guard.h"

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

// Runs `read(model)` under the viewer's `mutex` and the model's read
// handshake, and returns its value; `fallback` without a model or while the
// camera thread writes the lists.
template <typename Result, typename Read>
Result ReadModel(std::mutex& mutex, const ModelReader& reader, Result fallback, Read read) {
    std::lock_guard<std::mutex> lock(mutex);
    BeamDataModel* model = reader.model();
    if (model == nullptr) return fallback;
    ListModelReadGuard guard(model, reader.readerId());
    if (!guard.ok()) return fallback;
    return read(*model);
}

// What the two time graphs (data and error) share: the model hold, the
// background and primary colours (with the curves' colours after them), the
// hover search over the time axis and its read-outs, the canvas following the
// item's size, the pictures and the work vectors of the time axis. Zoom is
// horizontal only; the content is the item itself.
//
// Threads: properties, hover and read-outs on the GUI thread; Prepare on a
// pool thread. prepare_mutex_ guards the work vectors, the visible window and
// the model hold, and comes before the model's locks and the slots' display
// lock. A derived graph's destructor calls StopPreparing() first; this one
// then leaves the model. The hover properties stay with each graph (their
// change signal carries the index, which moc accepts only from the class that
// declares the property); their accessors are here.
class TimeGraphViewer : public AsyncDrawer {
    Q_OBJECT
    Q_PROPERTY(BeamDataModel* model READ model WRITE SetModel)
    Q_PROPERTY(QColor background READ background WRITE SetBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor primary READ primary WRITE SetPrimaryColor NOTIFY primaryColorChanged)
    // Whether the shown picture plots any point: the view labels its value
    // axis only then, an empty plot having no range to label.
    Q_PROPERTY(bool hasPoints READ hasPoints NOTIFY hasPointsChanged)

public:
    // Every 4th pixel of a dashed line is a mark; odd marks join the previous.
    static constexpr int kDashLength = 4;

    explicit TimeGraphViewer(QQuickItem* parent = nullptr);
    ~TimeGraphViewer() override;

    virtual void SetModel(BeamDataModel* model) = 0;
    BeamDataModel* model();
    QColor background() const { return Colour(0); }
    QColor primary() const { return Colour(1); }
    bool hasPoints() const { return shownHasPoints_; }

    // The shown picture and its placement (a copy), for tests.
    PictureSlots::Slot Shown() const { return slots_.Front(); }

signals:
    void backgroundColorChanged(QColor color);
    void primaryColorChanged(QColor color);
    void hasPointsChanged();

public slots:
    void SetBackgroundColor(QColor color) { SetColour(0, color); }
    void SetPrimaryColor(QColor color) { SetColour(1, color); }
    int GetHoveredIndex() { return hoveredIndex_; }
    void SetHoveredIndex(int index);

private slots:
    void __SetHoverDataFromMousePos();

protected:
    QColor Colour(int which) const { return colours_.Get(which); }
    // Stores colour `which`, signals it and asks for a new picture; nothing
    // for the colour already there.
    void SetColour(int which, const QColor& color);
    // Signals a changed curve colour (`which` from 2).
    virtual void CurveColourChanged(int which, const QColor& color) = 0;
    // Whether `index` may be hovered (prepare_mutex_ held).
    virtual bool Hoverable(int index) = 0;
    // Emits the graph's hoveredIdxChanged(index).
    virtual void HoveredIndexChanged(int index) = 0;
    // Fills `canvas` with the background at the canvas size.
    cv::Mat& FilledCanvas(cv::Mat& canvas);

    PictureSlots slots_;
    std::array<cv::Mat, 2> canvases_;

    std::atomic<int> hoveredIndex_{-1};
    // Whether the picture of the last preparation plots points (written by
    // Prepare before it shows the picture), and of the shown one (GUI thread).
    std::atomic<bool> preparedHasPoints_{false};
    bool shownHasPoints_ = false;
    std::atomic<int> canvasWidth_{1600};
    std::atomic<int> canvasHeight_{900};

    std::mutex prepare_mutex_;
    ModelReader model_;               // prepare_mutex_
    std::vector<double> x_;           // prepare_mutex_: unzoomed, then the visible window transformed
    std::vector<double> boundaries_;  // prepare_mutex_: unzoomed, for the hover search
    std::vector<double> scratch_;     // prepare_mutex_
    int visibleStart_ = 0;            // prepare_mutex_
    int visibleEnd_ = 0;              // prepare_mutex_

private:
    // Background, primary and the curves' colours.
    ColourSet<4> colours_{{{QColor(0, 0, 0), QColor(255, 255, 255), QColor(255, 0, 0), QColor(0, 0, 255)}}};
};

}  // namespace mirstad_sdk
