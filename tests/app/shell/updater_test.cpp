// The update check's time limit: an updater that does not end is killed and
// start-up goes on; without HALOMETER_UPDATER there is no check.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <signal.h>

#include "app/shell/backend.h"

namespace {

// Drives Backend's static update functions through environment variables, which the tests clear
// again because the whole process shares them. A script stands in for the updater and leaves its
// process id in a file for the check afterwards.
TEST(Updater, OneThatDoesNotEndIsKilledAtItsLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString script = dir.filePath("updater.sh");
    const QString pidFile = dir.filePath("pid");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // exec keeps the shell's process id, so the id written is that of the sleep itself.
    file.write(("#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n").toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    unsetenv("HALOMETER_UPDATER");
    EXPECT_FALSE(Backend::LaunchUpdater("u", "v", "d", "p", std::chrono::seconds(1)));

    setenv("HALOMETER_UPDATER", script.toLocal8Bit().constData(), 1);
    EXPECT_FALSE(Backend::LaunchUpdater("u", "v", "d", "p", std::chrono::seconds(1)));
    unsetenv("HALOMETER_UPDATER");
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t updater = pid.readAll().trimmed().toInt();
    ASSERT_GT(updater, 0);
    // Signal 0 only asks whether the process exists; a killed child not yet waited for would still
    // be found.
    EXPECT_EQ(kill(updater, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Updater, TheUrlNamesTheUpdateHost) {
    unsetenv("HALOMETER_UPDATE_HOST");
    EXPECT_EQ(Backend::UpdateUrl(), "https://localhost/halometer/.version.json");
    setenv("HALOMETER_UPDATE_HOST", "updates.example", 1);
    EXPECT_EQ(Backend::UpdateUrl(), "https://updates.example/halometer/.version.json");
    unsetenv("HALOMETER_UPDATE_HOST");
}

}  // namespace
