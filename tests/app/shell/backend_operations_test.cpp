// Backend's camera operations over the fake camera system: the cameras found,
// connecting by serial number and the remembered camera, the settings applied
// on connection, a lost camera; the streaming runs and the frames' routing
// into the profiler and the captures.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/backend.h"
#include "app/shell/camera_info.h"
#include "app/store/beam_data_container.h"
#include "sdk/foundation/DeviceInfoBody.h"
#include "tests/app/camera/fake_camera_system.h"
#include "tests/app/shell/backend_test_support.h"
#include "tests/support/qt_log_capture.h"

namespace {

using mirstad_sdk::TavricCamera;
using tavric::testing::FakeCameraDevice;
using tavric::testing::QtLogCapture;

Pellix::DeviceInfo Listed(const char* serial) {
    Pellix::DeviceInfo info;
    Pellix::DeviceInfo_t& body = Pellix::DeviceInfoAccess::Body(info);
    body.serialNumber = serial;
    body.modelName = "Fake";
    body.userDefinedName = std::string("cam ") + serial;
    return info;
}

size_t CallsOf(const std::string& name) {
    const std::vector<std::string> calls = g_cameraSystem->Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
}

struct RunRow {
    qint64 start, end, count;
};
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
    void SetUp() override { g_cameraSystem->devices = {Listed("100"), Listed("20"), Listed("x7")}; }
    void TearDown() override {
        g_backend->DisconnectAllCameras();
        g_cameraSystem->devices.clear();
        BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
        locked->exec("DELETE FROM streaming_time");
        locked.Release();
        g_backend->RefreshDatabaseList();
    }
    FakeCameraDevice* Newest() { return g_cameraSystem->Made().back(); }
    QSettings& Conf() {
        static QSettings conf(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/conf.ini",
                              QSettings::IniFormat);
        conf.sync();
        return conf;
    }
    QString SerialKey() { return "config/" + g_backend->GetLoadedSettingsName() + "/devices/camera/1/serial"; }
};

TEST_F(BackendCamera, CamerasAreListedBySerialNumberAsADecimalInteger) {
    QStringList serials;
    for (const QVariant& v : g_backend->GetAvailableCameraInfo()) {
        EXPECT_STREQ(v.typeName(), "CameraInfo");
        serials << CameraInfo::FromVariant(v).serialNumber;
    }
    EXPECT_EQ(serials, (QStringList{"x7", "20", "100"}));
    EXPECT_EQ(CameraInfo::FromVariant(g_backend->GetAvailableCameraInfo()[1]).alias, "cam 20");
}

TEST_F(BackendCamera, ConnectingASerialNumberSetsItUpAndRegistersIt) {
    EXPECT_FALSE(g_backend->ConnectCamera("20", 2));
    EXPECT_EQ(CallsOf("CreateDevice"), 0u);
    EXPECT_FALSE(g_backend->ConnectCamera("nothing", 1));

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

    first.SetText("DeviceSerialNumber", "20");
    first.ClearRecord();
    EXPECT_TRUE(g_backend->ConnectCamera("20", 1));
    EXPECT_TRUE(first.Writes().empty());
    EXPECT_EQ(g_cameraSystem->Made().size(), made + 1);

    const size_t destroyed = CallsOf("DestroyDevice");
    ASSERT_TRUE(g_backend->ConnectCamera("100", 1));
    EXPECT_EQ(CallsOf("DestroyDevice"), destroyed + 1);
    EXPECT_EQ(Newest()->Text("PixelFormat"), "Mono12");
    EXPECT_EQ(Conf().value(SerialKey()).toString(), "100");
}

TEST_F(BackendCamera, TheRememberedCameraIsConnectedAtStartUp) {
    Conf().remove(SerialKey());
    QtLogCapture log;
    EXPECT_TRUE(g_backend->ConnectLastCameras());
    EXPECT_FALSE(g_backend->Camera()->GetConnected());
    EXPECT_TRUE(log.Contains(" > Detected camera name: \"\""));

    Conf().setValue(SerialKey(), "absent");
    Conf().sync();
    EXPECT_FALSE(g_backend->ConnectLastCameras());
    EXPECT_TRUE(log.Contains(" > Unable to connect camera."));
    Conf().remove(SerialKey());
}

TEST_F(BackendCamera, ALostCameraIsHandledOnceHoweverOftenItIsReported) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    const size_t destroyed = CallsOf("DestroyDevice");
    QSignalSpy errors(g_backend, &Backend::errorMessageInvoked);
    QtLogCapture log;
    for (int i = 0; i < 30; ++i) g_backend->OnCameraConnectionLost(0, "");
    EXPECT_EQ(CallsOf("DestroyDevice"), destroyed + 1);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toString(), "Communication with the camera has failed. Check the connections.");
    EXPECT_EQ(log.Critical().count("Camera connection lost: \"\""), 1);
    EXPECT_FALSE(g_backend->Camera()->GetConnected());
}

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
    g_backend->SetCameraPtpEnabled(false);
}

TEST_F(BackendCamera, FramesReachTheProfilerAndTheCapturesTakeOnlyTheFirstPath) {
    ASSERT_TRUE(g_backend->ConnectCamera("20", 1, false));
    g_backend->Profiler()->SetAverageCount(1);
    QTemporaryDir folder;
    const QString raw = folder.path() + "/r.tiff";
    g_backend->CaptureRawImage(QUrl("file://" + raw));
    g_backend->CaptureRawImage(QUrl::fromLocalFile(folder.path() + "/second.tiff"));
    g_backend->CaptureProfiledImage(QUrl::fromLocalFile(folder.path() + "/p.png"));
    cv::Mat frame(48, 64, CV_16UC1, cv::Scalar(100));
    cv::circle(frame, {32, 24}, 6, cv::Scalar(4095), cv::FILLED);
    g_backend->ProcessFrame(0, frame);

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

}  // namespace
