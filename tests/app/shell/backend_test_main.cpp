// The Backend tests: one Backend per process (it owns the application), made
// here over a fake camera system, with the data and configuration folders in
// a temporary folder, offscreen, in a private network namespace. Started with
// --settings-child the program only builds a Backend and prints the settings
// name it chose (for the tests of the start-up choice, which need a fresh
// process each); started with --main-window-child it runs the main window
// over its Backend instead of the tests (main_window_run.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {  // no Backend needed to list them
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    std::string folder;
    if (!settingsChild) {
        char pattern[] = "/tmp/halometer-backend-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return 2;
        folder = pattern;
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) std::fprintf(stderr, "no private namespace: %s\n", why.c_str());
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    unsetenv("HALOMETER_UPDATER");

    int result = 0;
    QString databasePath, dataFolder;
    {
        tavric::testing::FakeCameraSystem system;
        CameraSystem holder(&system, [](Pellix::ISystem*) {});
        CameraSystem::SetInstance(&holder);
        Backend backend(argc, argv);
        if (settingsChild) {
            std::printf("loaded settings: [%s]\n", backend.GetLoadedSettingsName().toUtf8().constData());
            return 0;
        }
        if (mainWindowChild) {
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
    [[maybe_unused]] const int removed = std::system(("rm -rf '" + folder + "'").c_str());
    return result;
}
