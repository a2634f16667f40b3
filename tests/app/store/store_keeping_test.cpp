// What the run database keeps however it is used: results that share a
// millisecond, a close with another reader of the file, statements finished
// on the shared query, and a store that fills (its page limit or its disk)
// told apart from any other failed insert.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <vector>

#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using BeamDataContainer::InsertStatus;
using KeepingTest = StoreTest;

// A second connection of this process on the run's file, as an outside
// reader would hold it.
class Reader {
public:
    explicit Reader(const QString& path) {
        db_ = QSqlDatabase::addDatabase("QSQLITE", kName);
        db_.setDatabaseName(path);
        EXPECT_TRUE(db_.open());
    }
    ~Reader() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(kName);
    }
    // The first row of a statement, its values joined by '|'.
    QString Row(const QString& sql) {
        QSqlQuery q(db_);
        if (!q.exec(sql) || !q.next()) return "ERROR";
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i) values << q.value(i).toString();
        return values.join('|');
    }

private:
    static constexpr const char* kName = "outside-reader";
    QSqlDatabase db_;
};

// Each case inserts results at the given times in turn: each is stored once,
// at its own time or the next free millisecond after the newest row.
TEST_F(KeepingTest, ResultsInOneMillisecondAreEachStoredAtTheNextFreeOne) {
    struct Case {
        const char* name;
        std::vector<qint64> times, stored;
    };
    const Case cases[] = {
        {"two in one millisecond", {1000, 1000}, {1000, 1001}},
        {"three in one, then the next", {2000, 2000, 2000, 2001}, {2000, 2001, 2002, 2003}},
        {"a step back of the clock", {3000, 3010, 2990}, {3000, 3010, 3011}},
        {"ordered times stay as they are", {4000, 4050, 4100}, {4000, 4050, 4100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sql("DELETE FROM main");
        model_->Reset();
        std::vector<qint64> got;
        for (qint64 t : c.times) {
            const auto r = MakeResult(t);
            InsertStatus status{};
            EXPECT_TRUE(BeamDataContainer::Insert(r, "main", true, &status));
            EXPECT_EQ(status, InsertStatus::kStored);
            got.push_back(r->time);  // the result carries the time it was stored at
        }
        EXPECT_EQ(got, c.stored);
        QStringList rows = Sql("SELECT time FROM main ORDER BY time");
        QStringList expected;
        for (qint64 t : c.stored) expected << QString::number(t);
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(model_->count(), static_cast<int>(c.times.size()));
    }
}

// Rows ahead of the results (written by another program, or before the clock
// was set back): a result moves past them by at most a second; further behind
// it keeps its own time, or is dropped when a row has that time.
TEST_F(KeepingTest, NoResultIsStoredMoreThanASecondAfterItsTime) {
    ASSERT_EQ(Sql("INSERT INTO main (time) VALUES (20000)"), QStringList{});
    BeamDataContainer::Close();
    BeamDataContainer::Init(file_name_);
    struct Step {
        qint64 time, stored;
        InsertStatus status;
    };
    const Step steps[] = {
        {18000, 18000, InsertStatus::kStored},         // 2 s behind: its own time, free
        {18000, 18000, InsertStatus::kDuplicateTime},  // its own time is taken: dropped
        {19500, 20001, InsertStatus::kStored},         // 501 ms later
        {19002, 20002, InsertStatus::kStored},         // 1000 ms later: still moved
        {19001, 19001, InsertStatus::kStored},         // would be 1002 ms later
        {17000, 17000, InsertStatus::kStored},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        const auto r = MakeResult(step.time);
        InsertStatus status{};
        EXPECT_EQ(BeamDataContainer::Insert(r, "main", true, &status), step.status == InsertStatus::kStored);
        EXPECT_EQ(status, step.status);
        EXPECT_EQ(r->time, step.stored);
    }
    EXPECT_EQ(Sql("SELECT time FROM main ORDER BY time"),
              (QStringList{"17000", "18000", "19001", "20000", "20001", "20002"}));
}

// A row already in the file (the run's own file reopened) counts as well.
TEST_F(KeepingTest, ARowInTheFileBeforeThisStoreWroteIsNotOverwrittenOrLost) {
    ASSERT_EQ(Sql("INSERT INTO main (time) VALUES (9000)"), QStringList{});
    BeamDataContainer::Close();
    BeamDataContainer::Init(file_name_);
    const auto r = MakeResult(9000);
    ASSERT_TRUE(BeamDataContainer::Insert(r, "main", true));
    EXPECT_EQ(r->time, 9001);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"2"});
}

// Closing is not the end of the last connection while another program reads
// the file: the close itself folds the log in, so a copy of the file alone
// holds every row.
TEST_F(KeepingTest, AFileClosedWhileAnotherReaderHasItOpenHoldsEveryRowByItself) {
    if (QStandardPaths::findExecutable("sqlite3").isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    const QString path = BeamDataContainer::DatabaseFilePath();
    Reader reader(path);
    constexpr int kRows = 500;
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(1'000 + i, i), "main", true));
    EXPECT_EQ(reader.Row("SELECT COUNT(*) FROM main"), QString::number(kRows));
    BeamDataContainer::Close();

    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    const QString alone = copy.filePath("alone.sqlite");
    ASSERT_TRUE(QFile::copy(path, alone));
    EXPECT_EQ(SqliteReadOnly(alone, "SELECT COUNT(*) FROM main;"), QString::number(kRows));
    EXPECT_EQ(QFileInfo(path + "-wal").size(), 0) << "the log still holds pages";
    BeamDataContainer::Init(file_name_);
}

// A statement on the shared query that answers with a row (a pragma that sets
// a value) is finished when the query is given back: no read snapshot of the
// log stays open, and an outside checkpoint folds in every frame.
TEST_F(KeepingTest, AStatementLeftOnTheSharedQueryHoldsNoSnapshotOfTheLog) {
    const QStringList pages = Sql("PRAGMA max_page_count");
    ASSERT_EQ(pages.size(), 1);
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        ASSERT_TRUE(locked->exec("PRAGMA max_page_count = " + pages[0]));
        // Not finished here, as a caller may forget to.
    }
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(20'000 + i, i), "main", true));
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        ASSERT_TRUE(locked->exec("SELECT time FROM main ORDER BY time"));
        ASSERT_TRUE(locked->next());  // a read stepped once, then released early
        locked.Release();
    }
    for (int i = 200; i < 400; ++i) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(20'000 + i, i), "main", true));
    Reader reader(BeamDataContainer::DatabaseFilePath());
    const QStringList result = reader.Row("PRAGMA wal_checkpoint(PASSIVE)").split('|');
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[0], "0");
    EXPECT_GT(result[1].toInt(), 0);
    EXPECT_EQ(result[2], result[1]) << "frames of the log stay behind a snapshot held by the store";
}

// The store's episodes of refusals for lack of room: only a full store counts
// (a constraint failure does not), a stored row ends an episode, and the next
// refusal begins another.
TEST_F(KeepingTest, OnlyARefusalForLackOfRoomIsAStorageFullEpisode) {
    qint64 t = 100'000;
    const auto insert = [&] {
        InsertStatus status{};
        BeamDataContainer::Insert(MakeResult(t++), "main", true, &status);
        return status;
    };
    ASSERT_EQ(insert(), InsertStatus::kStored);
    const std::uint64_t before = BeamDataContainer::StoreFullEpisode();
    EXPECT_EQ(before, 0u);

    // Any other failure: a trigger refuses every row as a constraint would.
    Sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main BEGIN SELECT RAISE(ABORT, 'refused by a test'); END");
    LogCapture log;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(insert(), InsertStatus::kDuplicateTime);
    EXPECT_TRUE(log.Contains("BeamDataContainer Insert error: refused by a test"));
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), 0u);
    Sql("DROP TRIGGER refuse");

    // The page limit: one episode however many refusals, ended by a stored row.
    const QStringList pages = Sql("PRAGMA page_count");
    ASSERT_EQ(pages.size(), 1);
    Sql(QStringLiteral("PRAGMA max_page_count = %1").arg(pages[0]));
    InsertStatus status = InsertStatus::kStored;
    for (int i = 0; i < 2000 && status == InsertStatus::kStored; ++i) status = insert();
    ASSERT_EQ(status, InsertStatus::kStoreFull);
    const std::uint64_t first = BeamDataContainer::StoreFullEpisode();
    EXPECT_GT(first, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(insert(), InsertStatus::kStoreFull);
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), first);
    Sql("PRAGMA max_page_count = 100000");
    EXPECT_EQ(insert(), InsertStatus::kStored);
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), 0u);
    Sql(QStringLiteral("PRAGMA max_page_count = %1").arg(Sql("PRAGMA page_count").value(0)));
    status = InsertStatus::kStored;
    for (int i = 0; i < 2000 && status == InsertStatus::kStored; ++i) status = insert();
    ASSERT_EQ(status, InsertStatus::kStoreFull);
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), first + 1);
    Sql("PRAGMA max_page_count = 100000");
}

// A disk that fills (a 1 MiB tmpfs of a mount namespace of the test's own):
// SQLite's answer is "full", the store's first episode, and every row
// reported stored is in the file.
TEST(StoreOnAFullDisk, TheRefusalIsStorageFullAndTheStoredRowsStay) {
    if (QStandardPaths::findExecutable("sqlite3").isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    if (QProcess::execute("unshare", {"-Urm", "true"}) != 0) GTEST_SKIP() << "no user and mount namespaces here";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const char* script =
        "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 90\n"
        "XDG_DATA_HOME=$1 \"$2\" full.sqlite\n"
        "echo \"exit $?\" >&2\n"
        "sqlite3 -readonly \"$1/HalometerStoreInsertChild/full.sqlite\" 'SELECT COUNT(*) FROM main;' >&2\n";
    QProcess run;
    run.start("unshare", {"-Urm", "sh", "-c", script, "sh", home.path(), STORE_INSERT_CHILD});
    ASSERT_TRUE(run.waitForFinished(120'000));
    const QByteArray out = run.readAllStandardOutput();
    const QStringList err = QString::fromUtf8(run.readAllStandardError()).trimmed().split('\n');
    ASSERT_EQ(run.exitCode(), 0) << err.join('\n').toStdString();
    ASSERT_GE(err.size(), 3) << err.join('\n').toStdString();
    EXPECT_EQ(err[err.size() - 3], QString("refused %1 episode 1").arg(static_cast<int>(InsertStatus::kStoreFull)));
    EXPECT_EQ(err[err.size() - 2], "exit 6");
    const int reported = out.count('\n');
    EXPECT_GT(reported, 100);
    EXPECT_EQ(err.last().toInt(), reported);
}

}  // namespace
}  // namespace tavric::testing
