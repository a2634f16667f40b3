#pragma once
// What the Backend tests share: the process's one Backend, and the run of a
// program with its environment, output and time limit.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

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

ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int limitMs = 60000);

}  // namespace tavric::testing
