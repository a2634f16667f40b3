// The run's file saved as a copy, checked, loaded back and removed; files
// made with SQLite itself stand for copies changed outside the application,
// and a file left by a killed writer for a run cut off by a crash.
#include <functional>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/store/folded_copy.h"
#include "app/store/measurement_table.h"
#include "app/store/store_files.h"
#include "tests/app/store/killed_child.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using BeamDataContainer::InsertStatus;

// Runs the statements on a fresh SQLite file at `path`.
void MakeDatabase(const QString& path, const QStringList& statements) {
    // A path may be used again, as the check cases do with case.sqlite; without the removal,
    // CREATE TABLE would fail on the tables of the previous case.
    QFile::remove(path);
    {
        // The connection and its query live in this inner block so that both are destroyed before
        // removeDatabase, which Qt wants called only once nothing uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture_file");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        for (const QString& s : statements)
            ASSERT_TRUE(q.exec(s)) << s.toStdString() << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase("fixture_file");
}

// Derives a changed main table from the application's own statement, so the fixtures follow its
// columns. Every occurrence of the text is replaced: " REAL" to " TEXT" changes each REAL column.
// A text that does not occur leaves the statement as it was, so it must match the spacing and
// commas exactly.
QString MainWith(const QString& from, const QString& to) {
    QString sql = measurement_table::CreateMeasurementTableSql("main");
    sql.replace(from, to);
    return sql;
}

// This is the application's own statement too, so a file that pairs it with a changed main can be
// refused only for main.
const QString kStreaming = measurement_table::CreateStreamingTimeTableSql();

// The files of a folder with their sizes and change times.
QStringList Listing(const QString& folder) {
    QStringList out;
    // Hidden files are included and the order is fixed by name, so two listings are equal only if
    // no file was added, removed, resized or rewritten at another time. Subfolders are not listed.
    for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        out << f.fileName() + " " + QString::number(f.size()) + " " +
                   QString::number(f.lastModified().toMSecsSinceEpoch());
    return out;
}

// Adds a temporary folder for the files that are saved, checked and loaded, apart from the folder
// of the run's own file. The run tables are created up front because a saved copy passes the check
// only with streaming_time in it.
class StoreFilesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(BeamDataContainer::CreateRunTables());
    }
    QString Path(const QString& name) const { return folder_.filePath(name); }
    QUrl Url(const QString& name) const { return QUrl::fromLocalFile(Path(name)); }
    // Reads through the store's own connection, so it shows the rows of whichever content the
    // run's file holds at that moment.
    static QStringList Times() { return Sql("SELECT time FROM main ORDER BY time"); }

    QTemporaryDir folder_;
};

TEST_F(StoreFilesTest, SavedCopyPassesTheCheckAndLoadsBackInPlaceOfNewerRows) {
    for (int t : {100, 200, 300}) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t), "main", true));
    Sql("INSERT INTO streaming_time (start_time, end_time, count) VALUES (100, 300, 3)");
    // An older file at the destination is replaced.
    {
        QFile old(Path("saved.sqlite"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a database");
    }
    const auto saved = BeamDataContainer::CopyDatabaseFileAs(Url("saved.sqlite"));
    ASSERT_TRUE(saved.success) << saved.error_message.toStdString();
    // The folder is returned with a slash at its end, and not the saved file itself.
    EXPECT_EQ(saved.folder_to_open, QUrl::fromLocalFile(folder_.path() + "/"));
    // The store is open again on the run's file.
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(400), "main", true));
    EXPECT_EQ(Times(), (QStringList{"100", "200", "300", "400"}));

    ASSERT_TRUE(BeamDataContainer::ValidateFile(Url("saved.sqlite")));
    const QString run_path = BeamDataContainer::DatabaseFilePath();
    const auto loaded = BeamDataContainer::LoadDatabaseFile(Url("saved.sqlite"));
    ASSERT_TRUE(loaded.success) << loaded.error_message.toStdString();
    EXPECT_TRUE(loaded.error_message.isEmpty());
    // Loading brings the content to the run's own path; the store does not move over to the chosen
    // file, which therefore stays a separate copy.
    EXPECT_EQ(BeamDataContainer::DatabaseFilePath(), run_path);
    EXPECT_EQ(Times(), (QStringList{"100", "200", "300"}));
    EXPECT_EQ(Sql("SELECT count FROM streaming_time"), QStringList{"3"});
    // The run's previous file is set aside under this name during a load and must not remain after
    // a successful one.
    EXPECT_FALSE(QFile::exists(run_path + ".backups"));
    InsertStatus status{};
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(500), "main", true, &status));
    EXPECT_EQ(status, InsertStatus::kStored);
}

// One file to check and the expected answer. The statements are a function, so each list is built
// only when the loop reaches its case; the lambdas hold the local main by reference and must not
// outlive the test body.
struct CheckCase {
    const char* what;
    std::function<QStringList()> statements;
    bool valid;
};

TEST_F(StoreFilesTest, CheckWantsExactlyTheColumnsOfMainAndStreamingTime) {
    const QString main = measurement_table::CreateMeasurementTableSql("main");
    // Each refused case departs from an accepted pair of tables in one respect, so the refusal can
    // be traced to it. The handwritten streaming_time statements may leave out types because only
    // names count: id, start_time, end_time, count and note fail for note alone.
    const CheckCase cases[] = {
        {"both tables as made here, plus other tables",
         [&] {
             return QStringList{main, kStreaming, "CREATE TABLE x (a)"};
         },
         true},
        {"column types are not looked at",
         [&] {
             return QStringList{MainWith(" REAL", " TEXT"), kStreaming};
         },
         true},
        {"main lacks a column",
         [&] {
             return QStringList{MainWith(", edge_steepness REAL", ""), kStreaming};
         },
         false},
        {"main has a column more",
         [&] {
             return QStringList{MainWith("edge_steepness REAL", "edge_steepness REAL, extra REAL"), kStreaming};
         },
         false},
        {"main has a renamed column",
         [&] {
             return QStringList{MainWith("peak_x REAL", "peakx REAL"), kStreaming};
         },
         false},
        {"column names are case-sensitive",
         [&] {
             // SQLite itself matches column names without regard to case, so a query for power
             // would work on this file; the check is stricter than that.
             return QStringList{MainWith("power REAL", "Power REAL"), kStreaming};
         },
         false},
        {"streaming_time lacks a column",
         [&] {
             return QStringList{main, "CREATE TABLE streaming_time (id INTEGER, start_time INTEGER, end_time INTEGER)"};
         },
         false},
        {"streaming_time has a column more",
         [&] {
             return QStringList{main, "CREATE TABLE streaming_time (id, start_time, end_time, count, note)"};
         },
         false},
        {"streaming_time has a renamed column",
         [&] {
             return QStringList{main, "CREATE TABLE streaming_time (id, start, end_time, count)"};
         },
         false},
        {"no streaming_time", [&] { return QStringList{main}; }, false},
    };
    for (const CheckCase& c : cases) {
        MakeDatabase(Path("case.sqlite"), c.statements());
        EXPECT_EQ(BeamDataContainer::ValidateFile(Url("case.sqlite")), c.valid) << c.what;
    }
}

// With no main table every column is missing, and the log names beam_uniformity, the first by
// name. The second file lacks only eccentricity, so the name logged must follow what is really
// absent.
TEST_F(StoreFilesTest, CheckLogsTheFirstMissingColumnOfMainInNameOrder) {
    MakeDatabase(Path("no_main.sqlite"), {kStreaming});
    {
        // The block ends this capture before the second one begins, so the two checks are not read
        // from the same log.
        LogCapture log;
        EXPECT_FALSE(BeamDataContainer::ValidateFile(Url("no_main.sqlite")));
        EXPECT_TRUE(log.Contains(" Key beam_uniformity is not found"));
        EXPECT_TRUE(log.Contains("Target db for checking: no_main.sqlite, " + Path("no_main.sqlite")));
    }
    MakeDatabase(Path("no_eccentricity.sqlite"), {MainWith(", eccentricity REAL", ""), kStreaming});
    LogCapture log;
    EXPECT_FALSE(BeamDataContainer::ValidateFile(Url("no_eccentricity.sqlite")));
    EXPECT_TRUE(log.Contains(" Key eccentricity is not found"));
}

TEST_F(StoreFilesTest, CheckRefusesFilesThatAreNoDatabaseAndCreatesNone) {
    {
        QFile text(Path("notes.sqlite"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        // The text is longer than the 100-byte header of an SQLite file, so it is refused for its
        // content and not for being short. An empty file would not do here, since SQLite takes one
        // as an empty database.
        text.write(QByteArray(8192, 'n'));
    }
    EXPECT_FALSE(BeamDataContainer::ValidateFile(Url("notes.sqlite")));
    LogCapture log;
    EXPECT_FALSE(BeamDataContainer::ValidateFile(Url("missing.sqlite")));
    EXPECT_TRUE(log.Contains(" >> Database open failed"));
    // SQLite's usual way of opening for writing creates a missing file, so the check has to open
    // it in a way that does not.
    EXPECT_FALSE(QFile::exists(Path("missing.sqlite")));
}

TEST_F(StoreFilesTest, RefusedFileIsNamedAndTheRunKeepsItsData) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(100), "main", true));
    {
        QFile text(Path("broken.sqlite"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("plain text");
    }
    const auto loaded = BeamDataContainer::LoadDatabaseFile(Url("broken.sqlite"));
    EXPECT_FALSE(loaded.success);
    // The message carries the file's name without its folder.
    EXPECT_EQ(loaded.error_message,
              "The file broken.sqlite cannot be loaded since it is not in the correct file format or has been "
              "externally modified.");
    EXPECT_EQ(Times(), QStringList{"100"});
}

TEST_F(StoreFilesTest, FailedCopyDuringALoadRestoresTheRunsFile) {
    for (int t : {100, 200}) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t), "main", true));
    // The file has to pass the check, or the load would stop before it reaches the copier. Its row
    // 999 marks its content: it must not turn up in the run afterwards.
    MakeDatabase(Path("good.sqlite"), {measurement_table::CreateMeasurementTableSql("main"), kStreaming,
                                       "INSERT INTO main (time) VALUES (999)"});
    // The copier leaves a broken partial file behind before it fails.
    const auto failing_copy = [](const QString&, const QString& to, QString* error) {
        QFile partial(to);
        if (partial.open(QIODevice::WriteOnly)) partial.write("SQLite format 3");
        *error = QStringLiteral("No space left on device");
        return false;
    };
    const QString run_path = BeamDataContainer::DatabaseFilePath();
    const auto loaded = BeamDataContainer::LoadDatabaseFile(Url("good.sqlite"), failing_copy);
    EXPECT_FALSE(loaded.success);
    EXPECT_EQ(loaded.error_message, "Failed to copy the database file: No space left on device");
    EXPECT_EQ(Times(), (QStringList{"100", "200"}));
    EXPECT_FALSE(QFile::exists(run_path + ".backups"));
    // A further insert shows that the store was reopened for writing and not just that the old
    // file is back.
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(300), "main", true));
}

TEST_F(StoreFilesTest, FailedBackupLeavesTheRunsFileOpen) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(100), "main", true));
    MakeDatabase(Path("good.sqlite"), {measurement_table::CreateMeasurementTableSql("main"), kStreaming,
                                       "INSERT INTO main (time) VALUES (999)"});
    const QString backup = BeamDataContainer::DatabaseFilePath() + ".backups";
    // A folder with something in it occupies the backup's name, so it can be neither overwritten
    // by a file nor removed as one, and the backup step fails before the run's file is replaced.
    ASSERT_TRUE(QDir().mkpath(backup + "/occupied"));
    const auto loaded = BeamDataContainer::LoadDatabaseFile(Url("good.sqlite"));
    EXPECT_FALSE(loaded.success);
    EXPECT_TRUE(loaded.error_message.startsWith("Failed to backup current database: "))
        << loaded.error_message.toStdString();
    EXPECT_EQ(Times(), QStringList{"100"});
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(200), "main", true));
    // The blocking folder lies beside the run's file and not in folder_, so the temporary folder's
    // own clean-up does not reach it.
    QDir(backup).removeRecursively();
}

TEST_F(StoreFilesTest, InsertsDuringACopyReportTheStoreClosed) {
    // The copier runs while the store is closed, as a camera insert would.
    InsertStatus during{};
    MakeDatabase(Path("good.sqlite"), {measurement_table::CreateMeasurementTableSql("main"), kStreaming});
    const auto loaded = BeamDataContainer::LoadDatabaseFile(
        Url("good.sqlite"), [&](const QString& from, const QString& to, QString* error) {
            // This insert runs on the loading thread, inside the load. If the load held a lock
            // that Insert waits for while it copies, the test would hang here.
            BeamDataContainer::Insert(MakeResult(42), "main", true, &during);
            // The real copy follows, so the load as a whole succeeds although the insert in its
            // middle was turned away.
            return BeamDataContainer::CopyFile(from, to, error);
        });
    EXPECT_TRUE(loaded.success);
    EXPECT_EQ(during, InsertStatus::kStoreClosed);
}

// The missing folder is not created for the copy. The failure leaves no folder to open, and the
// store, closed for copying, is back on the run with its row.
TEST_F(StoreFilesTest, CopyToAFolderThatDoesNotExistFailsAndReopens) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(100), "main", true));
    const auto saved = BeamDataContainer::CopyDatabaseFileAs(Url("no_folder/saved.sqlite"));
    EXPECT_FALSE(saved.success);
    EXPECT_TRUE(saved.error_message.startsWith("Failed to save file: ")) << saved.error_message.toStdString();
    EXPECT_TRUE(saved.folder_to_open.isEmpty());
    EXPECT_EQ(Times(), QStringList{"100"});
}

TEST_F(StoreFilesTest, RemovingAnotherFileKeepsTheStoreOpenAndAnEmptyNameRemovesTheRun) {
    const QString other = QDir(BeamDataContainer::DataFolder()).filePath("other.sqlite");
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        LogCapture log;
        // A bare name is looked up in the data folder, as the full path in the log shows.
        BeamDataContainer::RemoveDatabaseFile("other.sqlite");
        EXPECT_TRUE(log.Contains("Remove database file " + other));
    }
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(100), "main", true));

    const QString run_path = BeamDataContainer::DatabaseFilePath();
    // An empty name stands for the run's own file. Its -wal has to go with it, since SQLite looks
    // for a log by the file's name, and the store is closed afterwards.
    BeamDataContainer::RemoveDatabaseFile(QString());
    EXPECT_FALSE(QFile::exists(run_path));
    EXPECT_FALSE(QFile::exists(run_path + "-wal"));
    EXPECT_FALSE(BeamDataContainer::IsInitialised());
    LogCapture log;
    BeamDataContainer::RemoveDatabaseFile("never_there.sqlite");
    EXPECT_TRUE(log.Contains("Failed to remove database file"));
    // The removal left the store closed, so it is opened again under the same name before the
    // fixture is taken down.
    BeamDataContainer::Init(file_name_);
}

// A writer killed mid-run leaves most of its rows in the file's -wal: the
// check reads them without a trace in the file's folder, the restore brings
// every row back that sqlite3 counts in the file, and the run the kill left
// open ends at its last row with its count.
TEST_F(StoreFilesTest, ARunCutOffBySigkillRestoresWithEveryRowOfItsLog) {
    if (QStandardPaths::findExecutable("sqlite3").isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    KillInsertChildAfter(home.path(), "killed.sqlite", 300);
    const QString kept = home.path() + "/HalometerStoreInsertChild";
    const QString path = kept + "/killed.sqlite";
    // The test means something only if rows are still in the log; with an empty -wal, a load that
    // ignores the log would pass as well.
    ASSERT_GT(QFileInfo(path + "-wal").size(), 0);
    const QUrl url = QUrl::fromLocalFile(path);

    // As the kill left it, and as carried off without the shared index.
    for (const bool without_index : {false, true}) {
        SCOPED_TRACE(without_index ? "without its -shm" : "as the kill left it");
        if (without_index) QFile::remove(path + "-shm");
        const QStringList before = Listing(kept);
        EXPECT_TRUE(BeamDataContainer::ValidateFile(url));
        EXPECT_EQ(Listing(kept), before);
    }
    const QStringList before = Listing(kept);
    const auto loaded = BeamDataContainer::LoadDatabaseFile(url);
    ASSERT_TRUE(loaded.success) << loaded.error_message.toStdString();
    EXPECT_EQ(Listing(kept), before);

    // Counting comes after the last comparison of the folder, because reading a file with a log
    // can itself create a -shm there.
    const QStringList counted = SqliteReadOnly(path, "SELECT COUNT(*), MIN(time), MAX(time) FROM main").split('|');
    ASSERT_EQ(counted.size(), 3) << counted.join('|').toStdString();
    // 300 is a lower bound: the child goes on inserting until the kill takes effect, so the exact
    // number is taken from the file.
    ASSERT_GE(counted[0].toInt(), 300);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{counted[0]});
    // The child's run starts at its first row, so the closed run must read as the smallest time,
    // the largest time and the number of rows.
    EXPECT_EQ(Sql("SELECT start_time || '|' || end_time || '|' || count FROM streaming_time"),
              QStringList{counted[1] + "|" + counted[2] + "|" + counted[0]});
}

// A copy that comes out with fewer rows than the file holds is no restore:
// the operator is told, and the run keeps its own file.
TEST_F(StoreFilesTest, ARestoreThatBringsBackFewerRowsIsAnErrorAndKeepsTheRun) {
    for (int t : {100, 200}) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t), "main", true));
    MakeDatabase(Path("good.sqlite"), {measurement_table::CreateMeasurementTableSql("main"), kStreaming,
                                       "INSERT INTO main (time) VALUES (999), (1000), (1001)"});
    // Makes a true copy and then deletes one of its three rows. The result is still a well-formed
    // database with the right columns, so only comparing row counts, 3 against 2, can reveal the
    // loss.
    const auto lossy_copy = [](const QString& from, const QString& to, QString* error) {
        if (!BeamDataContainer::CopyFile(from, to, error)) return false;
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "lossy_copy");
        db.setDatabaseName(to);
        const bool ok = db.open() && QSqlQuery(db).exec("DELETE FROM main WHERE time = 1000");
        db.close();
        // Assigning an empty handle lets go of the connection, so that removeDatabase finds it
        // unused.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("lossy_copy");
        return ok;
    };
    const QString run_path = BeamDataContainer::DatabaseFilePath();
    const auto loaded = BeamDataContainer::LoadDatabaseFile(Url("good.sqlite"), lossy_copy);
    EXPECT_FALSE(loaded.success);
    EXPECT_EQ(loaded.error_message, "The file good.sqlite was not loaded: it holds 3 rows and 2 were restored");
    EXPECT_EQ(Times(), (QStringList{"100", "200"}));
    EXPECT_FALSE(QFile::exists(run_path + ".backups"));
    EXPECT_TRUE(BeamDataContainer::Insert(MakeResult(300), "main", true));
}

// A reader whose snapshot is older than the newest rows keeps the close from
// folding them into the file: the saved copy holds them all the same.
TEST_F(StoreFilesTest, ASavedCopyHoldsTheRowsAnOldReaderKeptInTheLog) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(100), "main", true));
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase("QSQLITE", "old_reader");
        reader.setDatabaseName(BeamDataContainer::DatabaseFilePath());
        ASSERT_TRUE(reader.open());
        QSqlQuery read(reader);
        ASSERT_TRUE(read.exec("BEGIN"));
        // BEGIN alone takes no snapshot in SQLite; the first read does. This SELECT therefore
        // fixes the reader's view at the single row 100, before the newer rows are written.
        ASSERT_TRUE(read.exec("SELECT COUNT(*) FROM main") && read.next());
        // Times 200 to 5000 in steps of 100 are 49 rows, which with row 100 make the 50 expected
        // in the copy.
        for (int t = 200; t <= 5000; t += 100) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(t), "main", true));
        const auto saved = BeamDataContainer::CopyDatabaseFileAs(Url("saved.sqlite"));
        ASSERT_TRUE(saved.success) << saved.error_message.toStdString();
        // The reader keeps its snapshot until the copy is saved; ending it any earlier would let
        // the close fold in the whole log and leave nothing to test.
        read.finish();
        read.exec("COMMIT");
        reader.close();
    }
    QSqlDatabase::removeDatabase("old_reader");
    // The copy alone, with no log beside it.
    EXPECT_EQ(BeamDataContainer::CountRows(Path("saved.sqlite"), "main"), 50);
}

}  // namespace
}  // namespace tavric::testing
