// The run database: rows as stored, failures told apart, reopening, and the
// file as another SQLite program sees it.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>

#include "app/store/measurement_table.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using BeamDataContainer::InsertStatus;

const QStringList kMainColumns = {"time",
                                  "clip_level",
                                  "ip_x",
                                  "ip_y",
                                  "centroid_x",
                                  "centroid_y",
                                  "error_x",
                                  "error_y",
                                  "diameter",
                                  "d4sig_major_axis",
                                  "d4sig_minor_axis",
                                  "ellipse",
                                  "eccentricity",
                                  "fwhm_major_axis",
                                  "fwhm_minor_axis",
                                  "e2_major_axis",
                                  "e2_minor_axis",
                                  "power",
                                  "max_power_density",
                                  "clip_level_irradiation_area",
                                  "clip_level_average_power_density",
                                  "flatness",
                                  "beam_uniformity",
                                  "plateau_uniformity",
                                  "ellipticity",
                                  "cross_sectional_area",
                                  "peak",
                                  "peak_count",
                                  "peak_x",
                                  "peak_y",
                                  "peak_error_x",
                                  "peak_error_y",
                                  "edge_steepness"};

using ContainerTest = StoreTest;

TEST_F(ContainerTest, ResultBecomesOneRowOfThirtyThreeColumnsWithOrderedWidthPairs) {
    // Value i is 0.5 + i, so each width pair arrives swapped (minor larger).
    auto r = MakeResult(1'700'000'000'123, 0.5);
    InsertStatus status{};
    ASSERT_TRUE(BeamDataContainer::Insert(r, "main", true, &status));
    EXPECT_EQ(status, InsertStatus::kStored);

    BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
    ASSERT_TRUE(q->exec("SELECT * FROM main"));
    const QSqlRecord record = q->record();
    ASSERT_EQ(record.count(), 33);
    for (int c = 0; c < 33; ++c) EXPECT_EQ(record.fieldName(c), kMainColumns[c]) << c;
    ASSERT_TRUE(q->next());
    EXPECT_EQ(q->value("time").toLongLong(), 1'700'000'000'123);
    // Each metric column holds its DataIndex value (0.5 + index), except that
    // each pair's major column holds the larger value and its minor the smaller.
    for (int i = 0; i < BeamDataModel::kDataCount; ++i) {
        double expected = 0.5 + i;
        if (i == 8 || i == 10 || i == 12) expected += 1;
        if (i == 9 || i == 11 || i == 13) expected -= 1;
        EXPECT_DOUBLE_EQ(q->value(BeamDataModel::GetColumnName(i)).toDouble(), expected) << i;
    }
    EXPECT_FALSE(q->next());
    q->finish();
    // The model saw the ordered pairs too.
    q.Release();
    EXPECT_DOUBLE_EQ(model_->widthMajorAxis(), 0.5 + 9);
    EXPECT_DOUBLE_EQ(model_->e2MinorAxis(), 0.5 + 12);
    EXPECT_DOUBLE_EQ(r->data[BeamDataModel::INDEX_D4SIG_MAJOR], 0.5 + 9);
}

// A row of that time written by another hand (not after this store's newest)
// is a duplicate: only this row is lost, and the model holds both results.
TEST_F(ContainerTest, DuplicateOfAnOutsideRowFailsAfterRetriesWhileTheModelHoldsBoth) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(5000, 1.0), "main", true));
    Sql("INSERT INTO main (time) VALUES (5001)");
    LogCapture log;
    InsertStatus status{};
    EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(5001, 2.0), "main", true, &status));
    EXPECT_EQ(status, InsertStatus::kDuplicateTime);
    EXPECT_TRUE(log.Contains("BeamDataContainer Insert error: UNIQUE constraint failed: main.time"));
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), 0u);
    EXPECT_EQ(model_->count(), 2);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"2"});
}

TEST_F(ContainerTest, FullStoreIsReportedApartFromADuplicate) {
    const QStringList pages = Sql("PRAGMA page_count");
    ASSERT_EQ(pages.size(), 1);
    Sql(QStringLiteral("PRAGMA max_page_count = %1").arg(pages[0].toInt() + 2));
    InsertStatus status = InsertStatus::kStored;
    int stored = 0;
    int i = 0;
    for (; i < 2000 && status == InsertStatus::kStored; ++i) {
        if (BeamDataContainer::Insert(MakeResult(10'000 + 2 * i, i), "main", true, &status)) ++stored;
    }
    EXPECT_EQ(status, InsertStatus::kStoreFull);
    EXPECT_GT(stored, 0);
    // A duplicate of a stored row is still a duplicate, not "full".
    // Room for two rows again: one stored, one of another writer at the next
    // result's time.
    Sql(QStringLiteral("DELETE FROM main WHERE time >= %1").arg(10'000 + 2 * (i - 3)));
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(10'000 + 2 * i, 0), "main", true, &status));
    Sql(QStringLiteral("INSERT INTO main (time) VALUES (%1)").arg(10'000 + 2 * i + 2));
    BeamDataContainer::Insert(MakeResult(10'000 + 2 * i + 2, 0), "main", true, &status);
    EXPECT_EQ(status, InsertStatus::kDuplicateTime);
}

TEST_F(ContainerTest, InsertFlagClearAppendsOnlyToTheModel) {
    InsertStatus status{};
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(7000), "main", false, &status));
    EXPECT_EQ(status, InsertStatus::kModelOnly);
    EXPECT_EQ(model_->count(), 1);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"0"});
}

TEST_F(ContainerTest, ClosedStoreReturnsFalseWhileTheModelStillAppends) {
    BeamDataContainer::Close();
    InsertStatus status{};
    EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(8000), "main", true, &status));
    EXPECT_EQ(status, InsertStatus::kStoreClosed);
    EXPECT_EQ(model_->count(), 1);
    // Statements on the handed-out query fail quietly while closed.
    {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        EXPECT_FALSE(q->exec("SELECT 1"));
    }
    BeamDataContainer::Init(file_name_);
}

// A store that cannot open (a folder of the file's name, as a read-only data
// folder leaves it) says why once, and each failure that follows from it once,
// however often the start-up's callers try; open again, it tells its failures
// afresh, and a new failure to open is said again.
TEST_F(ContainerTest, AStoreThatCannotOpenSaysEachFailureOnce) {
    const QString folder = QFileInfo(BeamDataContainer::DatabaseFilePath()).path();
    BeamDataContainer::Close();
    ASSERT_TRUE(QDir(folder).mkpath("a_folder.sqlite"));
    auto tryEverything = [] {
        LogCapture log;
        BeamDataContainer::Init("a_folder.sqlite");
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(BeamDataContainer::CreateTable("other"));
            EXPECT_FALSE(BeamDataContainer::CreateRunTables());
            EXPECT_EQ(BeamDataContainer::GetDataModel("main"), nullptr);
        }
        return log.Critical().join('\n').toStdString();
    };
    const QStringList once{" >> Database open failed: unable to open database file Error opening database",
                           "Table other is not exist, and failed to create.", "Driver not loaded Driver not loaded",
                           "Failed to create the tables streaming_time and event: Driver not loaded Driver not loaded",
                           "BeamDataContainer::GetDataModel failed: No named table main"};
    EXPECT_EQ(tryEverything(), once.join('\n').toStdString());
    {
        // Open, the store's own failures are told every time.
        BeamDataContainer::Close();
        BeamDataContainer::Init(file_name_);
        LogCapture log;
        EXPECT_EQ(BeamDataContainer::GetDataModel("missing"), nullptr);
        EXPECT_EQ(BeamDataContainer::GetDataModel("missing"), nullptr);
        const QString missing = "BeamDataContainer::GetDataModel failed: No named table missing";
        EXPECT_EQ(log.Critical(), (QStringList{missing, missing})) << log.Critical().join('\n').toStdString();
    }
    BeamDataContainer::Close();
    EXPECT_EQ(tryEverything(), once.join('\n').toStdString());
    BeamDataContainer::Close();
    QDir(folder).rmdir("a_folder.sqlite");
    BeamDataContainer::Init(file_name_);
}

// A file that cannot be opened leaves the store closed, and initialised, until
// Close; inserts still reach the model meanwhile.
TEST_F(ContainerTest, OpenFailureKeepsTheStoreClosedUntilClose) {
    const QString folder = QFileInfo(BeamDataContainer::DatabaseFilePath()).path();
    BeamDataContainer::Close();
    ASSERT_TRUE(QDir(folder).mkpath("a_folder.sqlite"));
    {
        LogCapture log;
        BeamDataContainer::Init("a_folder.sqlite");
        EXPECT_TRUE(log.Contains(" >> Database open failed"));
    }
    InsertStatus status{};
    EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(1), "main", true, &status));
    EXPECT_EQ(status, InsertStatus::kStoreClosed);
    EXPECT_EQ(model_->count(), 1);
    BeamDataContainer::Init(file_name_);  // still initialised: nothing happens
    EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(2), "main", true));
    BeamDataContainer::Close();
    BeamDataContainer::Init(file_name_);
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(3), "main", true));
    QDir(folder).rmdir("a_folder.sqlite");
}

// A store that refuses every result (a file that cannot be opened, a table
// that is not there) says why once, counts the rest, and says when rows are
// stored again; its reason names the file.
TEST_F(ContainerTest, AStoreThatRefusesEveryResultSaysWhyOnce) {
    const QString folder = QFileInfo(BeamDataContainer::DatabaseFilePath()).path();
    EXPECT_TRUE(BeamDataContainer::UnwritableReason().isEmpty());
    BeamDataContainer::Close();
    ASSERT_TRUE(QDir(folder).mkpath("a_folder.sqlite"));
    BeamDataContainer::Init("a_folder.sqlite");
    struct Case {
        const char* what;
        const char* table;
        InsertStatus status;
    };
    for (const Case& c : {Case{"the file cannot be opened", "main", InsertStatus::kStoreClosed},
                          Case{"no such table", "", InsertStatus::kNoTable}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        for (int i = 0; i < 100; ++i) {
            InsertStatus status{};
            EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(10 + i), c.table, true, &status));
            EXPECT_EQ(status, c.status);
        }
        EXPECT_EQ(log.Critical().filter("BeamDataContainer").size(), 1) << log.Critical().join('\n').toStdString();
        EXPECT_TRUE(BeamDataContainer::UnwritableReason().contains("a_folder.sqlite cannot be opened"))
            << BeamDataContainer::UnwritableReason().toStdString();
    }
    BeamDataContainer::Close();
    QDir(folder).rmdir("a_folder.sqlite");
    BeamDataContainer::Init(file_name_);
    LogCapture log;
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(500), "main", true));
    EXPECT_TRUE(
        log.Contains("BeamDataContainer: results stored again after 99 more not stored: "
                     "BeamDataContainer Insert error: Table  is not exist"))
        << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(BeamDataContainer::UnwritableReason().isEmpty());
}

// Every other result refused (a disk with almost no room refuses so): the
// failure is told once and its repeats counted, not told after every row
// that was stored between them.
TEST_F(ContainerTest, EveryOtherResultRefusedIsToldOnce) {
    LogCapture log;
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(20000 + 2 * i), "nope", true));
        EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(20001 + 2 * i), "main", true));
    }
    EXPECT_EQ(log.Critical().filter("BeamDataContainer").size(), 1) << log.Critical().join('\n').toStdString();
    EXPECT_LE(log.Lines().filter("BeamDataContainer: results stored again").size(), 1)
        << log.Lines().join('\n').toStdString();
}

TEST_F(ContainerTest, UnknownTableStoresNothingAndTouchesNoModel) {
    LogCapture log;
    InsertStatus status{};
    EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(9000), "nope", true, &status));
    EXPECT_EQ(status, InsertStatus::kNoTable);
    EXPECT_TRUE(log.Contains("BeamDataContainer Insert error: Table nope is not exist"));
    EXPECT_EQ(model_->count(), 0);
}

TEST_F(ContainerTest, CreateTableTargetsAKnownTableWithoutAStatement) {
    LogCapture log;
    EXPECT_TRUE(BeamDataContainer::CreateTable("main"));
    EXPECT_TRUE(log.Contains("Table main already exist, target to it."));
    // A table that is in the file but not in the list is "created" and entered.
    Sql("CREATE TABLE side (time INTEGER PRIMARY KEY, power REAL)");
    extra_tables_ << "side";
    EXPECT_TRUE(BeamDataContainer::CreateTable("side"));
    EXPECT_TRUE(log.Contains("Table side is not exist, create and target to it"));
}

TEST_F(ContainerTest, GetDataModelIsCachedAndNullForAMissingTable) {
    EXPECT_EQ(BeamDataContainer::GetDataModel("main"), model_);
    LogCapture log;
    EXPECT_EQ(BeamDataContainer::GetDataModel("missing"), nullptr);
    EXPECT_TRUE(log.Contains("BeamDataContainer::GetDataModel failed: No named table missing"));
}

TEST_F(ContainerTest, DropTableOfAMissingTableStillDeletesItsModel) {
    ASSERT_TRUE(BeamDataContainer::CreateTable("gone"));
    ASSERT_NE(BeamDataContainer::GetDataModel("gone"), nullptr);
    Sql("DROP TABLE gone");
    BeamDataContainer::DropTable("gone");
    InsertStatus status{};
    EXPECT_FALSE(BeamDataContainer::Insert(MakeResult(1), "gone", true, &status));
    EXPECT_EQ(status, InsertStatus::kNoTable);
    // The failed drop left the name in the table list.
    LogCapture log;
    EXPECT_TRUE(BeamDataContainer::CreateTable("gone"));
    EXPECT_TRUE(log.Contains("already exist, target to it."));
    extra_tables_ << "gone";
}

// Names from QML or a remote client reach SQL only as quoted identifiers.
TEST_F(ContainerTest, HostileTableNamesAreIdentifiersNotSql) {
    const QString hostile = QStringLiteral("x\"; DROP TABLE main; --");
    extra_tables_ << hostile;
    ASSERT_TRUE(BeamDataContainer::CreateTable(hostile));
    ASSERT_NE(BeamDataContainer::GetDataModel(hostile), nullptr);
    EXPECT_EQ(BeamDataContainer::GetDataModel("main' OR '1'='1"), nullptr);
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(42), hostile, true));
    EXPECT_TRUE(Sql("SELECT name FROM sqlite_schema WHERE type='table'").contains("main"));
    EXPECT_EQ(Sql(QStringLiteral("SELECT COUNT(*) FROM ") + measurement_table::QuoteIdentifier(hostile)),
              QStringList{"1"});
    BeamDataContainer::DropTable(hostile);
    EXPECT_FALSE(Sql("SELECT name FROM sqlite_schema WHERE type='table'").contains(hostile));
    EXPECT_TRUE(Sql("SELECT name FROM sqlite_schema WHERE type='table'").contains("main"));
}

TEST_F(ContainerTest, NanIsStoredAsNullAndReadBackAsNan) {
    auto r = MakeResult(3000, 1.0);
    r->data[BeamDataModel::INDEX_EDGE_STEEPNESS] = std::numeric_limits<double>::quiet_NaN();
    r->data[BeamDataModel::INDEX_FWHM_MINOR] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(BeamDataContainer::Insert(r, "main", true));
    EXPECT_EQ(Sql("SELECT typeof(edge_steepness) FROM main"), QStringList{"null"});
    // An undecided width pair stores the pair's first value in both columns.
    EXPECT_EQ(Sql("SELECT fwhm_major_axis, fwhm_minor_axis FROM main"), QStringList{"11"});
    EXPECT_EQ(Sql("SELECT fwhm_minor_axis FROM main"), QStringList{"11"});
    std::vector<double> column;
    ASSERT_TRUE(model_->GetDataColumn(BeamDataModel::INDEX_EDGE_STEEPNESS, &column, true));
    ASSERT_EQ(column.size(), 1u);
    EXPECT_TRUE(std::isnan(column[0]));
}

TEST_F(ContainerTest, RemoveDeletesTheClosedRange) {
    for (int t : {100, 200, 300, 400}) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t), "main", true));
    {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        BeamDataContainer::Remove(q, "main", QDateTime::fromMSecsSinceEpoch(200), QDateTime::fromMSecsSinceEpoch(300));
    }
    EXPECT_EQ(Sql("SELECT time FROM main ORDER BY time"), (QStringList{"100", "400"}));
}

// Open drops empty tables that have a time column; the tables this process
// made come back, so later inserts and events still have their tables.
TEST_F(ContainerTest, ReopenDropsEmptyTablesAndRecreatesTheKnownOnes) {
    ASSERT_TRUE(BeamDataContainer::CreateRunTables());
    Sql("CREATE TABLE foreign_empty (time INTEGER)");
    Sql("CREATE TABLE foreign_rows (time INTEGER)");
    Sql("INSERT INTO foreign_rows VALUES (1)");
    BeamDataContainer::Close();
    BeamDataContainer::Init(file_name_);

    const QStringList tables = Sql("SELECT name FROM sqlite_schema WHERE type='table' ORDER BY name");
    EXPECT_FALSE(tables.contains("foreign_empty"));
    EXPECT_TRUE(tables.contains("foreign_rows"));
    EXPECT_TRUE(tables.contains("streaming_time"));
    EXPECT_TRUE(tables.contains("main"));
    EXPECT_TRUE(tables.contains("event"));
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(11), "main", true));
    EXPECT_EQ(Sql("INSERT INTO event (time) VALUES (5)"), QStringList{});
    extra_tables_ << "foreign_rows";
}

// A new run file vacuums itself: the shell reads full auto-vacuum from it, and
// removing a run's rows gives the pages back to the file system (at the checkpoint
// that folds the write-ahead log into the file).
TEST_F(ContainerTest, ANewFileShrinksWhenRowsAreRemoved) {
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    const QString path = BeamDataContainer::DatabaseFilePath();
    QProcess shell;
    shell.start(sqlite, {"-readonly", path, "PRAGMA auto_vacuum;"});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(shell.readAllStandardOutput().trimmed().toStdString(), "1") << "FULL";
    EXPECT_EQ(Sql("PRAGMA journal_mode"), QStringList{"wal"});
    EXPECT_EQ(Sql("PRAGMA page_size"), QStringList{"4096"});

    // 4000 rows of a run (about a megabyte), then all of them removed.
    QString values = QStringLiteral("x");
    for (int c = 1; c < kMainColumns.size(); ++c) values += QStringLiteral(", x + %1.5").arg(c);
    ASSERT_EQ(Sql("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4000) "
                  "INSERT INTO main SELECT " +
                  values + " FROM n"),
              QStringList{});
    const auto fileBytes = [&] {
        Sql("PRAGMA wal_checkpoint(TRUNCATE)");
        return QFileInfo(path).size();
    };
    const qint64 full = fileBytes();
    ASSERT_GT(full, 512 * 1024);
    {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        BeamDataContainer::Remove(q, "main", QDateTime::fromMSecsSinceEpoch(0), QDateTime::fromMSecsSinceEpoch(4000));
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM main"), QStringList{"0"});
    EXPECT_LT(fileBytes(), full / 8) << "the removed rows' pages stayed in the file";
}

// A file that has pages already keeps its auto-vacuum mode when the store opens it.
TEST_F(ContainerTest, AnExistingFileKeepsItsAutoVacuumMode) {
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    const QString path = BeamDataContainer::DatabaseFilePath();
    BeamDataContainer::DropTable(QStringLiteral("main"));
    BeamDataContainer::Close();
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QProcess shell;
    shell.start(sqlite, {path, "CREATE TABLE foreign_rows (time INTEGER); INSERT INTO foreign_rows VALUES (1);"});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();

    BeamDataContainer::Init(file_name_);
    ASSERT_TRUE(BeamDataContainer::CreateTable(QStringLiteral("main")));
    EXPECT_EQ(Sql("PRAGMA auto_vacuum"), QStringList{"0"});
    EXPECT_EQ(Sql("SELECT time FROM foreign_rows"), QStringList{"1"});
    extra_tables_ << "foreign_rows";
}

// Another SQLite program (the command-line shell) reads the file as written.
TEST_F(ContainerTest, SqliteShellReadsTheRows) {
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    for (int t : {1000, 2000, 3000}) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t, 0.25), "main", true));
    const QString path = BeamDataContainer::DatabaseFilePath();
    BeamDataContainer::Close();

    QProcess shell;
    shell.start(sqlite, {"-readonly", path, "SELECT time, power, edge_steepness FROM main ORDER BY time;"});
    ASSERT_TRUE(shell.waitForFinished(10'000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(),
              QStringLiteral("1000|17.25|31.25\n2000|17.25|31.25\n3000|17.25|31.25"));
    BeamDataContainer::Init(file_name_);
}

}  // namespace
}  // namespace tavric::testing
