// The Backend tests: one Backend per process (it owns the application), made
// here over a fake camera system, with the data and configuration folders in
// a temporary folder, offscreen, in a private network namespace. Started with
// --settings-child the program only builds a Backend, prints the settings
// name it chose and its video pipes, runs the start-up's work and prints the
// messages for the operator and the name loaded then (for the tests of the
// start-up choice and of the constructed pipes, which need a fresh process
// each; with "save-first" after it, it only saves as a closing window would
// before the start-up), and with --hold-settings-child <name> it loads that settings
// from the same "conf.ini", says so and holds it, its event loop running,
// until its standard input closes (at most 60 s); started with
// --main-window-child it runs the main window over its Backend instead of the
// tests (main_window_run.cpp); with --brightness-child it starts a brightness
// search and ends while it runs; with --emulator-child <scenario> <folder> it
// runs a Backend over the real camera system against the camera emulator in a
// namespace pair (emulator_run.cpp).
#include <gtest/gtest.h>

#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/camera/camera_system.h"
#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "netns/netns_pair.h"
#include "tests/app/camera/fake_camera_system.h"
#include "tests/app/shell/backend_test_support.h"

Backend* g_backend = nullptr;
tavric::testing::FakeCameraSystem* g_cameraSystem = nullptr;

// Qt's offscreen platform keeps its screens until the process ends, and the
// real pipes' GStreamer its one GLib buffer.
extern "C" const char* __lsan_default_suppressions() { return "leak:libqoffscreen.so\nleak:libglib-2.0.so\n"; }

int main(int argc, char** argv) {
    const bool settingsChild = argc > 1 && std::strcmp(argv[1], "--settings-child") == 0;
    const bool mainWindowChild = argc > 1 && std::strcmp(argv[1], "--main-window-child") == 0;
    const bool holdingChild = argc > 2 && std::strcmp(argv[1], "--hold-settings-child") == 0;
    const bool emulatorChild = argc > 3 && std::strcmp(argv[1], "--emulator-child") == 0;
    const bool brightnessChild = argc > 1 && std::strcmp(argv[1], "--brightness-child") == 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {  // no Backend needed to list them
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    std::string folder;
    if (!settingsChild && !holdingChild) {
        char pattern[] = "/tmp/halometer-backend-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 2;
        folder = pattern;
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) std::fprintf(stderr, "no private namespace: %s\n", why.c_str());
    }
    std::shared_ptr<void> emulatedCamera;
    if (emulatorChild) {
        std::string why;
        emulatedCamera = tavric::testing::StartCameraForChild(
            QString::fromStdString(folder + "/data/Mirstad Works/Halo Meter"), argv[2], &why);
        if (!emulatedCamera) {
            std::printf("no emulated camera: %s\n", why.c_str());
            return 77;
        }
        // Files the producer writes into the working folder stay in the run's.
        if (chdir(folder.c_str()) != 0) return 2;
        // The real camera system's window under the X server the test runs.
        if (std::strcmp(argv[2], "capture") != 0) unsetenv("QT_QPA_PLATFORM");
    }

    unsetenv("HALOMETER_UPDATER");

    int result = 0;
    QString databasePath, dataFolder;
    {
        tavric::testing::FakeCameraSystem system;
        CameraSystem holder(&system, [](Pellix::ISystem*) {});
        if (!emulatorChild) CameraSystem::SetInstance(&holder);
        Backend backend(argc, argv);
        if (settingsChild && argc > 2 && std::strcmp(argv[2], "save-first") == 0) {
            // The window's closing sequence before the start-up loaded anything.
            backend.SaveConfigSettings();
            return 0;
        }
        if (settingsChild) {
            std::printf("loaded settings: [%s]\n", backend.GetLoadedSettingsName().toUtf8().constData());
            for (const char* name : {"Raw", "Profiled"}) {
                ExternalStreamManager& pipes = backend.Pipes();
                std::printf("pipe %s: %s %d %d %d %s\n", name, pipes.GetNetworkIpAddress(name).toUtf8().constData(),
                            pipes.GetNetworkPort(name), pipes.GetNetworkMtu(name), pipes.GetSourceDownscaleLevel(name),
                            pipes.IsRunning(name) ? "running" : "stopped");
            }
            // Then the start-up's work, and what it tells the operator.
            QObject::connect(
                &backend, &Backend::errorMessageInvoked, &backend,
                [](const QString& text) { std::printf("message: %s\n", text.toUtf8().constData()); },
                Qt::DirectConnection);
            backend.SwitchAppToHalometer(true, false);
            backend.WaitForWorker();
            std::printf("after start-up: [%s]\n", backend.GetLoadedSettingsName().toUtf8().constData());
            return 0;
        }
        if (holdingChild) {
            const bool loaded = backend.LoadConfigSettings(QString::fromLocal8Bit(argv[2]));
            backend.WaitForWorker();
            std::printf("loaded %s: %d\n", argv[2], loaded);
            std::fflush(stdout);
            QSocketNotifier input(0, QSocketNotifier::Read);
            QObject::connect(&input, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
            QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
            QCoreApplication::exec();
            return loaded ? 0 : 1;
        }
        if (emulatorChild) {
            result = tavric::testing::RunOnEmulator(backend, argv[2], QString::fromLocal8Bit(argv[3]));
        } else if (brightnessChild) {
            result = tavric::testing::RunBrightnessChild(backend, system);
        } else if (mainWindowChild) {
            dataFolder = DataFolder();
            databasePath = dataFolder + '/' + backend.DatabaseFileName();
            result = tavric::testing::RunMainWindow(backend, argc > 2 ? argv[2] : "button");
        } else {
            g_backend = &backend;
            g_cameraSystem = &system;
            ::testing::InitGoogleTest(&argc, argv);
            result = RUN_ALL_TESTS();
            g_backend = nullptr;
        }
    }
    if (mainWindowChild) tavric::testing::ReportMainWindowRunEnd(databasePath, dataFolder);
    emulatedCamera.reset();
    [[maybe_unused]] const int removed = std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}
