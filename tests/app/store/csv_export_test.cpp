// Export of recorded rows to CSV, read back as text, by Python's csv module
// and against what the sqlite3 shell reads from the same file.
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>

#include "app/store/csv_export.h"
#include "app/store/measurement_table.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

// This is the exact text of the first exported line, 33 names with time first. It has no newline
// because Lines strips those before the comparison.
const char kHeader[] =
    "time,clip_level,ip_x,ip_y,centroid_x,centroid_y,error_x,error_y,diameter,d4sig_major_axis,d4sig_minor_axis,"
    "ellipse,eccentricity,fwhm_major_axis,fwhm_minor_axis,1/e2_major_axis,1/e2_minor_axis,power,max_power_density,"
    "clip_level_irradiation_area,clip_level_average_power_density,flatness,beam_uniformity,plateau_uniformity,"
    "ellipticity,cross_sectional_area,peak,peak_count,peak_x,peak_y,peak_error_x,peak_error_y,edge_steepness";

// Builds the moment in the machine's own time zone. The export prints local time, so expected
// texts such as 20240102030405006 hold wherever the test runs.
QDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Splits a file into lines and reports trouble as a marker string in the result, so a failed
// comparison shows the cause. An empty file counts as having no final newline. Dropping the last
// newline before the split avoids an extra empty entry: "a\nb\n" gives two lines, not three. The
// file is read as raw bytes, so a carriage return would stay in the line and break an exact match.
QStringList Lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<no file>")};
    QString text = QString::fromUtf8(file.readAll());
    if (!text.endsWith('\n')) return {QStringLiteral("<no final newline>")};
    text.chop(1);
    return text.split('\n');
}

class CsvExportTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
    }
    QString Path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }
    // Returns void because ASSERT_TRUE needs that. A failed insert marks the test as failed but
    // only leaves this helper, and the calling test goes on.
    static void Store(std::int64_t ms, double base) {
        ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(ms, base), "main", true));
    }

    // Every test gets its own fixture object and so its own folder, which is removed with its
    // files when the object is destroyed. File names need to be unique only within one test.
    QTemporaryDir folder_;
};

// Five rows are stored around a range of 2000 ms whose two ends both belong to it. The rows at -1
// and +2001 ms drop out and those at 0, +1000 and +2000 stay, so the file has the header and three
// rows, four lines.
TEST_F(CsvExportTest, HeaderThenEveryRowOfTheClosedRangeWithLocalTimes) {
    // One-digit month, day, hour, minute and second; 6 ms.
    const QDateTime first = Local(2024, 1, 2, 3, 4, 5, 6);
    const qint64 t0 = first.toMSecsSinceEpoch();
    Store(t0 - 1, 100.0);  // before the range
    Store(t0, 0.5);        // at the start
    Store(t0 + 1000, 1.0);
    auto nan_row = MakeResult(t0 + 2000, 2.0);
    // The NaN goes into the last column, where an empty value is easiest to lose: the row then has
    // to end in a bare comma.
    nan_row->data[BeamDataModel::INDEX_EDGE_STEEPNESS] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(BeamDataContainer::Insert(nan_row, "main", true));  // at the end
    Store(t0 + 2001, 100.0);                                        // after the range

    const QString path = Path("range.csv");
    ASSERT_TRUE(BeamDataContainer::WriteCsv("main", path, first, QDateTime::fromMSecsSinceEpoch(t0 + 2000)));
    const QStringList lines = Lines(path);
    ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QString::fromLatin1(kHeader));

    const QStringList a = lines[1].split(',');
    ASSERT_EQ(a.size(), 33);
    // Year, month, day, hour, minute, second and milliseconds, each padded with zeros. Without
    // padding the one-digit parts would run together and the width would vary.
    EXPECT_EQ(a[0], "20240102030405006");
    // Field order is the table's column order; values as Qt prints them.
    EXPECT_EQ(a[1], "0.5");   // clip_level (index 0)
    EXPECT_EQ(a[9], "9.5");   // d4sig_major_axis: the larger of 8.5 and 9.5
    EXPECT_EQ(a[10], "8.5");  // d4sig_minor_axis
    // The time takes field 0, so field 32 holds value index 31: 0.5 + 31 = 31.5.
    EXPECT_EQ(a[32], "31.5");
    EXPECT_EQ(lines[2].split(',')[0], "20240102030406006");
    const QStringList c = lines[3].split(',');
    EXPECT_EQ(c[1], "2");  // a whole number prints without a point
    EXPECT_EQ(c[32], "");  // NaN was stored as NULL
    // The closing comma keeps the field count at 33 even though the last value is missing.
    EXPECT_TRUE(lines[3].endsWith(','));
}

// The only row lies at 1000 ms, outside the range 2000 to 3000, and an export without rows still
// counts as success. The old file is longer than the header, so if it were overwritten without
// being truncated, its tail would show up in the comparison.
TEST_F(CsvExportTest, EmptyRangeGivesTheHeaderOnlyAndReplacesAnOldFile) {
    Store(1'000, 1.0);
    const QString path = Path("empty.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(
            "old content that is longer than the header ......................................................"
            "........................................................................................"
            "........................................................................................"
            "........................................................................................"
            "....................................................................................\n");
    }
    ASSERT_TRUE(BeamDataContainer::WriteCsv("main", path, QDateTime::fromMSecsSinceEpoch(2'000),
                                            QDateTime::fromMSecsSinceEpoch(3'000)));
    EXPECT_EQ(Lines(path), QStringList{QString::fromLatin1(kHeader)});
}

// A range needs a start strictly before its end. Equal times are refused even though a row sits at
// exactly 1000 ms.
TEST_F(CsvExportTest, StartNotBeforeEndWritesNothing) {
    Store(1'000, 1.0);
    const QString path = Path("kept.csv");
    {
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept\n");
    }
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1'000);
    EXPECT_FALSE(BeamDataContainer::WriteCsv("main", path, t, t));
    EXPECT_FALSE(BeamDataContainer::WriteCsv("main", path, t.addMSecs(1), t));
    // The old content survives, so the range has to be checked before the file is opened for
    // writing, which would truncate it.
    EXPECT_EQ(Lines(path), QStringList{"kept"});
    EXPECT_FALSE(BeamDataContainer::WriteCsv("main", Path("none.csv"), t, t));
    EXPECT_FALSE(QFile::exists(Path("none.csv")));
}

TEST_F(CsvExportTest, FailuresAreReportedAndLogged) {
    Store(1'000, 1.0);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(0);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(5'000);
    LogCapture log;
    EXPECT_FALSE(BeamDataContainer::WriteCsv("main", Path("no_such_folder/x.csv"), start, end));
    // A table name is an identifier, never SQL.
    EXPECT_FALSE(BeamDataContainer::WriteCsv("main WHERE 1=1 --", Path("hostile.csv"), start, end));
    EXPECT_TRUE(log.Contains("Cannot query table:"));
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"1"});
}

// The suffix is added even when the chosen name already ends in .csv, so data.csv becomes
// data.csv.csv. The task returns the folder to open as a URL, and an empty URL stands for opening
// nothing.
TEST_F(CsvExportTest, ExportTaskAppendsCsvAndOpensTheFolderOnlyOnSuccess) {
    Store(1'000, 1.0);
    const QUrl chosen = QUrl::fromLocalFile(Path("data.csv"));
    const auto done = BeamDataContainer::ExportHistoryToCsv(QDateTime::fromMSecsSinceEpoch(0),
                                                            QDateTime::fromMSecsSinceEpoch(5'000), chosen);
    EXPECT_TRUE(done.success);
    EXPECT_TRUE(QFile::exists(Path("data.csv.csv")));
    EXPECT_FALSE(QFile::exists(Path("data.csv")));
    EXPECT_EQ(done.folder_to_open, QUrl::fromLocalFile(folder_.path() + "/"));
    EXPECT_EQ(Lines(Path("data.csv.csv")).size(), 2);

    const auto refused = BeamDataContainer::ExportHistoryToCsv(QDateTime::fromMSecsSinceEpoch(5'000),
                                                               QDateTime::fromMSecsSinceEpoch(0), chosen);
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.folder_to_open.isEmpty());
    // The range is valid here, so the failure comes from the missing folder and not from the order
    // of the times.
    const auto unwritable =
        BeamDataContainer::ExportHistoryToCsv(QDateTime::fromMSecsSinceEpoch(0), QDateTime::fromMSecsSinceEpoch(5'000),
                                              QUrl::fromLocalFile(Path("missing_folder/data")));
    EXPECT_FALSE(unwritable.success);
    EXPECT_TRUE(unwritable.folder_to_open.isEmpty());
}

// Python's csv module reads the export, and every value equals what the
// sqlite3 shell reads from the same rows (compared as doubles: the shell's
// quote() prints enough digits to read back the stored double, the export
// the shortest text that does).
TEST_F(CsvExportTest, PythonCsvReadsTheValuesSqliteHolds) {
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty() || !QFile::exists("/usr/bin/python3")) GTEST_SKIP() << "sqlite3 or python3 missing";
    // These include values that need many digits, very large and very small exponents, the
    // smallest positive double and negative zero. The largest magnitude leaves ample room for the
    // multiplication by i + 1 below.
    const double awkward[] = {0.1, 1e-05, 3.0, -2.5e300, 123456789.123456789, 1.0 / 3.0, 5e-324, -0.0};
    // One millisecond before the new year: the second row, 37 ms later, falls at
    // 20240101000000036, so every part of the date and time changes between two rows.
    const qint64 t0 = Local(2023, 12, 31, 23, 59, 59, 999).toMSecsSinceEpoch();
    for (int r = 0; r < 40; ++r) {
        auto row = MakeResult(t0 + r * 37, 0.0);
        for (int i = 0; i < BeamDataModel::kDataCount; ++i) {
            // Adding r shifts the choice by one per row, so within eight consecutive rows each
            // column meets all eight values.
            row->data[i] = awkward[(r + i) % 8] * (i + 1);
        }
        if (r % 5 == 0) row->data[BeamDataModel::INDEX_POWER] = std::numeric_limits<double>::quiet_NaN();
        ASSERT_TRUE(BeamDataContainer::Insert(row, "main", true));
    }
    const QString csv = Path("py.csv");
    // The last row lies at t0 + 39 * 37, exactly the end of the range, and must be included for
    // the count of 40 to hold.
    ASSERT_TRUE(BeamDataContainer::WriteCsv("main", csv, QDateTime::fromMSecsSinceEpoch(t0),
                                            QDateTime::fromMSecsSinceEpoch(t0 + 39 * 37)));

    QStringList selected;
    for (const auto& c : measurement_table::kColumns) {
        const QString name = QString::fromLatin1(c.name);
        // quote() makes a missing value visible as the text NULL and keeps the doubles exact. The
        // time stays unquoted because the script reads it as an integer.
        selected << (c.source == measurement_table::Source::kTime ? name : QStringLiteral("quote(%1)").arg(name));
    }
    QProcess shell;
    // The script pairs rows by position, so the shell has to return them in the order of time, as
    // the export does.
    shell.start(sqlite, {"-readonly", "-csv", BeamDataContainer::DatabaseFilePath(),
                         "SELECT " + selected.join(',') + " FROM main ORDER BY time;"});
    ASSERT_TRUE(shell.waitForFinished(30'000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    const QString reference = Path("reference.csv");
    {
        QFile out(reference);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(shell.readAllStandardOutput());
    }

    // NULL is an empty field in the export and the text NULL from quote().
    const char* script = R"(
import csv, sys, datetime
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    exported = list(csv.reader(f))
with open(sys.argv[2], newline='') as f:
    stored = list(csv.reader(f))
header, rows = exported[0], exported[1:]
assert len(header) == 33, header
assert len(rows) == len(stored) == 40, (len(rows), len(stored))
for got, want in zip(rows, stored):
    assert len(got) == 33 and len(want) == 33
    local = datetime.datetime.fromtimestamp(int(want[0]) / 1000)
    assert got[0] == local.strftime('%Y%m%d%H%M%S') + '%03d' % (int(want[0]) % 1000), (got[0], want[0])
    for g, w in zip(got[1:], want[1:]):
        if w == 'NULL':
            assert g == '', (g, w)
        else:
            assert float(g) == float(w), (g, w)
print('ok', len(rows))
)";
    QProcess python;
    // With -c, argv[0] is "-c" itself, so the export arrives as argv[1] and the reference as
    // argv[2]. A failed assert in the script ends it with a nonzero exit code and the differing
    // pair on standard error.
    python.start("/usr/bin/python3", {"-c", script, csv, reference});
    ASSERT_TRUE(python.waitForFinished(30'000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "ok 40");
}

// The export reads on a connection of its own: inserts from another thread
// (the camera's) go on while it runs.
TEST_F(CsvExportTest, InsertsCompleteWhileAnExportRuns) {
    constexpr int kRows = 15'000;
    {
        BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
        // One transaction for all rows; otherwise SQLite would commit each of the 15,000 inserts
        // separately, which is far slower.
        ASSERT_TRUE(q->exec("BEGIN"));
        ASSERT_TRUE(q->prepare(measurement_table::InsertSql("main")));
        for (int r = 0; r < kRows; ++r) {
            measurement_table::BindRow(q.query(), *MakeResult(1'000 + r, r));
            ASSERT_TRUE(q->exec()) << q->lastError().text().toStdString();
        }
        ASSERT_TRUE(q->exec("COMMIT"));
        q->finish();
    }
    // Written by the export thread and read by the loop below, hence atomic. It is declared before
    // the future, whose destructor waits for the task, so the flag outlives the task even if an
    // ASSERT leaves the test early.
    std::atomic<bool> exporting{true};
    auto exported = std::async(std::launch::async, [&] {
        // The stored rows run from 1000 to 15,999 ms and the range ends at 16,000. The rows
        // inserted meanwhile start at 1,000,000 ms, so they cannot change the number of exported
        // lines.
        const bool ok = BeamDataContainer::WriteCsv("main", Path("big.csv"), QDateTime::fromMSecsSinceEpoch(0),
                                                    QDateTime::fromMSecsSinceEpoch(1'000 + kRows));
        exporting = false;
        return ok;
    });
    int during = 0;
    // The upper limit ends the loop even if the export never finishes.
    for (int i = 0; exporting && i < 1'000'000; ++i) {
        ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(1'000'000 + i), "main", true));
        // The flag is read again after the insert, so an insert counts only if it returned before
        // the export was done.
        if (exporting) ++during;
    }
    ASSERT_EQ(exported.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(exported.get());
    EXPECT_GT(during, 0);
    EXPECT_EQ(Lines(Path("big.csv")).size(), kRows + 1);
}

}  // namespace
}  // namespace tavric::testing
