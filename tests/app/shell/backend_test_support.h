#pragma once
// What the Backend tests share: the process's one Backend, and the run of a
// program with its environment, output and time limit.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class Backend;
namespace tavric::testing {
class FakeCameraSystem;
}

// Made by the test program's main before the tests run: the Backend and the
// fake SDK system its camera system holds.
extern Backend* g_backend;
extern tavric::testing::FakeCameraSystem* g_cameraSystem;

namespace tavric::testing {

struct ProgramRun {
    bool finished = false;  // false: killed at the limit, or it did not start
    int exitCode = -1;
    QString out, err;
};

// Keeps the two pipes' endpoints as it found them: a test that loads settings
// leaves them as a fresh Backend has them.
class PipeEndpointsKept {
public:
    PipeEndpointsKept();
    ~PipeEndpointsKept();

private:
    struct Endpoint {
        QString ip;
        int port, mtu, downscale;
    };
    Endpoint kept[2];
};

// A stopped child of this program: a live instance of the same executable
// until the caller kills and reaps it.
qint64 StoppedTwin();

// Runs the program to its end (killed after limitMs); in `workingFolder` when
// one is named, else in this process's working folder.
ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int limitMs = 60000, const QString& workingFolder = QString());

// The main window's run of --main-window-child: exec with a click on the
// close button once the window is enabled (end "button"), or SIGTERM or
// SIGINT to the process then (end "SIGTERM", "SIGINT"); the exit code of exec.
int RunMainWindow(Backend& backend, const char* end);
// The run of --brightness-child: a search started over the fake camera;
// its exit code (0: searching). Backend is destroyed after it returns.
int RunBrightnessChild(Backend& backend, FakeCameraSystem& system);
// What that run leaves once Backend is gone, printed.
void ReportMainWindowRunEnd(const QString& databasePath, const QString& dataFolder);

// For --emulator-child: a namespace pair with the emulator on its camera side
// (this thread moved to its host side) and "conf.ini" in dataFolder naming
// the camera; null with *why when it cannot be made. The camera runs until
// the holder goes. The scenario "clipped" puts the beam near the left edge.
std::shared_ptr<void> StartCameraForChild(const QString& dataFolder, const std::string& scenario, std::string* why);
// exec with a scenario ("window", "clipped" or "capture", emulator_run.cpp) once
// streaming has recorded rows; pictures go into `out`; the exit code of exec.
int RunOnEmulator(Backend& backend, const std::string& scenario, const QString& out);

}  // namespace tavric::testing
