// The remote services end to end: Debian's Python client (python3-grpcio) on
// 127.0.0.1 against the server of a real Backend, whose camera is the emulator
// on the other side of the namespace pair. The system service lists and
// connects the camera and runs the "Raw" pipe, which a GStreamer receiver
// decodes from the pipe's own SDP text while the log stream reports it; the
// measurement service writes the camera, streams and sets the main window's
// image view. A camera gone mid-run ends its run at its last row and, back,
// records again.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QProcess>
#include <QSqlQuery>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "camemu/emulator.h"
#include "tests/app/shell/remote/backend_on_emulator.h"
#include "tests/app/remote/python_session.h"
#include "tests/app/remote/remote_test_support.h"
#include "tests/app/support/sdp_receiver.h"

namespace tavric::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kServerPort = 50051;
constexpr int kRawPipePort = 24580;
// A 640 x 480 region at the sensor's centre, where the emulator's beam is.
constexpr int kRegionX = 320, kRegionY = 272, kRegionWidth = 640, kRegionHeight = 480;

class RemoteOnBackend : public ::testing::Test {
protected:
    void SetUp() override {
        const BackendOnEmulator& shared = TheBackendOnEmulator();
        if (!shared.skipReason.empty()) GTEST_SKIP() << shared.skipReason;
        backend = shared.backend;
        emulator = shared.emulator;
        backend->Server().Start(QStringLiteral("127.0.0.1"), kServerPort);
        ASSERT_TRUE(PumpUntil([&] { return backend->Server().running(); }));
        session = std::make_unique<PythonSession>("127.0.0.1:" + std::to_string(kServerPort));
        ASSERT_TRUE(session->Started());
    }
    void TearDown() override {
        if (backend == nullptr) return;
        if (HasFailure() && session) std::cerr << "client: " << session->Errors() << '\n';
        session.reset();
        backend->StopCameraStreaming();
        backend->DisconnectAllCameras();
        backend->Server().Stop();
        QCoreApplication::processEvents();
    }

    // The camera listed (discovery is repeated a few times while the emulator
    // answers its first broadcasts) and connected through the system service;
    // the settings a connection applies have been applied when it returns.
    void ConnectEmulator() {
        bool listed = false;
        for (int round = 0; round < 5 && !listed; ++round) {
            const json list = session->Call("System/GetDeviceList");
            ASSERT_EQ(list["code"], "OK") << list.dump();
            for (const json& device : list["reply"].value("devices", json::array()))
                listed = listed || device.value("serial_number", "") == kEmulatorSerial;
        }
        ASSERT_TRUE(listed) << "GetDeviceList never listed " << kEmulatorSerial;
        const json connected = session->Call("System/ConnectDevice", {{"serial_number", kEmulatorSerial}});
        ASSERT_EQ(connected["code"], "OK") << connected.dump();
        ASSERT_TRUE(backend->Camera()->GetConnected());
        QCoreApplication::processEvents();  // the connection's settings, queued to this thread
    }
    json Set(const std::string& key, const json& value) {
        return session->Call("Halometer/Set", {{"key", key}, {"value", value}});
    }
    // How many frames the emulator sent so far.
    uint64_t FramesSent() const { return emulator->Stats().frames_sent; }

    Backend* backend = nullptr;
    camemu::Emulator* emulator = nullptr;
    std::unique_ptr<PythonSession> session;
};

// The bright spot's centre of an 8-bit picture: the centroid of the pixels
// above half its maximum; (-1, -1) for a dark picture.
cv::Point2d SpotCentre(const cv::Mat& grey) {
    double max = 0;
    cv::minMaxLoc(grey, nullptr, &max);
    if (max < 16) return {-1, -1};
    cv::Mat bright;
    cv::threshold(grey, bright, max / 2, 255, cv::THRESH_BINARY);
    const cv::Moments m = cv::moments(bright, true);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

// The newest run's start and end, its result count and the newest result.
struct NewestRun {
    qint64 start = 0, end = 0, lastResult = 0;
};
NewestRun Newest() {
    NewestRun run;
    BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
    locked->exec("SELECT start_time, end_time FROM streaming_time ORDER BY id DESC LIMIT 1");
    if (locked->next()) {
        run.start = locked->value(0).toLongLong();
        run.end = locked->value(1).toLongLong();
    }
    locked->exec(QString("SELECT MAX(time) FROM main WHERE time >= %1").arg(run.start));
    if (locked->next()) run.lastResult = locked->value(0).toLongLong();
    return run;
}

// The camera gone mid-run (the emulator stopped): "disconnected" within 10 s
// of the last result, the run stamped at that result, and once the camera is
// back a new connection records again.
TEST_F(RemoteOnBackend, ACameraGoneMidRunEndsItsRunAtItsLastRowAndRecordsOnceBack) {
    ConnectEmulator();
    backend->ChangeCameraRoi(kRegionX, kRegionY, kRegionWidth, kRegionHeight);
    backend->StartCameraStreaming();
    ASSERT_TRUE(backend->Camera()->GetIsStreaming());
    ASSERT_TRUE(PumpUntil([] { return Newest().lastResult > 0; }, 30s));
    const qint64 runStart = Newest().start;
    struct BackForTheNextTests {
        ~BackForTheNextTests() {
            if (TheBackendOnEmulator().emulator == nullptr) TheBackendOnEmulator().startEmulator();
        }
    } back;
    // The operator's message comes once the lost camera has been let go.
    qint64 toldAt = 0;
    const QMetaObject::Connection telling =
        QObject::connect(backend, &Backend::errorMessageInvoked, [&](const QString& text) {
            if (toldAt == 0 && text.startsWith("Communication with the camera has failed"))
                toldAt = QDateTime::currentMSecsSinceEpoch();
        });
    TheBackendOnEmulator().stopEmulator();
    emulator = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return !backend->Camera()->GetConnected(); }, 60s));
    const qint64 seenAt = QDateTime::currentMSecsSinceEpoch();
    const bool told = PumpUntil([&] { return toldAt != 0; }, 60s);
    QObject::disconnect(telling);
    ASSERT_TRUE(told);
    const NewestRun run = Newest();
    EXPECT_EQ(run.start, runStart);
    EXPECT_EQ(run.end, run.lastResult);
    std::printf("lost camera: \"disconnected\" %lld ms after the last row, the camera let go after %lld ms\n",
                static_cast<long long>(seenAt - run.lastResult), static_cast<long long>(toldAt - run.lastResult));
    EXPECT_LT(seenAt - run.lastResult, 10000);
    EXPECT_LT(toldAt - run.lastResult, 10000);

    // The main window shows the message until the camera is connected again
    // over the system service.
    QObject* dialog = backend->FindQmlObject(QStringLiteral("generalErrorPopUp"));
    ASSERT_NE(dialog, nullptr);
    const auto shown = [&] { return dialog->property("visible").toBool(); };
    EXPECT_TRUE(PumpUntil(shown, 10s));
    EXPECT_TRUE(dialog->property("message").toString().startsWith("Communication with the camera has failed"));

    ASSERT_TRUE(TheBackendOnEmulator().startEmulator());
    emulator = TheBackendOnEmulator().emulator;
    ConnectEmulator();
    EXPECT_TRUE(PumpUntil([&] { return !shown(); }, 10s)) << "the camera's failure still shown once it is back";
    backend->ChangeCameraRoi(kRegionX, kRegionY, kRegionWidth, kRegionHeight);
    backend->StartCameraStreaming();
    ASSERT_TRUE(backend->Camera()->GetIsStreaming());
    EXPECT_TRUE(PumpUntil([&] { return Newest().start > runStart && Newest().lastResult > 0; }, 30s))
        << "run from " << Newest().start << " (the lost one from " << runStart << "), newest result "
        << Newest().lastResult << ", frames sent " << FramesSent();
}

// The same loss, the camera connected again from the main window's camera
// list: the failure's message closes there too.
TEST_F(RemoteOnBackend, ALostCamerasMessageClosesWhenTheWindowConnectsTheCameraAgain) {
    ConnectEmulator();
    backend->StartCameraStreaming();
    ASSERT_TRUE(PumpUntil([] { return Newest().lastResult > 0; }, 30s));
    struct BackForTheNextTests {
        ~BackForTheNextTests() {
            if (TheBackendOnEmulator().emulator == nullptr) TheBackendOnEmulator().startEmulator();
        }
    } back;
    QObject* dialog = backend->FindQmlObject(QStringLiteral("generalErrorPopUp"));
    QObject* cameras = backend->FindQmlObject(QStringLiteral("cameraSelectionWindow"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(cameras, nullptr);
    const auto shown = [&] { return dialog->property("visible").toBool(); };
    TheBackendOnEmulator().stopEmulator();
    emulator = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return !backend->Camera()->GetConnected() && shown(); }, 60s));
    EXPECT_TRUE(dialog->property("message").toString().startsWith("Communication with the camera has failed"));

    ASSERT_TRUE(TheBackendOnEmulator().startEmulator());
    emulator = TheBackendOnEmulator().emulator;
    // The window's list as it refreshes itself, until it lists the camera.
    const auto listed = [&] {
        QMetaObject::invokeMethod(cameras, "refresh");
        return cameras->property("cameras").toList().size() == 1;
    };
    ASSERT_TRUE(PumpUntil(listed, 30s));
    QMetaObject::invokeMethod(cameras, "connectRow", Q_ARG(QVariant, 0));
    EXPECT_TRUE(PumpUntil([&] { return backend->Camera()->GetConnected(); }, 10s));
    EXPECT_TRUE(PumpUntil([&] { return !shown(); }, 10s)) << "the camera's failure still shown once it is back";
}

TEST_F(RemoteOnBackend, TheRawImageStreamServerSendsTheCamerasRegionAtHalfSize) {
    ConnectEmulator();
    backend->ChangeCameraRoi(kRegionX, kRegionY, kRegionWidth, kRegionHeight);
    ExternalStreamManager& pipes = backend->Pipes();
    pipes.SetNetworkIpAddress(QStringLiteral("Raw"), QStringLiteral("127.0.0.1"));
    pipes.SetNetworkPort(QStringLiteral("Raw"), kRawPipePort);
    backend->StartCameraStreaming();
    ASSERT_TRUE(backend->Camera()->GetIsStreaming());
    ASSERT_TRUE(session->WatchLog());

    const json started = session->Call("System/SetRawImageStreamServer", {{"running", true}, {"downscale", 1}});
    ASSERT_EQ(started["code"], "OK") << started.dump();
    const json info = session->Call("System/GetRawImageStreamServerInfo");
    ASSERT_EQ(info["code"], "OK") << info.dump();
    EXPECT_EQ(info["reply"].value("running", false), true);
    EXPECT_EQ(info["reply"].value("downscale", 0), 1);
    EXPECT_EQ(info["reply"].value("port", 0), kRawPipePort);
    const std::string sdpText = info["reply"].value("sdp", "");
    ASSERT_NE(sdpText.find("m=video " + std::to_string(kRawPipePort)), std::string::npos) << sdpText;

    const QString sdp = QDir::currentPath() + QStringLiteral("/raw.sdp");
    std::ofstream(sdp.toStdString()) << sdpText;
    const QString frames = QDir::currentPath() + QStringLiteral("/raw-frames");
    ASSERT_TRUE(QDir().mkpath(frames));
    QProcess receiver;
    StartSdpReceiver(receiver, sdp, frames, SdpPictureFormat::kGray8);
    ASSERT_TRUE(receiver.waitForStarted(5000));
    const bool decoded = PumpUntil([&] { return QDir(frames).entryList({"*.png"}).size() >= 4; }, 30s);
    receiver.kill();
    receiver.waitForFinished(5000);
    ASSERT_TRUE(decoded) << receiver.readAllStandardError().toStdString();
    const QStringList pngs = QDir(frames).entryList({"*.png"}, QDir::Files, QDir::Name);
    // The one before the last: the last may be cut by the kill.
    const cv::Mat image = cv::imread((frames + '/' + pngs[pngs.size() - 2]).toStdString(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.cols, kRegionWidth / 2);
    EXPECT_EQ(image.rows, kRegionHeight / 2);
    const cv::Point2d spot = SpotCentre(image);
    EXPECT_NEAR(spot.x, kRegionWidth / 4.0, 4);
    EXPECT_NEAR(spot.y, kRegionHeight / 4.0, 4);

    EXPECT_TRUE(session->WaitForLog([](const json& item) {
        return item.value("level", -1) == 0 && item.value("message", "").rfind("Stream pipeline opened: ", 0) == 0;
    })) << "no \"Stream pipeline opened: \" line at INFO on the log stream";
    const json stopped = session->Call("System/SetRawImageStreamServer", {{"running", false}});
    EXPECT_EQ(stopped["code"], "OK") << stopped.dump();
}

// The frames of a pipe as ffmpeg (the demuxer ffplay reads with) decodes them
// from the pipe's SDP: each frame's presentation time and when the test saw
// it, in seconds, and whether it was a key frame.
struct PlayedFrame {
    double pts = 0, wall = 0;
    bool key = false;
};
std::vector<PlayedFrame> PlayFromSdp(const QString& sdp, int frames, std::string* errors) {
    QProcess player;
    player.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-hide_banner", "-loglevel", "info", "-protocol_whitelist", "file,udp,rtp",
                             "-analyzeduration", "500000", "-i", sdp, "-frames:v", QString::number(frames), "-vf",
                             "showinfo", "-f", "null", "-"});
    std::vector<PlayedFrame> played;
    if (!player.waitForStarted(5000)) return played;
    const auto start = std::chrono::steady_clock::now();
    std::string pending;
    const auto readLines = [&] {
        pending += player.readAllStandardError().toStdString();
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            const std::size_t at = line.find("pts_time:");
            if (at == std::string::npos || line.find("Parsed_showinfo") == std::string::npos) {
                *errors += line + '\n';
                continue;
            }
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            played.push_back({std::stod(line.substr(at + 9)), wall, line.find(" iskey:1 ") != std::string::npos});
        }
        return player.state() == QProcess::NotRunning;
    };
    PumpUntil(readLines, std::chrono::seconds(15 + frames / 10));
    player.kill();
    player.waitForFinished(5000);
    readLines();
    return played;
}

// Both pipes declare the rate the camera runs at (not its maximum), and a
// player's clock keeps the camera's: over the frames played in step with
// their arrival (ffmpeg hands the frames read while it probed the stream on
// at once), presentation time and wall time advance alike and the frames
// come at the declared rate, with a key frame every second (so a player that
// joins late shows a picture soon). A rate changed while a pipe is closed, or
// while it ran, is the one its next SDP declares.
TEST_F(RemoteOnBackend, ThePipesDeclareTheCamerasRateAndPlayersKeepItsTime) {
    ConnectEmulator();
    backend->ChangeCameraRoi(kRegionX, kRegionY, kRegionWidth, kRegionHeight);
    ExternalStreamManager& pipes = backend->Pipes();
    const json rateBefore = session->Call("Halometer/Get", {{"key", "device.fps"}});
    const json exposureBefore = session->Call("Halometer/Get", {{"key", "device.exposure"}});
    ASSERT_EQ(rateBefore["code"], "OK") << rateBefore.dump();
    ASSERT_EQ(exposureBefore["code"], "OK") << exposureBefore.dump();
    ASSERT_EQ(Set("device.exposure", {{"float_value", 5000}})["code"], "OK");  // short enough for 100 fps
    ASSERT_EQ(Set("device.fps", {{"float_value", 20}})["code"], "OK");
    ASSERT_GT(backend->Camera()->GetMaxFrameRate(), 40) << "the emulator's maximum is no test of the rate declared";
    backend->StartCameraStreaming();
    ASSERT_TRUE(backend->Camera()->GetIsStreaming());

    struct PipeCase {
        const char* name;
        const char* set;
        const char* info;
        int port;
    };
    const PipeCase cases[] = {
        {"Raw", "System/SetRawImageStreamServer", "System/GetRawImageStreamServerInfo", kRawPipePort},
        {"Profiled", "System/SetProfiledImageStreamServer", "System/GetProfiledImageStreamServerInfo",
         kRawPipePort + 2},
    };
    for (const PipeCase& c : cases) {
        pipes.SetNetworkIpAddress(QString::fromLatin1(c.name), QStringLiteral("127.0.0.1"));
        pipes.SetNetworkPort(QString::fromLatin1(c.name), c.port);
        const json started = session->Call(c.set, {{"running", true}, {"downscale", 0}});
        ASSERT_EQ(started["code"], "OK") << c.name << ": " << started.dump();
        const json info = session->Call(c.info);
        ASSERT_EQ(info["code"], "OK") << c.name << ": " << info.dump();
        const std::string sdpText = info["reply"].value("sdp", "");
        EXPECT_NE(sdpText.find("\na=framerate:20\n"), std::string::npos) << c.name << ": " << sdpText;

        const QString sdp = QDir::currentPath() + QStringLiteral("/%1.sdp").arg(QString::fromLatin1(c.name));
        std::ofstream(sdp.toStdString()) << sdpText;
        std::string errors;
        const std::vector<PlayedFrame> played = PlayFromSdp(sdp, 80, &errors);
        ASSERT_GE(played.size(), 60u) << c.name << ": " << errors;
        // From a second after the first frame came out: in step by then.
        std::size_t first = 0;
        while (first + 1 < played.size() && played[first].wall < played.front().wall + 1.0) ++first;
        const PlayedFrame& a = played[first];
        const PlayedFrame& b = played.back();
        ASSERT_GT(b.wall - a.wall, 1.5) << c.name;
        const double rate = double(played.size() - 1 - first) / (b.pts - a.pts);
        EXPECT_NEAR(rate, 20, 4) << c.name << ": frames per second of presentation time";
        EXPECT_NEAR(b.pts - a.pts, b.wall - a.wall, 0.25)
            << c.name << ": presentation time against wall time over " << b.wall - a.wall << " s";
        std::size_t keys = 0, longestRun = 0, run = 0;
        for (const PlayedFrame& frame : played) {
            keys += frame.key;
            run = frame.key ? 0 : run + 1;
            longestRun = std::max(longestRun, run);
        }
        EXPECT_GE(keys, 3u) << c.name << ": key frames in " << played.size() << " frames";
        EXPECT_LE(longestRun, 21u) << c.name << ": frames in a row without a key frame";
        const json stopped = session->Call(c.set, {{"running", false}});
        EXPECT_EQ(stopped["code"], "OK") << c.name << ": " << stopped.dump();
    }

    // Changed while "Raw" runs: the running pipe keeps the rate it declared
    // (and sends no faster); both declare the new one once closed.
    const PipeCase& raw = cases[0];
    ASSERT_EQ(session->Call(raw.set, {{"running", true}})["code"], "OK");
    ASSERT_EQ(Set("device.fps", {{"float_value", 10}})["code"], "OK");
    const auto declares = [&](const PipeCase& c, const std::string& rate) {
        return PumpUntil([&] {
            return session->Call(c.info)["reply"].value("sdp", "").find("\na=framerate:" + rate + "\n") !=
                   std::string::npos;
        });
    };
    EXPECT_TRUE(declares(cases[1], "10")) << "Profiled, closed: " << session->Call(cases[1].info).dump();
    EXPECT_TRUE(declares(raw, "20")) << "Raw, running: " << session->Call(raw.info).dump();
    ASSERT_EQ(session->Call(raw.set, {{"running", false}})["code"], "OK");
    EXPECT_TRUE(declares(raw, "10")) << "Raw, stopped: " << session->Call(raw.info).dump();
    backend->StopCameraStreaming();
    Set("device.fps", rateBefore["reply"]["value"]);
    Set("device.exposure", exposureBefore["reply"]["value"]);
}

// A settings name that never saved the camera (a new install, a new name):
// connecting from the menu and reconnecting over the system service leave the
// camera's region the whole sensor, however small it was before.
TEST_F(RemoteOnBackend, ConnectingWithoutSavedRegionKeepsTheWholeSensor) {
    const QString fresh = QStringLiteral("first-connection");
    const QString before = backend->GetLoadedSettingsName();
    ASSERT_TRUE(backend->LoadConfigSettings(fresh, false));
    const auto region = [&] {
        int64_t width = 0, height = 0, x = -1, y = -1;
        EXPECT_TRUE(emulator->FeatureInt("Width", &width) && emulator->FeatureInt("Height", &height) &&
                    emulator->FeatureInt("OffsetX", &x) && emulator->FeatureInt("OffsetY", &y));
        return std::array<int64_t, 4>{x, y, width, height};
    };
    const std::array<int64_t, 4> whole{0, 0, kEmulatorSensorWidth, kEmulatorSensorHeight};
    // Streaming from the camera so connected records measurements.
    const auto recordsRows = [&] {
        const auto rows = [] {
            BeamDataContainer::LockedQuery locked = BeamDataContainer::LockQuery();
            return locked->exec(QStringLiteral("SELECT COUNT(*) FROM main;")) && locked->next()
                       ? locked->value(0).toLongLong()
                       : -1;
        };
        const long long before = rows();
        backend->StartCameraStreaming();
        const bool recorded = PumpUntil([&] { return rows() >= before + 3; }, 20s);
        backend->StopCameraStreaming();
        PumpUntil([&] { return !backend->Camera()->GetIsStreaming(); });
        return recorded && before >= 0;
    };

    ASSERT_TRUE(backend->ConnectCamera(QString::fromLatin1(kEmulatorSerial), 1));  // "Devices > Connect..."
    QCoreApplication::processEvents();  // the connection's settings, queued to this thread
    EXPECT_EQ(region(), whole) << "connected from the menu";
    EXPECT_TRUE(recordsRows()) << "no rows recorded after connecting from the menu";

    backend->ChangeCameraRoi(kRegionX, kRegionY, 64, 64);
    const json disconnected = session->Call("System/DisconnectDevice");
    ASSERT_EQ(disconnected["code"], "OK") << disconnected.dump();
    ASSERT_FALSE(backend->Camera()->GetConnected());
    ConnectEmulator();
    EXPECT_EQ(region(), whole) << "reconnected over the system service";
    EXPECT_TRUE(recordsRows()) << "no rows recorded after reconnecting over the system service";

    backend->DisconnectAllCameras();
    if (!before.isEmpty()) {
        EXPECT_TRUE(backend->LoadConfigSettings(before, false));
    }
    backend->RemoveConfigSetting(fresh);
}

TEST_F(RemoteOnBackend, SetAndGetReachTheCameraAndTheImageView) {
    ConnectEmulator();
    mirstad_sdk::TavricCamera& camera = *backend->Camera();

    const json exposure = Set("device.exposure", {{"float_value", 20000}});
    ASSERT_EQ(exposure["code"], "OK") << exposure.dump();
    double emulated = 0;
    ASSERT_TRUE(emulator->FeatureFloat("ExposureTime", &emulated));
    EXPECT_EQ(emulated, 20000);
    const json read = session->Call("Halometer/Get", {{"key", "device.exposure"}});
    ASSERT_EQ(read["code"], "OK") << read.dump();
    const json& reply = read["reply"];
    EXPECT_EQ(reply.value("key", ""), "device.exposure");
    EXPECT_EQ(reply["value"].value("float_value", 0.0), 20000);
    EXPECT_EQ(float(reply["min"].value("float_value", -1.0)), float(camera.GetMinExposure())) << reply.dump();
    EXPECT_EQ(float(reply["max"].value("float_value", -1.0)), float(camera.GetMaxExposure())) << reply.dump();
    EXPECT_LT(camera.GetMinExposure(), camera.GetMaxExposure());

    const uint64_t before = FramesSent();
    const json streaming = Set("device.streaming", {{"bool_value", true}});
    ASSERT_EQ(streaming["code"], "OK") << streaming.dump();
    EXPECT_TRUE(camera.GetIsStreaming());
    EXPECT_TRUE(PumpUntil([&] { return FramesSent() >= before + 3; }, 10s)) << "frames sent: " << FramesSent() - before;

    const json colormap = Set("image.colormap", {{"int_value", 3}});
    ASSERT_EQ(colormap["code"], "OK") << colormap.dump();
    QObject* imaging = backend->FindQmlObject(QStringLiteral("imaging"));
    ASSERT_NE(imaging, nullptr);
    EXPECT_EQ(imaging->property("colormapIndex").toInt(), 3);

    const json stop = Set("device.streaming", {{"bool_value", false}});
    ASSERT_EQ(stop["code"], "OK") << stop.dump();
    ASSERT_TRUE(PumpUntil([&] { return !camera.GetIsStreaming(); }));
    // Stopped: over five frame periods at most the frame in flight arrives.
    const uint64_t stoppedAt = FramesSent();
    const double period = 1000.0 / camera.GetFrameRate();
    PumpUntil([] { return false; }, std::chrono::milliseconds(int(5 * period)));
    EXPECT_LE(FramesSent(), stoppedAt + 1);
}

}  // namespace
}  // namespace tavric::testing
