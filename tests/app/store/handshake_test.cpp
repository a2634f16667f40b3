// The reader/writer handshake between graph readers and the camera thread's
// appends, and the store used from several threads at once. This program is
// also built and run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/list_model_read_guard.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using M = BeamDataModel;
using mirstad_sdk::ListModelReadGuard;
using namespace std::chrono_literals;

TEST(Handshake, MarkedReaderBlocksAppendUntilItUnmarks) {
    M m;
    m.setTimeRange(M::TIMERANGE_ALL);
    const int reader = m.AddListModelReader();
    m.SetListModelInUse(reader, true);

    std::future<bool> append =
        std::async(std::launch::async, [&] { return m.Append(MakeValue(1, M::INDEX_POWER, 1), true, true); });
    // While marked, the writer must not get through.
    EXPECT_EQ(append.wait_for(100ms), std::future_status::timeout);
    m.SetListModelInUse(reader, false);
    ASSERT_EQ(append.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(append.get());
    EXPECT_EQ(m.count(), 1);
}

TEST(Handshake, RemovingAMarkedReaderReleasesTheWriter) {
    M m;
    m.setTimeRange(M::TIMERANGE_ALL);
    const int reader = m.AddListModelReader();
    m.SetListModelInUse(reader, true);
    std::future<bool> append =
        std::async(std::launch::async, [&] { return m.Append(MakeValue(1, M::INDEX_POWER, 1), true, true); });
    EXPECT_EQ(append.wait_for(50ms), std::future_status::timeout);
    m.RemoveListModelReader(reader);
    ASSERT_EQ(append.wait_for(10s), std::future_status::ready);
    // Ids are never reused; an unknown id is ignored.
    EXPECT_NE(m.AddListModelReader(), reader);
    m.SetListModelInUse(reader, true);
    EXPECT_TRUE(m.Append(MakeValue(2, M::INDEX_POWER, 1), false, false));
}

// A reader that leaves its read early (here by an exception) is unmarked by
// its guard, so the next append is not held up.
TEST(Handshake, GuardUnmarksOnEveryPath) {
    M m;
    m.setTimeRange(M::TIMERANGE_ALL);
    const int reader = m.AddListModelReader();
    try {
        ListModelReadGuard read(&m, reader);
        ASSERT_TRUE(read.ok());
        throw std::runtime_error("viewer failed mid-read");
    } catch (const std::runtime_error&) {
    }
    std::future<bool> append =
        std::async(std::launch::async, [&] { return m.Append(MakeValue(1, M::INDEX_POWER, 1), true, true); });
    ASSERT_EQ(append.wait_for(10s), std::future_status::ready);
}

// A reader that comes while a writer holds the lists skips its read and
// does not delay the writer.
// A reader that comes while the camera thread writes skips its read; one
// that gets the lists holds them: no write runs until it lets go.
TEST(Handshake, ReaderDuringAWriteSkipsItsRead) {
    M m;
    m.setTimeRange(M::TIMERANGE_ALL);
    const int reader = m.AddListModelReader();
    std::atomic<bool> stop{false};
    std::atomic<int> appended{0};
    std::thread writer([&] {
        for (std::int64_t t = 1; !stop && t < 10'000'000; ++t) {
            m.Append(MakeValue(t, M::INDEX_POWER, 1), false, false);
            ++appended;
        }
    });
    int skipped = 0, read = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((skipped == 0 || read == 0) && std::chrono::steady_clock::now() < deadline) {
        ListModelReadGuard guard(&m, reader);
        if (!guard.ok()) {
            ++skipped;
            continue;
        }
        ++read;
        const int before = appended;
        EXPECT_FALSE(m.IsWriting());
        std::this_thread::sleep_for(1ms);  // a read that takes its time
        EXPECT_LE(appended - before, 1) << "appends went on while the lists were read";
        EXPECT_FALSE(m.IsWriting());
    }
    stop = true;
    writer.join();
    EXPECT_GT(skipped, 0);
    EXPECT_GT(read, 0);
    EXPECT_FALSE(m.IsWriting());
    ListModelReadGuard guard(&m, reader);
    EXPECT_TRUE(guard.ok());
}

// A write that ends early (a refused append) still ends the write: a reader
// gets the lists right after it, and the next append is not held up.
TEST(Handshake, WritesThatEndEarlyReleaseTheLists) {
    M m;
    m.setTimeRange(M::TIMERANGE_ALL);
    const int reader = m.AddListModelReader();
    ASSERT_TRUE(m.Append(MakeValue(10, M::INDEX_POWER, 1), false, false));
    struct Case {
        const char* what;
        std::function<bool()> write;
        bool result;
    };
    const Case cases[] = {
        {"append older than the newest point", [&] { return m.Append(MakeValue(5, M::INDEX_POWER, 1), false, false); },
         false},
        {"the next append", [&] { return m.Append(MakeValue(20, M::INDEX_POWER, 1), false, false); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::future<bool> write = std::async(std::launch::async, c.write);
        ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(write.get(), c.result);
        EXPECT_FALSE(m.IsWriting());
        ListModelReadGuard read(&m, reader);
        EXPECT_TRUE(read.ok());
    }
}

// Camera thread inserting, reader threads under the handshake, and GUI- and
// worker-side calls that use the same connection, all at once.
using StoreThreads = StoreTest;

TEST_F(StoreThreads, InsertsReadsAndReloadsRunTogether) {
    M* model = model_;
    ASSERT_TRUE(model->RegisterListModel(M::INDEX_POWER));
    EventCondition always{M::EVENTDATATARGET_POWER, M::EVENTCOMPARISONTARGET_PREV_DATA, 0};
    model->AddEventCondition(always);
    std::atomic<int> events{0};
    QObject::connect(
        model, &M::eventOccured, model, [&](std::shared_ptr<MetaImage>, EventCondition) { ++events; },
        Qt::DirectConnection);

    constexpr int kResults = 400;
    std::atomic<bool> stop{false};
    std::atomic<int> stored{0};

    std::thread camera([&] {
        for (int i = 0; i < kResults; ++i) {
            auto r = MakeResult(1'000'000 + i, i);
            r->frame = cv::Mat(4, 4, CV_8UC1, cv::Scalar(i % 256));
            if (BeamDataContainer::Insert(r, "main", true)) ++stored;
        }
        stop = true;
    });

    auto reader_loop = [&] {
        const int id = model->AddListModelReader();
        std::size_t seen = 0;
        while (!stop) {
            ListModelReadGuard read(model, id);
            if (!read.ok()) continue;
            const auto& times = model->TimeList();
            const auto& centroids = model->CentroidList();
            const auto& series = model->DataList(M::INDEX_POWER);
            EXPECT_EQ(times.size(), centroids.size());
            if (!times.empty()) seen += static_cast<std::size_t>(times.back() > 0);
            seen += series.size() > 0 ? 1 : 0;
            (void)model->TargetPosition();
        }
        model->RemoveListModelReader(id);
        return seen;
    };
    std::future<std::size_t> reader_a = std::async(std::launch::async, reader_loop);
    std::future<std::size_t> reader_b = std::async(std::launch::async, reader_loop);

    std::thread gui([&] {
        std::vector<double> column;
        std::vector<int64_t> times;
        while (!stop) {
            (void)model->power();
            (void)model->powerMean();
            (void)model->count();
            (void)model->time();
            model->GetDataColumn(M::INDEX_POWER, &column, 10);
            model->GetTimeColumn(&times, true);
            model->GetIndexOfNearestTime(QDateTime::fromMSecsSinceEpoch(1'000'100));
            model->RefreshMeanStdev();
            model->RegisterListModel(M::INDEX_DIAMETER);
            BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
            q->exec("SELECT COUNT(*) FROM main");
            q->finish();
        }
    });
    std::thread worker([&] {
        int round = 0;
        while (!stop) {
            model->SetTimeRange(M::TIMERANGE_CUSTOM, 0, 2'000'000 + round++);
            model->GetImagesAfterEvent(2, 50ms);
        }
    });

    camera.join();
    gui.join();
    worker.join();
    reader_a.get();
    reader_b.get();

    EXPECT_EQ(stored.load(), kResults);
    EXPECT_GT(events.load(), 0);
    model->SetTimeRange(M::TIMERANGE_ALL, 0, 0);
    EXPECT_EQ(model->count(), kResults);
    std::vector<int64_t> times;
    ASSERT_TRUE(model->GetTimeColumn(&times, true));
    EXPECT_EQ(times.size(), static_cast<std::size_t>(kResults));
}

}  // namespace
}  // namespace tavric::testing
