// The remote services over a real Backend: this process makes a namespace
// pair, runs the camera emulator in the camera namespace and, in its own
// (host) namespace, one Backend over the real SDK and producer with its main
// window loaded offscreen, the data and configuration folders in a temporary
// working folder. The tests then reach the Backend's server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/shell/backend.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/app/shell/remote/backend_on_emulator.h"
#include "tests/app/remote/remote_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

// Qt's offscreen platform keeps its screens until the process ends, the
// pipes' GStreamer its one GLib buffer, and fontconfig the font set the main
// window's text was laid out with.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\nleak:libglib-2.0.so\nleak:libfontconfig.so\n";
}

namespace tavric::testing {

BackendOnEmulator& TheBackendOnEmulator() {
    static BackendOnEmulator shared;
    return shared;
}

namespace {

std::unique_ptr<camemu::Emulator> StartEmulator(const NetnsPair& pair, std::string* error) {
    camemu::EmulatorConfig config;
    config.interface_name = pair.CameraInterface();
    config.serial = kEmulatorSerial;
    config.sensor_width = kEmulatorSensorWidth;
    config.sensor_height = kEmulatorSensorHeight;
    config.beam.width_x = 60;
    config.beam.width_y = 40;
    config.beam.background = 0;
    config.beam.noise = 0;
    return StartCameraInPair(pair, config, error);
}

// Loads the main window and waits until its start-up work has ended; false
// when it did not within 60 s.
bool LoadMainWindow(Backend& backend) {
    bool done = false;
    QObject::connect(&backend, &Backend::endBusyWork, &backend, [&](bool, const QString& message) {
        if (message == QLatin1String("Done")) done = true;
    });
    backend.Engine().load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (backend.Engine().rootObjects().isEmpty()) return false;
    const bool ready = PumpUntil([&] { return done; }, std::chrono::seconds(60));
    backend.WaitForWorker();
    return ready;
}

}  // namespace
}  // namespace tavric::testing

int main(int argc, char** argv) {
    using namespace tavric::testing;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {  // no Backend needed to list them
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    ScopedWorkDir folder;
    if (!folder.Ok()) return 2;
    const std::string here = std::filesystem::current_path().string();
    setenv("XDG_DATA_HOME", (here + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (here + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", here.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    unsetenv("HALOMETER_UPDATER");

    BackendOnEmulator& shared = TheBackendOnEmulator();
    std::unique_ptr<NetnsPair> pair = NetnsPair::Create(&shared.skipReason);
    ::testing::InitGoogleTest(&argc, argv);
    if (!pair) return RUN_ALL_TESTS();  // every test skips with the reason
    std::string error;
    std::unique_ptr<tavric::camemu::Emulator> emulator = StartEmulator(*pair, &error);
    if (!emulator) {
        std::fprintf(stderr, "the emulator did not start: %s\n", error.c_str());
        return 1;
    }
    int result = 1;
    {
        Backend backend(argc, argv);
        if (LoadMainWindow(backend)) {
            shared.backend = &backend;
            shared.emulator = emulator.get();
            shared.stopEmulator = [&] {
                emulator->Stop();
                emulator.reset();
                shared.emulator = nullptr;
            };
            shared.startEmulator = [&] {
                emulator = StartEmulator(*pair, &error);
                shared.emulator = emulator.get();
                return emulator != nullptr;
            };
            result = RUN_ALL_TESTS();
            shared = BackendOnEmulator{};
        } else {
            std::fprintf(stderr, "the main window did not finish its start-up\n");
        }
    }
    if (emulator) emulator->Stop();
    emulator.reset();
    pair.reset();
    return result;
}
