// The three graph viewers on a real run file: bound to the table's model in
// an offscreen window while a writer thread inserts results the way the
// camera thread does, destroyed while it writes, and reading a reopened file.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <atomic>
#include <random>
#include <thread>

#include "app/shell/viewers/centroid_history_viewer.h"
#include "app/shell/viewers/data_graph_viewer.h"
#include "app/shell/viewers/error_graph_viewer.h"
#include "tests/app/shell/viewers/viewer_test_support.h"
#include "tests/app/store/store_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::WaitForPool;
using tavric::testing::WaitUntil;

// Result i: power i, centroid (i mod 50, -(i mod 30)), error (i, -i / 2).
std::shared_ptr<MetaImage> RunResult(std::int64_t time, int i) {
    // Power and the x error both equal i, so a viewer's dataMax tells which result it has got to.
    // The y error is half that size and never sets the absolute maximum.
    auto r = tavric::testing::MakeValue(time, BeamDataModel::INDEX_POWER, i);
    r->data[BeamDataModel::INDEX_CENTROID_X] = i % 50;
    r->data[BeamDataModel::INDEX_CENTROID_Y] = -(i % 30);
    r->data[BeamDataModel::INDEX_ERROR_X] = i;
    // Dividing by 2.0 keeps the half: i = 3 gives -1.5.
    r->data[BeamDataModel::INDEX_ERROR_Y] = -i / 2.0;
    return r;
}

// A thread inserting into "main" until stopped or `limit` results are in.
class Writer {
public:
    explicit Writer(int limit, std::chrono::milliseconds runFor) {
        thread_ = std::thread([this, limit, runFor] {
            const auto until = std::chrono::steady_clock::now() + runFor;
            // Times start ten minutes back and rise by 1 ms a result, so 20,000 results span 20
            // seconds and all lie in the past.
            const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 600'000;
            for (int i = 0; i < limit && !stop_ && std::chrono::steady_clock::now() < until; ++i) {
                // A failed insert is counted and the loop goes on. inserted_ counts attempts, so
                // failed() must be 0 before inserted() - 1 can stand for the last stored result.
                if (!BeamDataContainer::Insert(RunResult(start + i, i), QStringLiteral("main"), true)) ++failed_;
                inserted_ = i + 1;
            }
            done_ = true;
        });
    }
    // Joins also when a failed ASSERT leaves the test early; destroying a joinable std::thread
    // would end the process.
    ~Writer() { Stop(); }
    // Can be called repeatedly: after the first join the thread is no longer joinable.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int inserted() const { return inserted_; }
    int failed() const { return failed_; }
    bool done() const { return done_; }

private:
    std::atomic<bool> stop_{false}, done_{false};
    std::atomic<int> inserted_{0}, failed_{0};
    // Declared last, so the atomics the thread uses are initialised before it starts.
    std::thread thread_;
};

class GraphViewersEndToEnd : public tavric::testing::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        window_.resize(900, 300);
        window_.show();
        ASSERT_TRUE(WaitUntil([&] { return window_.isExposed(); }));
        centroid_ = std::make_unique<QmltypeBeamCentroidHistoryViewer>();
        errors_ = std::make_unique<QmltypeBeamErrorGraphViewer>();
        data_ = std::make_unique<QmltypeBeamDataGraphViewer>();
        int x = 0;
        // Side by side at x = 0, 300 and 600, filling the 900 pixel window.
        for (QQuickItem* item : Items()) {
            item->setParentItem(window_.contentItem());
            item->setPosition({double(x), 0});
            item->setSize({300, 300});
            x += 300;
        }
        centroid_->SetModel(model_);
        errors_->SetModel(model_);
        data_->SetModel(model_);
        // The spy exists before the load starts, so a load that ends at once is still counted.
        QSignalSpy loaded(data_.get(), &QmltypeBeamDataGraphViewer::loadingFinished);
        data_->LoadData(BeamDataModel::INDEX_POWER);
        ASSERT_TRUE(WaitUntil([&] { return loaded.count() == 1; }));
    }
    // The viewers are bound to the store's model and go before it. A test may have destroyed them
    // already; resetting an empty pointer does nothing.
    void TearDown() override {
        DestroyViewers();
        StoreTest::TearDown();
    }
    std::vector<QQuickItem*> Items() { return {centroid_.get(), errors_.get(), data_.get()}; }
    void DestroyViewers() {
        centroid_.reset();
        errors_.reset();
        data_.reset();
    }

    // Declared before the viewers, hence destroyed after them. The window's content item is only
    // their visual parent; the unique_ptrs own them.
    QQuickWindow window_;
    std::unique_ptr<QmltypeBeamCentroidHistoryViewer> centroid_;
    std::unique_ptr<QmltypeBeamErrorGraphViewer> errors_;
    std::unique_ptr<QmltypeBeamDataGraphViewer> data_;
};

TEST_F(GraphViewersEndToEnd, ViewersPrepareWhileResultsArrive) {
    Writer writer(20'000, std::chrono::seconds(3));
    ASSERT_TRUE(WaitUntil([&] { return writer.done(); }, std::chrono::seconds(20)));
    writer.Stop();
    EXPECT_EQ(writer.failed(), 0);
    // Numbering starts at 0, so this is at once the last result's index, its power and its x
    // error.
    const int last = writer.inserted() - 1;
    ASSERT_GT(last, 10);
    // The last insert's listModelChanged brings one more preparation each.
    ASSERT_TRUE(WaitUntil([&] { return data_->dataMax() == last; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitUntil([&] { return errors_->dataMax() == last; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WaitForPool());
    centroid_->SetHoveredIndex(last);
    EXPECT_EQ(centroid_->hoveredIndex(), last);
    const QPoint newest = centroid_->GetHoveredPosition();
    EXPECT_NE(newest, QPoint(-1, -1));  // placed by a preparation that saw it
    // For example, last = 1234 gives a centroid x of 34.
    EXPECT_EQ(centroid_->GetHoveredDataX(), last % 50);
}

TEST_F(GraphViewersEndToEnd, DestroyedWhileTheWriterRuns) {
    // Limits far beyond what the test needs, so that the writer is still busy when the viewers go.
    Writer writer(1'000'000, std::chrono::seconds(30));
    ASSERT_TRUE(WaitUntil([&] { return writer.inserted() > 200; }, std::chrono::seconds(20)));
    DestroyViewers();  // with preparations running or queued
    // A hundred more inserts show that the writer is not held up by viewers that are gone.
    const int at = writer.inserted();
    EXPECT_TRUE(WaitUntil([&] { return writer.inserted() >= at + 100; }, std::chrono::seconds(20)));
    writer.Stop();
    EXPECT_EQ(writer.failed(), 0);
    EXPECT_TRUE(WaitForPool());
}

TEST_F(GraphViewersEndToEnd, ReopenedFileIsPlottedWhole) {
    DestroyViewers();
    // A fixed seed, to repeat the same powers on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> power(0.5, 80.0);
    const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 600'000;
    for (int i = 0; i < 500; ++i) {
        auto r = RunResult(start + i * 10, i);
        r->data[BeamDataModel::INDEX_POWER] = power(random);
        ASSERT_TRUE(BeamDataContainer::Insert(r, QStringLiteral("main"), true));
    }
    BeamDataContainer::Close();
    BeamDataContainer::Init(file_name_);
    // The model is fetched anew after the file is reopened, and the old pointer is replaced.
    model_ = BeamDataContainer::GetDataModel(QStringLiteral("main"));
    ASSERT_NE(model_, nullptr);
    model_->SetTimeRange(BeamDataModel::TIMERANGE_ALL, 0, 0);

    // A local viewer, destroyed before TearDown closes the store.
    QmltypeBeamDataGraphViewer viewer;
    viewer.setVisible(false);
    viewer.setSize({400, 200});
    viewer.SetModel(model_);
    QSignalSpy loaded(&viewer, &QmltypeBeamDataGraphViewer::loadingFinished);
    viewer.LoadData(BeamDataModel::INDEX_POWER);
    ASSERT_TRUE(WaitUntil([&] { return loaded.count() == 1; }));
    viewer.Prepare();
    const cv::Mat picture = viewer.Shown().picture;
    ASSERT_EQ(picture.size(), cv::Size(400, 200));
    // The curve (red) from the first column of the plot to the last.
    const auto redIn = [&](int x) {
        for (int y = 0; y < picture.rows; ++y) {
            const cv::Vec3b p = picture.at<cv::Vec3b>(y, x);
            // Channels are blue, green, red: the low blue keeps white axes and dashed lines from
            // counting as curve.
            if (p[2] > 100 && p[0] < 60) return true;
        }
        return false;
    };
    EXPECT_TRUE(redIn(1));
    // The plot ends at x = 399 for a width of 400; this is the column just inside.
    EXPECT_TRUE(redIn(398));

    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // The picture has been checked by now; only the comparison with the database is skipped.
    if (sqlite.isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    QProcess shell;
    shell.start(sqlite, {QStringLiteral("-readonly"), BeamDataContainer::DatabaseFilePath(),
                         QStringLiteral("SELECT MIN(power), MAX(power) FROM main;")});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    // The shell separates columns with '|' by default, so one row of two values splits into two
    // parts.
    const QStringList answer = QString::fromUtf8(shell.readAllStandardOutput()).trimmed().split('|');
    ASSERT_EQ(answer.size(), 2) << shell.readAllStandardError().toStdString();
    // The powers spread over far more than 1 % of their size, so autoscaling does not widen the
    // range and its ends are the stored extremes.
    EXPECT_DOUBLE_EQ(viewer.dataMin(), answer[0].toDouble());
    EXPECT_DOUBLE_EQ(viewer.dataMax(), answer[1].toDouble());
}

}  // namespace
