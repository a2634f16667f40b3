// Every row that Insert reports stored is in the file when the inserting
// process is killed right afterwards, as another SQLite program reads it.
#include <set>

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/app/store/killed_child.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

TEST(InsertDurability, RowsReportedStoredSurviveSigkill) {
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());

    QByteArray output = KillInsertChildAfter(home.path(), "killed.sqlite", 3000);

    // Only complete lines were reported.
    std::set<qint64> reported;
    const QList<QByteArray> lines = output.left(output.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray& line : lines) {
        if (!line.isEmpty()) reported.insert(line.toLongLong());
    }
    ASSERT_GE(reported.size(), 3000u);

    const QString path = home.path() + "/HalometerStoreInsertChild/killed.sqlite";
    QProcess shell;
    shell.start(sqlite, {path, "PRAGMA integrity_check; SELECT time FROM main ORDER BY time;"});
    ASSERT_TRUE(shell.waitForFinished(60'000));
    ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    const QList<QByteArray> rows = shell.readAllStandardOutput().trimmed().split('\n');
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.front(), "ok");
    std::set<qint64> stored;
    for (int i = 1; i < rows.size(); ++i) stored.insert(rows[i].toLongLong());
    std::size_t missing = 0;
    for (qint64 t : reported) missing += stored.count(t) == 0 ? 1 : 0;
    EXPECT_EQ(missing, 0u) << "of " << reported.size() << " reported rows";
}

// Each commit appends a few pages to the write-ahead log; checkpoints fold it
// into the file while rows keep coming, so it stays short.
using WriteAheadLogTest = StoreTest;
TEST_F(WriteAheadLogTest, LogStaysShortWhileEveryRowCommitsOnItsOwn) {
    constexpr int kRows = 10'000;  // about 25000 log pages without checkpoints, 4000 between them
    for (int i = 0; i < kRows; ++i) ASSERT_TRUE(BeamDataContainer::Insert(MakeResult(1'000 + i, i), "main", true));
    const QFileInfo wal(BeamDataContainer::DatabaseFilePath() + "-wal");
    ASSERT_TRUE(wal.exists());
    EXPECT_LT(wal.size(), 8000 * 4096) << "the log was not folded in while inserting";
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{QString::number(kRows)});
    EXPECT_EQ(Sql("PRAGMA integrity_check"), QStringList{"ok"});
}

}  // namespace
}  // namespace tavric::testing
