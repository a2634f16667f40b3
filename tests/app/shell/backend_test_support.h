#pragma once
// What the Backend tests share: the process's one Backend, and the run of a
// program with its environment, output and time limit.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class Backend;

// Made by the test program's main before the tests run.
extern Backend* g_backend;

namespace tavric::testing {

struct ProgramRun {
    bool finished = false;  // false: killed at the limit, or it did not start
    int exitCode = -1;
    QString out, err;
};

ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                      int limitMs = 60000);

// The main window's run of --main-window-child: exec with a click on the
// close button once the window is enabled; the exit code of exec.
int RunMainWindow(Backend& backend);
// What that run leaves once Backend is gone, printed.
void ReportMainWindowRunEnd(const QString& databasePath, const QString& dataFolder);

}  // namespace tavric::testing
