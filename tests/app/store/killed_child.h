// The inserting child (insert_child_main.cpp) run under a data folder of the
// test's own and killed with SIGKILL once it has reported enough rows: the
// file it leaves is the file a crash leaves (its rows mostly in its -wal).
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace tavric::testing {

// Runs the child on `file_name` under XDG_DATA_HOME=`home` and kills it once
// it has reported `rows` rows (gtest failures when it cannot). Returns what it
// wrote on standard output up to its end; the file is
// `home`/HalometerStoreInsertChild/`file_name`.
inline QByteArray KillInsertChildAfter(const QString& home, const QString& file_name, int rows) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(STORE_INSERT_CHILD), {file_name});
    EXPECT_TRUE(child.waitForStarted(10'000));

    // Kill it in the middle of its inserts, once it has reported enough rows.
    QByteArray output;
    const QDeadlineTimer deadline(60'000);
    while (output.count('\n') < rows && !deadline.hasExpired() && child.state() == QProcess::Running) {
        child.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        output += child.readAllStandardOutput();
    }
    EXPECT_EQ(child.state(), QProcess::Running) << "the child ended before it was killed";
    child.kill();  // SIGKILL
    EXPECT_TRUE(child.waitForFinished(10'000));
    output += child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    return output;
}

}  // namespace tavric::testing
