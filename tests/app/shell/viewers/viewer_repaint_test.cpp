// How often each viewer repaints in a shown window: never while nothing new
// comes (no result, no view change), once for each new picture that comes
// slower than the refresh rate, at most at the refresh rate when they come
// faster (the last one always shown), once after a zoom, a pan and a colour
// change, and not at all for a hover, whose read-out the view draws itself.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHoverEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/centroid_history_viewer.h"
#include "app/shell/viewers/data_graph_viewer.h"
#include "app/shell/viewers/error_graph_viewer.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using namespace std::chrono_literals;
using tavric::testing::ShowIn;
using tavric::testing::WaitForPool;
using tavric::testing::WaitUntil;

// A viewer that counts its repaints.
template <typename Viewer>
class Counted : public Viewer {
public:
    void paint(QPainter* painter) override {
        ++paints;
        Viewer::paint(painter);
    }
    std::atomic<int> paints{0};
};

// One viewer under test: how to bring it news, and a colour change of its own.
struct Subject {
    std::unique_ptr<AsyncDrawer> item;
    std::function<int()> paints;
    std::function<void(int)> news;      // the n-th new result
    std::function<void(int)> recolour;  // a colour change (n: which one)
};

constexpr QSize kItemSize(400, 300);

std::shared_ptr<MetaImage> Result(std::int64_t time, int n) {
    auto r = std::make_shared<MetaImage>();
    r->time = time;
    r->valid = true;
    r->beamFound = true;
    r->frame = cv::Mat(240, 320, CV_8UC1, cv::Scalar(20 + n % 200));
    r->data[BeamDataModel::INDEX_POWER] = 100 + n % 7;
    r->data[BeamDataModel::INDEX_CENTROID_X] = n % 11;
    r->data[BeamDataModel::INDEX_CENTROID_Y] = -(n % 5);
    r->data[BeamDataModel::INDEX_ERROR_X] = n % 3;
    r->data[BeamDataModel::INDEX_ERROR_Y] = -(n % 4);
    return r;
}

class ViewerRepaint : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::string& which = GetParam();
        const auto append = [this](int n) { ASSERT_TRUE(model_.Append(Result(time_ += 1000, n), true, false)); };
        if (which == "image") {
            auto viewer = std::make_unique<Counted<QmltypeBeamImageViewer>>();
            auto* v = viewer.get();
            subject_.paints = [v] { return v->paints.load(); };
            subject_.news = [v, this](int n) { v->SetImage(Result(time_ += 1000, n)); };
            subject_.recolour = [v](int n) { v->SetColormap(n % 2 ? COLORMAP_JET : COLORMAP_TURBO); };
            subject_.item = std::move(viewer);
        } else if (which == "data") {
            auto viewer = std::make_unique<Counted<QmltypeBeamDataGraphViewer>>();
            auto* v = viewer.get();
            v->SetModel(&model_);
            QSignalSpy finished(v, &QmltypeBeamDataGraphViewer::loadingFinished);
            v->LoadData(BeamDataModel::INDEX_POWER);
            ASSERT_TRUE(WaitUntil([&] { return finished.count() == 1; }));
            subject_.paints = [v] { return v->paints.load(); };
            subject_.news = append;
            subject_.recolour = [v](int n) { v->SetBackgroundColor(QColor(n % 2 ? 40 : 0, 0, 0)); };
            subject_.item = std::move(viewer);
        } else if (which == "error") {
            auto viewer = std::make_unique<Counted<QmltypeBeamErrorGraphViewer>>();
            auto* v = viewer.get();
            v->SetModel(&model_);
            subject_.paints = [v] { return v->paints.load(); };
            subject_.news = append;
            subject_.recolour = [v](int n) { v->SetPrimaryColor(QColor(255, n % 2 ? 200 : 255, 255)); };
            subject_.item = std::move(viewer);
        } else {
            auto viewer = std::make_unique<Counted<QmltypeBeamCentroidHistoryViewer>>();
            auto* v = viewer.get();
            v->SetModel(&model_);
            subject_.paints = [v] { return v->paints.load(); };
            subject_.news = append;
            subject_.recolour = [v](int n) { v->SetColormap(n % 2 ? COLORMAP_VIRIDIS : COLORMAP_JET); };
            subject_.item = std::move(viewer);
        }
        subject_.item->setSize(kItemSize);
        window_ = ShowIn(subject_.item.get(), kItemSize);
        // Two results: a curve, not a dot, in the graphs.
        subject_.news(0);
        subject_.news(1);
        ASSERT_TRUE(WaitUntil([&] { return Paints() > 0; }));
        Settle();
    }
    void TearDown() override {
        subject_.item.reset();
        window_.reset();
    }

    int Paints() const { return subject_.paints(); }
    // Until the pool is idle and a few refresh intervals pass without a
    // repaint (a slow pass, under a sanitizer, may outlast one wait).
    void Settle() {
        for (int round = 0; round < 50; ++round) {
            const int paints = Paints();
            ASSERT_TRUE(WaitForPool());
            QTest::qWait(4 * AsyncDrawer::kRefreshIntervalMs);
            if (Paints() == paints && QThreadPool::globalInstance()->activeThreadCount() == 0) return;
        }
        FAIL() << "the viewer never came to rest";
    }
    // `change` then exactly one repaint, and none after it.
    void ExpectOneRepaint(const std::function<void()>& change, const char* what) {
        const int before = Paints();
        change();
        EXPECT_TRUE(WaitUntil([&] { return Paints() > before; })) << what;
        Settle();
        EXPECT_EQ(Paints(), before + 1) << what;
    }

    BeamDataModel model_;
    Subject subject_;
    std::unique_ptr<QQuickWindow> window_;
    std::int64_t time_ = QDateTime::currentMSecsSinceEpoch() - 100'000;
};

TEST_P(ViewerRepaint, NothingNewRepaintsNothing) {
    const int before = Paints();
    QTest::qWait(2000);
    EXPECT_EQ(Paints(), before);
    // Nor does the pointer moving over it: the read-out is the view's.
    for (int x = 10; x < 200; x += 10) {
        const QPoint at(x, 100);
        QHoverEvent move(QEvent::HoverMove, at, at);
        QCoreApplication::sendEvent(subject_.item.get(), &move);
    }
    Settle();
    EXPECT_EQ(Paints(), before);
}

TEST_P(ViewerRepaint, EachNewPictureSlowerThanTheRefreshRateIsOneRepaint) {
    for (int n = 2; n < 8; ++n) ExpectOneRepaint([&] { subject_.news(n); }, "a new result");
}

// Results far faster than the refresh rate: repaints at most at that rate,
// and the last result is on the screen once they stop.
TEST_P(ViewerRepaint, NewPicturesFasterThanTheRefreshRateRepaintAtItsRate) {
    const int before = Paints();
    QElapsedTimer clock;
    clock.start();
    for (int n = 2; n < 200; ++n) {
        subject_.news(n);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ASSERT_TRUE(WaitForPool());
    const qint64 elapsed = clock.elapsed();
    Settle();
    const int repaints = Paints() - before;
    EXPECT_GE(repaints, 1);
    EXPECT_LE(repaints, elapsed / AsyncDrawer::kRefreshIntervalMs + 2) << elapsed << " ms";
    // The last picture was repainted: one more result repaints once more.
    ExpectOneRepaint([&] { subject_.news(200); }, "a result after the burst");
}

TEST_P(ViewerRepaint, ZoomPanAndColourChangesAreOneRepaintEach) {
    AsyncDrawer* item = subject_.item.get();
    ExpectOneRepaint([&] { item->ZoomIn(); }, "zoom in");
    ExpectOneRepaint([&] { item->MoveViewport({4, 0}); }, "pan");
    ExpectOneRepaint([&] { subject_.recolour(1); }, "colour");
    ExpectOneRepaint([&] { subject_.recolour(2); }, "colour back");
    ExpectOneRepaint([&] { item->ZoomOut(); }, "zoom out");
}

TEST_P(ViewerRepaint, ResizedItRepaintsAtItsNewSize) {
    const int before = Paints();
    subject_.item->setSize({300, 200});
    EXPECT_TRUE(WaitUntil([&] { return Paints() > before; }));
    Settle();
    // Qt's own repaint of the new size and the new picture's, at most.
    EXPECT_LE(Paints(), before + 2);
    const int after = Paints();
    QTest::qWait(500);
    EXPECT_EQ(Paints(), after);
}

// Hidden, nothing repaints; shown again, what came meanwhile is shown.
TEST_P(ViewerRepaint, HiddenItDrawsNothingAndShownItCatchesUp) {
    subject_.item->setVisible(false);
    Settle();
    const int before = Paints();
    subject_.news(2);
    subject_.recolour(1);
    Settle();
    EXPECT_EQ(Paints(), before);
    subject_.item->setVisible(true);
    EXPECT_TRUE(WaitUntil([&] { return Paints() > before; }));
    Settle();
    EXPECT_LE(Paints(), before + 2);
}

INSTANTIATE_TEST_SUITE_P(EachViewer, ViewerRepaint, ::testing::Values("image", "data", "error", "position"),
                         [](const auto& info) { return info.param; });

}  // namespace
