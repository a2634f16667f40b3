/*
 * Takes over Qt's message output and sends each accepted message to stderr, to the process-wide
 * emitter and, in file mode, to a log file. InitLog prepares the shared state and installs one of
 * two handlers, which both run Handle on the thread that logged. Two locks are involved: the log
 * mutex is taken first and the emitter's own mutex inside it, so code holding the emitter's mutex
 * must not log. Signals are emitted with neither held.
 */
#include "app/shell/application_log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "app/camera/system_warning.h"

namespace mirstad_sdk {

namespace {

// Shared by all logging threads; the fields below the mutex are read and written with it held.
struct LogState {
    std::mutex mutex;  // the log mutex: console, emitter update, file line
    bool includeDebug = false;
    QString filePath;
    bool fileRefusalTold = false;  // the file could not be opened and that was said; until it can
};

// Never deleted on purpose: destructors of static objects may still log at exit, and the handler
// then needs a living mutex.
LogState& State() {
    static LogState* const state = new LogState();  // lives until the process ends
    return *state;
}

// Null until the first InitLog. It is atomic because any thread may log while InitLog stores it.
std::atomic<LogEmitter*> g_emitter{nullptr};

// Qt leaves the context's strings null where no source information was compiled in, and neither %s
// nor strcmp may be given null.
const char* ContextText(const char* text) { return text != nullptr ? text : ""; }

// Prints the console line and gives the level word; null when the message is
// not logged at all.
const char* ConsoleLine(QtMsgType type, const QMessageLogContext& context, const QString& text, bool withFile) {
    // Runs with the log mutex already held by Handle; locking it here again would deadlock, as
    // std::mutex is not recursive.
    const bool includeDebug = State().includeDebug;
    const QByteArray local = text.toLocal8Bit();
    const char* file = ContextText(context.file);
    const char* function = ContextText(context.function);
    switch (type) {
        case QtDebugMsg:
            if (!includeDebug) return nullptr;
            std::fprintf(stderr, "Debug: %s \n", local.constData());
            return "DEBUG";
        case QtInfoMsg:
            std::fprintf(stderr, "Info: %s \n", local.constData());
            return "INFO";
        case QtWarningMsg:
            // Without debug output a warning passes only in the system warning category; others
            // vanish from console, emitter and file alike.
            if (!includeDebug && std::strcmp(ContextText(context.category), kSystemWarningCategory) != 0)
                return nullptr;
            std::fprintf(stderr, "Warning: %s (%s:%u)\n", local.constData(), file, unsigned(context.line));
            return "WARNING";
        case QtCriticalMsg:
            std::fprintf(stderr, "Critical: %s (%s:%u, %s)\n", local.constData(), file, unsigned(context.line),
                         function);
            return "ERROR";
        case QtFatalMsg:
            std::fprintf(stderr, "Fatal: %s (%s:%u, %s)\n", local.constData(), file, unsigned(context.line), function);
            // In file mode a fatal message is recorded as ERROR, so a search of the log file for
            // FATAL finds no such level. Qt aborts the process once the handler returns.
            return withFile ? "ERROR" : "FATAL";
    }
    return nullptr;
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text, bool withFile) {
    LogEmitter* emitter = g_emitter.load();
    QDateTime now;
    QString level, refusal;
    {
        // One lock spans the time stamp, console, emitter and file, so messages from several
        // threads appear in the same order in each and their stamps follow that order.
        std::lock_guard<std::mutex> lock(State().mutex);
        const char* word = ConsoleLine(type, context, text, withFile);
        if (word == nullptr) return;
        level = QString::fromLatin1(word);
        now = QDateTime::currentDateTime();
        if (emitter != nullptr) emitter->SetEntry(now, level, text);
        if (withFile) {
            // Opened and closed for each message, so a line has left the program's buffers before
            // the handler returns, even when Qt aborts next.
            QFile file(State().filePath);
            if (file.open(QIODevice::Append | QIODevice::Text)) {
                const QString line = now.toString(QStringLiteral("[hh:mm:ss.zzz] ")) + level + ": " + text + "\n";
                file.write(line.toUtf8());
                // Arms the notice again: if opening fails, fails, works and fails, the refusal is
                // told at the first and fourth message.
                State().fileRefusalTold = false;
            } else if (!std::exchange(State().fileRefusalTold, true)) {
                // Said once, on the console and in the window's log, until the file opens again.
                refusal = QStringLiteral(
                              "The log file %1 cannot be written (%2); the log is kept only here and in the window")
                              .arg(State().filePath, file.errorString());
                // Printed directly, since logging it through Qt from here would call for the
                // handler while the log mutex is held.
                std::fprintf(stderr, "Critical: %s\n", refusal.toLocal8Bit().constData());
            }
        }
    }
    if (emitter == nullptr) return;
    // Emitted after the lock is released, because directly connected slots run inside the emit and
    // may log themselves. The arguments are this message's own values; the emitter may already
    // hold a newer entry from another thread.
    emit emitter->changed(now, level, text);
    if (refusal.isEmpty()) return;
    // The refusal is the newest entry after the one it came with.
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        emitter->SetEntry(now, QStringLiteral("ERROR"), refusal);
    }
    emit emitter->changed(now, QStringLiteral("ERROR"), refusal);
}

}  // namespace

// Each getter locks for itself, so reading time, type and message in turn can mix two entries; the
// arguments of changed belong together.
QDateTime LogEmitter::time() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return time_;
}
QString LogEmitter::type() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
}
QString LogEmitter::message() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return message_;
}
QString LogEmitter::saveDir() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return saveDir_;
}
QString LogEmitter::saveFile() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return saveFile_;
}

void LogEmitter::setTime(const QDateTime& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = time;
}
void LogEmitter::setType(const QString& type) {
    std::lock_guard<std::mutex> lock(mutex_);
    type_ = type;
}
void LogEmitter::setMessage(const QString& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    message_ = message;
}

// An unchanged directory sends no signal. The emit stands outside the block because a direct slot
// calling saveDir() would lock the same mutex again.
void LogEmitter::setSaveDir(const QString& dir) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (saveDir_ == dir) return;
        saveDir_ = dir;
    }
    emit saveDirChanged();
}

void LogEmitter::setSaveFile(const QString& file) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (saveFile_ == file) return;
        saveFile_ = file;
    }
    emit saveFileChanged();
}

// Sets the three fields under one lock but emits nothing; Handle emits changed itself once the log
// mutex is free.
void LogEmitter::SetEntry(const QDateTime& time, const QString& type, const QString& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = time;
    type_ = type;
    message_ = message;
}

LogEmitter* LogEmitterInstance() { return g_emitter.load(); }

std::unique_ptr<Logger> InitLog(bool toFile, bool includeDebug) {
    auto logger = std::make_unique<Logger>();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs");
    // The date is that of the InitLog call and the path is not worked out again, so messages after
    // midnight continue in the same file.
    const QString name = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
    // One emitter for the process, started afresh by every InitLog: threads
    // that log and QML's context property may still hold it.
    static LogEmitter* const emitter = new LogEmitter();
    emitter->SetEntry(QDateTime(), QString(), QString());
    emitter->setSaveDir(dir);
    emitter->setSaveFile(name);
    // Creates missing parent directories too. The result is not looked at; a failure shows later,
    // when Handle cannot open the file.
    QDir().mkpath(dir);
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().includeDebug = includeDebug;
        State().filePath = dir + QStringLiteral("/") + name;
    }
    // Emitter and path are in place before the handler is installed, as another thread may log the
    // moment it is.
    g_emitter = emitter;
    qInstallMessageHandler(toFile ? LogMessageHandler : ConsoleMessageHandler);
    return logger;
}

void LogMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Handle(type, context, text, true);
}

void ConsoleMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Handle(type, context, text, false);
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_application_log.cpp"
