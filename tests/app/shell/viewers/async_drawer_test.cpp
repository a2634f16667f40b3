// The asynchronous drawer: the refresh timer as the bound of the repaints,
// merged requests, requests on a hidden item or a full pool, exceptions out
// of Prepare, and destruction while a preparation runs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRunnable>
#include <QSemaphore>
#include <QTest>
#include <QSignalSpy>
#include <thread>
#include <vector>

#include "support/qt_log_capture.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::Gate;
using tavric::testing::ShowIn;
using tavric::testing::TestDrawer;
using tavric::testing::WaitForPool;
using tavric::testing::WaitUntil;

class AsyncDrawerTest : public ::testing::Test {
protected:
    void SetUp() override {
        drawer_ = std::make_unique<TestDrawer>();
        drawer_->setSize({200, 100});
        window_ = ShowIn(drawer_.get(), {200, 100});
    }
    void TearDown() override {
        drawer_.reset();
        window_.reset();
    }

    std::unique_ptr<TestDrawer> drawer_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(AsyncDrawerTest, RefreshInterval) {
    QSignalSpy changed(drawer_.get(), &AsyncDrawer::refreshHzChanged);
    drawer_->SetRefreshHz(AsyncDrawer::kRefreshIntervalMs);
    EXPECT_EQ(changed.count(), 0);
    drawer_->setProperty("refreshHz", 100);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(drawer_->refreshHz(), 100);
    // Still, nothing repaints, however long the timer's interval passes.
    ASSERT_TRUE(WaitForPool());
    QTest::qWait(50);
    const int still = drawer_->paints;
    QTest::qWait(350);
    EXPECT_EQ(drawer_->paints, still);
    // A new picture on every turn of the event loop: the interval bounds the
    // repaints, and the last picture is repainted after the burst.
    QSignalSpy shown(drawer_.get(), &AsyncDrawer::pictureShown);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 450) {
        drawer_->RequestPrepare();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(WaitForPool());
    const int shownInBurst = shown.count();
    const qint64 elapsed = clock.elapsed();
    ASSERT_TRUE(WaitUntil([&] { return drawer_->paints > still; }));
    QTest::qWait(250);
    const int repaints = drawer_->paints - still;
    EXPECT_GE(repaints, 1) << elapsed;
    EXPECT_LE(repaints, std::min<qint64>(shownInBurst, elapsed / 100 + 2)) << elapsed << " ms, " << shownInBurst;
    // A pass that makes no new picture repaints nothing.
    drawer_->pictureless = true;
    const int before = drawer_->paints;
    drawer_->RequestPrepare();
    ASSERT_TRUE(WaitForPool());
    QTest::qWait(250);
    EXPECT_EQ(drawer_->paints, before);
    // Hidden, a pass repaints nothing.
    drawer_->pictureless = false;
    drawer_->setVisible(false);
    const int hidden = drawer_->paints;
    drawer_->RequestPrepare();
    QTest::qWait(250);
    EXPECT_EQ(drawer_->paints, hidden);
}

// A request while hidden starts nothing; shown again, it is one pass.
TEST_F(AsyncDrawerTest, HiddenItemQueuesNothing) {
    drawer_->setVisible(false);
    drawer_->RequestPrepare();
    drawer_->RequestPrepare();
    ASSERT_TRUE(WaitForPool());
    EXPECT_EQ(drawer_->passes, 0);
    drawer_->setVisible(true);
    ASSERT_TRUE(WaitUntil([&] { return drawer_->passes == 1; }));
    ASSERT_TRUE(WaitForPool());
    EXPECT_EQ(drawer_->passes, 1);
}

// Any number of requests during a running Prepare give exactly one more pass.
TEST_F(AsyncDrawerTest, RequestsDuringAPassMergeIntoOne) {
    auto gate = std::make_shared<Gate>();
    drawer_->gate = gate;
    drawer_->RequestPrepare();
    ASSERT_TRUE(gate->WaitReached());
    for (int i = 0; i < 20; ++i) drawer_->RequestPrepare();
    drawer_->gate.reset();
    gate->Open();
    ASSERT_TRUE(WaitForPool());
    EXPECT_EQ(drawer_->passes, 2);
}

TEST_F(AsyncDrawerTest, ExceptionsAreLoggedAndTheDrawerGoesOn) {
    const struct {
        TestDrawer::Throw what;
        const char* text;
    } cases[] = {
        {TestDrawer::Throw::OpenCv, "AsyncDrawer::PrepareTask OpenCV exception:"},
        {TestDrawer::Throw::Standard, "AsyncDrawer::PrepareTask std::exception: no memory left"},
        {TestDrawer::Throw::Other, "AsyncDrawer::PrepareTask unknown exception"},
    };
    for (const auto& c : cases) {
        tavric::testing::QtLogCapture log;
        drawer_->throws = c.what;
        const int before = drawer_->passes;
        drawer_->RequestPrepare();
        ASSERT_TRUE(WaitUntil([&] { return drawer_->passes == before + 1; }));
        ASSERT_TRUE(WaitForPool());
        EXPECT_TRUE(log.Contains(c.text)) << c.text << "\n" << log.Lines().join('\n').toStdString();
        EXPECT_EQ(log.Critical().size(), 1) << c.text;
    }
    drawer_->throws = TestDrawer::Throw::Nothing;
    const int before = drawer_->passes;
    drawer_->RequestPrepare();
    EXPECT_TRUE(WaitUntil([&] { return drawer_->passes == before + 1; }));
}

// A request refused while every pool thread is busy is issued at the next
// tick (a slow timer here, so the pool is idle before the tick comes).
TEST_F(AsyncDrawerTest, RefusedRequestComesBackAtTheNextTick) {
    drawer_->SetRefreshHz(2000);
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore release;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) pool->start(QRunnable::create([&] { release.tryAcquire(1, 5000); }));
    ASSERT_GE(pool->activeThreadCount(), threads);
    drawer_->RequestPrepare();
    release.release(threads);
    ASSERT_TRUE(WaitForPool());
    EXPECT_EQ(drawer_->passes, 0);  // refused, not queued behind the blockers
    EXPECT_TRUE(WaitUntil([&] { return drawer_->passes == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(WaitForPool());
    EXPECT_EQ(drawer_->passes, 1);  // once only
}

// Destroying the drawer waits for the running pass and drops the pending one.
TEST_F(AsyncDrawerTest, DestructionWaitsForTheRunningPass) {
    auto gate = std::make_shared<Gate>();
    drawer_->gate = gate;
    drawer_->RequestPrepare();
    ASSERT_TRUE(gate->WaitReached());
    drawer_->RequestPrepare();  // one more pass pending
    TestDrawer* drawer = drawer_.get();
    std::thread opener([&] {
        // Opens once destruction has begun, so the destructor really waits.
        for (int i = 0; i < 500 && !drawer->destroying; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate->Open();
    });
    drawer_.reset();
    opener.join();
    EXPECT_TRUE(WaitForPool());
}

// Drawers destroyed right after their requests, whatever state their tasks
// are in (queued on the pool, running, or about to finish).
TEST(AsyncDrawerLifetime, DestroyedRightAfterRequests) {
    for (int i = 0; i < 50; ++i) {
        auto drawer = std::make_unique<TestDrawer>();
        drawer->RequestPrepare();
        drawer->RequestPrepare();
        if (i % 2) QCoreApplication::processEvents();
        drawer.reset();
    }
    EXPECT_TRUE(WaitForPool());
}

}  // namespace
