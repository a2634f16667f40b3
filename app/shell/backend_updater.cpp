// The update check: the updater program named by HALOMETER_UPDATER, started
// with its four arguments as they are (no shell, no quoting), waited for with
// a time limit.
#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/shell/backend.h"

namespace {

// Why the program cannot be started, as the system numbers it (0: it can).
int StartError(const QString& program) {
    // A name with a slash is taken as a path as it stands; a bare name is looked up on PATH, and
    // an empty result means nothing executable was found.
    const QString path = program.contains('/') ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty()) return ENOENT;
    if (access(QFile::encodeName(path).constData(), X_OK) != 0) return errno;
    return 0;
}

}  // namespace

QString Backend::UpdateUrl() {
    // Unset and empty both give an empty array, so either one falls back to localhost.
    const QByteArray host = qgetenv("HALOMETER_UPDATE_HOST");
    return QStringLiteral("https://") + (host.isEmpty() ? QStringLiteral("localhost") : QString::fromUtf8(host)) +
           QStringLiteral("/halometer/.version.json");
}

// Blocks the calling thread until the updater ends or the limit passes. False covers no updater
// named, a failed start, a timeout, a crash and a non-zero exit alike.
bool Backend::LaunchUpdater(const std::string& url, const std::string& version, const std::string& dataFolder,
                            const std::string& programPath, std::chrono::milliseconds limit) {
    qDebug() << "Update check url:" << url.c_str();
    qDebug() << "Current app version:" << version.c_str();
    qDebug() << "Download path:" << dataFolder.c_str();
    qDebug() << "App path:" << programPath.c_str();
    const QByteArray updater = qgetenv("HALOMETER_UPDATER");
    if (updater.isEmpty()) return false;
    const QString program = QString::fromLocal8Bit(updater);

    int error = StartError(program);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (error == 0) {
        process.start(program, {QString::fromStdString(url), QString::fromStdString(version),
                                QString::fromStdString(dataFolder), QString::fromStdString(programPath)});
        // EIO stands in when errno is 0; otherwise error would stay 0 and the failed start would
        // pass as a success.
        if (!process.waitForStarted()) error = errno != 0 ? errno : EIO;
    }
    if (error != 0) {
        std::fprintf(stderr, "Failed to create process. Error code: %d\n", error);
        return false;
    }
    if (!process.waitForFinished(static_cast<int>(limit.count()))) {
        qWarning() << "The updater did not end in" << limit.count() << "ms; it is stopped";
        // The second wait lets the killed child be collected before QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return false;
    }
    // The exit code means something only after a normal exit, so the status is tested first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
