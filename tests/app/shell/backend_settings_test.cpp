// Backend's settings in "conf.ini": loading, saving and removing a settings
// with its process lock, layout presets and GUI values, the persisted
// property writers, the resets and a pipe's SDP file; and the QML interface's
// meta-object. Across processes: another copy of this program holding a
// settings, as Python's configparser reads the file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QJSValue>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointF>
#include <QProcess>
#include <QSignalSpy>
#include <QSizeF>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "tests/app/camera/fake_camera_device.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/private_mounts.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;

// Worked out at each call, since AppDataLocation depends on the application and organisation names
// set at that moment. Anything that opens the file by this path must run after the program has set
// them.
QString ConfPath() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/conf.ini"; }

qint64 PageLimit() {
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    if (!locked->exec("PRAGMA max_page_count") || !locked->next()) return -1;
    return locked->value(0).toLongLong();
}

// Every settings and preset but "default" goes at the end, and "default" is
// loaded again, so the other tests see a fresh Backend's state.
class BackendSettings : public ::testing::Test {
protected:
    // The fixture opens its own QSettings on the file that the Backend uses, so tests can plant
    // values before a load and look at what a save left behind.
    void SetUp() override {
        conf = std::make_unique<QSettings>(ConfPath(), QSettings::IniFormat);
        endpoints = std::make_unique<tavric::testing::PipeEndpointsKept>();
    }
    // Undoes what a test did to the shared g_backend. The camera comes first, because it holds a
    // pointer to the fixture's device, which is destroyed right after this method.
    void TearDown() override {
        if (connectedCamera) {
            g_backend->Camera()->ReleaseDevice();
            g_backend->Camera()->SetConnected(false);
        }
        // SIGKILL also ends a stopped process, which would not act on a milder signal until
        // continued. The wait collects the child, so it does not linger as a zombie under its pid.
        for (pid_t pid : holders) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // "default" has to be loaded before the removal loop, because RemoveConfigSetting spares
        // the loaded name: a test that ended with "S" loaded would otherwise leave "S" behind. The
        // presets below follow the same order for the same reason.
        g_backend->LoadConfigSettings("default");
        g_backend->WaitForWorker();
        g_backend->LoadLayoutPreset("default");
        for (const QString& name : g_backend->GetAvailableSettingsNameList())
            if (name != "default") g_backend->RemoveConfigSetting(name);
        for (const QString& name : g_backend->GetAvailableLayoutPresetList())
            if (name != "default") g_backend->RemoveLayoutPreset(name);
        // Destroyed by hand, not along with the fixture, so that signals queued up to this point
        // are delivered by the call below and do not reach the next test's spies.
        endpoints.reset();
        QCoreApplication::processEvents();  // the server's queued change signals
    }
    // Hands the fixture's device to the camera and then drops what was recorded so far, so that
    // later checks of the writes see only those the test causes. The flag makes TearDown release
    // the device again.
    void Connect() {
        g_backend->Camera()->SetDevice(&device);
        connectedCamera = true;
        device.ClearRecord();
    }
    // A stopped child of this program: a live instance of the same executable.
    qint64 LiveTwin() {
        // The pid is noted before it is returned, so TearDown ends the child even when an
        // assertion leaves the test early.
        holders.push_back(static_cast<pid_t>(tavric::testing::StoppedTwin()));
        return holders.back();
    }
    // Reads a key after a sync, which writes out this object's pending changes and takes in those
    // made to the file by others. A missing key gives an invalid variant, which toLongLong reads
    // as 0 and toString as an empty text; use isValid where the difference matters.
    QVariant Stored(const QString& key) {
        conf->sync();
        return conf->value(key);
    }

    std::unique_ptr<tavric::testing::PipeEndpointsKept> endpoints;
    std::unique_ptr<QSettings> conf;
    FakeCameraDevice device;
    // True while the Backend's camera points at the device. A test that releases the device itself
    // must clear the flag, or TearDown releases it a second time.
    bool connectedCamera = false;
    // Children not yet collected. A test that waits for one itself must take it out, since the
    // system may give its pid to another process, which TearDown would then kill.
    std::vector<pid_t> holders;
};

// Every value set before the load differs from the one expected after it, such as an average count
// of 7 against 2, so no expectation can pass on untouched state. Keep that so when adding a
// setting.
TEST_F(BackendSettings, ASettingsWithoutKeysLoadsTheDefaults) {
    Connect();
    device.SetText("TriggerSource", "Software");
    device.SetFloat("ExposureTime", 1234);
    auto profiler = g_backend->Profiler();
    profiler->SetClipLevel(0.5);
    profiler->SetAverageCount(7);
    profiler->SetFirstOrderMomentOnly(true);
    g_backend->SetRealMetric(true);
    g_backend->SetPixelScale(3);
    g_backend->SetDatabaseAutoRemoveEnabled(false);
    g_backend->Server().SetPort(1);
    g_backend->Pipes().SetNetworkPort("Raw", 2);

    QSignalSpy loaded(g_backend, &Backend::settingsLoaded);
    // The second argument includes the server and the pipes in the load; with false they keep
    // their ports, as a later test checks.
    ASSERT_TRUE(g_backend->LoadConfigSettings("empty", true));
    // Part of a load is finished on the worker, so the state is looked at only once the worker is
    // idle.
    g_backend->WaitForWorker();
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(g_backend->GetLoadedSettingsName(), "empty");

    EXPECT_EQ(device.Text("TriggerSource"), "Line0");
    EXPECT_EQ(device.Float("ExposureTime"), 50000);
    EXPECT_EQ(device.Float("Gain"), 0);
    EXPECT_EQ(device.Text("TriggerMode"), "Off");
    EXPECT_EQ(device.Text("TriggerActivation"), "AnyEdge");
    EXPECT_EQ(device.Float("AcquisitionFrameRate"), 10);

    EXPECT_DOUBLE_EQ(profiler->clipLevel(), 0.135);
    EXPECT_EQ(profiler->averageCount(), 2);
    EXPECT_FALSE(profiler->firstOrderMomentOnly());
    EXPECT_TRUE(profiler->thresholdEnabled());
    EXPECT_FALSE(profiler->medianFilterEnabled());
    EXPECT_DOUBLE_EQ(profiler->backgroundRemovalFactor(), 0.005);
    EXPECT_EQ(profiler->medianFilterKernelSize(), 3);
    EXPECT_DOUBLE_EQ(profiler->thresholdGaussianSigma(), 0.5);
    EXPECT_DOUBLE_EQ(profiler->sensorThreshold(), 0.005);

    EXPECT_FALSE(g_backend->realMetric());
    EXPECT_TRUE(g_backend->ellipseMetricToDegree());  // the ellipse's angle in degrees
    EXPECT_EQ(g_backend->pixelScale(), 1.0);
    EXPECT_FALSE(g_backend->GetCameraPtpEnabled());
    EXPECT_TRUE(g_backend->GetDatabaseAutoRemoveEnabled());
    // In pages: with pages of 4096 bytes this is 524288 * 4096 = 2147483648 bytes, or 2 GiB.
    EXPECT_EQ(PageLimit(), 524288);
    EXPECT_EQ(g_backend->Server().ip(), "127.0.0.1");
    EXPECT_EQ(g_backend->Server().port(), 50051);
    ExternalStreamManager& pipes = g_backend->Pipes();
    EXPECT_EQ(pipes.GetNetworkIpAddress("Raw"), "127.0.0.1");
    EXPECT_EQ(pipes.GetNetworkPort("Raw"), 24576);
    EXPECT_EQ(pipes.GetNetworkPort("Profiled"), 24578);
    EXPECT_EQ(pipes.GetNetworkMtu("Profiled"), 1316);
    EXPECT_EQ(pipes.GetSourceDownscaleLevel("Raw"), 1);
    EXPECT_FALSE(g_backend->GetExternalStreamRawAutoRun());
    EXPECT_EQ(g_backend->modelTimeRangeIndex(), 0);
    EXPECT_EQ(Stored("lastConfigName").toString(), "empty");
}

// A name loaded for the first time (the "default" of a new install) reaches
// the list of names before it is announced as loaded, so the header's box
// can show it.
TEST_F(BackendSettings, ANameLoadedForTheFirstTimeIsListedBeforeItIsAnnounced) {
    // Both signals write into this one list, which records their order relative to each other. Two
    // separate spies would only give a count for each.
    QStringList seen;
    const QMetaObject::Connection listed =
        QObject::connect(g_backend, &Backend::availableSettingsNameListChanged, g_backend,
                         [&](const QStringList& names) { seen << "list:" + names.join(','); });
    const QMetaObject::Connection loaded = QObject::connect(g_backend, &Backend::settingsLoaded, g_backend,
                                                            [&](const QString& name) { seen << "loaded:" + name; });
    ASSERT_TRUE(g_backend->LoadConfigSettings("fresh", false));
    ASSERT_TRUE(g_backend->LoadConfigSettings("default", false));
    ASSERT_TRUE(g_backend->LoadConfigSettings("fresh", false));
    // g_backend outlives the test, and both lambdas hold a reference to the local list. Left
    // connected, they would write into a dead object at the next load.
    QObject::disconnect(listed);
    QObject::disconnect(loaded);
    // Every name announced as loaded was in a list sent before it ("default" too is
    // new when no earlier test of this process loaded it).
    QStringList loadedNames;
    QStringList names;
    for (const QString& s : seen) {
        // The loop replays the signals: a "list:" entry replaces the known names, and a "loaded:"
        // entry is checked against the latest list only. The prefixes are 5 and 7 characters long,
        // hence the offsets cut off here and below.
        if (s.startsWith("list:")) {
            names = s.mid(5).split(',');
            continue;
        }
        const QString name = s.mid(7);
        loadedNames << name;
        EXPECT_TRUE(names.contains(name))
            << name.toStdString() << " announced before it was listed: " << seen.join(' ').toStdString();
    }
    // Three loads give three announcements: loading "fresh" a second time is announced like the
    // first.
    EXPECT_EQ(loadedNames, (QStringList{"fresh", "default", "fresh"}));
    // "fresh" is unknown before this test, so the very first signal has to be a list. value(0)
    // gives an empty string when nothing was seen, so the check fails without reading past the
    // end.
    EXPECT_TRUE(seen.value(0).startsWith("list:")) << seen.join(' ').toStdString();
}

TEST_F(BackendSettings, WithoutTheServerOrACameraThoseAreLeftAlone) {
    // Neither port is a default (50051 and 24576), so a load that touched the server or the pipes
    // would show.
    g_backend->Server().SetPort(4242);
    g_backend->Pipes().SetNetworkPort("Raw", 4243);
    ASSERT_TRUE(g_backend->LoadConfigSettings("empty", false));
    g_backend->WaitForWorker();
    EXPECT_EQ(g_backend->Server().port(), 4242);
    EXPECT_EQ(g_backend->Pipes().GetNetworkPort("Raw"), 4243);
    EXPECT_TRUE(device.Writes().empty());
}

TEST_F(BackendSettings, TheLockMovesWithTheLoadAndALiveHolderRefuses) {
    const qint64 own = QCoreApplication::applicationPid();
    ASSERT_TRUE(g_backend->LoadConfigSettings("A"));
    EXPECT_EQ(Stored("config/A/loadedProcessId").toLongLong(), own);
    ASSERT_TRUE(g_backend->LoadConfigSettings("B"));
    // Loading B gives up the lock on A. The check holds for a stored 0 as well as for a removed
    // key, since both read as 0.
    EXPECT_EQ(Stored("config/A/loadedProcessId").toLongLong(), 0);
    EXPECT_EQ(Stored("config/B/loadedProcessId").toLongLong(), own);
    EXPECT_EQ(Stored("lastConfigName").toString(), "B");

    // Puts the pid of a live process into A's lock, as if another running instance had A loaded.
    // The sync brings it into the file before the Backend looks.
    conf->setValue("config/A/loadedProcessId", LiveTwin());
    conf->sync();
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    EXPECT_FALSE(g_backend->LoadConfigSettings("A"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Other process is using the settings 'A'. Use other settings.");
    // The refused load changes nothing: B remains the loaded settings. An empty name is refused as
    // well.
    EXPECT_EQ(g_backend->GetLoadedSettingsName(), "B");
    EXPECT_FALSE(g_backend->LoadConfigSettings(""));

    // With its holder gone, the pid in A's lock is stale, and the next load takes A over without
    // any clean-up of the file. The wait makes sure that the process has really ended, and the pop
    // keeps TearDown from signalling a pid already collected.
    kill(holders.back(), SIGKILL);
    waitpid(holders.back(), nullptr, 0);
    holders.pop_back();
    EXPECT_TRUE(g_backend->LoadConfigSettings("A"));
    g_backend->WaitForWorker();
}

// Every camera and profile number of a cut or edited "conf.ini" outside the
// bounds the remote Set accepts (or no number at all): the defaults are
// loaded (the clip level stays), and the log names each key once.
TEST_F(BackendSettings, ValuesOutOfTheirBoundsFallBackToTheDefaultsEachLoggedOnce) {
    Connect();
    const QString g = "config/B/devices/camera/1/", p = "config/B/profiler/1/";
    const std::pair<QString, QVariant> bad[] = {
        {g + "exposure", -5},
        {g + "gain", 1e9},
        {g + "fps", -7},
        {g + "triggerActivation", 9},
        {p + "clipLevel", 2},
        {p + "averageCount", 0},
        {p + "backgroundRemovalFactor", 5},
        {p + "medianFilterKernelSize", 99},
        {p + "thresholdGaussianSigma", -1},
        {p + "sensorThreshold", "seven"},
        {"config/B/realMetricScale", 1000},
        {"config/B/modelTimeRangeIndex", 42},
        {p + "averageCount", 2.5},
    };
    // The rows are written in order, so the last one replaces the average count of 0 with 2.5, a
    // fraction where a whole number is needed. Thirteen rows thus leave twelve keys, the number of
    // names expected in the log.
    for (const auto& [key, value] : bad) conf->setValue(key, value);
    conf->sync();
    // The clip level is the exception to the defaults: a bad value leaves the current one in
    // place, so 0.25 must survive and not turn into 0.135. The average count of 7 on the next line
    // must give way to its default of 2.
    g_backend->Profiler()->SetClipLevel(0.25);
    g_backend->Profiler()->SetAverageCount(7);
    tavric::testing::QtLogCapture log;
    ASSERT_TRUE(g_backend->LoadConfigSettings("B"));
    g_backend->WaitForWorker();

    EXPECT_EQ(device.Float("ExposureTime"), 50000);
    EXPECT_EQ(device.Float("Gain"), 0);
    EXPECT_EQ(device.Float("AcquisitionFrameRate"), 10);
    EXPECT_EQ(device.Text("TriggerActivation"), "AnyEdge");
    auto profiler = g_backend->Profiler();
    EXPECT_DOUBLE_EQ(profiler->clipLevel(), 0.25);
    EXPECT_EQ(profiler->averageCount(), 2);
    EXPECT_DOUBLE_EQ(profiler->backgroundRemovalFactor(), 0.005);
    EXPECT_EQ(profiler->medianFilterKernelSize(), 3);
    EXPECT_DOUBLE_EQ(profiler->thresholdGaussianSigma(), 0.5);
    EXPECT_DOUBLE_EQ(profiler->sensorThreshold(), 0.005);
    EXPECT_EQ(g_backend->pixelScale(), 1.0);
    EXPECT_EQ(g_backend->modelTimeRangeIndex(), 0);

    // Cuts the key out of each matching log line: the text before the first '=' without its first
    // 15 characters, the length of "Settings value " with its space.
    QStringList named;
    for (const QString& line : log.Lines())
        if (line.startsWith("Settings value ")) named << line.section('=', 0, 0).mid(15);
    // The comparison minds order and repeats, so a key logged twice fails it. The order is that in
    // which the load checks the keys, with triggerActivation before fps, and not the order of the
    // table above.
    const QStringList expected = {"config/B/devices/camera/1/exposure",
                                  "config/B/devices/camera/1/gain",
                                  "config/B/devices/camera/1/triggerActivation",
                                  "config/B/devices/camera/1/fps",
                                  "config/B/profiler/1/clipLevel",
                                  "config/B/profiler/1/averageCount",
                                  "config/B/profiler/1/backgroundRemovalFactor",
                                  "config/B/profiler/1/medianFilterKernelSize",
                                  "config/B/profiler/1/thresholdGaussianSigma",
                                  "config/B/profiler/1/sensorThreshold",
                                  "config/B/realMetricScale",
                                  "config/B/modelTimeRangeIndex"};
    EXPECT_EQ(named, expected);
}

TEST_F(BackendSettings, StoredValuesFollowTheProfilersRulesAndThePageLimitTruncates) {
    // The median kernel size in the file, the one in force before the load and the one expected
    // after it.
    struct Case {
        int stored, current, loaded;
    };
    // An even size is stepped over, away from the current one: a stored 4 becomes 5 when coming
    // from 3, and 3 when coming from 5. An odd size such as 7 is taken as it is.
    for (const Case& c : {Case{4, 3, 5}, Case{4, 5, 3}, Case{7, 3, 7}}) {
        SCOPED_TRACE(c.stored);
        // Has to come before the load, because the size that a stored 4 turns into depends on it.
        g_backend->Profiler()->SetMedianFilterKernelSize(c.current);
        conf->setValue("config/K/profiler/1/medianFilterKernelSize", c.stored);
        conf->setValue("config/K/profiler/1/clipLevel", 1.5);
        // 100.02 pages (SQLite keeps a limit at least the file's size).
        conf->setValue("config/K/databaseMaximumBytes", 409700);
        conf->sync();
        g_backend->Profiler()->SetClipLevel(0.25);
        // From the second round on, K is already the loaded settings. Loading it again still reads
        // the file anew, which the changed kernel size relies on.
        ASSERT_TRUE(g_backend->LoadConfigSettings("K"));
        g_backend->WaitForWorker();
        EXPECT_EQ(g_backend->Profiler()->medianFilterKernelSize(), c.loaded);
        EXPECT_DOUBLE_EQ(g_backend->Profiler()->clipLevel(), 0.25);
        // 409700 / 4096 is 100.02, and the fraction is dropped.
        EXPECT_EQ(PageLimit(), 100);
    }
}

TEST_F(BackendSettings, SavingWritesTheCurrentStateAndSaveAsAnnouncesOnce) {
    // Loaded before the device is connected, so the load cannot write its own values over those
    // given to the device below.
    ASSERT_TRUE(g_backend->LoadConfigSettings("S"));
    g_backend->WaitForWorker();
    Connect();
    device.SetFloat("ExposureTime", 777);
    device.SetInt("Width", 320);
    g_backend->Profiler()->SetAverageCount(4);
    g_backend->Pipes().SetNetworkPort("Profiled", 31000);
    QSignalSpy saved(g_backend, &Backend::settingsSaved);
    QSignalSpy listed(g_backend, &Backend::availableSettingsNameListChanged);
    // Without a name the save goes to the loaded settings, S. That name is listed already, so no
    // new list is announced.
    g_backend->SaveConfigSettings();
    EXPECT_EQ(Stored("config/S/devices/camera/1/exposure").toDouble(), 777);
    EXPECT_EQ(Stored("config/S/devices/camera/1/roiWidth").toInt(), 320);
    EXPECT_EQ(Stored("config/S/profiler/1/averageCount").toInt(), 4);
    EXPECT_EQ(Stored("config/S/network/stream/profiled/port").toInt(), 31000);
    EXPECT_EQ(Stored("config/S/modelPolicyIndex").toInt(), 0);
    EXPECT_EQ(device.Text("LineSelector"), "Line1");
    EXPECT_EQ(listed.count(), 0);

    // Disconnected, the stored camera entries stay as they were.
    g_backend->Camera()->ReleaseDevice();
    g_backend->Camera()->SetConnected(false);
    connectedCamera = false;
    // Put into the file behind the Backend's back and different from the 777 saved before. A save
    // without a camera must neither overwrite nor remove it.
    conf->setValue("config/S/devices/camera/1/exposure", 555);
    conf->sync();
    g_backend->SaveConfigSettings();
    EXPECT_EQ(Stored("config/S/devices/camera/1/exposure").toDouble(), 555);

    // Saving under another name writes C and marks it with this process's pid, yet S remains the
    // loaded settings. C is new, so the list of names is announced, once.
    g_backend->SaveConfigSettings("C");
    EXPECT_EQ(listed.count(), 1);
    EXPECT_TRUE(listed.last()[0].toStringList().contains("C"));
    EXPECT_EQ(Stored("config/C/loadedProcessId").toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(g_backend->GetLoadedSettingsName(), "S");
    EXPECT_EQ(saved.count(), 3);
    EXPECT_EQ(saved.last()[0].toString(), "C");
}

// The data folder bound read-only (this thread's own mount, which refuses even
// root): every save that cannot write "conf.ini" is told to the operator once,
// in the window's error dialog, and logged once; once the file can be written
// again a save lands and tells nothing (QSettings keeps its first error).
TEST_F(BackendSettings, ASaveThatCannotWriteTheFileIsToldOnceASave) {
    ASSERT_TRUE(g_backend->LoadConfigSettings("R"));
    g_backend->WaitForWorker();
    // Kept so that the last line can give the shared profiler its count back.
    const int averageCount = g_backend->Profiler()->averageCount();
    // Reads the file itself and not through QSettings, which also returns values held in memory
    // that never reached the disk. A file that cannot be opened gives an empty text.
    auto fileText = [] {
        QFile file(ConfPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The key as the INI file spells it: the first part of "config/R/..." becomes the section, and
    // the remaining slashes become backslashes.
    const QString savedCount = QStringLiteral("R\\profiler\\1\\averageCount=7");
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    QSignalSpy saved(g_backend, &Backend::settingsSaved);
    {
        // The mount lasts as long as this object, so the closing brace of the block makes the
        // folder writable again for the save that must succeed.
        tavric::testing::PrivateMounts mounts;
        if (!mounts.Why().empty()) GTEST_SKIP() << mounts.Why();
        std::string why;
        ASSERT_TRUE(mounts.ReadOnly(QFileInfo(ConfPath()).path().toStdString(), &why)) << why;
        g_backend->Profiler()->SetAverageCount(7);
        // Two rounds, because QSettings keeps its first error: the second failure must be told as
        // well, and neither may be told twice. The log capture is created anew in each round and
        // so holds the lines of one save only.
        for (int save = 1; save <= 2; ++save) {
            QtLogCapture log;
            g_backend->SaveConfigSettings();
            ASSERT_EQ(errors.count(), save);
            EXPECT_EQ(errors.last()[0].toString(),
                      "The settings 'R' could not be saved. Check that the data folder can be written.");
            EXPECT_EQ(log.Critical(),
                      QStringList{"Settings \"R\" not saved: the settings file " + ConfPath() + " cannot be written"});
        }
        EXPECT_FALSE(fileText().contains(savedCount));
    }
    // The folder can be written again here. The count of errors must stay at 2 although QSettings
    // still remembers the earlier failure, and the 7 held back until now must reach the file.
    g_backend->SaveConfigSettings();
    EXPECT_EQ(errors.count(), 2) << errors.last()[0].toString().toStdString();
    EXPECT_TRUE(fileText().contains(savedCount)) << fileText().toStdString();
    EXPECT_EQ(saved.count(), 3);  // the views add their values after each
    g_backend->Profiler()->SetAverageCount(averageCount);
}

TEST_F(BackendSettings, RemovalSparesTheLoadedAndEmptyNamesAndTakesTheGuiValues) {
    ASSERT_TRUE(g_backend->LoadConfigSettings("R"));
    g_backend->WaitForWorker();
    // Creates C while R stays loaded, which gives the test one name that may be removed and one
    // that may not.
    g_backend->SaveConfigSettings("C");
    g_backend->AddConfigSettingsGUIKeyValue("C", "BeamPositionHistoryData/1timeVisible", true);
    QSignalSpy listed(g_backend, &Backend::availableSettingsNameListChanged);
    g_backend->RemoveConfigSetting("R");
    g_backend->RemoveConfigSetting("");
    EXPECT_EQ(listed.count(), 0);
    EXPECT_TRUE(g_backend->GetAvailableSettingsNameList().contains("R"));
    EXPECT_TRUE(Stored("config/C/GUI/BeamPositionHistoryData/1timeVisible").toBool());
    g_backend->RemoveConfigSetting("C");
    EXPECT_EQ(listed.count(), 1);
    EXPECT_FALSE(g_backend->GetAvailableSettingsNameList().contains("C"));
    // isValid tells a removed key from a stored false, which toBool would not.
    EXPECT_FALSE(Stored("config/C/GUI/BeamPositionHistoryData/1timeVisible").isValid());
}

TEST_F(BackendSettings, LayoutPresetsLoadBackInOrderAndRenameKeepsTheLoadedOne) {
    const QStringList names{"imaging", "profile", "log"};
    const QVariantList positions{QPointF(0, 0), QPointF(0.5, 0), QPointF(0, 0.5)};
    const QVariantList sizes{QSizeF(0.5, 0.5), QSizeF(0.5, 1), QSizeF(0.5, 0.5)};
    g_backend->SaveLayoutPreset(QString("A"), names, positions, sizes);
    // Saved with a name only, B has no windows, so loading it must clear what A left in the three
    // lists.
    g_backend->SaveLayoutPreset(QString("B"));
    g_backend->LoadLayoutPreset("A");
    EXPECT_EQ(g_backend->GetLoadedLayoutPresetWindowNameList(), names);
    EXPECT_EQ(g_backend->GetLoadedLayoutPresetPositionList(), positions);
    EXPECT_EQ(g_backend->GetLoadedLayoutPresetSizeList(), sizes);
    EXPECT_EQ(Stored("lastLayoutPreset").toString(), "A");

    QSignalSpy loaded(g_backend, &Backend::layoutPresetLoaded);
    g_backend->LoadLayoutPreset("B");
    EXPECT_TRUE(g_backend->GetLoadedLayoutPresetWindowNameList().isEmpty());
    // An unknown preset is announced as loaded like any other, hence the count of 2, and leaves
    // the lists empty.
    g_backend->LoadLayoutPreset("missing");
    EXPECT_EQ(loaded.count(), 2);
    EXPECT_TRUE(g_backend->GetLoadedLayoutPresetPositionList().isEmpty());

    g_backend->LoadLayoutPreset("A");
    // A is the loaded preset, so the removal is ignored and A stays listed.
    g_backend->RemoveLayoutPreset("A");
    EXPECT_TRUE(g_backend->GetAvailableLayoutPresetList().contains("A"));
    // A rename is refused when the new name is taken, when the old one does not exist and when the
    // old one is empty. None of these may disturb A, which is renamed successfully right after.
    EXPECT_FALSE(g_backend->RenameLayoutPreset("A", "B"));
    EXPECT_FALSE(g_backend->RenameLayoutPreset("nothing", "D"));
    EXPECT_FALSE(g_backend->RenameLayoutPreset("", "D"));
    EXPECT_TRUE(g_backend->RenameLayoutPreset("A", "D"));
    // The rename moves the stored windows to D but leaves the loaded name at "A". Loading D then
    // gives back A's windows.
    EXPECT_EQ(g_backend->GetLoadedLayoutPreset(), "A");
    g_backend->LoadLayoutPreset("D");
    EXPECT_EQ(g_backend->GetLoadedLayoutPresetWindowNameList(), names);

    // Only the entries all three lists have.
    g_backend->WriteLayoutPreset("E", names, positions.mid(0, 2), sizes);
    // Three names and three sizes but only two positions were written, so the third window is
    // dropped and not given a made-up position.
    g_backend->LoadLayoutPreset("E");
    EXPECT_EQ(g_backend->GetLoadedLayoutPresetWindowNameList(), names.mid(0, 2));
}

TEST_F(BackendSettings, GuiValuesConvertByTheirTypeWord) {
    // Loaded, so the views hold the operator's values and what they write is kept.
    ASSERT_TRUE(g_backend->LoadConfigSettings("default"));
    // A key never written gives an invalid variant for every type word, not a zero or an empty
    // value of that type, so the caller can tell "not stored" from a stored 0.
    for (const char* type : {"bool", "double", "int", "real", "pointi", "pointf", "sizei", "sizef", "list", "string"})
        EXPECT_FALSE(g_backend->GetConfigSettingsGUIValue("default", type, "never/written").isValid()) << type;
    g_backend->AddConfigSettingsGUIKeyValue("default", "p", QPointF(1.6, 2.2));
    g_backend->AddConfigSettingsGUIKeyValue("default", "s", QSizeF(3.5, 4.5));
    g_backend->AddConfigSettingsGUIKeyValue("default", "l", QVariantList{1, "a"});
    // The point is rounded and not cut off: (1.6, 2.2) becomes (2, 2), where truncation would give
    // (1, 2).
    EXPECT_EQ(g_backend->GetConfigSettingsGUIValue("default", "pointi", "p").toPoint(), QPoint(2, 2));
    EXPECT_EQ(g_backend->GetConfigSettingsGUIValue("default", "sizef", "s").toSizeF(), QSizeF(3.5, 4.5));
    EXPECT_EQ(g_backend->GetConfigSettingsGUIValue("default", "list", "l").toList().size(), 2);
    // TearDown never removes "default", so the test has to clear its own keys there.
    conf->remove("config/default/GUI");
}

TEST_F(BackendSettings, EqualWritesEmitNothingAndNanAlwaysDoes) {
    QSignalSpy real(g_backend, &Backend::realMetricChanged);
    QSignalSpy scale(g_backend, &Backend::pixelScaleChanged);
    QSignalSpy autoRemove(g_backend, &Backend::databaseAutoRemoveEnabledChanged);
    g_backend->SetRealMetric(g_backend->realMetric());
    g_backend->SetDatabaseAutoRemoveEnabled(g_backend->GetDatabaseAutoRemoveEnabled());
    g_backend->SetPixelScale(g_backend->pixelScale());
    EXPECT_EQ(real.count() + scale.count() + autoRemove.count(), 0);
    // NaN is unequal even to itself, so a setter that compares old and new always sees a change:
    // two writes give two signals. The scale is set back to 1 afterwards, since the Backend is
    // shared.
    g_backend->SetPixelScale(std::nan(""));
    g_backend->SetPixelScale(std::nan(""));
    EXPECT_EQ(scale.count(), 2);
    g_backend->SetPixelScale(1);

    Connect();
    g_backend->SetCameraPtpEnabled(true);
    // Comparing the whole record shows that the node was written once and with nothing but "1".
    EXPECT_EQ(device.WritesTo("PtpEnable"), std::vector<std::string>{"1"});
    g_backend->SetCameraPtpEnabled(false);
}

TEST_F(BackendSettings, TimeRangeRebuildsRunOneAfterAnother) {
    QSignalSpy changed(g_backend, &Backend::modelTimeRangeIndexChanged);
    QSignalSpy busy(g_backend, &Backend::startBusyWork);
    // The second change is made without waiting for the first. Both rebuilds must run, in the
    // order of the calls, and not be merged into one for the last value.
    g_backend->SetModelTimeRangeIndex(2);
    g_backend->SetModelTimeRangeIndex(3);
    g_backend->WaitForWorker();
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toInt(), 2);
    EXPECT_EQ(changed[1][0].toInt(), 3);
    EXPECT_EQ(busy.count(), 2);

    // A load on the worker rebuilds after the load's own task.
    conf->setValue("config/T/modelTimeRangeIndex", 1);
    conf->sync();
    // Atomic because the worker writes it and the test's thread reads it.
    std::atomic<bool> loadedOnWorker{false};
    g_backend->RunOnWorker([&] { loadedOnWorker = g_backend->LoadConfigSettings("T"); });
    g_backend->WaitForWorker();
    EXPECT_TRUE(loadedOnWorker);
    EXPECT_EQ(g_backend->modelTimeRangeIndex(), 1);
    EXPECT_EQ(changed.count(), 3);

    g_backend->SetEllipseMetricToDegree(false);
    g_backend->ResetProfilingSettings();
    g_backend->WaitForWorker();
    EXPECT_EQ(g_backend->modelTimeRangeIndex(), 0);
    EXPECT_TRUE(g_backend->ellipseMetricToDegree());
    // The index is already 0 here, so a further reset must not start another rebuild.
    const int rebuilds = changed.count();
    g_backend->ResetProfilingSettings();
    g_backend->WaitForWorker();
    EXPECT_EQ(changed.count(), rebuilds);
}

TEST_F(BackendSettings, ALoadFromAnotherThreadEndsWhileAWorkerTaskWaitsForTheSettings) {
    conf->setValue("config/W/modelTimeRangeIndex", 2);
    conf->sync();
    std::atomic<bool> done{false};
    // The load needs the worker for its rebuild, as index 2 differs from the default 0, while the
    // worker's task below needs the settings. A load that kept the settings locked while waiting
    // for the worker would never end, and the test would hang in join.
    std::thread remote([&] {
        g_backend->LoadConfigSettings("W");
        done = true;
    });
    g_backend->RunOnWorker([] { g_backend->GetAvailableSettingsNameList(); });
    remote.join();
    g_backend->WaitForWorker();
    EXPECT_TRUE(done);
    EXPECT_EQ(g_backend->modelTimeRangeIndex(), 2);
}

TEST_F(BackendSettings, ResetsGiveTheirFixedValues) {
    g_backend->ResetNoiseReductionSettings();
    auto profiler = g_backend->Profiler();
    // The reset has values of its own: 0.05 here and for the sensor threshold, where a load
    // without keys gives 0.005. The two sets must not be merged.
    EXPECT_DOUBLE_EQ(profiler->backgroundRemovalFactor(), 0.05);
    EXPECT_EQ(profiler->medianFilterKernelSize(), 3);
    EXPECT_DOUBLE_EQ(profiler->thresholdGaussianSigma(), 0.5);
    EXPECT_DOUBLE_EQ(profiler->sensorThreshold(), 0.05);

    g_backend->Server().SetPort(1);
    // Switching auto-run on also starts the server, which the next line relies on.
    g_backend->SetServerAutoRun(true);
    ASSERT_TRUE(g_backend->Server().running());
    // The reset turns auto-run off and restores the port but does not stop a running server. The
    // test therefore stops it at the end, so that it does not run on into other tests.
    g_backend->ResetServerSettings();
    EXPECT_TRUE(g_backend->Server().running());
    EXPECT_FALSE(g_backend->GetServerAutoRun());
    EXPECT_EQ(g_backend->Server().port(), 50051);
    EXPECT_EQ(g_backend->Pipes().GetNetworkPort("Profiled"), 24578);
    EXPECT_EQ(g_backend->Pipes().GetSourceDownscaleLevel("Raw"), 1);
    g_backend->Server().Stop();
}

TEST_F(BackendSettings, TheSdpFileReplacesAnOlderOneAtTheUrlsLocalPath) {
    QTemporaryDir folder;
    const QString path = folder.path() + "/raw.sdp";
    {
        // The old content is longer than the new one, so writing over it without truncating would
        // leave its tail in the file and fail the comparison.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older and much longer than any description");
    }
    g_backend->SaveExternalStreamSdpFile("Raw", QUrl::fromLocalFile(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), g_backend->Pipes().GetSdpString("Raw"));

    QtLogCapture log;
    g_backend->SaveExternalStreamSdpFile("Raw", QUrl::fromLocalFile("/nonexistent/folder/raw.sdp"));
    EXPECT_TRUE(log.Contains("Failed to open file for writing: \"/nonexistent/folder/raw.sdp\""));
}

TEST(BackendInterface, TheMetaObjectIsExactlyTheQmlInterface) {
    const QMetaObject* meta = g_backend->metaObject();
    EXPECT_STREQ(meta->className(), "Backend");
    const QStringList properties{"productType",
                                 "appVersion",
                                 "isBetaMode",
                                 "databaseStartTimeList",
                                 "databaseEndTimeList",
                                 "settingsRoot",
                                 "loadedSettingsName",
                                 "loadedLayoutPreset",
                                 "availableSettingsNameList",
                                 "availableLayoutPresetList",
                                 "isHistoryViewMode",
                                 "realMetric",
                                 "ellipseMetricToDegree",
                                 "pixelScale",
                                 "cameraPtpEnabled",
                                 "modelTimeRangeIndex",
                                 "autoExposure",
                                 "autoGain",
                                 "autoExposureTargetPower",
                                 "historyViewStartTime",
                                 "historyViewEndTime",
                                 "historyViewDataCount",
                                 "databaseAutoRemoveEnabled",
                                 "serverAutoRun",
                                 "externalStreamRawAutoRun",
                                 "externalStreamProfiledAutoRun"};
    QStringList own;
    // Starting at the offset leaves out what QObject itself declares, such as objectName. The
    // names come in the order of their declaration, so moving a property fails the test as much as
    // adding one.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) own << meta->property(i).name();
    EXPECT_EQ(own, properties);
    const QMetaProperty writable = meta->property(meta->indexOfProperty("historyViewStartTime"));
    EXPECT_TRUE(writable.isWritable());
    EXPECT_STREQ(writable.notifySignal().name().constData(), "historyViewStartTimeChanged");
    EXPECT_FALSE(meta->property(meta->indexOfProperty("historyViewDataCount")).isWritable());

    int signalCount = 0;
    QStringList slotMethods;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        // Whatever is not a signal counts as a slot method here, so invokable methods are
        // included.
        if (m.methodType() == QMetaMethod::Signal)
            ++signalCount;
        else
            slotMethods << QString::fromLatin1(m.methodSignature());
    }
    // Qt's moc lists a method once more for each default argument that may be left out. These
    // totals therefore count call forms and not functions, and adding a default argument raises
    // them.
    EXPECT_EQ(signalCount, 40);
    EXPECT_EQ(slotMethods.size(), 59);
    EXPECT_EQ(slotMethods.first(), "InitQml()");
    EXPECT_EQ(slotMethods.mid(2, 2), (QStringList{"ConnectCamera(QString,int,bool)", "ConnectCamera(QString,int)"}));
    // Two functions make up the first eight entries: one with three optional lists and one with a
    // name before them, each listed in four forms.
    EXPECT_EQ(
        slotMethods.mid(10, 9),
        (QStringList{"SaveLayoutPreset(QStringList,QVariantList,QVariantList)",
                     "SaveLayoutPreset(QStringList,QVariantList)", "SaveLayoutPreset(QStringList)",
                     "SaveLayoutPreset()", "SaveLayoutPreset(QString,QStringList,QVariantList,QVariantList)",
                     "SaveLayoutPreset(QString,QStringList,QVariantList)", "SaveLayoutPreset(QString,QStringList)",
                     "SaveLayoutPreset(QString)", "GetLoadedLayoutPresetWindowNameList()"}));
    EXPECT_EQ(slotMethods.last(), "ChangeCameraRoi(int,int,int,int)");
    // The lookup needs the exact normalised signature. With no match the index is -1, which gives
    // an invalid method and stops the test at the assertion.
    const QMetaMethod binning = meta->method(
        meta->indexOfMethod("ChangeCameraBinning(int,TavricCamera::BinningMode,TavricCamera::BinningMode)"));
    ASSERT_TRUE(binning.isValid());
    EXPECT_EQ(binning.parameterType(1), QMetaType::type("TavricCamera::BinningMode"));
}

TEST(BackendInterface, BetaModeIsALowerCaseWordAnywhere) {
    struct Case {
        const char* type;
        bool beta;
    };
    // The match minds case and needs no word boundary: "Beta" does not count, while "xbetay" does.
    for (const Case& c : {Case{"", false}, Case{"Beta", false}, Case{"BETA", false}, Case{"xbetay", true}}) {
        g_backend->SetProductTypeForTest(c.type);
        EXPECT_EQ(g_backend->property("isBetaMode").toBool(), c.beta) << c.type;
    }
    g_backend->SetProductTypeForTest("");
}

}  // namespace

namespace {

// The value Python's configparser reads for a key of "conf.ini" (sections as
// QSettings writes them, keys kept as written).
QString ReadByConfigparser(const QString& section, const QString& key) {
    const auto run = tavric::testing::RunProgram("python3",
                                                 {"-c",
                                                  "import configparser, sys\n"
                                                  "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
                                                  "c.optionxform = str\n"
                                                  "c.read(sys.argv[1])\n"
                                                  "print(c.get(sys.argv[2], sys.argv[3], fallback='<none>'))\n",
                                                  ConfPath(), section, key},
                                                 QProcessEnvironment::systemEnvironment(), 20000);
    // A failed run gives back Python's error text in place of a value, so that a comparison that
    // fails on it shows the cause.
    return run.finished && run.exitCode == 0 ? run.out.trimmed() : "<python: " + run.err + ">";
}

// The data sheet's row order comes from QML as a script array of {index,
// expand} objects: it is kept as plain variants, which a reader without a QML
// engine gets back; one kept as a script value by an earlier version is
// rewritten, or removed when the file holds none of it, the first time it is
// read.
TEST_F(BackendSettings, AScriptValueIsStoredAsPlainVariantsAndAnOldBlobGoes) {
    // Loaded, so the views hold the operator's values and what they write is kept.
    ASSERT_TRUE(g_backend->LoadConfigSettings("default"));
    // Declared before the script values, because they belong to this engine and must not outlive
    // it.
    QJSEngine js;
    const QJSValue order = js.evaluate("[{index: 3, expand: true}, {index: 1, expand: false}]");
    ASSERT_TRUE(order.isArray());
    // Wrapped as a QJSValue inside a variant, the form in which a script array arrives from QML.
    g_backend->AddConfigSettingsGUIKeyValue("default", "sheet/order", QVariant::fromValue(order));
    const QVariant stored = Stored("config/default/GUI/sheet/order");
    ASSERT_EQ(stored.userType(), QMetaType::QVariantList) << stored.typeName();
    const QVariantList rows = stored.toList();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toMap().value("index").toInt(), 3);
    EXPECT_EQ(rows[0].toMap().value("expand").toBool(), true);
    EXPECT_EQ(rows[1].toMap().value("index").toInt(), 1);
    const QString text = ReadByConfigparser("config", "default\\GUI\\sheet\\order");
    EXPECT_TRUE(text.startsWith("@Variant(")) << text.toStdString();
    // A variant of a custom type is written to the file along with its type name, so this name
    // would betray a script value that was stored unconverted.
    EXPECT_FALSE(text.contains("QJSValue")) << text.toStdString();

    // The earlier version's blob, as its file holds it.
    conf->setValue("config/default/GUI/sheet/old", QVariant::fromValue(js.evaluate("[{index: 2, expand: true}]")));
    conf->sync();
    {
        // QSettings reads a file again only when it has changed on disk. The added comment line
        // changes it, so the next sync drops the script value held in memory and takes in the blob
        // from the file, as a new start of the program would.
        QFile file(ConfPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("; read again from the file\n");
    }
    // Makes sure that the blob is really in the file; otherwise the check after the read would
    // prove nothing.
    ASSERT_TRUE(ReadByConfigparser("config", "default\\GUI\\sheet\\old").contains("QJSValue"));
    conf->sync();
    const QVariant old = g_backend->GetConfigSettingsGUIValue("default", "list", "sheet/old");
    // Two results are accepted: the rows, when the blob still holds them, or an empty list, when
    // nothing can be recovered from it. In both cases the blob must be gone from the file
    // afterwards.
    EXPECT_TRUE(old.toList().isEmpty() || old.toList().value(0).toMap().value("index").toInt() == 2);
    conf->sync();
    EXPECT_FALSE(ReadByConfigparser("config", "default\\GUI\\sheet\\old").contains("QJSValue"));
    conf->remove("config/default/GUI/sheet");
}

TEST_F(BackendSettings, ASettingsHeldByAnotherProcessIsMarkedInTheFileAndRefused) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
    child.setProcessEnvironment(env);
    // Starts this very executable again, found through /proc, with arguments that make it load A
    // and hold it.
    child.start(QFileInfo("/proc/self/exe").canonicalFilePath(), {"--hold-settings-child", "A"});
    ASSERT_TRUE(child.waitForStarted(5000));
    QByteArray said;
    // Waits up to 100 * 200 ms = 20 s for a whole line, which may arrive in pieces, and gives up
    // early once the child has ended.
    for (int i = 0; i < 100 && !said.contains('\n') && child.state() == QProcess::Running; ++i) {
        child.waitForReadyRead(200);
        said += child.readAllStandardOutput();
    }
    ASSERT_EQ(said.trimmed(), "loaded A: 1") << child.readAllStandardError().toStdString();

    // Read by another parser, this shows that the lock is in the file itself and not only in the
    // memory of one process.
    EXPECT_EQ(ReadByConfigparser("config", "A\\loadedProcessId"), QString::number(child.processId()));
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    EXPECT_FALSE(g_backend->LoadConfigSettings("A"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Other process is using the settings 'A'. Use other settings.");

    // Closing the child's standard input is its sign to finish. It has to end before the next
    // load, which would otherwise be refused like the one above.
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(g_backend->LoadConfigSettings("A"));
    g_backend->WaitForWorker();
    EXPECT_EQ(ReadByConfigparser("config", "A\\loadedProcessId"), QString::number(QCoreApplication::applicationPid()));
    // QSettings puts keys without a group into the section "General", hence the different section
    // for this one.
    EXPECT_EQ(ReadByConfigparser("General", "lastConfigName"), "A");
}

}  // namespace
