#pragma once
// The application log: one process-wide Qt message handler that prints every
// message on the standard error stream, publishes it as the newest entry on
// the log emitter (QML's `log`, the remote log stream) and appends it to the
// day's log file, data folder + "/logs/" + "yyyyMMdd.log" (the start day's
// name is kept for the whole run; every run of a day appends to it), one line
// "[hh:mm:ss.zzz] LEVEL: message" in UTF-8 per entry.
//
// Debug and warning messages are logged only with the include-debug flag;
// info, critical ("ERROR") and fatal ("ERROR", "FATAL" without a file) always.
//
// Threads: Qt calls the handler on the logging thread (GUI, worker, camera,
// gRPC ...). The log mutex serialises the console line, the emitter's update
// and the file line; `changed` is emitted after it is released, on the logging
// thread, so a direct receiver never waits on it (what it logs itself Qt hands
// to its own console output).
// Failures: an unopenable file drops only the file line, and is said once
// (a critical entry, on the console and the emitter) until it opens again;
// write errors are ignored.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <mutex>

namespace mirstad_sdk {

// The newest log entry and the log's location. Property writes store a
// differing value; saveDir and saveFile then emit their signal.
class LogEmitter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QDateTime time READ time WRITE setTime NOTIFY changed)
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY changed)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY changed)
    Q_PROPERTY(QString saveDir READ saveDir WRITE setSaveDir NOTIFY saveDirChanged)
    Q_PROPERTY(QString saveFile READ saveFile WRITE setSaveFile NOTIFY saveFileChanged)

public:
    using QObject::QObject;

    QDateTime time() const;
    QString type() const;
    QString message() const;
    QString saveDir() const;
    QString saveFile() const;
    void setTime(const QDateTime& time);
    void setType(const QString& type);
    void setMessage(const QString& message);
    void setSaveDir(const QString& dir);
    void setSaveFile(const QString& file);

    // The handler's update: the three values at once, without a signal.
    void SetEntry(const QDateTime& time, const QString& type, const QString& message);

signals:
    void changed(QDateTime time, QString type, QString message);
    void saveDirChanged();
    void saveFileChanged();

private:
    mutable std::mutex mutex_;  // guards the five values
    QDateTime time_;
    QString type_, message_, saveDir_, saveFile_;
};

// Kept by the application for the life of the log set-up; no behaviour.
class Logger : public QObject {
    Q_OBJECT
};

// Sets up the log state (the emitter started afresh, its folder and file
// named), creates the log folder and installs LogMessageHandler (toFile) or ConsoleMessageHandler.
std::unique_ptr<Logger> InitLog(bool toFile, bool includeDebug);
// The process-wide emitter; null before the first InitLog. Lives until the
// process ends.
LogEmitter* LogEmitterInstance();

void LogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
void ConsoleMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

}  // namespace mirstad_sdk
