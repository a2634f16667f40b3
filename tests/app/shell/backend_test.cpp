// A constructed Backend: the run's database and its tables, the objects QML
// reaches, the log's first line, the start-up choices of settings and layout,
// the video pipes, the worker rule, and the settings lock in fresh processes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/qt_log_capture.h"

namespace {

using tavric::testing::QtLogCapture;
using tavric::testing::RunProgram;

// Worked out on each call, since the answer depends on the application's names and on
// XDG_DATA_HOME at that moment.
QString DataFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

TEST(ConstructedBackend, TheRunsDatabaseHasItsThreeTables) {
    // Seventeen digits is the length of yyyyMMddhhmmsszzz (4+2+2+2+2+2+3), the format in which the
    // run lists below give their times.
    const QString file = DataFolder() + "/" + g_backend->DatabaseFileName();
    EXPECT_TRUE(QRegularExpression("^\\d{17}\\.sqlite$").match(g_backend->DatabaseFileName()).hasMatch())
        << g_backend->DatabaseFileName().toStdString();
    // The tables are read by the sqlite3 command line tool, so the check sees what has reached the
    // file and not just what this process's connection holds. The tool has to be on the PATH.
    const auto run = RunProgram("sqlite3", {file, ".tables"}, QProcessEnvironment::systemEnvironment());
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    // ".tables" pads its names into columns; simplified() squeezes each run of blanks or line ends
    // to one space, so the split gives bare names.
    const QStringList tables = run.out.simplified().split(' ');
    for (const char* table : {"main", "streaming_time", "event"}) EXPECT_TRUE(tables.contains(table)) << table;
    EXPECT_TRUE(g_backend->GetDatabaseStartTimeList().isEmpty());
    EXPECT_TRUE(g_backend->GetDatabaseEndTimeList().isEmpty());
}

TEST(ConstructedBackend, RunsAndNearFieldEventsAreReadAndRecorded) {
    // The milliseconds must survive the round trip through the table: 09:30:00.123 plus 90 s has
    // to come back as 09:31:30.123, which is "20261217093130123" in the end list.
    const QDateTime start = QDateTime::fromString("20261217093000123", "yyyyMMddhhmmsszzz");
    const QDateTime end = start.addSecs(90);
    {
        // The block ends this locked query before the backend is called again, so
        // RefreshDatabaseList does not run while the test still holds it.
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        ASSERT_TRUE(locked->exec(QStringLiteral("INSERT INTO streaming_time (start_time, end_time, count) VALUES(%1, "
                                                "%2, 7)")
                                     .arg(start.toMSecsSinceEpoch())
                                     .arg(end.toMSecsSinceEpoch())));
    }
    // The row was inserted without the backend's help, so the refresh is what should bring it into
    // the lists, announced by exactly one signal. The spy has to exist before the call to count
    // it.
    QSignalSpy listed(g_backend, &Backend::databaseListChanged);
    g_backend->RefreshDatabaseList();
    EXPECT_EQ(listed.count(), 1);
    EXPECT_EQ(g_backend->GetDatabaseStartTimeList(), QStringList{"20261217093000123"});
    EXPECT_EQ(g_backend->GetDatabaseEndTimeList(), QStringList{"20261217093130123"});

    QObject* events = g_backend->Engine().rootContext()->contextProperty("eventModel").value<QObject*>();
    ASSERT_NE(events, nullptr);
    // One recorded event has to arrive in two places: the model QML shows, and the "event" table
    // read below. Both hold milliseconds since the epoch.
    g_backend->RecordNearFieldEvent(end);
    EXPECT_EQ(events->property("list").value<QList<qint64>>(), QList<qint64>{end.toMSecsSinceEpoch()});
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    ASSERT_TRUE(locked->exec("SELECT time FROM event"));
    ASSERT_TRUE(locked->next());
    EXPECT_EQ(locked->value(0).toLongLong(), end.toMSecsSinceEpoch());
    // Released by hand because the next LockQuery comes in the same scope, where this object is
    // still alive.
    locked.Release();

    // Read back as no runs again for the later tests' fresh state.
    BeamDataContainer::LockedQuery cleanup = BeamDataContainer::LockQuery();
    cleanup->exec("DELETE FROM streaming_time");
    cleanup.Release();
    // Deleting the rows alone leaves the backend's lists as they were last read; this second
    // refresh empties them too.
    g_backend->RefreshDatabaseList();
}

TEST(ConstructedBackend, QmlReachesTheEightObjects) {
    QQmlComponent component(&g_backend->Engine());
    // The bindings find the names through the engine's root context, as the application's own QML
    // does. A name missing there leaves its property at the type's default (false, 0 or an empty
    // string). The text is given inline, so the URL only names it in error messages and nothing is
    // loaded from it.
    component.setData(R"(
import QtQml 2.12
QtObject {
    property bool hasBackend: backend !== null && backend.loadedSettingsName === "default"
    property string logFile: log.saveFile
    property bool hasPipes: pipes !== null
    property int serverPort: server.port
    property bool camConnected: cam1.connected
    property string table: profiler1.tableName
    property bool hasEvent: event1 !== null
    property bool hasEventModel: eventModel !== null
}
)",
                      QUrl("qrc:/context_test.qml"));
    // create() hands the object to the caller. It gives null when the text does not compile, for
    // which errorString() has the reason.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_TRUE(object->property("hasBackend").toBool());
    EXPECT_EQ(object->property("logFile").toString(), QDate::currentDate().toString("yyyyMMdd") + ".log");
    EXPECT_TRUE(object->property("hasPipes").toBool());
    EXPECT_EQ(object->property("serverPort").toInt(), 50051);
    EXPECT_FALSE(object->property("camConnected").toBool());
    EXPECT_EQ(object->property("table").toString(), "main");
    EXPECT_TRUE(object->property("hasEvent").toBool());
    EXPECT_TRUE(object->property("hasEventModel").toBool());
}

TEST(ConstructedBackend, TheLogStartsWithItsInitialisation) {
    QFile file(DataFolder() + "/logs/" + QDate::currentDate().toString("yyyyMMdd") + ".log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("INFO: Initialized log.\n"));
}

TEST(ConstructedBackend, SettingsAndLayoutStartAsTheDefaults) {
    EXPECT_EQ(g_backend->GetLoadedSettingsName(), "default");
    EXPECT_EQ(g_backend->GetLoadedLayoutPreset(), "default");
    // property() looks the name up at run time, as QML does. A name that is not declared gives an
    // invalid QVariant, which would read here as an empty string.
    EXPECT_EQ(g_backend->property("settingsRoot").toString(), "config");
    EXPECT_EQ(g_backend->property("appVersion").toString(), "4.4.1");
    EXPECT_FALSE(g_backend->property("isBetaMode").toBool());
    // The meta-object's class name includes any namespace, so this also holds the class to the
    // global one.
    EXPECT_STREQ(g_backend->metaObject()->className(), "Backend");
}

// The pipes as a fresh Backend has them, before any settings are loaded (this
// process's Backend may have loaded some in an earlier test): on the loopback
// address until the settings name another, as the server's.
TEST(ConstructedBackend, BothPipesAreRegisteredAndOthersAreUnknown) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both folders are redirected, so the child neither reads nor changes the settings of the user
    // who runs the tests.
    env.insert("XDG_DATA_HOME", folder.path());
    env.insert("XDG_CONFIG_HOME", folder.path());
    // The test program starts itself again; with "--settings-child" it prints its start-up state
    // on the standard output instead of running the tests.
    const auto run = RunProgram(QCoreApplication::applicationFilePath(), {"--settings-child"}, env);
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.err.toStdString();
    // The line breaks at both ends of the pattern make it match a whole printed line, so an extra
    // or changed field fails the check.
    for (const char* name : {"Raw", "Profiled"})
        EXPECT_TRUE(run.out.contains(QString("\npipe %1: 127.0.0.1 5000 1316 0 stopped\n").arg(name)))
            << name << ": " << run.out.toStdString();
    ExternalStreamManager& pipes = g_backend->Pipes();
    QtLogCapture log;
    // Names are matched by case: "raw" is not "Raw". An unknown name answers false and logs one
    // critical message.
    EXPECT_FALSE(pipes.IsRunning("raw"));
    ASSERT_EQ(log.Critical().size(), 1);
    EXPECT_EQ(log.Critical()[0], "Cannot find registered pipeline 'raw'.");
}

TEST(ConstructedBackend, PipesAndServerStartAndStop) {
    ExternalStreamManager& pipes = g_backend->Pipes();
    QSignalSpy started(&pipes, &ExternalStreamManager::started);
    QSignalSpy stopped(&pipes, &ExternalStreamManager::stopped);
    // Everything the pipe needs is set before Start, and the address is named again because an
    // earlier test may have loaded settings with another one. Loopback keeps the stream on this
    // machine.
    pipes.SetSourceSize("Raw", QSize(4, 4));
    pipes.SetSourceFrameRate("Raw", 10);
    pipes.SetNetworkIpAddress("Raw", "127.0.0.1");
    ASSERT_TRUE(pipes.Start("Raw"));
    EXPECT_TRUE(pipes.IsRunning("Raw"));
    EXPECT_FALSE(pipes.IsRunning("Profiled"));
    // The SDP media line gives the port, 5000, and the RTP payload type, 96, the first of the
    // dynamic range.
    EXPECT_TRUE(pipes.GetSdpString("Raw").contains("m=video 5000 RTP/AVP 96"));
    pipes.StopAll();
    EXPECT_FALSE(pipes.IsRunning("Raw"));
    EXPECT_EQ(started.count(), 1);
    // Only the presence of "Raw" is checked, which leaves open whether StopAll also reports pipes
    // that were not running.
    QStringList stoppedNames;
    for (const QList<QVariant>& args : stopped) stoppedNames << args.first().toString();
    EXPECT_TRUE(stoppedNames.contains("Raw"));

    // The cast gives null both for a missing context property and for an object of another type,
    // so the one assertion below covers both.
    auto* server =
        qobject_cast<GrpcServer*>(g_backend->Engine().rootContext()->contextProperty("server").value<QObject*>());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->ip(), "127.0.0.1");
    QSignalSpy running(server, &GrpcServer::runningChanged);
    server->Start();
    EXPECT_TRUE(server->running());
    server->Stop();
    EXPECT_FALSE(server->running());
    // The change signals come queued from the server's thread.
    for (int i = 0; i < 100 && running.count() < 2; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(running.count(), 2);
}

TEST(ConstructedBackend, WorkerTasksNeverOverlapAndALaterOneWaits) {
    std::mutex mutex;
    std::vector<int> events;  // +n at a task's start, -n at its end
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    // Makes a task numbered n. The number is copied into the task because the parameter is gone
    // once this returns; the other locals are captured by reference, so all tasks must have ended
    // before the test does.
    const auto task = [&](int n) {
        return [&, n] {
            // The count includes the task itself, so it is 1 when tasks run alone and 2 when a
            // second one overlaps.
            const int now = ++running;
            most = std::max(most.load(), now);
            {
                // The mutex is held only for the push and not for the whole task. Held throughout,
                // it would itself keep the tasks apart and hide an overlap.
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back(n);
            }
            // Stretches the task, so that an overlapping one would have time to start in between
            // and show as 1, 2, -1, -2.
            for (int i = 0; i < 2000; ++i) std::this_thread::yield();
            {
                std::lock_guard<std::mutex> lock(mutex);
                events.push_back(-n);
            }
            --running;
        };
    };
    g_backend->RunOnWorker(task(1));
    g_backend->RunOnWorker(task(2));
    {
        // The first task has ended before the second was handed over.
        std::lock_guard<std::mutex> lock(mutex);
        // At least two and not exactly two: the second task may be waiting, running or done by
        // now, giving 2, 3 or 4 entries.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0], 1);
        EXPECT_EQ(events[1], -1);
    }
    // The mutex must be free again here. This call waits for the second task, which needs the
    // mutex to record its start and end; holding it across the call could block both for good.
    g_backend->RunOnWorker(task(3));
    g_backend->RunOnWorker([] {});  // waits for the third
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(events, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_EQ(most.load(), 1);
}

// The start-up choice of a fresh process over a given "conf.ini".
class SettingsChoice : public ::testing::Test {
protected:
    // The path below the temporary folder must be the one a child derives from XDG_DATA_HOME and
    // its own application names, or it would start without this "conf.ini".
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const QString data = folder.path() + "/Mirstad Works/Halo Meter";
        ASSERT_TRUE(QDir().mkpath(data));
        conf = std::make_unique<QSettings>(data + "/conf.ini", QSettings::IniFormat);
    }
    void TearDown() override {
        for (pid_t pid : holders) {
            // SIGKILL ends even a stopped process, whereas SIGTERM would stay pending until it is
            // continued. The waitpid then collects it, so no zombie keeps the process id in use.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // A stopped child of this program: a live instance of the same executable.
    qint64 LiveTwin() {
        // Noted at once, so TearDown ends the child even when a later assertion leaves the test
        // early.
        holders.push_back(static_cast<pid_t>(tavric::testing::StoppedTwin()));
        return holders.back();
    }
    QString Choose() {
        // QSettings keeps changes in memory, and the child reads only the file. The sync also
        // takes in what an earlier child wrote, without undoing it for keys the test has not set
        // since.
        conf->sync();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", folder.path());
        env.insert("XDG_CONFIG_HOME", folder.path());
        const auto run = RunProgram(QCoreApplication::applicationFilePath(), {"--settings-child"}, env);
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.err.toStdString();
        messages.clear();
        for (const QString& line : run.out.split('\n'))
            if (line.startsWith("message: ")) messages << line.mid(9);
        const QRegularExpressionMatch m = QRegularExpression("loaded settings: \\[(.*)\\]").match(run.out);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("<none printed>");
    }

    // Declared before conf and so destroyed after it: the QSettings may still write on
    // destruction, and its folder has to exist then.
    QTemporaryDir folder;
    std::unique_ptr<QSettings> conf;
    std::vector<pid_t> holders;
    QStringList messages;  // told to the operator in the last Choose's start-up
};

// An end before the start-up loaded the settings (a SIGTERM while the
// remembered camera is being connected) saves none of the defaults in place
// of the operator's values: "conf.ini" stays byte for byte as it was.
TEST_F(SettingsChoice, AnEndBeforeTheSettingsAreLoadedSavesNothing) {
    // The values have to differ from the defaults for a wrong save to show: clipLevel is 0.5 here,
    // while its default is 0.135.
    conf->setValue("lastConfigName", "bench");
    conf->setValue("config/bench/databaseAutoRemoveEnabled", false);
    conf->setValue("config/bench/network/server/autoRun", true);
    conf->setValue("config/bench/profiler/1/clipLevel", 0.5);
    conf->sync();
    QFile file(conf->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are compared, not the values, so even a rewrite with the same content in
    // another order would fail.
    const QByteArray before = file.readAll();
    file.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", folder.path());
    env.insert("XDG_CONFIG_HOME", folder.path());
    // "save-first" has the child save before it loads any settings.
    const auto run = RunProgram(QCoreApplication::applicationFilePath(), {"--settings-child", "save-first"}, env);
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), before.toStdString());
    EXPECT_TRUE(run.err.contains("Settings \"bench\" not saved: no settings were loaded yet")) << run.err.toStdString();
}

// A damaged "conf.ini" as a fresh process starts on it: what it cannot read
// is kept as it was under another name, and each value it refuses is named
// once in the log (a warning the kept log shows) with what was used instead.
TEST_F(SettingsChoice, DamagedSettingsAreNamedOnceAndAnUnreadableFileIsKept) {
    QByteArray noise(4096, 0);
    quint32 x = 12345;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated. The arithmetic
    // wraps at 32 bits, and the top byte is taken because the low bits of such a generator repeat
    // quickly.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    const QString utf16Text = "[General]\r\nlastConfigName=default\r\n";
    // The mark ff fe announces little-endian text, and the string's units are copied in the
    // machine's own order, two bytes each.
    const QByteArray utf16 =
        QByteArray("\xff\xfe") + QByteArray(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
    // In an INI file QSettings writes the "/" inside a key as a backslash, so this is
    // config/default/devices/camera/1/serial. 10 << 20 is 10485760, the length the expected
    // message names.
    const QByteArray longSerial = "[General]\nlastConfigName=default\n[config]\ndefault\\devices\\camera\\1\\serial=" +
                                  QByteArray(10 << 20, 'x') + "\n";
    struct Case {
        const char* what;
        QByteArray file;
        bool kept;
        QStringList named;  // each once on the standard error stream
    };
    // Two kinds of damage are told apart. A file that cannot be parsed in full is kept; a
    // well-formed file with a refused value is not, and only the value is named. The first case
    // has both: the line without "=" gets the file kept, while the clip level 7 is still read and
    // refused against 0 .. 1.
    const Case cases[] = {
        {"a line without \"=\" and a clip level out of bounds",
         "[General]\nlastConfigName=default\nno equals sign here\n[config]\ndefault\\profiler\\1\\clipLevel=7\n",
         true,
         {"Settings value config/default/profiler/1/clipLevel=\"7\" is outside 0 .. 1; the default 0.135 is used"}},
        {"random bytes", noise, true, {}},
        {"UTF-16", utf16, true, {}},
        {"cut in a key", "[General]\nlastConfigName=default\n[config]\ndefault\\profiler\\1\\clip", true, {}},
        {"an empty settings name",
         "[General]\nlastConfigName=\n",
         false,
         {"Settings value lastConfigName is empty; \"default\" is used"}},
        {"an unknown settings name",
         "[General]\nlastConfigName=bench\n[config]\nother\\realMetric=true\n",
         false,
         {"Settings value lastConfigName \"bench\" names no stored settings; the defaults are used as \"bench\""}},
        {"a serial number of 10 MB",
         longSerial,
         false,
         {"Settings value config/default/devices/camera/1/serial is 10485760 characters long, more than 256; \"\" is "
          "used"}},
    };
    const QString data = folder.path() + "/Mirstad Works/Halo Meter";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", folder.path());
    env.insert("XDG_CONFIG_HOME", folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pattern also removes the copy kept by the case before, which would otherwise be
        // counted for this one.
        for (const QString& name : QDir(data).entryList({"conf.ini*"})) QFile::remove(data + "/" + name);
        {
            // Written as plain bytes, since QSettings would not produce such damage. The block
            // closes the file before the child starts.
            QFile file(data + "/conf.ini");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.file);
        }
        const auto run = RunProgram(QCoreApplication::applicationFilePath(), {"--settings-child"}, env, 60000);
        ASSERT_TRUE(run.finished && run.exitCode == 0) << run.err.left(4000).toStdString();
        // Bounds the whole error output, so a refused value of 10 MB cannot have been copied into
        // it.
        EXPECT_LT(run.err.size(), 100000);
        const QStringList kept = QDir(data).entryList({"conf.ini.unreadable-*"});
        ASSERT_EQ(kept.size(), c.kept ? 1 : 0) << run.err.left(4000).toStdString();
        if (c.kept) {
            QFile file(data + "/" + kept[0]);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Compared inside EXPECT_TRUE so that a mismatch does not print the raw bytes.
            EXPECT_TRUE(file.readAll() == c.file);
            EXPECT_EQ(run.err.count("The settings file " + data + "/conf.ini could not be read in full"), 1)
                << run.err.toStdString();
        }
        for (const QString& line : c.named) EXPECT_EQ(run.err.count(line), 1) << run.err.left(4000).toStdString();
    }
}

TEST_F(SettingsChoice, AHeldSettingsGivesWayToTheNextFreeOneOrToNone) {
    conf->setValue("lastConfigName", "bench");
    // "bench" is the first choice but has a live holder; the 0 below marks "other" as free, so the
    // choice moves on to it.
    conf->setValue("config/bench/loadedProcessId", LiveTwin());
    conf->setValue("config/other/loadedProcessId", 0);
    EXPECT_EQ(Choose(), "other");
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    const qint64 holder = LiveTwin();
    // Replaces whatever the first child left in this entry. The twin holding "bench" lives until
    // TearDown, so now both settings are held.
    conf->setValue("config/other/loadedProcessId", holder);
    EXPECT_EQ(Choose(), "");
    // None free: the operator is told why (the last loaded settings, "other",
    // and its holder) and how to go on.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("The settings 'other' are held by another running Halometer (process " +
                                       QString::number(holder) + ")"))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("File > Manage Settings...")) << messages[0].toStdString();
}

// A live process id is not enough to hold settings: it has to belong to the same executable, as
// LiveTwin's does. Here "sleep" is alive under the noted id, and "bench" is still chosen.
TEST_F(SettingsChoice, AnotherProgramsProcessIdHoldsNothing) {
    QProcess sleeper;
    sleeper.start("sleep", {"30"});
    // The process id is 0 until the program has started, and 0 would mark the settings as free
    // without testing anything.
    ASSERT_TRUE(sleeper.waitForStarted());
    conf->setValue("lastConfigName", "bench");
    conf->setValue("config/bench/loadedProcessId", sleeper.processId());
    EXPECT_EQ(Choose(), "bench");
    sleeper.kill();
    // Waits for the end, since destroying a QProcess that still runs gives a warning.
    sleeper.waitForFinished();
}

}  // namespace
