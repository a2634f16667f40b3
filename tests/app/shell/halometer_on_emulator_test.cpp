// The Halometer program as the main job runs it, offscreen on the host side of
// a namespace pair with the camera emulator on the camera side: started with
// --start-streaming it connects the camera "conf.ini" names, applies that
// settings' region, exposure and frame rate and streams; sqlite3 -readonly
// sees the open run and its growing rows with the beam's D4-sigma widths (2w
// of its 1/e^2 radii); SIGTERM ends it with 0, the run closed with its count
// and the settings saved, and the kept file holds every row without its log.
// Beside it the run's edges: kills at moments drawn from a printed seed, a
// data folder on a tmpfs that fills (mounted in a mount namespace of the test
// thread's own), a camera link that goes down.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QSettings>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "app/store/store_files.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/private_mounts.h"

namespace {

using namespace std::chrono_literals;
using tavric::testing::RunProgram;

// One value (or one row, '|' between its values) of a query, read as the main
// job's user reads it.
QString Query(const QString& database, const QString& sql) {
    const auto run = RunProgram("sqlite3", {"-readonly", "-cmd", ".timeout 2000", database, sql},
                                QProcessEnvironment::systemEnvironment(), 10000);
    return run.finished && run.exitCode == 0 ? run.out.trimmed() : QString();
}

// The emulator in a namespace pair and Halometer started on its host side
// with --start-streaming --keep-database, over a "conf.ini" naming the camera
// with a 640 x 480 region at 20 fps and the given further values.
struct HalometerOnCamera {
    bool Start(const std::vector<std::pair<QString, QVariant>>& values, std::string* why) {
        pair = tavric::testing::NetnsPair::Create(why);
        if (!pair) return false;
        tavric::camemu::EmulatorConfig config;
        config.interface_name = pair->CameraInterface();
        config.beam.width_x = 60;
        config.beam.width_y = 40;
        config.beam.background = 0;
        config.beam.noise = 0;
        camera = tavric::testing::StartCameraInPair(*pair, config, why);
        if (!camera || !folder.isValid()) return false;
        data = folder.path() + "/data/Mirstad Works/Halo Meter";
        QDir().mkpath(data);
        if (beforeSettings && !beforeSettings(data, why)) return false;
        {
            QSettings conf(data + "/conf.ini", QSettings::IniFormat);
            conf.setValue("lastConfigName", "default");
            const QString g = "config/default/devices/camera/1/";
            conf.setValue(g + "serial", "EMU0001");
            conf.setValue(g + "roiWidth", 640);
            conf.setValue(g + "roiHeight", 480);
            conf.setValue(g + "roiOffsetX", 320);
            conf.setValue(g + "roiOffsetY", 272);
            conf.setValue(g + "exposure", 10000);
            conf.setValue(g + "fps", 20);
            for (const auto& [key, value] : values) conf.setValue(key, value);
        }
        if (afterSettings && !afterSettings(data, why)) return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", folder.path() + "/data");
        env.insert("XDG_CONFIG_HOME", folder.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
        env.remove("HALOMETER_UPDATER");
        halometer.setProcessEnvironment(env);
        halometer.setWorkingDirectory(folder.path());
        halometer.setProcessChannelMode(QProcess::MergedChannels);
        // Started from this thread, so in the host side of the pair.
        halometer.start(HALOMETER_PROGRAM, {"--start-streaming", "--keep-database"});
        return halometer.waitForStarted(5000);
    }
    // Waits until `reached`, for at most `limit` and while the program runs,
    // gathering its output in `said`.
    bool Wait(std::chrono::milliseconds limit, const std::function<bool()>& reached) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!reached() && std::chrono::steady_clock::now() < deadline && halometer.state() == QProcess::Running) {
            halometer.waitForReadyRead(50);
            said += halometer.readAll();
        }
        said += halometer.readAll();
        return reached();
    }
    // The run's file once it holds `count` rows; empty when it did not
    // within `limit`.
    QString WaitForRows(long count, std::chrono::seconds limit) {
        QString database;
        const bool reached = Wait(limit, [&] {
            if (database.isEmpty()) database = Database();
            return !database.isEmpty() && Query(database, "SELECT COUNT(*) FROM main;").toLong() >= count;
        });
        return reached ? database : QString();
    }
    // The run's file, once Halometer has made it.
    QString Database() {
        const QStringList files = QDir(data).entryList({"*.sqlite"}, QDir::Files);
        return files.isEmpty() ? QString() : data + "/" + files.first();
    }

    // What a test does to the data folder before "conf.ini" is written in it,
    // and after (a mount over it, say); false with *why stops the start.
    std::function<bool(const QString&, std::string*)> beforeSettings, afterSettings;
    std::unique_ptr<tavric::testing::NetnsPair> pair;
    std::unique_ptr<tavric::camemu::Emulator> camera;
    QTemporaryDir folder;
    QString data;
    QProcess halometer;
    QByteArray said;  // its output so far (see Wait)
};

// Starts the program over the emulator with no further values; skips the
// test where no namespace pair can be made, fails it otherwise.
#define START_ON_CAMERA_OR_SKIP(program)               \
    do {                                               \
        std::string why_;                              \
        if (!(program).Start({}, &why_)) {             \
            if (!(program).pair) GTEST_SKIP() << why_; \
            FAIL() << why_;                            \
        }                                              \
    } while (false)

TEST(HalometerOnEmulator, StreamsIntoTheRunDatabaseAndEndsOnSigterm) {
    HalometerOnCamera program;
    std::string why;
    // No clipped tails: the widths are those of the whole beam.
    if (!program.Start({{"config/default/profiler/1/sensorThreshold", 0}}, &why)) {
        if (!program.pair) GTEST_SKIP() << why;
        FAIL() << why;
    }
    QProcess& halometer = program.halometer;
    QTemporaryDir& folder = program.folder;
    const QString& data = program.data;
    auto output = [&] {
        halometer.waitForFinished(0);
        return halometer.readAll().toStdString();
    };

    // The run's file, its open run and rows that keep coming, within 20 s.
    QString database;
    long rows = 0, firstRows = 0;
    QString openRuns;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && halometer.state() == QProcess::Running) {
        if (database.isEmpty()) {
            database = program.Database();
        } else {
            rows = Query(database, "SELECT COUNT(*) FROM main;").toLong();
            if (firstRows == 0) firstRows = rows;
            openRuns = Query(database, "SELECT COUNT(*) FROM streaming_time WHERE end_time = 0;");
            if (firstRows > 0 && rows >= firstRows + 5) break;
        }
        halometer.waitForFinished(200);  // the program's pace, also ends the wait when it exits
    }
    ASSERT_FALSE(database.isEmpty()) << output();
    EXPECT_EQ(openRuns, "1") << output();
    ASSERT_GE(firstRows, 1) << output();
    EXPECT_GE(rows, firstRows + 5) << output();
    const QStringList widths =
        Query(database,
              "SELECT MIN(d4sig_major_axis), MAX(d4sig_major_axis), MIN(d4sig_minor_axis), MAX(d4sig_minor_axis) "
              "FROM main;")
            .split('|');
    ASSERT_EQ(widths.size(), 4) << output();
    EXPECT_NEAR(widths[0].toDouble(), 120, 1.2);
    EXPECT_NEAR(widths[1].toDouble(), 120, 1.2);
    EXPECT_NEAR(widths[2].toDouble(), 80, 0.8);
    EXPECT_NEAR(widths[3].toDouble(), 80, 0.8);

    halometer.terminate();  // SIGTERM
    ASSERT_TRUE(halometer.waitForFinished(30000)) << output();
    const std::string log = output();
    EXPECT_EQ(halometer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(halometer.exitCode(), 0) << log;
    // Every frame was processed before the end took what processing uses:
    // none was refused by the profiler, the store or a library gone.
    EXPECT_EQ(log.find("Critical"), std::string::npos) << log;
    program.camera->Stop();

    // --keep-database: the file stays with the closed run and its count.
    ASSERT_TRUE(QFile::exists(database));
    const QStringList run = Query(database, "SELECT start_time, end_time, count FROM streaming_time;").split('|');
    ASSERT_EQ(run.size(), 3);
    EXPECT_GE(run[1].toLongLong(), run[0].toLongLong());
    EXPECT_EQ(run[2], Query(database, "SELECT COUNT(*) FROM main;"));
    EXPECT_GT(run[2].toLong(), 0);
    // The kept file alone holds every row: a copy without its -wal file.
    EXPECT_LE(QFileInfo(database + "-wal").size(), 0) << "the log still holds pages";
    const QString alone = folder.path() + "/alone.sqlite";
    ASSERT_TRUE(QFile::copy(database, alone));
    EXPECT_EQ(Query(alone, "SELECT COUNT(*) FROM main;"), run[2]);
    QSettings conf(data + "/conf.ini", QSettings::IniFormat);
    EXPECT_EQ(conf.value("config/default/devices/camera/1/roiWidth").toInt(), 640);
}

// SIGTERM or SIGINT while the camera streams at 20 fps, as soon as results
// are stored: the program ends with 0 and its log holds no critical line
// (no frame processed once the profiler, the store or OpenCV went).
class HalometerEndWhileStreaming : public ::testing::TestWithParam<int> {};

TEST_P(HalometerEndWhileStreaming, EndsWithoutACriticalLine) {
    HalometerOnCamera program;
    START_ON_CAMERA_OR_SKIP(program);
    QProcess& halometer = program.halometer;
    QByteArray out;
    const auto output = [&] {
        out += halometer.readAll();
        return out.toStdString();
    };
    QString database;
    long rows = 0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && halometer.state() == QProcess::Running && rows < 1) {
        if (database.isEmpty()) database = program.Database();
        if (!database.isEmpty()) rows = Query(database, "SELECT COUNT(*) FROM main;").toLong();
        halometer.waitForFinished(100);
    }
    ASSERT_GE(rows, 1) << output();
    ::kill(static_cast<pid_t>(halometer.processId()), GetParam());
    ASSERT_TRUE(halometer.waitForFinished(30000)) << output();
    const std::string log = output();
    EXPECT_EQ(halometer.exitStatus(), QProcess::NormalExit) << log;
    EXPECT_EQ(halometer.exitCode(), 0) << log;
    EXPECT_EQ(log.find("Critical"), std::string::npos) << log;
    program.camera->Stop();
}

INSTANTIATE_TEST_SUITE_P(Signals, HalometerEndWhileStreaming, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

// The moments of the kills: HALOMETER_KILL_SEED replays the seed a run
// printed; without it each run draws its own.
unsigned KillSeed() {
    const char* set = std::getenv("HALOMETER_KILL_SEED");
    if (set != nullptr && *set != '\0') return static_cast<unsigned>(std::strtoul(set, nullptr, 10));
    return std::random_device{}();
}

// Halometer killed with SIGKILL five times at moments of a 20 fps run drawn
// from a seed (from the run's first row, before any result, to 60 results
// in): each file, most rows still in its -wal, restores through the database
// window's restore with every row sqlite3 counts in it, and the run the kill
// left open shows in the history from its start to the time of its last row.
TEST(HalometerOnEmulator, ARunKilledMidwayRestoresWithEveryRowAndItsEnd) {
    const unsigned seed = KillSeed();
    std::mt19937 draw(seed);
    // One draw in six or so is the run's first moment, before any result.
    std::uniform_int_distribution<long> moment(-12, 60);
    std::vector<long> killAts;
    for (int i = 0; i < 5; ++i) killAts.push_back(std::max(moment(draw), 0L));
    std::printf("kill seed %u (HALOMETER_KILL_SEED=%u replays it): killed after", seed, seed);
    for (const long at : killAts) std::printf(" %ld", at);
    std::printf(" results\n");
    std::fflush(stdout);

    QTemporaryDir kept;
    ASSERT_TRUE(kept.isValid());
    // This process's own run file goes aside while the killed ones are loaded.
    const auto aside = BeamDataContainer::CopyDatabaseFileAs(QUrl::fromLocalFile(kept.filePath("own.sqlite")));
    ASSERT_TRUE(aside.success) << aside.error_message.toStdString();
    QSignalSpy ended(g_backend, &Backend::endBusyWork);
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    for (const long killAt : killAts) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(killAt) + " results");
        HalometerOnCamera program;
        const auto started = std::chrono::steady_clock::now();
        START_ON_CAMERA_OR_SKIP(program);
        QProcess& halometer = program.halometer;
        QString database;
        QStringList counts;  // its runs and rows
        const auto reached = [&] { return counts.size() == 2 && counts[0] == "1" && counts[1].toLong() >= killAt; };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline && halometer.state() == QProcess::Running && !reached()) {
            if (database.isEmpty())
                database = program.Database();
            else
                counts = Query(database, "SELECT (SELECT COUNT(*) FROM streaming_time), (SELECT COUNT(*) FROM main);")
                             .split('|');
            halometer.waitForFinished(10);
        }
        ASSERT_TRUE(reached()) << counts.join('|').toStdString() << halometer.readAll().toStdString();
        halometer.kill();  // SIGKILL
        ASSERT_TRUE(halometer.waitForFinished(10000));
        program.camera->Stop();
        const QStringList counted =
            Query(database,
                  "SELECT COUNT(*), COALESCE(MAX(time), (SELECT start_time FROM streaming_time)), "
                  "(SELECT start_time FROM streaming_time) FROM main;")
                .split('|');
        ASSERT_EQ(counted.size(), 3);
        ASSERT_GE(counted[0].toLong(), killAt);
        std::printf("killed after %ld results: %s rows in its file, %.1f s after the start\n", killAt,
                    counted[0].toUtf8().constData(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

        // The database window's restore, as its dialog calls it.
        const int errorsBefore = static_cast<int>(errors.count());
        g_backend->LoadDatabaseFile(QUrl::fromLocalFile(database));
        g_backend->WaitForWorker();
        ASSERT_FALSE(ended.isEmpty());
        ASSERT_TRUE(ended.last()[0].toBool()) << errors.value(errors.count() - 1).value(0).toString().toStdString();
        EXPECT_EQ(errors.count(), errorsBefore);
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        ASSERT_TRUE(locked->exec("SELECT COUNT(*) FROM main") && locked->next());
        EXPECT_EQ(locked->value(0).toString(), counted[0]);
        ASSERT_TRUE(locked->exec("SELECT end_time, count FROM streaming_time") && locked->next());
        EXPECT_EQ(locked->value(0).toString(), counted[1]);
        EXPECT_EQ(locked->value(1).toString(), counted[0]);
        EXPECT_FALSE(locked->next());
        locked.Release();
        const auto shown = [](const QString& ms) {
            return QStringList{QDateTime::fromMSecsSinceEpoch(ms.toLongLong()).toString("yyyyMMddhhmmsszzz")};
        };
        EXPECT_EQ(g_backend->GetDatabaseStartTimeList(), shown(counted[2]));
        EXPECT_EQ(g_backend->GetDatabaseEndTimeList(), shown(counted[1]));
    }
    const auto back = BeamDataContainer::LoadDatabaseFile(QUrl::fromLocalFile(kept.filePath("own.sqlite")));
    EXPECT_TRUE(back.success) << back.error_message.toStdString();
    g_backend->RefreshDatabaseList();
}

// The camera's link down long enough for its heartbeat to expire (it then
// drops the program's control and stops streaming), then up again: within
// 10 s the program either records again or ends the run and tells the
// operator; never a run left open with no rows coming.
TEST(HalometerOnEmulator, ACameraLinkDownUntilItsHeartbeatExpiresIsNoticed) {
    HalometerOnCamera program;
    START_ON_CAMERA_OR_SKIP(program);
    QProcess& halometer = program.halometer;
    QByteArray& said = program.said;
    const QString database = program.WaitForRows(5, 30s);
    ASSERT_FALSE(database.isEmpty()) << said.toStdString();
    const auto rows = [&] { return Query(database, "SELECT COUNT(*) FROM main;").toLong(); };

    const std::string link = "ip link set " + program.pair->CameraInterface();
    ASSERT_EQ(program.pair->RunCommandInCamera(link + " down"), 0);
    const bool expired = program.Wait(30s, [&] { return program.camera->Stats().heartbeat_expiries > 0; });
    ASSERT_EQ(program.pair->RunCommandInCamera(link + " up"), 0);
    ASSERT_TRUE(expired) << said.toStdString();
    const long before = rows();
    const auto back = std::chrono::steady_clock::now();
    const bool noticed = program.Wait(10s, [&] {
        return rows() > before + 3 ||
               (said.contains("Camera connection lost") &&
                Query(database, "SELECT COUNT(*) FROM streaming_time WHERE end_time = 0;") == "0");
    });
    std::printf("noticed %.1f s after the link came back\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count());
    EXPECT_TRUE(noticed) << "after " << std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count()
                         << " s: " << rows() - before << " rows\n"
                         << said.right(4000).toStdString();
    halometer.terminate();
    EXPECT_TRUE(halometer.waitForFinished(30000));
}

// A store that fills during the first run (a page limit of 64 KiB): the
// stream stops by itself, and the run with every row recorded stays through
// SIGTERM and the end of the program.
TEST(HalometerOnEmulator, AStoreThatFillsDuringTheFirstRunKeepsTheRunThroughSigterm) {
    HalometerOnCamera run;
    std::string why;
    if (!run.Start({{"config/default/databaseMaximumBytes", 65536}}, &why)) {
        if (!run.pair) GTEST_SKIP() << why;
        FAIL() << why;
    }
    QProcess& halometer = run.halometer;
    QByteArray out;
    const auto output = [&] {
        out += halometer.readAll();
        return out.toStdString();
    };
    // Recorded until the store is full and the run is closed, within 60 s.
    QString database, closed;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && halometer.state() == QProcess::Running) {
        if (database.isEmpty()) database = run.Database();
        if (!database.isEmpty()) closed = Query(database, "SELECT COUNT(*) FROM streaming_time WHERE end_time > 0;");
        if (closed == "1") break;
        halometer.waitForFinished(500);
    }
    ASSERT_EQ(closed, "1") << output();
    const QString rows = Query(database, "SELECT COUNT(*) FROM main;");
    EXPECT_GT(rows.toLong(), 0);
    EXPECT_NE(output().find("(store full)"), std::string::npos);

    halometer.terminate();  // SIGTERM
    ASSERT_TRUE(halometer.waitForFinished(30000)) << output();
    EXPECT_EQ(halometer.exitCode(), 0) << output();
    run.camera->Stop();
    const QStringList kept = Query(database, "SELECT COUNT(*), MAX(count) FROM streaming_time;").split('|');
    ASSERT_EQ(kept.size(), 2) << output();
    EXPECT_EQ(kept[0], "1");
    EXPECT_EQ(kept[1], rows);
    EXPECT_EQ(Query(database, "SELECT COUNT(*) FROM main;"), rows);
}

// A unary call of the remote services through the Python client's session
// (from this thread, so beside Halometer in the host side of the pair): the
// reply's line, empty when the client did not answer.
QByteArray RemoteCall(const QByteArray& call) {
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", HALOMETER_REMOTE_PY_MESSAGES);
    client.setProcessEnvironment(env);
    client.start("/usr/bin/python3", {HALOMETER_REMOTE_CLIENT, "session", "127.0.0.1:50051"});
    if (!client.waitForStarted(5000)) return {};
    client.write(call + "\n");
    client.closeWriteChannel();
    if (!client.waitForFinished(30000)) client.kill();
    return client.readAllStandardOutput().trimmed();
}

// A data folder on a small tmpfs that fills during a run (another file takes
// all but 256 KiB of it, the run's log and rows the rest), with the store's
// removal of old runs on and off: streaming stops; once the other file is
// gone, a new run started over the remote services closes the full one with
// its true count and end and records, and a program ended by SIGTERM without
// one closes it as it ends. Every run of the kept file is then closed with
// the count of its own rows, ending at its last row or after it.
TEST(HalometerOnEmulator, AFullDataFolderClosesItsRunOnceFreedAndANewRunRecords) {
    struct Case {
        bool removal, newRun;
    };
    for (const Case& c : {Case{true, true}, Case{false, true}, Case{true, false}}) {
        const std::string name = std::string(c.removal ? "removal on" : "removal off") +
                                 (c.newRun ? ", a new run" : ", ended without a new run");
        SCOPED_TRACE(name);
        HalometerOnCamera program;
        tavric::testing::PrivateMounts mounts;
        if (!mounts.Why().empty()) GTEST_SKIP() << mounts.Why();
        program.beforeSettings = [&](const QString& data, std::string* why) {
            return mounts.Tmpfs(data.toStdString(), 4 << 20, why);
        };
        std::string why;
        if (!program.Start({{"config/default/databaseAutoRemoveEnabled", c.removal},
                            {"config/default/network/server/autoRun", true},
                            {"config/default/network/server/port", 50051}},
                           &why)) {
            if (!program.pair) GTEST_SKIP() << why;
            FAIL() << why;
        }
        QProcess& halometer = program.halometer;
        QByteArray& said = program.said;
        const QString database = program.WaitForRows(5, 30s);
        ASSERT_FALSE(database.isEmpty()) << said.toStdString();
        const auto rows = [&] { return Query(database, "SELECT COUNT(*) FROM main;").toLong(); };

        // Another file takes all but 256 KiB; the run fills the rest.
        const QString other = program.data + "/other.bin";
        {
            QFile file(other);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const qint64 room = QStorageInfo(program.data).bytesAvailable() - (256 << 10);
            const QByteArray block(64 << 10, 'x');
            for (qint64 written = 0; written < room;)
                written += file.write(block.constData(), std::min<qint64>(block.size(), room - written));
        }
        const int filledAt = static_cast<int>(said.size());
        ASSERT_TRUE(program.Wait(60s, [&] { return said.indexOf("Stop camera streaming", filledAt) >= 0; }))
            << said.toStdString();
        const QString first = Query(database, "SELECT COUNT(*), MAX(time) FROM main;");
        // Streaming has stopped: no row comes, however long one waits here for it.
        EXPECT_FALSE(program.Wait(1s, [&] { return rows() > first.section('|', 0, 0).toLong(); }))
            << said.toStdString();

        ASSERT_TRUE(QFile::remove(other));
        if (c.newRun) {
            const QByteArray answer = RemoteCall(
                R"({"call": "Halometer/Set", "request": {"key": "device.streaming", "value": {"bool_value": true}}})");
            EXPECT_TRUE(answer.contains("\"OK\"")) << answer.toStdString();
            const auto runs = [&] { return Query(database, "SELECT COUNT(*) FROM streaming_time;"); };
            EXPECT_TRUE(
                program.Wait(30s, [&] { return runs() == "2" && rows() >= first.section('|', 0, 0).toLong() + 5; }))
                << runs().toStdString() << " runs, " << rows() << " rows\n"
                << said.toStdString();
        }
        halometer.terminate();  // SIGTERM
        ASSERT_TRUE(halometer.waitForFinished(30000)) << said.toStdString();
        said += halometer.readAll();
        EXPECT_EQ(halometer.exitCode(), 0) << said.toStdString();
        program.camera->Stop();

        const std::string runs = Query(database, "SELECT * FROM streaming_time;").toStdString();
        const auto value = [&](const QString& sql) { return Query(database, sql).toStdString(); };
        // The full run: the count and the time of its last row.
        EXPECT_EQ(value("SELECT count, end_time FROM streaming_time ORDER BY id LIMIT 1;"), first.toStdString())
            << runs;
        EXPECT_EQ(value("SELECT COUNT(*) FROM streaming_time WHERE end_time = 0;"), "0") << runs;
        // Each run's rows lie from its start to the next run's; its end is not
        // before the last of them and its count is theirs.
        const QString span =
            "m.time >= r.start_time AND m.time < COALESCE((SELECT MIN(n.start_time) FROM "
            "streaming_time n WHERE n.start_time > r.start_time), 9e18)";
        EXPECT_EQ(value("SELECT COUNT(*) FROM streaming_time r WHERE r.count != (SELECT COUNT(*) FROM main m WHERE " +
                        span + ") OR r.end_time < (SELECT MAX(m.time) FROM main m WHERE " + span + ");"),
                  "0")
            << runs;
        EXPECT_EQ(value("SELECT SUM(count) = (SELECT COUNT(*) FROM main) FROM streaming_time;"), "1") << runs;
        EXPECT_EQ(value("SELECT COUNT(*) FROM streaming_time;"), c.newRun ? "2" : "1") << runs;
        std::printf("%s: %s rows until the folder filled, %ld in all\n", name.c_str(),
                    first.section('|', 0, 0).toUtf8().constData(), rows());
    }
}

// A data folder bound read-only (which refuses even root): streaming runs and
// nothing is stored; over the 100 frames the camera sends after the first
// refusal the console and the log say once, with the file and SQLite's
// reason, that results are not stored, and no line a result.
TEST(HalometerOnEmulator, AReadOnlyDataFolderIsToldOnceNotOnceAResult) {
    HalometerOnCamera program;
    tavric::testing::PrivateMounts mounts;
    if (!mounts.Why().empty()) GTEST_SKIP() << mounts.Why();
    program.afterSettings = [&](const QString& data, std::string* why) {
        return mounts.ReadOnly(data.toStdString(), why);
    };
    START_ON_CAMERA_OR_SKIP(program);
    QProcess& halometer = program.halometer;
    QByteArray& said = program.said;
    ASSERT_TRUE(program.Wait(30s, [&] { return said.contains("BeamDataContainer Insert error"); }))
        << said.toStdString();
    const std::uint64_t sent = program.camera->Stats().frames_sent;
    EXPECT_TRUE(program.Wait(30s, [&] { return program.camera->Stats().frames_sent >= sent + 100; }))
        << said.toStdString();
    halometer.terminate();
    EXPECT_TRUE(halometer.waitForFinished(30000));
    said += halometer.readAll();
    EXPECT_EQ(halometer.exitCode(), 0) << said.toStdString();

    const QList<QByteArray> lines = said.split('\n');
    int refusals = 0, counts = 0, inserts = 0;
    for (const QByteArray& line : lines) {
        refusals += line.contains("BeamDataContainer Insert error") ? 1 : 0;
        counts += line.contains("more results not stored") ? 1 : 0;
        inserts += line.contains("Insert failed") ? 1 : 0;
    }
    EXPECT_EQ(refusals, 1) << said.toStdString();
    EXPECT_EQ(inserts, 1) << said.toStdString();
    EXPECT_EQ(counts, 0) << said.toStdString();  // a minute has not passed
    const QString reason = "cannot be opened (unable to open database file";
    EXPECT_TRUE(said.contains(
        ("BeamDataContainer Insert error: Table  is not exist: the database file " + program.data + "/").toUtf8()))
        << said.toStdString();
    EXPECT_TRUE(said.contains(reason.toUtf8())) << said.toStdString();
    EXPECT_TRUE(QDir(program.data).entryList({"*.sqlite*"}, QDir::Files).isEmpty());

    // One line a cause: no critical text of the whole run comes twice (each
    // is "Critical: text (file:line, function)"). The log file and the
    // settings saved at the end, which the folder refuses too, are said.
    std::map<QByteArray, int> critical;
    for (const QByteArray& line : lines)
        if (line.startsWith("Critical: ")) ++critical[line.left(line.lastIndexOf(" ("))];
    for (const auto& [text, times] : critical) EXPECT_EQ(times, 1) << text.toStdString();
    EXPECT_EQ(critical[("Critical: Settings \"default\" not saved: the settings file " + program.data +
                        "/conf.ini cannot be written")
                           .toUtf8()],
              1)
        << said.toStdString();
    EXPECT_TRUE(said.contains(("Critical: The log file " + program.data + "/logs/").toUtf8())) << said.toStdString();
}

}  // namespace

namespace {

// The soak's length in seconds: HALOMETER_SOAK_SECONDS, or 20 (1200 for the
// 20-minute form by hand).
int SoakSeconds() {
    const char* set = std::getenv("HALOMETER_SOAK_SECONDS");
    const int seconds = set != nullptr ? std::atoi(set) : 0;
    return seconds > 0 ? seconds : 20;
}

}  // namespace

// Streaming at 20 fps while a profile-stream client follows every result and
// 8 clients repeat Get and Set: every result the client received is a row, no
// two rows share a time and no run is removed.
TEST(HalometerOnEmulator, UnderRemoteLoadEveryStreamedResultIsOneRowAndNoRunGoes) {
    HalometerOnCamera program;
    std::string why;
    if (!program.Start({{"config/default/network/server/autoRun", true}, {"config/default/network/server/port", 50051}},
                       &why)) {
        if (!program.pair) GTEST_SKIP() << why;
        FAIL() << why;
    }
    QProcess& halometer = program.halometer;
    QByteArray log;
    const auto drain = [&] {
        halometer.waitForFinished(0);
        log += halometer.readAll();
    };

    // The open run with rows, within 20 s.
    QString database;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < until && halometer.state() == QProcess::Running;) {
        if (database.isEmpty()) database = program.Database();
        if (!database.isEmpty() && Query(database, "SELECT COUNT(*) FROM main;").toLong() > 0) break;
        halometer.waitForFinished(200);
        drain();
    }
    ASSERT_FALSE(database.isEmpty()) << log.toStdString();

    const int seconds = SoakSeconds();
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", HALOMETER_REMOTE_PY_MESSAGES);
    client.setProcessEnvironment(env);
    // Started from this thread, so beside Halometer in the host side.
    client.start("/usr/bin/python3",
                 {HALOMETER_REMOTE_CLIENT, "load", "127.0.0.1:50051", QString::number(seconds), "8"});
    ASSERT_TRUE(client.waitForStarted(5000));
    QByteArray answer;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 60);
         std::chrono::steady_clock::now() < until && client.state() != QProcess::NotRunning;) {
        client.waitForFinished(200);  // also serves Halometer's output below
        answer += client.readAllStandardOutput();
        drain();
    }
    answer += client.readAllStandardOutput();
    ASSERT_EQ(client.state(), QProcess::NotRunning) << "the client ran past its time";
    EXPECT_EQ(halometer.state(), QProcess::Running) << log.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(answer.trimmed().split('\n').last()).object();
    const QJsonArray times = result["times"].toArray();
    const QByteArray complaints = client.readAllStandardError();
    EXPECT_EQ(result["failures"].toInt(), 0) << complaints.toStdString();
    EXPECT_GT(result["calls"].toInt(), 8) << complaints.toStdString();
    // The client followed the stream: at 20 fps asked, a quarter of the
    // soak's frames at least (a busy machine analyses fewer).
    EXPECT_GE(times.size(), seconds * 5) << answer.toStdString();

    halometer.terminate();  // SIGTERM
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until && halometer.state() != QProcess::NotRunning;)
        drain();
    drain();
    ASSERT_EQ(halometer.state(), QProcess::NotRunning);
    EXPECT_EQ(halometer.exitCode(), 0) << log.toStdString();
    program.camera->Stop();

    // Every received result is a row of its time (sqlite3 reading a query of
    // the received times), no time twice, one run with every row.
    const QString received = program.folder.path() + "/received.sql";
    {
        QFile file(received);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("WITH received(time) AS (VALUES (0)");
        for (const auto& t : times) file.write(",(" + QByteArray::number(t.toVariant().toLongLong()) + ")");
        file.write(") SELECT COUNT(*) FROM received WHERE time <> 0 AND time NOT IN (SELECT time FROM main);\n");
    }
    const QString copy = program.folder.path() + "/run.sqlite";
    ASSERT_TRUE(QFile::copy(database, copy));
    const auto run =
        RunProgram("sqlite3", {copy, ".read '" + received + "'"}, QProcessEnvironment::systemEnvironment(), 30000);
    ASSERT_TRUE(run.finished && run.exitCode == 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.trimmed(), "0") << "results received but not stored";
    EXPECT_EQ(Query(copy, "SELECT COUNT(*) - COUNT(DISTINCT time) FROM main;"), "0");
    EXPECT_EQ(Query(copy, "SELECT COUNT(*) FROM streaming_time;"), "1");
    EXPECT_EQ(Query(copy, "SELECT count FROM streaming_time;"), Query(copy, "SELECT COUNT(*) FROM main;"));
    std::printf("%d s: %d results received, %s rows, %d Get/Set calls\n", seconds, static_cast<int>(times.size()),
                Query(copy, "SELECT COUNT(*) FROM main;").toUtf8().constData(), result["calls"].toInt());
    EXPECT_FALSE(log.contains("UNIQUE constraint")) << log.toStdString();
    EXPECT_FALSE(log.contains("Insert failed")) << log.toStdString();
}
