// Small painted items and a window for the viewer tests: a flickable item
// whose protected operations the tests call, and a drawer whose Prepare the
// tests count, hold at a gate or make throw.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <opencv2/core.hpp>

#include "app/shell/viewers/async_drawer.h"
#include "app/shell/viewers/flickable_painted_item.h"

namespace tavric::testing {

using namespace std::chrono_literals;

// Colours of the pictures, blue, green, red.
inline const cv::Vec3b kBlack(0, 0, 0), kWhite(255, 255, 255), kRed(0, 0, 255), kBlue(255, 0, 0);

// Processes events until `done` holds or `timeout` passes; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits (processing events) until the global pool has no task left.
inline bool WaitForPool() {
    return WaitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
}

class TestFlickable : public mirstad_sdk::QmltypeFlickablePaintedItem {
public:
    using QmltypeFlickablePaintedItem::ComputeFit;
    using QmltypeFlickablePaintedItem::FollowImageSize;
    using QmltypeFlickablePaintedItem::FollowItemSize;
    using QmltypeFlickablePaintedItem::SetVerticalZoom;
    using QmltypeFlickablePaintedItem::ValidateViewport;
    using QmltypeFlickablePaintedItem::ZoomAt;

    void paint(QPainter*) override {}
    void SetImage(int width, int height) {
        if (SetImageSize(width, height)) emit inputImageSizeChanged();
    }
    mirstad_sdk::Viewport viewport() const { return {viewportX(), viewportY(), viewportWidth(), viewportHeight()}; }
};

// A gate a pool thread waits at until the test opens it (at most 5 s).
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void Reached() {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 5s, [this] { return open_; });
    }
    bool WaitReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 5s, [this] { return reached_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

class TestDrawer : public mirstad_sdk::AsyncDrawer {
public:
    enum class Throw { Nothing, OpenCv, Standard, Other };

    TestDrawer() {
        SetPreparation([this] { TestDrawer::Prepare(); });
    }
    ~TestDrawer() override {
        destroying = true;
        StopPreparing();
    }
    void paint(QPainter*) override { ++paints; }
    // A pass: a new picture unless `pictureless` is set.
    void Prepare() override {
        ++passes;
        if (gate) gate->Reached();
        switch (throws.load()) {
            case Throw::OpenCv:
                CV_Error(cv::Error::StsBadArg, "bad size");
            case Throw::Standard:
                throw std::runtime_error("no memory left");
            case Throw::Other:
                throw 42;
            case Throw::Nothing:
                break;
        }
        if (!pictureless) PictureReady();
    }

    std::atomic<int> passes{0};
    std::atomic<int> paints{0};
    std::atomic<Throw> throws{Throw::Nothing};
    std::atomic<bool> destroying{false};
    std::atomic<bool> pictureless{false};
    std::shared_ptr<Gate> gate;
};

// An exposed offscreen window of `size` holding `item` in its content item.
inline std::unique_ptr<QQuickWindow> ShowIn(QQuickItem* item, QSize size) {
    auto window = std::make_unique<QQuickWindow>();
    window->resize(size);
    item->setParentItem(window->contentItem());
    window->show();
    WaitUntil([&] { return window->isExposed(); });
    return window;
}

}  // namespace tavric::testing
