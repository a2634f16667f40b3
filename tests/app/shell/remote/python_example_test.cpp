// The README's Python example (examples/python/halometer_profiles.py, as the build
// writes it beside its messages) against a real Backend streaming from the camera
// emulator: it sets the exposure, reads it back, starts the "Raw" pipe and writes
// its SDP, and prints beam-profile items.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <regex>
#include <sstream>
#include <string>

#include "app/shell/backend.h"
#include "tests/app/remote/python_session.h"
#include "tests/app/remote/remote_test_support.h"
#include "tests/app/shell/remote/backend_on_emulator.h"

namespace tavric::testing {
namespace {

using nlohmann::json;

// The port is written twice, here and inside the address below, and both must change together: the
// server starts on this number while the script and the Python session dial the address.
constexpr int kExampleServerPort = 50051;
const QString kExampleAddress = QStringLiteral("127.0.0.1:50051");

class PythonExample : public ::testing::Test {
protected:
    // A skip returns before backend is set, and that null pointer is how TearDown knows there is
    // nothing to undo.
    void SetUp() override {
        const BackendOnEmulator& shared = TheBackendOnEmulator();
        if (!shared.skipReason.empty()) GTEST_SKIP() << shared.skipReason;
        backend = shared.backend;
        backend->Server().Start(QStringLiteral("127.0.0.1"), kExampleServerPort);
        // Start's effect is awaited by pumping this thread's events until the server reports
        // running, so no client dials too early.
        ASSERT_TRUE(PumpUntil([&] { return backend->Server().running(); }));
    }
    // GoogleTest calls this even after a failed assertion in SetUp or the test body. The Backend
    // outlives the fixture, so the pipe, the stream, the connection and the server are all shut
    // down here, whatever the test reached.
    void TearDown() override {
        if (backend == nullptr) return;
        backend->Pipes().Stop(QStringLiteral("Raw"));
        backend->StopCameraStreaming();
        backend->DisconnectAllCameras();
        backend->Server().Stop();
        QCoreApplication::processEvents();
    }
    // The emulated camera listed and connected over the system service.
    void ConnectEmulator() {
        PythonSession session(kExampleAddress.toStdString());
        ASSERT_TRUE(session.Started());
        bool listed = false;
        // Discovery gets up to five rounds and stops after the first that lists the emulator's
        // serial number.
        for (int round = 0; round < 5 && !listed; ++round) {
            const json list = session.Call("System/GetDeviceList");
            for (const json& device : list["reply"].value("devices", json::array()))
                listed = listed || device.value("serial_number", "") == kEmulatorSerial;
        }
        ASSERT_TRUE(listed) << "GetDeviceList never listed " << kEmulatorSerial;
        const json connected = session.Call("System/ConnectDevice", {{"serial_number", kEmulatorSerial}});
        ASSERT_EQ(connected["code"], "OK") << connected.dump();
        QCoreApplication::processEvents();  // the connection's settings, queued to this thread
    }
    Backend* backend = nullptr;
};

TEST_F(PythonExample, SetsTheExposureAndPrintsTheBeamProfiles) {
    ConnectEmulator();
    // A fatal assertion inside ConnectEmulator returns only from that helper, so the test has to
    // check for it before going on without a camera.
    if (HasFatalFailure()) return;
    // A 640 x 480 region at the sensor's centre, where the emulator's beam is.
    backend->ChangeCameraRoi(320, 272, 640, 480);
    backend->StartCameraStreaming();
    ASSERT_TRUE(backend->Camera()->GetIsStreaming());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sdp = folder.filePath("raw.sdp");
    // Starts as a failure value, so a status that is never written cannot pass for a clean exit.
    int status = -1;
    const std::string out =
        RunPythonScript(QStringLiteral(HALOMETER_PYTHON_EXAMPLE),
                        {kExampleAddress, "--exposure", "5000", "--count", "5", "--raw-sdp", sdp}, &status, 60000);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(backend->Pipes().IsRunning(QStringLiteral("Raw")));
    QFile sdpFile(sdp);
    ASSERT_TRUE(sdpFile.open(QIODevice::ReadOnly)) << out;
    const QString sdpText = QString::fromUtf8(sdpFile.readAll());
    EXPECT_TRUE(sdpText.contains("m=video " + QString::number(backend->Pipes().GetNetworkPort("Raw")) + " RTP/AVP"))
        << sdpText.toStdString();
    EXPECT_NEAR(backend->Camera()->GetExposure(), 5000, 1);
    // The output is read in order: the exposure line, the pipe line, then nothing but items.
    std::istringstream lines(out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(exposure 5000\.0 \(from \S+ to \S+\))"))) << line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "raw pipe to " + backend->Pipes().GetNetworkIpAddress("Raw").toStdString() + ":" +
                        std::to_string(backend->Pipes().GetNetworkPort("Raw")) + ", its SDP in " + sdp.toStdString());
    // A line such as "12:34:56.123456 centroid -3.20 14.05 diameter 250.75 power 0.8" matches.
    // Centroids may be negative, a diameter may not, and "nan" fails for either, while power
    // accepts any text without spaces.
    const std::regex item(R"(\d\d:\d\d:\d\d\.\d{6} centroid -?\d+\.\d\d -?\d+\.\d\d diameter \d+\.\d\d power \S+)");
    int items = 0;
    // Lines that don't match are counted too, so a stray sixth line fails both its own check and
    // the total, which must equal the --count passed above.
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, item)) << line;
        ++items;
    }
    EXPECT_EQ(items, 5) << out;
}

}  // namespace
}  // namespace tavric::testing
