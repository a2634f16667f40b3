// The painted item that draws off the GUI thread: a derived viewer's Prepare
// renders the next picture as a task on Qt's global thread pool, requests are
// merged so that at most one more pass is pending, and the item is repainted
// only when a pass has swapped a new picture to the front, at the next tick
// of the refresh timer: ticks fall on whole refresh intervals (33 ms) of the
// monotonic clock, so they bound the repaint rate and the drawers' repaints
// of one interval share a frame of the window; with nothing new no tick is
// due. A still item costs nothing; a view change (size, zoom, pan, colours)
// reaches the screen through the pass it requests.
//
// What a viewer provides: Prepare(), which holds the viewer's own prepare lock
// for its whole run, builds the next picture in a back buffer, swaps it to
// the front under its display lock and then calls PictureReady(), named from
// its constructor with SetPreparation; and paint(), which draws the front
// picture under that display lock. Its destructor calls StopPreparing()
// first, before any of its members goes.
//
// Threads:
//   GUI thread   RequestPrepare, the timer, refreshHz, paint (Qt Quick's paint
//                step), pictureShown, construction and destruction.
//   pool thread  PrepareTask::run -> Prepare -> PictureReady, which posts the
//                repaint to the GUI thread.
//   preparing_, prepareAgain_ and running_ are atomic; request_mutex_ orders
//   a request against a task's start and its final check, so a request is
//   seen by the task (queued or running) or starts a new one. tasks_mutex_
//   guards the queued tasks and the count of tasks not yet finished.
// Ownership: the pool owns a task once started and deletes it after its run;
// StopPreparing takes back the tasks still queued (and deletes them) and waits
// for the running one, so no task outlives the drawer.
// Failures: an exception out of Prepare is logged at critical level
// ("AsyncDrawer::PrepareTask OpenCV exception:", "... std::exception:",
// "... unknown exception") and the previous picture stays.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <QRunnable>
#include <QTimer>

#include "app/shell/viewers/flickable_painted_item.h"

namespace mirstad_sdk {

class AsyncDrawer : public QmltypeFlickablePaintedItem {
    Q_OBJECT
    Q_PROPERTY(int refreshHz READ refreshHz WRITE SetRefreshHz NOTIFY refreshHzChanged)

public:
    static constexpr int kRefreshIntervalMs = 33;

    explicit AsyncDrawer(QQuickItem* parent = nullptr);
    ~AsyncDrawer() override;

    // The refresh timer's interval in milliseconds (the name is the views').
    int refreshHz() const { return interval_; }
    void SetRefreshHz(int intervalMs);

    // Builds the next picture; runs on a pool thread, reached through the
    // preparation the viewer named, never by a virtual call there.
    virtual void Prepare() = 0;

    class PrepareTask : public QRunnable {
    public:
        // Published with release order: the pool thread that runs the task
        // sees the drawer as it was when the task was started.
        explicit PrepareTask(AsyncDrawer* drawer) { drawer_.store(drawer, std::memory_order_release); }
        ~PrepareTask() override = default;
        void run() override;

    private:
        std::atomic<AsyncDrawer*> drawer_;
    };

public slots:
    void RequestPrepare();

private slots:
    // GUI thread: a new picture from a pass.
    void OnPictureReady();

signals:
    void refreshHzChanged();
    // GUI thread: a new picture is in front, its repaint asked for (or due
    // at the next tick).
    void pictureShown();

protected:
    // From the constructor of the viewer that overrides Prepare, with a call of
    // its own Prepare qualified by its class: [this] { Viewer::Prepare(); }.
    // The pool thread calls this rather than Prepare: while an item's
    // destructors run, its dynamic type changes (the QML engine makes every
    // item as a subclass of the registered type, whose destructor runs before
    // the viewer's own can stop the task), and a virtual call on the pool
    // thread would race with that. Until it is named no task starts.
    void SetPreparation(std::function<void()> preparation);

    // Pool thread, from Prepare once a new picture is in front: the item is
    // repainted with it (at most once a refresh interval).
    void PictureReady();

    // GUI thread. Takes back the queued tasks, waits for the running one and
    // refuses new requests. Idempotent; every viewer's destructor calls it first.
    void StopPreparing();

private:
    // The refresh tick: the repaint of a picture that came since the last
    // one, and a request the saturated pool refused.
    void OnRefreshTick();
    // The tick at the next whole interval, unless one is due.
    void StartTick();
    void OnVisibleChanged();
    void RunPrepareGuarded();
    void TaskStarted(PrepareTask* task);
    void TaskFinished();

    QTimer refresh_;  // single shot, to the next tick
    int interval_ = kRefreshIntervalMs;
    std::function<void()> preparation_;  // set once, before any task
    std::atomic<bool> preparing_{false};
    std::atomic<bool> prepareAgain_{false};
    std::atomic<bool> running_{false};  // the task has begun (request_mutex_)
    std::mutex request_mutex_;
    std::atomic<bool> stopping_{false};  // set once by StopPreparing

    // GUI thread only: a request refused while the pool was full, issued again
    // at the next refresh tick; a picture not yet repainted; a request dropped
    // while the item was hidden, issued when it is shown.
    bool refusedRequest_ = false;
    bool picturePending_ = false;
    bool hiddenRequest_ = false;

    std::mutex tasks_mutex_;
    std::condition_variable tasks_done_;
    std::vector<PrepareTask*> queued_;  // started on the pool, not yet running
    int unfinished_ = 0;                // queued or running
};

}  // namespace mirstad_sdk
