/*
 * Saves and restores the pipe endpoints of the process's one Backend, and starts other processes
 * for tests. The endpoint guard uses g_backend when made and when destroyed, so it must not
 * outlive the Backend.
 */
#include "tests/app/shell/backend_test_support.h"

#include "app/shell/backend.h"

#include <QProcess>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavric::testing {

namespace {
// The order matters: the same index picks a pipe's entry in kept.
const char* const kKeptPipeNames[] = {"Raw", "Profiled"};
}  // namespace

qint64 StoppedTwin() {
    const pid_t pid = fork();
    if (pid == 0) {
        raise(SIGSTOP);
        // Reached only once the twin is continued; _exit skips the exit handlers inherited from
        // the parent.
        _exit(0);
    }
    int status = 0;
    // WUNTRACED returns once the child has stopped; without it the wait would block until the
    // child ended.
    waitpid(pid, &status, WUNTRACED);
    return pid;
}

PipeEndpointsKept::PipeEndpointsKept() {
    ExternalStreamManager& pipes = g_backend->Pipes();
    for (int i = 0; i < 2; ++i)
        kept[i] = {pipes.GetNetworkIpAddress(kKeptPipeNames[i]), pipes.GetNetworkPort(kKeptPipeNames[i]),
                   pipes.GetNetworkMtu(kKeptPipeNames[i]), pipes.GetSourceDownscaleLevel(kKeptPipeNames[i])};
}

PipeEndpointsKept::~PipeEndpointsKept() {
    ExternalStreamManager& pipes = g_backend->Pipes();
    for (int i = 0; i < 2; ++i) {
        pipes.SetNetworkIpAddress(kKeptPipeNames[i], kept[i].ip);
        pipes.SetNetworkPort(kKeptPipeNames[i], kept[i].port);
        pipes.SetNetworkMtu(kKeptPipeNames[i], kept[i].mtu);
        pipes.SetSourceDownscaleLevel(kKeptPipeNames[i], kept[i].downscale);
    }
}

ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env, int limitMs,
                      const QString& workingFolder) {
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    if (!workingFolder.isEmpty()) process.setWorkingDirectory(workingFolder);
    process.start(program, args);
    if (!process.waitForStarted()) return run;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        // finished stays false and exitCode -1, but output written before the limit is still read
        // below.
        process.waitForFinished();
    } else {
        // A crash within the limit also gives finished false.
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace tavric::testing
