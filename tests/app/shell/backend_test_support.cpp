#include "tests/app/shell/backend_test_support.h"

#include <QProcess>

namespace tavric::testing {

ProgramRun RunProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env, int limitMs) {
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted()) return run;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished();
    } else {
        run.finished = process.exitStatus() == QProcess::NormalExit;
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace tavric::testing
