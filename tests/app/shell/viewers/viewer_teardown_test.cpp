// Viewer items made as the QML engine makes them, a subclass of the registered
// type, fed and destroyed while pool tasks prepare their pictures: destruction
// waits for the task, and the task never races with the destructors (run
// under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QQuickWindow>

#include <functional>
#include <memory>

#include "app/shell/viewers/beam_image_viewer.h"
#include "app/shell/viewers/centroid_history_viewer.h"
#include "app/shell/viewers/data_graph_viewer.h"
#include "app/shell/viewers/error_graph_viewer.h"
#include "tests/app/shell/viewers/viewer_test_support.h"
#include "tests/app/store/store_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::WaitForPool;
using tavric::testing::WaitUntil;
using namespace std::chrono_literals;

// What qmlRegisterType's items are: a subclass of the type (QQmlElement<T>)
// whose destructor runs before the viewer's own, so the object's dynamic type
// changes while the viewer's task may still run.
template <class Viewer>
class MadeByQml final : public Viewer {};

class ViewerTeardown : public tavric::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 60'000;
        for (int i = 0; i < 200; ++i) {
            auto r = tavric::testing::MakeValue(start + i * 10, BeamDataModel::INDEX_POWER, i);
            r->data[BeamDataModel::INDEX_CENTROID_X] = i % 40;
            ASSERT_TRUE(BeamDataContainer::Insert(r, QStringLiteral("main"), true));
        }
        window_.resize(612, 512);
        window_.show();
    }
    QQuickWindow window_;
};

TEST_F(ViewerTeardown, ItemsGoWhileTheirPicturesArePrepared) {
    auto frame = std::make_shared<MetaImage>();
    frame->frame = cv::Mat(512, 612, CV_16UC1, cv::Scalar(1000));
    using Make = std::function<std::unique_ptr<AsyncDrawer>()>;
    const Make kinds[] = {
        [&] {
            auto viewer = std::make_unique<MadeByQml<QmltypeBeamImageViewer>>();
            viewer->SetImage(frame);
            return std::unique_ptr<AsyncDrawer>(std::move(viewer));
        },
        [&] {
            auto viewer = std::make_unique<MadeByQml<QmltypeBeamCentroidHistoryViewer>>();
            viewer->SetModel(model_);
            return std::unique_ptr<AsyncDrawer>(std::move(viewer));
        },
        [&] {
            auto viewer = std::make_unique<MadeByQml<QmltypeBeamErrorGraphViewer>>();
            viewer->SetModel(model_);
            return std::unique_ptr<AsyncDrawer>(std::move(viewer));
        },
        [&] {
            auto viewer = std::make_unique<MadeByQml<QmltypeBeamDataGraphViewer>>();
            viewer->SetModel(model_);
            return std::unique_ptr<AsyncDrawer>(std::move(viewer));
        },
    };
    int destroyed = 0;
    for (int round = 0; round < 50; ++round) {
        for (const Make& make : kinds) {
            std::unique_ptr<AsyncDrawer> item = make();
            item->setSize({612, 512});
            item->setParentItem(window_.contentItem());
            item->RequestPrepare();
            if (round % 2) {
                // Destroyed with its task running (bounded: a task may also end first).
                WaitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }, 100ms);
            }
            item->RequestPrepare();  // one more pass behind the running one
            item.reset();
            ++destroyed;
        }
    }
    EXPECT_EQ(destroyed, 200);
    EXPECT_TRUE(WaitForPool());
}

}  // namespace
