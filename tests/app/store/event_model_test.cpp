// The event list: loaded from event tables of the run's file, appended to,
// cleared, and read from another thread while the worker replaces it.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/store/event_model.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

class EventModelTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(BeamDataContainer::CreateRunTables());
        Sql("CREATE TABLE near_field (time INTEGER)");
        extra_tables_ << "near_field";
        for (int t : {400, 100, 300, 100}) Sql(QStringLiteral("INSERT INTO event (time) VALUES (%1)").arg(t));
        for (int t : {250, 50, 500}) Sql(QStringLiteral("INSERT INTO near_field (time) VALUES (%1)").arg(t));
    }
    void Load(const QStringList& tables, qint64 start, qint64 end) {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        model_events_.Initialize(q.query(), tables, start, end);
    }
    EventModel model_events_;
};

TEST_F(EventModelTest, TwoTablesMergeInTimeOrderWithBothBoundsIncluded) {
    QSignalSpy changed(&model_events_, &EventModel::listChanged);
    Load({"event", "near_field"}, 100, 400);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model_events_.list(), (QList<qint64>{100, 100, 250, 300, 400}));
    EXPECT_EQ(model_events_.fieldList(), (QStringList{"event", "event", "near_field", "event", "event"}));
}

TEST_F(EventModelTest, EmptyRangeAndUnreadableTablesStillReplaceTheLists) {
    model_events_.Append(7, "event");
    QSignalSpy changed(&model_events_, &EventModel::listChanged);
    Load({"event"}, 401, 499);
    EXPECT_TRUE(model_events_.list().isEmpty());
    EXPECT_TRUE(model_events_.fieldList().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    // A missing table and a hostile name contribute nothing; the rest loads.
    Load({"missing", "event\"; DROP TABLE event; --", "near_field"}, 0, 1000);
    EXPECT_EQ(model_events_.list(), (QList<qint64>{50, 250, 500}));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM event"), QStringList{"4"});
}

TEST_F(EventModelTest, AppendAddsAtTheEndAndClearSignalsOnlyWhenThereWasSomething) {
    QSignalSpy changed(&model_events_, &EventModel::listChanged);
    model_events_.Clear();
    EXPECT_EQ(changed.count(), 0);
    Load({"event"}, 0, 1000);
    model_events_.Append(200, "event");  // earlier than the last: not re-sorted
    EXPECT_EQ(model_events_.list(), (QList<qint64>{100, 100, 300, 400, 200}));
    EXPECT_EQ(model_events_.fieldList().size(), 5);
    EXPECT_EQ(changed.count(), 2);
    model_events_.Clear();
    EXPECT_TRUE(model_events_.list().isEmpty());
    EXPECT_TRUE(model_events_.fieldList().isEmpty());
    EXPECT_EQ(changed.count(), 3);
}

// The worker replaces and clears the lists while the GUI thread appends and
// reads (a data race here is what ThreadSanitizer reports); afterwards the two
// lists are still of one length.
TEST_F(EventModelTest, WorkerChangesAndGuiAppendsDoNotRace) {
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            Load({"event", "near_field"}, 0, 1000);
            model_events_.Clear();
        }
        stop = true;
    });
    qsizetype longest = 0;
    for (int i = 0; !stop && i < 1'000'000; ++i) {
        model_events_.Append(i, "event");
        longest = std::max<qsizetype>(longest, model_events_.list().size() + model_events_.fieldList().size());
    }
    worker.join();
    EXPECT_GT(longest, 0);
    EXPECT_EQ(model_events_.list().size(), model_events_.fieldList().size());
}

}  // namespace
}  // namespace tavric::testing
