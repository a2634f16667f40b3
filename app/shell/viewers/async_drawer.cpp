#include "app/shell/viewers/async_drawer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <QDebug>
#include <QMetaMethod>
#include <QThreadPool>
#include <opencv2/core.hpp>

namespace mirstad_sdk {

AsyncDrawer::AsyncDrawer(QQuickItem* parent) : QmltypeFlickablePaintedItem(parent) {
    SetUpdateOnRequest(false);
    refresh_.setSingleShot(true);
    refresh_.setTimerType(Qt::PreciseTimer);
    connect(&refresh_, &QTimer::timeout, this, &AsyncDrawer::OnRefreshTick, Qt::QueuedConnection);
    connect(this, &QQuickItem::visibleChanged, this, &AsyncDrawer::OnVisibleChanged);
    connect(this, &QmltypeFlickablePaintedItem::updateRequested, this, &AsyncDrawer::RequestPrepare);
}

AsyncDrawer::~AsyncDrawer() { StopPreparing(); }

void AsyncDrawer::SetRefreshHz(int intervalMs) {
    if (intervalMs == interval_) return;
    interval_ = intervalMs;
    emit refreshHzChanged();
}

void AsyncDrawer::OnVisibleChanged() {
    if (!isVisible()) {
        refresh_.stop();
        return;
    }
    // What came while hidden: the picture a pass left, the pass refused.
    if (picturePending_) StartTick();
    if (hiddenRequest_) {
        hiddenRequest_ = false;
        RequestPrepare();
    }
}

void AsyncDrawer::OnRefreshTick() {
    const bool refused = refusedRequest_;
    refusedRequest_ = false;
    if (picturePending_) {
        picturePending_ = false;
        update();
    }
    // Still: no tick until the next picture (or refused request).
    if (refused) RequestPrepare();
}

void AsyncDrawer::PictureReady() {
    // Posted to the GUI thread through the method of this class's own meta
    // object: no virtual call here (see SetPreparation), and the posted call
    // is Qt's own, which Qt drops with the item (whose destruction waits for
    // this pass anyway).
    static const QMetaMethod shown = staticMetaObject.method(staticMetaObject.indexOfSlot("OnPictureReady()"));
    shown.invoke(this, Qt::QueuedConnection);
}

void AsyncDrawer::OnPictureReady() {
    if (stopping_) return;
    picturePending_ = true;
    emit pictureShown();
    if (isVisible()) StartTick();
}

void AsyncDrawer::StartTick() {
    if (refresh_.isActive()) return;
    // At the next whole interval of the monotonic clock: every drawer of the
    // same interval ticks together, so pictures that come within one interval
    // reach the screen in one frame of the window, and a drawer's ticks are
    // an interval apart.
    const int interval = std::max(1, interval_);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    refresh_.start(static_cast<int>(interval - now % interval));
}

void AsyncDrawer::SetPreparation(std::function<void()> preparation) { preparation_ = std::move(preparation); }

void AsyncDrawer::RequestPrepare() {
    if (stopping_ || !preparation_) return;
    if (!isVisible()) {
        hiddenRequest_ = true;
        return;
    }
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool->activeThreadCount() >= pool->maxThreadCount()) {
        // Dropped for now, and asked again at the next tick; without this the
        // picture would stay stale until the next change.
        refusedRequest_ = true;
        StartTick();
        return;
    }
    {
        // Marked here, not when the task runs: a second request before it
        // starts merges into it rather than starting a second task.
        // A task not yet running reads the view as it is when it runs: only a
        // running one needs a further pass.
        std::lock_guard<std::mutex> lock(request_mutex_);
        if (preparing_) {
            if (running_) prepareAgain_ = true;
            return;
        }
        preparing_ = true;
    }
    auto* task = new PrepareTask(this);
    {
        std::lock_guard<std::mutex> lock(tasks_mutex_);
        queued_.push_back(task);
        ++unfinished_;
    }
    pool->start(task, 0);
}

void AsyncDrawer::StopPreparing() {
    refresh_.stop();
    std::unique_lock<std::mutex> lock(tasks_mutex_);
    stopping_ = true;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (PrepareTask* task : queued_) {
        // A task the pool has already handed to a thread is waited for below.
        if (pool->tryTake(task)) {
            delete task;
            --unfinished_;
        }
    }
    queued_.clear();
    tasks_done_.wait(lock, [this] { return unfinished_ == 0; });
}

void AsyncDrawer::TaskStarted(PrepareTask* task) {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    queued_.erase(std::remove(queued_.begin(), queued_.end(), task), queued_.end());
}

void AsyncDrawer::TaskFinished() {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    --unfinished_;
    tasks_done_.notify_all();
}

void AsyncDrawer::RunPrepareGuarded() {
    try {
        preparation_();
    } catch (const cv::Exception& e) {
        qCritical().noquote() << "AsyncDrawer::PrepareTask OpenCV exception:" << QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        qCritical().noquote() << "AsyncDrawer::PrepareTask std::exception:" << QString::fromUtf8(e.what());
    } catch (...) {
        qCritical().noquote() << "AsyncDrawer::PrepareTask unknown exception";
    }
}

void AsyncDrawer::PrepareTask::run() {
    AsyncDrawer* d = drawer_.load(std::memory_order_acquire);
    d->TaskStarted(this);
    {
        std::lock_guard<std::mutex> lock(d->request_mutex_);
        d->running_ = true;
    }
    for (;;) {
        if (!d->stopping_) d->RunPrepareGuarded();
        std::lock_guard<std::mutex> lock(d->request_mutex_);
        if (d->prepareAgain_ && !d->stopping_) {
            d->prepareAgain_ = false;
            continue;
        }
        d->prepareAgain_ = false;
        d->running_ = false;
        d->preparing_ = false;
        break;
    }
    d->TaskFinished();  // the drawer may be gone from here on
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_async_drawer.cpp"
