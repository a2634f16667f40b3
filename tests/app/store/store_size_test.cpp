// The size of the store, its page limit, and the span of the recorded rows.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/store/store_size.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using BeamDataContainer::InsertStatus;
class StoreSizeTest : public StoreTest {
protected:
    static double PageCount() { return Sql("PRAGMA page_count").value(0).toDouble(); }
};

// The parent folder has to exist, because QFile makes none. Leaving the scope closes the file, so
// its full size is on disk on return.
void WriteBytes(const QString& path, int bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(bytes, 'x')), bytes);
}

TEST_F(StoreSizeTest, LimitTakesWholePagesAndNeverFallsBelowThePagesInUse) {
    for (int t = 1; t <= 50; ++t) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t), "main", true));
    const double in_use = PageCount();
    // The 10000-byte step below asks for 2 pages (10000 / 4096 = 2.44), which tests the lower
    // bound only if more than 2 are in use.
    ASSERT_GT(in_use, 2.0);

    // 2147483648 bytes are 524288 pages; the ratio is the pages in use over them.
    ASSERT_TRUE(BeamDataContainer::SetDatabaseMaximumSizeBytes(2147483648.0));
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseMaximumSizeBytes(), 2147483648.0);
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseFilledSizeRatio(), in_use / 524288.0);
    EXPECT_EQ(Sql("PRAGMA max_page_count"), QStringList{"524288"});

    // 4095 bytes ask for 0 pages: the limit stays.
    ASSERT_TRUE(BeamDataContainer::SetDatabaseMaximumSizeBytes(4095.0));
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseMaximumSizeBytes(), 2147483648.0);

    // 10000 bytes ask for 2 pages; SQLite keeps the pages already in use.
    ASSERT_TRUE(BeamDataContainer::SetDatabaseMaximumSizeBytes(10000.0));
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseMaximumSizeBytes(), in_use * 4096.0);
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseFilledSizeRatio(), 1.0);
}

TEST_F(StoreSizeTest, ReachedLimitRefusesRowsAsStoreFull) {
    // Leaves room for 3 more pages. The loop ends at the first status other than kStored, and 5000
    // only bounds it should the limit never be met.
    ASSERT_TRUE(BeamDataContainer::SetDatabaseMaximumSizeBytes((PageCount() + 3) * 4096.0));
    InsertStatus status = InsertStatus::kStored;
    int stored = 0;
    for (int t = 1; t <= 5000 && status == InsertStatus::kStored; ++t) {
        if (BeamDataContainer::Insert(MakeResult(t), "main", true, &status)) ++stored;
    }
    EXPECT_EQ(status, InsertStatus::kStoreFull);
    EXPECT_GT(stored, 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{QString::number(stored)});
    // Raising the limit lets the next row in.
    ASSERT_TRUE(BeamDataContainer::SetDatabaseMaximumSizeBytes(2147483648.0));
    // Time 9000 lies past the loop's 1 to 5000, so it repeats no stored time. status still holds
    // kStoreFull, so kStored must come from this call.
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(9000), "main", true, &status));
    EXPECT_EQ(status, InsertStatus::kStored);
}

TEST_F(StoreSizeTest, CurrentBytesAddEveryFileUnderTheEventFolders) {
    const QString events = BeamDataContainer::DataFolder() + "/events";
    // Files left in the shared data folder by an earlier test would add to the sum; without them
    // only the store's pages count.
    QDir(events).removeRecursively();
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseCurrentBytes(), PageCount() * 4096.0);

    ASSERT_TRUE(QDir().mkpath(events + "/near/1700000000000"));
    ASSERT_TRUE(QDir().mkpath(events + "/near/empty_folder"));
    WriteBytes(events + "/near/1700000000000/00.png", 1000);
    WriteBytes(events + "/near/1700000000000/01.png", 234);
    WriteBytes(events + "/top_level.bin", 7);
    // 1000 + 234 + 7 = 1241: files count at either depth, also directly under events, and the
    // empty folder adds nothing.
    EXPECT_DOUBLE_EQ(BeamDataContainer::GetDatabaseCurrentBytes(), PageCount() * 4096.0 + 1241.0);
    // TearDown deletes only the database file and its -wal and -shm, so this test clears its own
    // files.
    QDir(events).removeRecursively();
}

TEST_F(StoreSizeTest, ClosedStoreGivesZerosAndInvalidTimes) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(5000), "main", true));
    BeamDataContainer::Close();
    EXPECT_EQ(BeamDataContainer::GetDatabaseCurrentBytes(), 0.0);
    EXPECT_EQ(BeamDataContainer::GetDatabaseFilledSizeRatio(), 0.0);
    EXPECT_EQ(BeamDataContainer::GetDatabaseMaximumSizeBytes(), 0.0);
    EXPECT_FALSE(BeamDataContainer::SetDatabaseMaximumSizeBytes(1e6));
    EXPECT_FALSE(BeamDataContainer::GetFirstRecordedTime().isValid());
    EXPECT_FALSE(BeamDataContainer::GetLastRecordedTime().isValid());
    // Opens the same file again: the row at 5000 outlived Close, and TearDown gets an open store
    // for its DropTable.
    BeamDataContainer::Init(file_name_);
    EXPECT_TRUE(BeamDataContainer::GetFirstRecordedTime().isValid());
}

TEST_F(StoreSizeTest, RecordedRangeIsTheOldestAndNewestRowOfMain) {
    EXPECT_FALSE(BeamDataContainer::GetFirstRecordedTime().isValid());
    EXPECT_FALSE(BeamDataContainer::GetLastRecordedTime().isValid());

    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(1'700'000'000'500), "main", true));
    EXPECT_EQ(BeamDataContainer::GetFirstRecordedTime(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'500));
    EXPECT_EQ(BeamDataContainer::GetLastRecordedTime(), QDateTime::fromMSecsSinceEpoch(1'700'000'000'500));
    // QDateTime equality compares instants, so a UTC value would pass the two checks above; the
    // local time spec needs a check of its own.
    EXPECT_EQ(BeamDataContainer::GetLastRecordedTime().timeSpec(), Qt::LocalTime);

    // Rows stored out of order: the range is still the smallest and largest time.
    Sql("INSERT INTO main (time) VALUES (1700000000100)");
    Sql("INSERT INTO main (time) VALUES (1700000000900)");
    Sql("INSERT INTO main (time) VALUES (1700000000300)");
    // By their last three digits the rows were stored as 500, 100, 900, 300, so taking the first
    // and last stored would give 500 and 300.
    EXPECT_EQ(BeamDataContainer::GetFirstRecordedTime().toMSecsSinceEpoch(), 1'700'000'000'100);
    EXPECT_EQ(BeamDataContainer::GetLastRecordedTime().toMSecsSinceEpoch(), 1'700'000'000'900);
}

}  // namespace
}  // namespace tavric::testing
