// Backend's camera operations over the fake camera system: the cameras found,
// connecting by serial number and the remembered camera, the settings applied
// on connection, a lost camera; the streaming runs and the frames' routing
// into the profiler and the captures.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QQmlContext>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <set>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/backend.h"
#include "app/shell/camera_info.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "app/store/store_files.h"
#include "sdk/foundation/DeviceInfoBody.h"
#include "tests/app/camera/fake_camera_system.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/private_mounts.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;

// Body gives a reference into info, so the three assignments fill the record that is returned. The
// alias is the serial number behind a prefix, e.g. "cam 20" for "20", which lets a test tell from
// the alias alone which device it was given.
Pellix::DeviceInfo Listed(const char* serial) {
    Pellix::DeviceInfo info;
    Pellix::DeviceInfo_t& body = Pellix::DeviceInfoAccess::Body(info);
    body.serialNumber = serial;
    body.modelName = "Fake";
    body.userDefinedName = std::string("cam ") + serial;
    return info;
}

// Counts one name in a copy of the fake system's call record. The record also holds calls from
// earlier tests, so the tests take the count before a step and compare the difference afterwards
// instead of expecting an absolute number.
size_t CallsOf(const std::string& name) {
    const std::vector<std::string> calls = g_cameraSystem->Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

// One row of streaming_time, with both times in milliseconds since the epoch. An end of 0 marks a
// run that is still open, which is how the tests tell an open run from a closed one.
struct RunRow {
    qint64 start, end, count;
};
// Reads the runs straight from the store, not from Backend's list, so a test sees what was really
// written. Ordering by id puts the newest run last, which callers rely on when they index the
// result or use back(). The store's query stays locked until the return; the tests call this with
// no LockedQuery of their own alive.
std::vector<RunRow> Runs() {
    std::vector<RunRow> runs;
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    locked->exec("SELECT start_time, end_time, count FROM streaming_time ORDER BY id");
    while (locked->next())
        runs.push_back({locked->value(0).toLongLong(), locked->value(1).toLongLong(), locked->value(2).toLongLong()});
    return runs;
}

// Each test leaves the camera disconnected, no run and no listed device.
class BackendCamera : public ::testing::Test {
protected:
    // The serial numbers are neither in numeric order nor all numeric, so the listing test can
    // tell sorting by value from sorting by text and from no sorting at all.
    void SetUp() override { g_cameraSystem->devices = {Listed("100"), Listed("20"), Listed("x7")}; }
    // The camera goes first, so that no stream is left to write to the store when the runs are
    // deleted. The query is released before Backend is called again, and the refresh makes
    // Backend's own run list match the emptied table. Rows of main are not touched here: a test
    // that adds some has to delete them itself.
    void TearDown() override {
        g_backend->DisconnectAllCameras();
        g_cameraSystem->devices.clear();
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        locked->exec("DELETE FROM streaming_time");
        locked.Release();
        g_backend->RefreshDatabaseList();
    }
    FakeCameraDevice* Newest() { return g_cameraSystem->Made().back(); }
    // A member, so it spans SetUp, the test body and TearDown. Calling TearDown and SetUp by hand
    // within a test does not renew it.
    tavric::testing::PipeEndpointsKept endpoints;
    // One QSettings object on conf.ini serves all the tests. The sync at each call writes pending
    // changes and rereads the file, so values stored elsewhere are seen. A setValue made through
    // the returned reference is itself still pending, hence the extra Conf().sync() before Backend
    // is asked to read a changed value.
    QSettings& Conf() {
        static QSettings conf(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/conf.ini",
                              QSettings::IniFormat);
        conf.sync();
        return conf;
    }
    // The remembered serial number is kept per settings profile and camera channel, so the key has
    // to be built from the profile that is loaded at the moment of the call.
    QString SerialKey() { return "config/" + g_backend->GetLoadedSettingsName() + "/devices/camera/1/serial"; }
};

// By value 20 comes before 100, whereas sorting as text would put "100" first. The serial number
// "x7" is no decimal integer and is expected ahead of both.
TEST_F(BackendCamera, CamerasAreListedBySerialNumberAsADecimalInteger) {
    QStringList serials;
    for (const QVariant& v : g_backend->GetAvailableCameraInfo()) {
        EXPECT_STREQ(v.typeName(), "CameraInfo");
        serials << CameraInfo::FromVariant(v).serialNumber;
    }
    EXPECT_EQ(serials, (QStringList{"x7", "20", "100"}));
    // Index 1 is "20" in the sorted list. The alias shows that a device's other fields move along
    // with its serial number when the list is sorted.
    EXPECT_EQ(CameraInfo::FromVariant(g_backend->GetAvailableCameraInfo()[1]).alias, "cam 20");
}

// Walks one channel through refusal, first connection, repeated connection and replacement, in
// that order: each stage starts from the state the one before it left. The third argument decides
// whether the serial number is remembered: with false the settings key stays absent, without the
// argument it is written.
TEST_F(BackendCamera, ConnectingASerialNumberSetsItUpAndRegistersIt) {
    const size_t created = CallsOf("CreateDevice");
    // Channel 2 is refused before any device is created, although the serial number is listed; the
    // unchanged CreateDevice count proves it. An unlisted serial number on channel 1 is refused
    // too.
    EXPECT_FALSE(g_backend->ConnectCamera("20", 2));
    EXPECT_EQ(CallsOf("CreateDevice"), created);
    EXPECT_FALSE(g_backend->ConnectCamera("nothing", 1));

    // The key may be left over from an earlier test. Without removing it, the later check that
    // nothing was remembered would say nothing about this connection.
    Conf().remove(SerialKey());
    const size_t made = g_cameraSystem->Made().size();
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    ASSERT_EQ(g_cameraSystem->Made().size(), made + 1);
    FakeCameraDevice& first = *Newest();
    EXPECT_TRUE(g_backend->Camera()->GetConnected());
    EXPECT_EQ(first.Text("TriggerSource"), "Line0");
    EXPECT_EQ(first.Text("PixelFormat"), "Mono12");
    // The connection's own defaults, not those of a load.
    EXPECT_EQ(first.Float("ExposureTime"), 30000);
    EXPECT_EQ(first.Float("AcquisitionFrameRate"), 10);
    EXPECT_FALSE(Conf().contains(SerialKey()));

    // The device now reports the serial number it was connected under. Connecting "20" again must
    // then succeed without doing anything: the record, cleared just before, shows no write, and
    // the number of devices made stays the same.
    first.SetText("DeviceSerialNumber", "20");
    first.ClearRecord();
    EXPECT_TRUE(g_backend->ConnectCamera("20", 1));
    EXPECT_TRUE(first.Writes().empty());
    EXPECT_EQ(g_cameraSystem->Made().size(), made + 1);

    // Asking for another serial number on an occupied channel replaces the camera: exactly one
    // device is destroyed, and the newest one made is set up like the first. This call leaves out
    // the third argument, so "100" becomes the remembered camera.
    const size_t destroyed = CallsOf("DestroyDevice");
    ASSERT_TRUE(g_backend->ConnectCamera("100", 1));
    EXPECT_EQ(CallsOf("DestroyDevice"), destroyed + 1);
    EXPECT_EQ(Newest()->Text("PixelFormat"), "Mono12");
    EXPECT_EQ(Conf().value(SerialKey()).toString(), "100");
}

// Region values out of their bounds give the whole sensor and no offset,
// each named in the kept log with what was used.
TEST_F(BackendCamera, ARegionOutOfBoundsIsNamedAndTheWholeSensorUsed) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    FakeCameraDevice& device = *Newest();
    const QString name = g_backend->GetLoadedSettingsName();
    const QString g = "config/" + name + "/devices/camera/1/";
    // The two values fail in different ways: -640 is a number below the smallest width of 1, while
    // "left" is no number at all. Both must lead to a named replacement value in the log.
    Conf().setValue(g + "roiWidth", -640);
    Conf().setValue(g + "roiOffsetX", "left");
    // The load reads the settings file on its own, so the two values have to be written out before
    // it starts.
    Conf().sync();
    // Capturing starts after the connection, so the lines checked below come from the load and not
    // from the connection's own setup.
    QtLogCapture log;
    ASSERT_TRUE(g_backend->LoadConfigSettings(name));
    // LoadConfigSettings returns before the settings are applied; the log and the device may be
    // checked only once the worker has finished.
    g_backend->WaitForWorker();
    EXPECT_TRUE(log.Contains("Settings value " + g +
                             "roiWidth=\"-640\" is not a whole number of at least 1; "
                             "999999 is used"))
        << log.Lines().join('\n').toStdString();
    EXPECT_TRUE(
        log.Contains("Settings value " + g + "roiOffsetX=\"left\" is not a whole number of at least 0; 0 is used"));
    EXPECT_EQ(device.Int("Width"), 999999);  // the whole sensor, as the camera clamps it
    EXPECT_EQ(device.Int("OffsetX"), 0);
    // The settings file outlasts the test. Bad region values left in it would be reported again by
    // each later load of this profile.
    Conf().remove(g + "roiWidth");
    Conf().remove(g + "roiOffsetX");
    Conf().sync();
}

// Having no remembered camera counts as success with nothing connected, while a remembered camera
// that is not listed is a failure. The start-up steps depend on this difference: the first lets
// them go on, the second is reported to the operator.
TEST_F(BackendCamera, TheRememberedCameraIsConnectedAtStartUp) {
    Conf().remove(SerialKey());
    QtLogCapture log;
    EXPECT_TRUE(g_backend->ConnectLastCameras());
    EXPECT_FALSE(g_backend->Camera()->GetConnected());
    EXPECT_TRUE(log.Lines().contains(" > Detected camera name: (none)")) << log.Lines().join("|").toStdString();

    Conf().setValue(SerialKey(), "absent");
    Conf().sync();
    EXPECT_FALSE(g_backend->ConnectLastCameras());
    EXPECT_TRUE(log.Contains(" > Unable to connect camera."));
    Conf().remove(SerialKey());
}

// Thirty reports stand for a camera that keeps signalling its loss. The first one destroys the
// device, tells the operator and logs; the others find the camera already gone and must add
// nothing, so each count is checked for exactly one.
TEST_F(BackendCamera, ALostCameraIsHandledOnceHoweverOftenItIsReported) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    const size_t destroyed = CallsOf("DestroyDevice");
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    QtLogCapture log;
    for (int i = 0; i < 30; ++i) g_backend->OnCameraConnectionLost(0, "");
    EXPECT_EQ(CallsOf("DestroyDevice"), destroyed + 1);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Communication with the camera has failed. Check the connections.");
    EXPECT_EQ(log.Critical().count("Camera connection lost"), 1);
    EXPECT_FALSE(g_backend->Camera()->GetConnected());
}

// A lost camera is seen seconds after its last frame: its run ends with its
// last recorded result, a run without results at the stop; a stop of the
// operator's stamps the stop itself.
TEST_F(BackendCamera, ALostCameraRunEndsAtItsLastResult) {
    // Each pass opens its own run and deletes it at the end, so Runs() holds one row in both. The
    // first pass gives the run results, the second gives it none.
    for (const bool withResults : {true, false}) {
        SCOPED_TRACE(withResults);
        ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
        g_backend->StartCameraStreaming();
        std::vector<RunRow> runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        // The rows are stored at start - 500, start + 20 and start + 40. The run must therefore
        // end at start + 40 with a count of 2: the first row lies before its start and may not be
        // counted.
        const qint64 last = runs[0].start + 40;
        if (withResults) {
            BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
            for (qint64 t : {runs[0].start - 500, runs[0].start + 20, last})  // the first before the run
                ASSERT_TRUE(locked->exec(QString("INSERT INTO main (time) VALUES(%1)").arg(t)));
        }
        // Taken just before the loss is reported. A run without results has no last row to end at,
        // so its end is the moment of handling, which cannot lie before this time.
        const qint64 lostAt = QDateTime::currentMSecsSinceEpoch();
        g_backend->OnCameraConnectionLost(0, "");
        runs = Runs();
        ASSERT_EQ(runs.size(), 1u);
        if (withResults) {
            EXPECT_EQ(runs[0].end, last);
            EXPECT_EQ(runs[0].count, 2);
        } else {
            EXPECT_GE(runs[0].end, lostAt);
        }
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        // The range from start - 500 to start + 40 covers the three inserted rows. The fixture's
        // TearDown would leave them in main.
        locked->exec(QString("DELETE FROM main WHERE time BETWEEN %1 AND %2").arg(runs[0].start - 500).arg(last));
        locked->exec("DELETE FROM streaming_time");
    }
}

// A full disk refuses the stop's update and a removal alike: the removal says
// that nothing went, and once the store writes again the run is closed with
// its last row and count.
TEST_F(BackendCamera, AStopTheStoreRefusedIsRecordedOnceItWritesAndAFailedRemovalSaysSo) {
    // Follows one run through a refused stop, a refused removal and a removal that works. The end
    // and count the run finally gets must come from its rows, not from the time at which the store
    // could be written again.
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    g_backend->StartCameraStreaming();
    std::vector<RunRow> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    const qint64 start = runs[0].start;
    const auto exec = [](const QString& sql) {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        EXPECT_TRUE(locked->exec(sql)) << sql.toStdString();
    };
    // The first row lies 99 seconds before the run, inside the ten seconds that are removed later.
    // The other two belong to the run, which should end at start + 30 with a count of 2.
    const QDateTime older = QDateTime::fromMSecsSinceEpoch(start - 100000);
    for (qint64 t : {older.toMSecsSinceEpoch() + 1000, start + 10, start + 30})
        exec(QString("INSERT INTO main (time) VALUES(%1)").arg(t));
    // SQLite's answer on a full disk, to every write; gone however the test ends.
    struct Triggers {
        // Runs when the test body is left, also by a failed ASSERT, and so before the fixture's
        // TearDown. On the normal path the triggers have been dropped by then, which is why IF
        // EXISTS is needed.
        ~Triggers() {
            BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
            for (const char* table : {"streaming_time", "main"})
                locked->exec(QString("DROP TRIGGER IF EXISTS refuse_%1").arg(table));
        }
    } triggers;
    // Each table refuses just the statement under test: streaming_time its UPDATE, which would
    // close the run, and main its DELETE, which would remove results. Inserting results still
    // works.
    for (const char* table : {"streaming_time", "main"})
        exec(QString(
                 "CREATE TRIGGER refuse_%1 BEFORE %2 ON %1 BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")
                 .arg(table, QString(table) == "main" ? "DELETE" : "UPDATE"));
    {
        QtLogCapture log;
        g_backend->StopCameraStreaming();
        EXPECT_TRUE(log.Critical().join('\n').contains("The end of the streaming run could not be recorded"));
    }
    // The refused update leaves the run open in the store, even though the stop has been carried
    // out and logged.
    EXPECT_EQ(Runs()[0].end, 0);

    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    // The removal is refused while the trigger stands. It must report the database's own reason
    // and leave the run as it was.
    g_backend->RemoveHistory(older, older.addSecs(10));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0][0].toString().startsWith("Nothing was removed from the database: database or disk is full"))
        << errors[0][0].toString().toStdString();
    EXPECT_EQ(Runs()[0].end, 0);

    for (const char* table : {"streaming_time", "main"}) exec(QString("DROP TRIGGER refuse_%1").arg(table));
    // The same removal again, now that both tables can be written. Besides deleting the old row it
    // gives Backend the chance to record the missed stop, and the error count staying at 1 shows
    // that it did so without a new message.
    g_backend->RemoveHistory(older, older.addSecs(10));
    EXPECT_EQ(errors.count(), 1);
    runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].end, start + 30);
    EXPECT_EQ(runs[0].count, 2);
    exec(QString("DELETE FROM main WHERE time BETWEEN %1 AND %2").arg(older.toMSecsSinceEpoch()).arg(start + 30));
}

// A run's file that cannot be opened at all (a folder of the file's name):
// the operator is told once why results are not stored, however many there are.
TEST_F(BackendCamera, AStoreThatCannotBeWrittenIsToldOnce) {
    const QString path = BeamDataContainer::DatabaseFilePath();
    const QString name = BeamDataContainer::FileName();
    // The store is closed before its file is moved aside, so that no open connection goes on using
    // the renamed file. A folder then takes the file's place, and SQLite cannot open a folder as a
    // database.
    BeamDataContainer::Close();
    ASSERT_TRUE(QFile::rename(path, path + ".aside"));
    ASSERT_TRUE(QDir().mkpath(path));
    BeamDataContainer::Init(name);
    // With an average of 1 every frame gives a result, so the fifty frames below make fifty
    // attempts to store one. The other tests expect an average of 2, which is set again
    // afterwards.
    g_backend->Profiler()->SetAverageCount(1);
    // A 12-bit picture in 16-bit pixels: a background of 100 with a filled disc at full scale in
    // the middle, bright enough for the profiler to find a beam.
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(100));
    cv::circle(frame, {32, 24}, 6, cv::Scalar(4095), cv::FILLED);
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    for (int i = 0; i < 50; ++i) g_backend->ProcessFrame(0, frame);
    // Messages to the operator may arrive as queued events; they have to be delivered before the
    // spy is counted.
    QCoreApplication::processEvents();
    // The real file is put back before the message is checked, so a failed check cannot leave the
    // later tests without a store. The folder must go first, since the file returns to the same
    // path.
    BeamDataContainer::Close();
    QDir().rmdir(path);
    ASSERT_TRUE(QFile::rename(path + ".aside", path));
    BeamDataContainer::Init(name);
    g_backend->Profiler()->SetAverageCount(2);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Results cannot be stored: the database file " + path +
                                           " cannot be opened (unable to open database file Error opening database).");
}

// A data folder bound read-only (which refuses even root; this thread's own
// mount, where the store opens and every result below is stored): the
// operator is told once why results are not stored, however many there are.
TEST_F(BackendCamera, AReadOnlyDataFolderIsToldOnce) {
    const QString path = BeamDataContainer::DatabaseFilePath();
    const QString name = BeamDataContainer::FileName();
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    {
        tavric::testing::PrivateMounts mounts;
        // The skip comes before the store is closed, so where such mounts are not possible the
        // store stays open for the tests that follow.
        if (!mounts.Why().empty()) GTEST_SKIP() << mounts.Why();
        // The store is closed while the folder becomes read-only and opened again afterwards, so
        // its connection meets the read-only folder from the start. Init comes before the ASSERT
        // on purpose: if the mount fails, the test still ends with an open store.
        BeamDataContainer::Close();
        std::string why;
        const bool readOnly = mounts.ReadOnly(QFileInfo(path).path().toStdString(), &why);
        BeamDataContainer::Init(name);
        ASSERT_TRUE(readOnly) << why;
        g_backend->Profiler()->SetAverageCount(1);
        cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(100));
        cv::circle(frame, {32, 24}, 6, cv::Scalar(4095), cv::FILLED);
        for (int i = 0; i < 50; ++i) g_backend->ProcessFrame(0, frame);
        QCoreApplication::processEvents();
        // Closed while the mount still stands; the end of this block takes the mount away, and
        // only then is the store opened for normal use.
        BeamDataContainer::Close();
    }
    BeamDataContainer::Init(name);
    g_backend->Profiler()->SetAverageCount(2);
    ASSERT_EQ(errors.count(), 1);
    // The file was there before: SQLite opens it, but cannot write its log.
    EXPECT_EQ(errors[0][0].toString().toStdString(),
              ("Results cannot be stored: the database file " + path +
               " cannot be written (unable to open database file Unable to execute statement).")
                  .toStdString());
}

// A second start while streaming opens another run but does not start the device's stream again. A
// stop closes just the newest run, so the first keeps its end of 0.
TEST_F(BackendCamera, StreamingRunsAreOpenedAndTheNewestIsClosed) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    FakeCameraDevice& device = *Newest();
    g_backend->StartCameraStreaming();
    g_backend->StartCameraStreaming();
    std::vector<RunRow> runs = Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].end, 0);
    EXPECT_EQ(runs[1].count, 0);
    EXPECT_EQ(device.StreamCalls().size(), 1u);
    EXPECT_EQ(g_backend->Pipes().GetSourceSize("Raw"), QSize(device.Int("Width"), device.Int("Height")));

    QSignalSpy listed(g_backend, &Backend::databaseListChanged);
    // Both stops are announced, including the idle one, which explains the two signals expected
    // below. The second finds no stream running and stamps the newest row anew, so its end may
    // move but still may not lie before its start.
    g_backend->StopCameraStreaming();
    g_backend->StopCameraStreaming();  // idle: the newest row is stamped again
    runs = Runs();
    EXPECT_EQ(runs[0].end, 0);
    EXPECT_GE(runs[1].end, runs[1].start);
    EXPECT_EQ(listed.count(), 2);
    EXPECT_EQ(g_backend->GetDatabaseStartTimeList().size(), 2);
}

TEST_F(BackendCamera, PtpStreamingWaitsForACalibratedClock) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    FakeCameraDevice& device = *Newest();
    device.SetInt("GevSCPSPacketSize", 1500);
    // A clock that is still listening is not yet synchronised. The start is therefore refused
    // after the PTP values have been written to the device: they are checked first, then the
    // absence of a run and of a stream.
    device.SetText("PtpStatus", "Listening");
    g_backend->SetCameraPtpEnabled(true);
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    g_backend->StartCameraStreaming();
    EXPECT_EQ(device.Int("GevSCPD"), 13200);
    EXPECT_EQ(device.Int("GevSCFTD"), 0);
    EXPECT_EQ(device.Text("AcquisitionStartMode"), "PTPSync");
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "PTP settings are not yet complete. Please try again in a few seconds.");
    EXPECT_TRUE(Runs().empty());
    EXPECT_TRUE(device.StreamCalls().empty());
    // Switched off again because the tests share one Backend, and later ones start streaming
    // without a synchronised clock.
    g_backend->SetCameraPtpEnabled(false);
}

// Requests a raw capture twice and a profiled one once, then feeds a single frame. The first raw
// path is served and the second ignored while the first is pending; the profiled picture is a
// request of its own and comes from the same frame.
TEST_F(BackendCamera, FramesReachTheProfilerAndTheCapturesTakeOnlyTheFirstPath) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    g_backend->Profiler()->SetAverageCount(1);
    QTemporaryDir folder;
    const QString raw = folder.path() + "/r.tiff";
    // The first address is put together by hand, the others by QUrl. Both forms must lead to a
    // local path.
    g_backend->CaptureRawImage(QUrl("file://" + raw));
    g_backend->CaptureRawImage(QUrl::fromLocalFile(folder.path() + "/second.tiff"));
    g_backend->CaptureProfiledImage(QUrl::fromLocalFile(folder.path() + "/p.png"));
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(100));
    cv::circle(frame, {32, 24}, 6, cv::Scalar(4095), cv::FILLED);
    g_backend->ProcessFrame(0, frame);

    // IMREAD_UNCHANGED keeps the file's own depth; by default OpenCV would turn it into 8-bit
    // colour. The maximum of 4095 then shows that the raw values were saved without scaling.
    const cv::Mat tiff = cv::imread(raw.toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(tiff.empty());
    EXPECT_EQ(tiff.type(), CV_16UC1);
    double most = 0;
    cv::minMaxLoc(tiff, nullptr, &most);
    EXPECT_EQ(most, 4095);
    EXPECT_FALSE(QFile::exists(folder.path() + "/second.tiff"));
    const cv::Mat png = cv::imread((folder.path() + "/p.png").toStdString(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(png.type(), CV_8UC3);
    EXPECT_EQ(png.size(), frame.size());

    const auto recent = g_backend->Profiler()->GetRecentMetaImage();
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->exposure, Newest()->Float("ExposureTime"));
    g_backend->Profiler()->SetAverageCount(2);
}

// Goes through start-up without a remembered camera, a switch with an absent one, a switch with
// one that is found, and the way into the history view and back. The stages share spies, which are
// cleared in between so that each count belongs to one stage.
TEST_F(BackendCamera, StartUpAndTheModesRunTheirSteps) {
    Conf().remove(SerialKey());
    QSignalSpy root(g_backend, &Backend::settingsRootChanged);
    QSignalSpy mounted(g_backend, &Backend::mountChannelChanged);
    QSignalSpy layout(g_backend, &Backend::layoutPresetLoaded);
    QSignalSpy busy(g_backend, &Backend::startBusyWork);
    QSignalSpy ended(g_backend, &Backend::endBusyWork);
    const QString settings = g_backend->GetLoadedSettingsName();
    g_backend->InitQml();
    g_backend->WaitForWorker();
    ASSERT_EQ(root.count(), 1);
    EXPECT_EQ(root[0][0].toString(), "config");
    EXPECT_EQ(mounted.count(), 1);
    EXPECT_EQ(layout.count(), 1);
    QStringList texts;
    // The text of each step in the order announced. No streaming step appears, as there is no
    // camera to stream from.
    for (const QList<QVariant>& args : busy) texts << args[0].toString();
    EXPECT_EQ(texts,
              (QStringList{"Disconnect cameras...", "Construct model...", "Connect cameras...", "Load settings..."}));
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended[0][0].toBool());
    EXPECT_EQ(ended[0][1].toString(), "Done");
    EXPECT_EQ(g_backend->GetLoadedSettingsName(), settings);
    QObject* event1 = g_backend->Engine().rootContext()->contextProperty("event1").value<QObject*>();
    EXPECT_EQ(event1->property("listCount").toInt(), 1);

    // Remembered but absent.
    Conf().setValue(SerialKey(), "absent");
    Conf().sync();
    ended.clear();
    QtLogCapture log;
    // The work still comes to its end with an absent camera: endBusyWork is emitted once, but with
    // false, and the failure is logged a single time.
    g_backend->SwitchAppToHalometer(true, false);
    g_backend->WaitForWorker();
    EXPECT_EQ(log.Critical().count("Camera connection failed"), 1);
    ASSERT_EQ(ended.count(), 1);
    EXPECT_FALSE(ended[0][0].toBool());

    // Remembered and found: it streams; the history view closes the run.
    Conf().setValue(SerialKey(), "20");
    Conf().sync();
    busy.clear();
    QSignalSpy mode(g_backend, &Backend::isHistoryViewModeChanged);
    g_backend->SwitchAppToHalometer();
    g_backend->WaitForWorker();
    EXPECT_EQ(busy.last()[0].toString(), "Start streaming...");
    EXPECT_TRUE(g_backend->Camera()->GetIsStreaming());
    // The switch to the history view disconnects the camera and closes the run that the previous
    // switch opened. That is why the one row found below already has an end, without any call to
    // stop streaming.
    g_backend->SwitchAppToAutoAlignHistoryViewer();
    EXPECT_TRUE(g_backend->isHistoryViewMode());
    EXPECT_FALSE(g_backend->Camera()->GetConnected());
    const std::vector<RunRow> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs[0].end, runs[0].start);
    // The spy has been listening since before the live switch, so it holds two emissions; the
    // second is the one for the history view.
    ASSERT_EQ(mode.count(), 2);
    EXPECT_TRUE(mode[1][0].toBool());
    g_backend->SwitchAppToHalometer(false, false);
    EXPECT_FALSE(g_backend->isHistoryViewMode());
    // The profile goes back to having no remembered camera and is loaded once more, so the
    // following tests do not start from this test's camera.
    Conf().remove(SerialKey());
    g_backend->SwitchAppToHalometer(true, false);
    g_backend->WaitForWorker();
}

// Results refused for 3 s at about 20 frames a second, then stored again;
// the store's file read by sqlite3. Only a full store removes a run: the
// oldest closed one, once in the episode; the open run never goes, and when
// nothing older can go (or the removal freed too little) streaming stops with
// the message. Every result not refused is a row.
TEST_F(BackendCamera, OnlyAFullStoreRemovesARunOnceAnEpisodeAndNeverTheOpenRun) {
    // Each case pairs a way of failing with the runs that are there to give up, and with what must
    // come of it.
    struct Case {
        const char* name;
        bool full;         // the page limit (else a trigger fails every row as a constraint)
        int olderRunRows;  // rows of each of two closed runs before the open one (0: none)
        int removed;       // runs removed
        bool stopped;      // streaming stopped with the message
    };
    const Case cases[] = {
        {"a constraint failure", false, 1, 0, false},
        {"the page limit, a removal that frees room", true, 1000, 1, false},
        {"the page limit, a removal that frees too little", true, 1, 1, true},
        {"the page limit during the first run", true, 0, 0, true},
    };
    const QString sqlite = QStandardPaths::findExecutable("sqlite3");
    if (sqlite.isEmpty()) GTEST_SKIP() << "sqlite3 is not installed";
    // Counts the rows from a separate sqlite3 process, so the result shows what has reached the
    // file and not what this process believes. It waits up to five seconds for a lock. Any failure
    // gives -1, which the check on rowsBefore catches.
    const auto rows = [&] {
        const auto run = tavric::testing::RunProgram(
            sqlite,
            {"-readonly", "-cmd", ".timeout 5000", BeamDataContainer::DatabaseFilePath(), "SELECT COUNT(*) FROM main;"},
            QProcessEnvironment::systemEnvironment(), 30000);
        return run.finished && run.exitCode == 0 ? run.out.trimmed().toLongLong() : -1;
    };
    // Takes the store's lock for one statement and gives it up on return, so the lock is not held
    // while frames are being fed.
    const auto sql = [](const QString& statement) {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        return locked->exec(statement);
    };
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(100));
    cv::circle(frame, {32, 24}, 6, cv::Scalar(4095), cv::FILLED);
    g_backend->Profiler()->SetAverageCount(1);
    const qint64 began = QDateTime::currentMSecsSinceEpoch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (c.olderRunRows > 0) {
            // Two closed runs of ten seconds, begun 90 and 60 seconds ago. Both lie before the
            // open run, and the older one is the first to go.
            for (qint64 start : {now - 90'000, now - 60'000}) {
                ASSERT_TRUE(sql(QString("INSERT INTO streaming_time (start_time, end_time, count) VALUES(%1, %2, %3)")
                                    .arg(start)
                                    .arg(start + 10'000)
                                    .arg(c.olderRunRows)));
                // The recursive query counts i from 0 to olderRunRows - 1 and stores one row a
                // millisecond from one second into the run. With 1000 rows the times go from start
                // + 1000 to start + 1999, all within the run's ten seconds.
                ASSERT_TRUE(sql(QString("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                        "INSERT INTO main (time, power, diameter, centroid_x, centroid_y, peak) "
                                        "SELECT %2 + i, 1.5, 2.5, 3.5, 4.5, 5.5 FROM n")
                                    .arg(c.olderRunRows - 1)
                                    .arg(start + 1'000)));
            }
            // The runs were inserted behind Backend's back. It has to reread its list to know that
            // there are older ones to remove.
            g_backend->RefreshDatabaseList();
        }
        g_backend->StartCameraStreaming();
        ASSERT_TRUE(g_backend->Camera()->GetIsStreaming());
        const std::vector<RunRow> before = Runs();
        ASSERT_EQ(before.size(), c.olderRunRows > 0 ? 3u : 1u);
        const long long rowsBefore = rows();
        ASSERT_GE(rowsBefore, 0);

        QSignalSpy refused(g_backend->Profiler().get(), &mirstad_sdk::BeamImageProfiler::dbInsertFailed);
        QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
        int fed = 0;
        // Collects the distinct nonzero episode numbers seen while feeding. A set, because the
        // same episode is seen again with each frame; its size then tells how many episodes there
        // were.
        std::set<std::uint64_t> episodes;
        // Frames come while the camera streams, at about 20 a second; queued
        // reports run in between.
        const auto feed = [&] {
            if (g_backend->Camera()->GetIsStreaming()) {
                g_backend->ProcessFrame(0, frame);
                ++fed;
                if (const std::uint64_t e = BeamDataContainer::StoreFullEpisode()) episodes.insert(e);
            }
            // qWait runs the event loop, so queued failure reports reach Backend between two
            // frames. The 50 ms also set the pace of about 20 frames a second.
            QTest::qWait(50);
        };
        // Ten results are stored before the failure begins, so the open run has rows of its own
        // whose survival can be checked.
        for (int i = 0; i < 10; ++i) feed();
        ASSERT_EQ(refused.count(), 0);
        // SQLite does not set the page limit below the file's present size, so asking for 1 page
        // freezes the file as it is. Inserts go on until they need a new page, and pages freed by
        // a removal can be used again. That is why removing 1000 rows makes room for the rest of
        // the three seconds while removing one row does not. The trigger, in contrast, fails every
        // insert for a reason that has nothing to do with space.
        ASSERT_TRUE(c.full ? sql("PRAGMA max_page_count = 1")
                           : sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main BEGIN "
                                 "SELECT RAISE(ABORT, 'UNIQUE constraint failed: main.time'); END"));
        // The three seconds normally end the loop after at most 60 frames. The limit of 200 rounds
        // bounds it at about the same order should the timer fail to.
        const QDeadlineTimer failing(3000);
        for (int i = 0; i < 200 && !failing.hasExpired(); ++i) feed();
        // Read before the failure is lifted. Ten more frames follow, and the count must not grow
        // beyond this value.
        const int refusedResults = refused.count();
        ASSERT_TRUE(c.full ? sql("PRAGMA max_page_count = 1073741823") : sql("DROP TRIGGER refuse"));
        for (int i = 0; i < 10; ++i) feed();
        // Has to be read before the explicit stop below, which would make every case look stopped.
        const bool stopped = !g_backend->Camera()->GetIsStreaming();
        g_backend->StopCameraStreaming();
        QTest::qWait(100);

        EXPECT_EQ(refused.count(), refusedResults) << "a result was refused after the failure ended";
        const std::vector<RunRow> after = Runs();
        ASSERT_LE(after.size(), before.size());
        const int removed = static_cast<int>(before.size() - after.size());
        EXPECT_EQ(removed, c.removed);
        // Accounts for every row in the file. With 80 frames fed, 5 refused and a run of 1000 rows
        // removed, the file must hold 80 - 5 - 1000 = -925 rows more than before, that is 925
        // fewer.
        EXPECT_EQ(rows(), rowsBefore + fed - refusedResults - removed * c.olderRunRows)
            << "rows lost beyond the refused ones";
        // The open run of this case (closed now) stays with every row of it.
        ASSERT_FALSE(after.empty());
        // The open run is the last by id both before and after. Its start identifies it, and its
        // count must equal the results that were fed and not refused.
        EXPECT_EQ(after.back().start, before.back().start);
        EXPECT_EQ(after.back().count, fed - refusedResults);
        if (removed == 1) {
            // before[0] is the oldest run, so after one removal the list must begin with what used
            // to be the second.
            EXPECT_EQ(after[0].start, before[1].start) << "not the oldest run went";
        }
        EXPECT_EQ(stopped, c.stopped);
        ASSERT_EQ(errors.count(), c.stopped ? 1 : 0);
        if (c.stopped) {
            EXPECT_EQ(errors[0][0].toString(), "Storage space is full. Remove old records from the database.");
        }
        if (c.full) {
            EXPECT_GE(refusedResults, 1);
            EXPECT_EQ(episodes.size(), 1u);
        } else {
            // Three seconds at 50 ms a round give at most about 60 refusals. Asking for half of
            // that leaves room for a slow machine, yet still shows that the failure lasted and
            // that streaming went on through it.
            EXPECT_GE(refusedResults, 30);  // 3 s of them
            EXPECT_TRUE(episodes.empty());
        }
        // The test framework runs these two once per test, but every case needs a fresh camera and
        // an empty run table. After the last case the framework's own TearDown simply runs once
        // more.
        TearDown();
        SetUp();
    }
    // A stored result ends the last episode, as the later tests expect, and
    // the rows of this test go again (the file shrinks back).
    g_backend->ProcessFrame(0, frame);
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), 0u);
    // The margin of 100 seconds reaches back past the oldest inserted run, which began 90 seconds
    // before its case.
    EXPECT_TRUE(sql(QString("DELETE FROM main WHERE time >= %1").arg(began - 100'000)));
    g_backend->Profiler()->SetAverageCount(2);
}

// Settings loaded again and again while results are recorded: between the
// inserts the store holds no read snapshot of the write-ahead log, so an
// outside checkpoint folds in every frame, and the log stays short. The
// results recorded: HALOMETER_RELOAD_RUN_ROWS (default 3000; 12000 are ten
// minutes at 20 fps).
TEST_F(BackendCamera, SettingsReloadsLeaveTheLogFreeToBeCheckpointed) {
    // An unset variable or one that is not a number reads as 0 and gives the default. The total is
    // spread over the ten reloads, so 3000 results mean 300 after each load.
    const int total = qEnvironmentVariableIntValue("HALOMETER_RELOAD_RUN_ROWS") > 0
                          ? qEnvironmentVariableIntValue("HALOMETER_RELOAD_RUN_ROWS")
                          : 3000;
    constexpr int kReloads = 10;
    const QString path = BeamDataContainer::DatabaseFilePath();
    // No camera: a load then takes only the profile and store values, the
    // page limit among them, and frames reach the profiler all the same.
    g_backend->Profiler()->SetAverageCount(1);
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(100));
    cv::circle(frame, {32, 24}, 6, cv::Scalar(4095), cv::FILLED);
    QSignalSpy refused(g_backend->Profiler().get(), &mirstad_sdk::BeamImageProfiler::dbInsertFailed);
    const QString settings = g_backend->GetLoadedSettingsName();
    const qint64 began = QDateTime::currentMSecsSinceEpoch();
    {
        // A second connection to the same file under a name of its own, so the checkpoint is made
        // from outside the store's connection. The block ends before removeDatabase is called,
        // since Qt requires that no QSqlDatabase object or query still uses the connection by
        // then.
        QSqlDatabase outside = QSqlDatabase::addDatabase("QSQLITE", "outside-checkpoint");
        outside.setDatabaseName(path);
        ASSERT_TRUE(outside.open());
        qint64 largestLog = 0;
        for (int reload = 0; reload < kReloads; ++reload) {
            SCOPED_TRACE(reload);
            ASSERT_TRUE(g_backend->LoadConfigSettings(settings));
            g_backend->WaitForWorker();
            for (int i = 0; i < total / kReloads; ++i) g_backend->ProcessFrame(0, frame);
            // Measured before the checkpoint, while the log still holds what this round has
            // written.
            largestLog = std::max(largestLog, QFileInfo(path + "-wal").size());
            QSqlQuery checkpoint(outside);
            // A passive checkpoint does not wait for readers; it copies what it can and returns
            // one row: whether it was blocked, the frames in the log, and the frames copied into
            // the database. If the last two are equal, no open read held any frame back.
            ASSERT_TRUE(checkpoint.exec("PRAGMA wal_checkpoint(PASSIVE)") && checkpoint.next());
            EXPECT_EQ(checkpoint.value(0).toInt(), 0);
            EXPECT_EQ(checkpoint.value(2).toInt(), checkpoint.value(1).toInt())
                << "frames of the log stay behind a read snapshot of the store";
        }
        // The limit is 32 MiB. A log that could not be folded in would keep growing from one
        // reload to the next.
        EXPECT_LT(largestLog, 32LL << 20);
        outside.close();
    }
    QSqlDatabase::removeDatabase("outside-checkpoint");
    // Fed faster than one a millisecond, results that would be stored more
    // than a second after their time are dropped; none is refused for room.
    EXPECT_EQ(BeamDataContainer::StoreFullEpisode(), 0u);
    // Dropped results are refused as well, so a count of zero cannot be asked for. At least half
    // must be stored, 1500 of the default 3000, or the log would hardly have been put to use.
    EXPECT_LE(refused.count(), total / 2);
    {
        // The rows of this test go again (the file shrinks back).
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        EXPECT_TRUE(locked->exec(QString("DELETE FROM main WHERE time >= %1").arg(began)));
    }
    g_backend->Profiler()->SetAverageCount(2);
}

TEST(BackendQmlTree, TheImageViewIsFoundOnlyOnceATreeHoldsIt) {
    EXPECT_EQ(g_backend->FindQmlObject("imaging"), nullptr);
    // The expected answer is a null pointer, so the variable starts from a value that is neither
    // null nor a real object; a change then shows that the lookup has returned. Events are
    // processed while waiting, so that a lookup which needs this thread can finish instead of
    // blocking against the join.
    QObject* fromThread = reinterpret_cast<QObject*>(1);
    std::thread other([&] { fromThread = g_backend->FindQmlObject("imaging"); });
    while (fromThread == reinterpret_cast<QObject*>(1)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    other.join();
    EXPECT_EQ(fromThread, nullptr);
}

// Each operation runs on the worker, so every check follows a WaitForWorker. A copy or an export
// that succeeds also asks for its folder to be opened; one that fails reports an error and opens
// nothing.
TEST(BackendDatabaseFiles, CopyLoadAndExportReportAsTheirTasksEnd) {
    QTemporaryDir folder;
    QSignalSpy opened(g_backend, &Backend::openExternalUrl);
    QSignalSpy ended(g_backend, &Backend::endBusyWork);
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    const QUrl copy = QUrl::fromLocalFile(folder.path() + "/copy.sqlite");
    g_backend->CopyDatabaseFileAs(copy);
    g_backend->WaitForWorker();
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended[0][0].toBool());
    ASSERT_EQ(opened.count(), 1);
    // The address may or may not end in a slash; at most one is cut off before it is compared with
    // the folder's path.
    EXPECT_EQ(opened[0][0].toUrl().toLocalFile().chopped(opened[0][0].toUrl().toLocalFile().endsWith('/') ? 1 : 0),
              folder.path());
    EXPECT_TRUE(BeamDataContainer::ValidateFile(copy));

    {
        // The block closes the file, and so writes its text to disk, before the load is asked to
        // judge it.
        QFile text(folder.path() + "/x.db");
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("not a database");
    }
    g_backend->LoadDatabaseFile(QUrl::fromLocalFile(folder.path() + "/x.db"));
    g_backend->WaitForWorker();
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(),
              "The file x.db cannot be loaded since it is not in the correct file format or "
              "has been externally modified.");
    EXPECT_FALSE(ended.last()[0].toBool());
    QSignalSpy listed(g_backend, &Backend::databaseListChanged);
    // Loads the copy made above, which has just passed validation. The spy was created after the
    // failed load, so the single signal belongs to this one.
    g_backend->LoadDatabaseFile(copy);
    g_backend->WaitForWorker();
    EXPECT_TRUE(ended.last()[0].toBool());
    EXPECT_EQ(listed.count(), 1);

    // From a day ago to a day ahead, as the end is counted from the start.
    const QDateTime start = QDateTime::currentDateTime().addDays(-1), end = start.addDays(2);
    opened.clear();
    // The folder does not exist, so the file cannot be created. The chosen name has no extension;
    // the message shows that .csv is added, and the successful export below must do the same.
    g_backend->ExportHistoryToCsv(start, end, QUrl::fromLocalFile("/nonexistent/folder/data"));
    g_backend->WaitForWorker();
    EXPECT_FALSE(ended.last()[0].toBool());
    EXPECT_EQ(errors.last()[0].toString(), "Failed to export data to file: /nonexistent/folder/data.csv");
    EXPECT_EQ(opened.count(), 0);
    g_backend->ExportHistoryToCsv(start, end, QUrl::fromLocalFile(folder.path() + "/data"));
    g_backend->WaitForWorker();
    EXPECT_TRUE(ended.last()[0].toBool());
    EXPECT_TRUE(QFile::exists(folder.path() + "/data.csv"));
    EXPECT_EQ(opened.count(), 1);
}

TEST(BackendHistory, RemovalTakesARunsRowsEventsAndFoldersButNeverAnOpenRun) {
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 100000;
    const QString events = g_backend->Engine()
                               .rootContext()
                               ->contextProperty("event1")
                               .value<QObject*>()
                               ->property("fileSaveRoot")
                               .toString();
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        // Only the runs and events made here, whatever earlier tests left.
        ASSERT_TRUE(locked->exec("DELETE FROM streaming_time"));
        ASSERT_TRUE(locked->exec("DELETE FROM event"));
        // The closed run covers t0 to t0 + 1000, and the open one begins at t0 + 500, in the
        // middle of it. Removing the first by its time range therefore touches the start of the
        // second, which must still be kept.
        ASSERT_TRUE(locked->exec(QString("INSERT INTO streaming_time (start_time, end_time, count) VALUES(%1, %2, 2), "
                                         "(%3, 0, 0)")
                                     .arg(t0)
                                     .arg(t0 + 1000)
                                     .arg(t0 + 500)));
        ASSERT_TRUE(locked->exec(QString("INSERT INTO event (time) VALUES(%1)").arg(t0 + 10)));
    }
    // An event's folder is named after its time in milliseconds, so this one belongs to the row at
    // t0 + 10. The folder "abc" matches no event and has to survive the removal.
    ASSERT_TRUE(QDir().mkpath(events + QString::number(t0 + 10)));
    ASSERT_TRUE(QDir().mkpath(events + "abc"));
    g_backend->RefreshDatabaseList();

    QtLogCapture log;
    // A range whose start equals its end is rejected as invalid and removes nothing.
    g_backend->RemoveHistory(QDateTime::fromMSecsSinceEpoch(t0), QDateTime::fromMSecsSinceEpoch(t0));
    EXPECT_TRUE(log.Critical().contains("Remove history failed since invalid time."));
    // Two runs are listed, so 0 and 1 are the valid indexes; -1 and 2 lie just outside on either
    // side.
    for (int idx : {-1, 2}) g_backend->RemoveHistoryByStreamingIndex(idx);
    EXPECT_EQ(log.Critical().count("Remove history failed since streaming record index is not valid."), 2);

    QSignalSpy listed(g_backend, &Backend::databaseListChanged);
    // Index 0 is the closed run. Its event row and event folder must go with it, and the list is
    // announced once.
    g_backend->RemoveHistoryByStreamingIndex(0);
    EXPECT_EQ(listed.count(), 1);
    const std::vector<RunRow> runs = Runs();
    ASSERT_EQ(runs.size(), 1u);  // the open run began inside the range and stays
    EXPECT_EQ(runs[0].end, 0);
    EXPECT_FALSE(QDir(events + QString::number(t0 + 10)).exists());
    EXPECT_TRUE(QDir(events + "abc").exists());
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    locked->exec("SELECT COUNT(*) FROM event");
    ASSERT_TRUE(locked->next());
    EXPECT_EQ(locked->value(0).toInt(), 0);
    locked->exec("DELETE FROM streaming_time");
    locked.Release();
    QDir(events + "abc").removeRecursively();
    g_backend->RefreshDatabaseList();
}

TEST(BackendHistory, TheHistoryViewLoadsItsRangeIntoTheModelsAndCountsItsRows) {
    const qint64 t0 = 1600000000000;  // before every live result of these tests
    const auto at = [t0](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(t0 + ms); };
    tavric::testing::PipeEndpointsKept endpoints;  // the mode switch back loads the settings
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        // The range used below is 0 to 1000 ms, so it takes three of the four results and, of the
        // events at 150 and 6000, just the first.
        for (qint64 ms : {100, 200, 300, 5000})
            ASSERT_TRUE(locked->exec(QString("INSERT INTO main (time) VALUES(%1)").arg(t0 + ms)));
        for (qint64 ms : {150, 6000})
            ASSERT_TRUE(locked->exec(QString("INSERT INTO event (time) VALUES(%1)").arg(t0 + ms)));
    }
    QtLogCapture log;
    QSignalSpy busy(g_backend, &Backend::startBusyWork);
    // In live mode the call must be turned down before any work is announced.
    g_backend->ViewHistory();
    EXPECT_TRUE(log.Critical().contains("ViewHistory only available in history view mode"));
    EXPECT_EQ(busy.count(), 0);

    g_backend->SetHistoryViewTimeRange(at(0), at(1000));
    g_backend->WaitForWorker();
    EXPECT_EQ(g_backend->GetHistoryViewDataCount(), 3);
    QSignalSpy startMoved(g_backend, &Backend::historyViewStartTimeChanged);
    QSignalSpy counted(g_backend, &Backend::historyViewDataCountChanged);
    // Both calls set what is already set. No signal may follow, neither for the start time nor for
    // the count.
    g_backend->SetHistoryViewStartTime(at(0));
    g_backend->SetHistoryViewTimeRange(at(0), at(1000));
    g_backend->WaitForWorker();
    EXPECT_EQ(startMoved.count(), 0);
    EXPECT_EQ(counted.count(), 0);

    g_backend->SwitchAppToAutoAlignHistoryViewer();
    QSignalSpy ended(g_backend, &Backend::endBusyWork);
    busy.clear();
    g_backend->ViewHistory();
    g_backend->WaitForWorker();
    ASSERT_EQ(busy.count(), 1);
    EXPECT_EQ(busy[0][0].toString(), "Construct model...");
    ASSERT_EQ(ended.count(), 1);
    EXPECT_TRUE(ended[0][0].toBool());
    EXPECT_EQ(ended[0][1].toString(), "Done");
    mirstad_sdk::BeamDataModel* model = BeamDataContainer::GetDataModel("main");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->timeRange(), mirstad_sdk::BeamDataModel::TIMERANGE_CUSTOM);
    EXPECT_EQ(model->count(), 3);
    QObject* events = g_backend->Engine().rootContext()->contextProperty("eventModel").value<QObject*>();
    EXPECT_EQ(events->property("list").value<QList<qint64>>(), QList<qint64>{t0 + 150});

    // Takes out the result at 200 and leaves those at 100 and 300. The count is correct as soon as
    // the call returns, without waiting for the worker, and its one change is announced once.
    g_backend->RemoveHistory(at(150), at(250));
    EXPECT_EQ(g_backend->GetHistoryViewDataCount(), 2);
    EXPECT_EQ(counted.count(), 1);

    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    locked->exec(QString("DELETE FROM main WHERE time < %1").arg(t0 + 10000));
    locked->exec("DELETE FROM event");
    locked.Release();
    // Must come before the mode is left, since the history can be viewed only in that mode. With
    // the rows deleted, the load empties the models.
    g_backend->ViewHistory();  // the event model emptied again
    g_backend->WaitForWorker();
    g_backend->SwitchAppToHalometer(false, false);
    // The model still has the custom range of the history view; it gets back the live range that
    // Backend has selected.
    model->SetTimeRange(g_backend->modelTimeRangeIndex(), 0, 0);
}

// A write of one end queued on the worker stands back for a later range set
// at once; writes of the two ends on their own both hold.
TEST(BackendHistory, TheLaterWriteOfTheHistoryRangeWins) {
    const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
    int lost = 0;
    // Repeated because the outcome depends on timing between this thread and the worker. In round
    // 3 the single writes go to 1003 and 503 seconds before the base and the range to 30 and 35
    // seconds after it, so a late write cannot pass for the right value.
    for (int i = 0; i < 50; ++i) {
        const QDateTime start = base.addSecs(10 * i), end = base.addSecs(10 * i + 5);
        g_backend->SetHistoryViewStartTime(base.addSecs(-1000 - i));
        g_backend->SetHistoryViewEndTime(base.addSecs(-500 - i));
        g_backend->SetHistoryViewTimeRange(start, end);
        g_backend->WaitForWorker();
        // Counted instead of asserted, so a failure tells how many of the 50 rounds were affected.
        if (g_backend->GetHistoryViewStartTime() != start || g_backend->GetHistoryViewEndTime() != end) ++lost;
    }
    EXPECT_EQ(lost, 0) << "a pending write overwrote the range set after it";
    // No range follows this time, so neither write has anything to stand back for and both must
    // take effect.
    g_backend->SetHistoryViewStartTime(base.addSecs(-7));
    g_backend->SetHistoryViewEndTime(base.addSecs(7));
    g_backend->WaitForWorker();
    EXPECT_EQ(g_backend->GetHistoryViewStartTime(), base.addSecs(-7));
    EXPECT_EQ(g_backend->GetHistoryViewEndTime(), base.addSecs(7));
}

TEST(BackendHistory, AFullStoreWithOnlyTheOpenRunIsReportedOnce) {
    {
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        locked->exec(QString("INSERT INTO streaming_time (start_time, end_time, count) VALUES(%1, 0, 0)")
                         .arg(QDateTime::currentMSecsSinceEpoch()));
    }
    g_backend->RefreshDatabaseList();
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    // Calls the failure handler directly, without a store that is really full. The one run is open
    // and may not be removed, so all that remains is to tell the operator, once for the twenty
    // reports.
    for (int i = 0; i < 20; ++i) g_backend->OnDatabaseInsertFailed();
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Storage space is full. Remove old records from the database.");
    EXPECT_EQ(Runs().size(), 1u);
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    locked->exec("DELETE FROM streaming_time");
    locked.Release();
    g_backend->RefreshDatabaseList();
}

}  // namespace
