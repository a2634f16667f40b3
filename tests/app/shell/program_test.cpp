// The Halometer program: an updater that asks it to end ends it before any
// window, with the run's database removed; otherwise its window appears (a
// real X server) and SIGTERM or SIGINT closes it, so its closing sequence
// runs once and the program ends normally; a missing updater is reported.
// The main window over a real Backend, in a process of its own: loaded
// without a QML warning, closed by its close button, settings saved.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include <signal.h>
#include <unistd.h>

#include "tests/app/shell/backend_test_support.h"
#include "tests/support/eventually.h"

namespace {

using tavric::testing::RunProgram;

// What the program writes until its start-up worker has loaded the settings
// (once the window is complete), it ends, or 60 s pass.
QByteArray ReadUntilSettingsLoaded(QProcess& program) {
    QByteArray out;
    for (int i = 0; i < 600 && !out.contains("Load settings \"default\"") && program.state() == QProcess::Running;
         ++i) {
        program.waitForReadyRead(100);
        out += program.readAll();
    }
    return out;
}

// The processes whose working folder is `folder` or below it, each as its
// id and its program's path.
QStringList ProcessesWorkingIn(const QString& folder) {
    QStringList found;
    const QString root = QFileInfo(folder).canonicalFilePath();
    for (const QString& id : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        if (id.toInt(&number) == getpid() || !number) continue;
        const QString cwd = QFileInfo("/proc/" + id + "/cwd").symLinkTarget();
        if (cwd == root || cwd.startsWith(root + "/"))
            found << id + " " + QFileInfo("/proc/" + id + "/exe").symLinkTarget();
    }
    return found;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", folder.path() + "/data");
        env.insert("XDG_CONFIG_HOME", folder.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
        updater = folder.filePath("updater.sh");
        QFile file(updater);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + folder.filePath("args") +
                    "'\nexit $UPDATER_EXIT\n")
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("HALOMETER_UPDATER", updater);
        producerFileBefore = QFile::exists("persist.json");
    }
    // Nothing of the program's run is left in the folder the tests run from,
    // nor running on in its own folder (as a program under xvfb-run does when
    // the signal meant for it ends xvfb-run's shell instead).
    void TearDown() override {
        // xvfb-run ends its X server without waiting for it: a moment's grace.
        QStringList left;
        EXPECT_TRUE(tavric::testing::Eventually([&] { return (left = ProcessesWorkingIn(WorkFolder())).isEmpty(); },
                                                std::chrono::seconds(10)))
            << left.join(", ").toStdString();
        if (!producerFileBefore) {
            EXPECT_FALSE(QFile::exists("persist.json")) << "in " << QDir::currentPath().toStdString();
        }
    }
    QString DataFolder() const { return folder.path() + "/data/Mirstad Works/Halo Meter"; }
    // The program's working folder, where its camera producer keeps its files
    // ("persist.json"): the test's own, never the folder the tests run from.
    QString WorkFolder() const { return folder.path(); }
    QStringList Databases() const { return QDir(DataFolder()).entryList({"*.sqlite"}, QDir::Files); }
    QString Read(const QString& name) const {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Runs the program under a virtual X server through window_check.sh.
    void RunWithWindow(const QString& signal = "TERM") {
        env.remove("QT_QPA_PLATFORM");  // the X server's; Qt Quick still paints in software
        // The search for a free display starts at a number of this process's
        // own, away from other programs' servers on the machine's shared /tmp.
        const QString first = QString::number(100 + getpid() % 800);
        const auto run =
            RunProgram("xvfb-run", {"-a", "-n", first, WINDOW_CHECK_SCRIPT, HALOMETER_PROGRAM, folder.path(), signal},
                       env, 90000, WorkFolder());
        ASSERT_TRUE(run.finished) << run.err.toStdString();
        xvfbErr = run.err;
    }

    QTemporaryDir folder;
    QProcessEnvironment env;
    QString updater;
    QString xvfbErr;
    bool producerFileBefore = false;
};

TEST_F(Program, AnUpdaterThatAsksToEndEndsItBeforeAnyWindow) {
    env.insert("UPDATER_EXIT", "0");
    const auto run = RunProgram(HALOMETER_PROGRAM, {}, env, 60000, WorkFolder());
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0);
    const QStringList args = Read("args").split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(args.size(), 4) << Read("args").toStdString();
    EXPECT_EQ(args[0], "https://localhost/halometer/.version.json");
    EXPECT_EQ(args[1], "4.4.1");
    EXPECT_EQ(args[2], DataFolder());
    EXPECT_EQ(QFileInfo(args[3]).fileName(), "Halometer");
    EXPECT_TRUE(Databases().isEmpty()) << Databases().join(' ').toStdString();
    EXPECT_FALSE(run.err.contains("qrc:/main.qml"));
}

TEST_F(Program, OtherwiseItsWindowAppearsAndSigtermEndsItNormally) {
    env.insert("UPDATER_EXIT", "1");
    RunWithWindow();
    EXPECT_EQ(Read("window").trimmed(), "found") << Read("stderr").toStdString() << xvfbErr.toStdString();
    EXPECT_GT(QFileInfo(folder.filePath("screen.png")).size(), 0);
    EXPECT_EQ(Read("exit").trimmed(), "0");
    EXPECT_TRUE(Databases().isEmpty());
    // The window's closing sequence saved; nothing after it saved again.
    EXPECT_EQ(Read("stderr").count("Save current settings"), 1) << Read("stderr").toStdString();
}

TEST_F(Program, SigintClosesTheWindowAsSigtermDoes) {
    env.insert("UPDATER_EXIT", "1");
    RunWithWindow("INT");
    EXPECT_EQ(Read("window").trimmed(), "found") << Read("stderr").toStdString() << xvfbErr.toStdString();
    EXPECT_EQ(Read("exit").trimmed(), "0");
    EXPECT_EQ(Read("stderr").count("Save current settings"), 1) << Read("stderr").toStdString();
    EXPECT_TRUE(QFile::exists(DataFolder() + "/conf.ini"));
}

TEST_F(Program, AMissingUpdaterIsReportedAndStartUpGoesOn) {
    env.insert("HALOMETER_UPDATER", "/nonexistent");
    RunWithWindow();
    EXPECT_TRUE(Read("stderr").contains("Failed to create process. Error code: 2")) << Read("stderr").toStdString();
    EXPECT_EQ(Read("window").trimmed(), "found");
    EXPECT_EQ(Read("exit").trimmed(), "0");
}

// Headless as the README offers it (offscreen, no X server, no back end named):
// without an OpenGL context the window is drawn by the software scene graph,
// said in the log, and SIGTERM ends the program normally with none of the
// run's files left.
TEST_F(Program, HeadlessWithoutOpenGLTheSoftwareSceneGraphDrawsAndNothingIsLeft) {
    env.insert("UPDATER_EXIT", "1");
    env.remove("QT_QUICK_BACKEND");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(WorkFolder());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(HALOMETER_PROGRAM, QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    QByteArray out = ReadUntilSettingsLoaded(program);
    ASSERT_TRUE(out.contains("Load settings \"default\"")) << out.toStdString();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000)) << out.toStdString();
    out += program.readAll();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(
        out.contains("Info: No OpenGL context can be created: the windows are drawn by Qt Quick's software "
                     "scene graph."))
        << out.toStdString();
    const QStringList left = QDir(DataFolder()).entryList({"*.sqlite*"}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

// "conf.ini" as a run of the program leaves it, with the operator's own values
// and a remembered camera: a SIGTERM at any moment of the start-up (as the
// window comes up, while the camera is being connected, while the settings
// load, once they are loaded, once the views have them) leaves it byte for
// byte as it was. The program runs in a network namespace of its own
// (loopback only), where the camera search finds nothing.
TEST_F(Program, ASigtermDuringTheStartUpLeavesTheSettingsFileAsItWas) {
    if (QProcess::execute("unshare", {"-rn", "true"}) != 0) GTEST_SKIP() << "no user and network namespaces here";
    env.insert("UPDATER_EXIT", "1");
    const QString conf = DataFolder() + "/conf.ini";
    const auto runUntil = [&](const std::function<bool(const QByteArray&, qint64)>& moment) {
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(WorkFolder());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start("unshare", {"-rn", HALOMETER_PROGRAM});
        EXPECT_TRUE(program.waitForStarted(10000));
        QByteArray out;
        const QDeadlineTimer deadline(60000);
        while (!moment(out, program.processId()) && !deadline.hasExpired() && program.state() == QProcess::Running) {
            program.waitForReadyRead(20);
            out += program.readAll();
        }
        EXPECT_FALSE(deadline.hasExpired()) << out.toStdString();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        EXPECT_TRUE(program.waitForFinished(60000)) << out.toStdString();
        out += program.readAll();
        EXPECT_EQ(program.exitCode(), 0) << out.toStdString();
        return out;
    };
    const auto said = [](const char* line) {
        return [line](const QByteArray& out, qint64) { return out.contains(line); };
    };
    // The first run writes the file the operator then edits, with the views'
    // values: it ends once the views have taken the settings (an end before
    // leaves their keys out, and a later run that gets that far adds them).
    const char viewsHaveThem[] = "Settings \"default\" taken by the views";
    runUntil(said(viewsHaveThem));
    const auto bytes = [&] {
        QFile file(conf);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(bytes().contains("default\\GUI\\")) << bytes().toStdString();
    {
        // Edited as text, in the program's own key order (another QSettings
        // would write back what it cannot read of the views' values).
        QByteArray text = bytes();
        const std::pair<const char*, const char*> edits[] = {
            {"default\\databaseAutoRemoveEnabled=true\n", "default\\databaseAutoRemoveEnabled=false\n"},
            {"default\\profiler\\1\\clipLevel=0.135\n", "default\\profiler\\1\\clipLevel=0.5\n"},
            {"default\\realMetric=false\n", "default\\realMetric=true\n"},
            {"default\\ellipseMetricToDegree=",
             "default\\devices\\camera\\1\\serial=EMU0001\ndefault\\ellipseMetricToDegree="},
        };
        for (const auto& [from, to] : edits) {
            ASSERT_TRUE(text.contains(from)) << from << "\n" << text.toStdString();
            text.replace(from, to);
        }
        QFile file(conf);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const QByteArray before = bytes();
    ASSERT_FALSE(before.isEmpty());
    struct Moment {
        const char* what;
        std::function<bool(const QByteArray&, qint64)> reached;
    };
    const Moment moments[] = {
        {"the window comes up", said("Switch app to halo meter mode")},
        {"the camera is being connected", said("Connect last connected cameras.")},
        {"the settings load", said("Load settings \"default\"")},
        {"the settings are loaded",
         [&](const QByteArray&, qint64 pid) { return bytes().contains("loadedProcessId=" + QByteArray::number(pid)); }},
        // The views write back what they took, nothing of their own.
        {"the views have the settings", said(viewsHaveThem)},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        const QByteArray said = runUntil(m.reached);
        const QByteArray after = bytes();
        QStringList changed;  // the lines that differ, for the failure's message
        const QList<QByteArray> was = before.split('\n'), now = after.split('\n');
        for (const QByteArray& line : now)
            if (!was.contains(line)) changed << "+ " + QString::fromUtf8(line.left(200));
        for (const QByteArray& line : was)
            if (!now.contains(line)) changed << "- " + QString::fromUtf8(line.left(200));
        EXPECT_TRUE(after == before) << changed.join('\n').toStdString() << "\n" << said.right(3000).toStdString();
    }
}

// On an X server whose OpenGL is drawn on the processor (Xvfb's, Mesa's
// llvmpipe: a machine without a graphics driver), the software scene graph
// draws the window, said in the log with the renderer's name.
TEST_F(Program, OpenGLOnTheProcessorTheSoftwareSceneGraphDraws) {
    env.insert("UPDATER_EXIT", "1");
    env.remove("QT_QUICK_BACKEND");
    // Through window_check.sh, which ends the program itself: a signal to
    // xvfb-run ends its shell only, and would leave the program and its X
    // server running on.
    RunWithWindow();
    const QString out = Read("stderr");
    ASSERT_TRUE(out.contains("Load settings \"default\"")) << out.toStdString() << xvfbErr.toStdString();
    EXPECT_EQ(Read("exit").trimmed(), "0") << out.toStdString();
    if (out.contains("No OpenGL context can be created")) GTEST_SKIP() << "this X server offers no OpenGL at all";
    EXPECT_TRUE(out.contains("OpenGL here is drawn on the processor (llvmpipe") ||
                out.contains("OpenGL here is drawn on the processor (softpipe"))
        << out.toStdString();
    EXPECT_TRUE(out.contains("): the windows are drawn by Qt Quick's software scene graph.")) << out.toStdString();
}

// This program again, as --main-window-child (backend_test_main.cpp): its own
// network namespace and temporary folders, offscreen. Its close button, SIGTERM
// and SIGINT all run the window's closing sequence once: one save, and exec
// ends with 0.
class MainWindowOverBackend : public ::testing::TestWithParam<const char*> {};

TEST_P(MainWindowOverBackend, LoadsClosesAndSavesTheSettingsOnce) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
    const auto run =
        RunProgram(QFileInfo("/proc/self/exe").canonicalFilePath(), {"--main-window-child", GetParam()}, env, 60000);
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split('\n');
    EXPECT_TRUE(lines.contains("window: Halo Meter enabled 1")) << run.out.toStdString();
    EXPECT_TRUE(lines.contains("exec: 0")) << run.out.toStdString();
    EXPECT_TRUE(lines.contains("window closed: 1")) << run.out.toStdString();
    EXPECT_TRUE(lines.contains("database left: 0")) << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("qml log:")) << run.out.toStdString();
    EXPECT_EQ(run.err.count("Save current settings"), 1) << run.err.toStdString();
    // The closing save wrote the loaded settings, "default", under "config".
    const int conf = lines.indexOf("conf.ini:");
    ASSERT_GE(conf, 0) << run.out.toStdString();
    EXPECT_TRUE(lines.mid(conf + 1).contains("[config]")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\ndefault\\realMetric=false")) << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ends, MainWindowOverBackend, ::testing::Values("button", "SIGTERM", "SIGINT"));

}  // namespace
