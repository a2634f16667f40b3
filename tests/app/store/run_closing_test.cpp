// Runs left open in "streaming_time" (a crash, a full disk, a failed stop):
// each closed at its last row before the next run with its count, the
// recorded run kept open on request, a store that cannot write told apart.
#include <gtest/gtest.h>

#include "app/store/run_closing.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

// Seeds streaming_time and main with plain SQL, calls CloseOpenRuns and compares what is then
// stored with the expected runs. An open run is one whose end_time is 0. The fixture creates the
// run tables on top of StoreTest's set-up because the seeding writes to them directly, and Runs
// reads them back as one start|end|count string per run, in id order.
class RunClosingTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(BeamDataContainer::CreateRunTables());
    }
    static QStringList Runs() {
        return Sql("SELECT start_time || '|' || end_time || '|' || count FROM streaming_time ORDER BY id");
    }
};

TEST_F(RunClosingTest, OpenRunsEndAtTheirLastRowBeforeTheNextRun) {
    struct Case {
        const char* what;
        QStringList runs;  // "start|end" as stored
        std::vector<qint64> rows;
        bool keep_newest;
        int closed;
        QStringList after;  // "start|end|count"
    };
    // With runs starting at 1000 and 2000 and rows at 1100, 1200 and 2100, the first run owns the
    // rows before 2000, so it ends at 1200 with count 2, and the second ends at 2100 with count 1.
    const Case cases[] = {
        {"one open run with rows", {"1000|0"}, {1000, 1100, 1250}, false, 1, {"1000|1250|3"}},
        {"an open run without rows ends at its start", {"1000|0"}, {}, false, 1, {"1000|1000|0"}},
        {"an open run ends before the next run's rows",
         {"1000|0", "2000|2300"},
         {1000, 1500, 2000, 2300},
         false,
         1,
         {"1000|1500|2", "2000|2300|0"}},
        {"two open runs, each with its own rows",
         {"1000|0", "2000|0"},
         {1100, 1200, 2100},
         false,
         2,
         {"1000|1200|2", "2000|2100|1"}},
        {"the run being recorded stays open", {"1000|0", "2000|0"}, {1100, 2100}, true, 1, {"1000|1100|1", "2000|0|0"}},
        {"closed runs are left as they are", {"1000|1900"}, {1000, 1500}, false, 0, {"1000|1900|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sql("DELETE FROM streaming_time");
        Sql("DELETE FROM main");
        for (const QString& run : c.runs) {
            const QStringList v = run.split('|');
            // The count is seeded as 0, so a closed run that still shows 0 despite rows in its
            // span was not recounted.
            Sql(QString("INSERT INTO streaming_time (start_time, end_time, count) VALUES (%1, %2, 0)").arg(v[0], v[1]));
        }
        for (qint64 t : c.rows) Sql(QString("INSERT INTO main (time) VALUES (%1)").arg(t));
        EXPECT_EQ(BeamDataContainer::CloseOpenRuns("main", c.keep_newest), c.closed);
        EXPECT_EQ(Runs(), c.after);
    }
}

TEST_F(RunClosingTest, AStoreThatCannotWriteLeavesTheRunOpenForALaterCall) {
    Sql("INSERT INTO streaming_time (start_time, end_time, count) VALUES (1000, 0, 0)");
    Sql("INSERT INTO main (time) VALUES (1000), (1400)");
    BeamDataContainer::Close();
    // A closed store answers -1, not 0, which would mean that no run was open.
    EXPECT_EQ(BeamDataContainer::CloseOpenRuns("main", false), -1);
    BeamDataContainer::Init(file_name_);
    EXPECT_EQ(Runs(), QStringList{"1000|0|0"});
    EXPECT_EQ(BeamDataContainer::CloseOpenRuns("main", false), 1);
    EXPECT_EQ(Runs(), QStringList{"1000|1400|2"});
}

}  // namespace
}  // namespace tavric::testing
