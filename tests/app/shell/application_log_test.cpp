// The application log: what each message type writes to the file, the console
// and the emitter with and without debug messages, UTF-8 lines, one file for
// the runs of a day, a file that cannot be opened, and a receiver that logs.
#include <gtest/gtest.h>

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>

#include "app/shell/application_log.h"
#include "app/camera/system_warning.h"

namespace {

using mirstad_sdk::ConsoleMessageHandler;
using mirstad_sdk::InitLog;
using mirstad_sdk::LogEmitter;
using mirstad_sdk::LogEmitterInstance;
using mirstad_sdk::LogMessageHandler;

// Checks the application log by feeding it messages and comparing three outputs: the day's file,
// the standard error stream and the emitter with its signal. InitLog begins a run and its result
// is held for as long as the run lasts; messages then arrive through Qt or by calling a handler
// directly. Console catches what is printed during a call, and FileLines reads the file back. The
// file is shared by all runs of a day, so tests compare line counts or look at the last lines.
QString LogPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/logs/" +
           QDate::currentDate().toString("yyyyMMdd") + ".log";
}

// A file that cannot be opened gives an empty list, the same as an empty file. Empty parts are
// skipped, so the newline that ends the file does not count as a line.
QStringList FileLines() {
    QFile file(LogPath());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// What `call` writes to the standard error stream.
std::string Console(const std::function<void()>& call) {
    // Text buffered earlier is written out first, so that it goes to the real stream and not into
    // the capture.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    // The redirection works on the file descriptor, so it also catches output that does not pass
    // through this program's stderr buffer. The duplicate keeps the real stream reachable for
    // putting it back.
    const int saved = dup(fileno(stderr));
    dup2(fileno(capture), fileno(stderr));
    call();
    // Flushed before the descriptor is put back; otherwise text still in the buffer would miss the
    // capture and appear on the real stream.
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    // Writing left the position at the end of the temporary file, so reading has to begin again
    // from the start.
    std::rewind(capture);
    std::string text;
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, n);
    std::fclose(capture);
    return text;
}

const QMessageLogContext kContext("source.cpp", 12, "Function()", "default");
// Differs from the context above only in its category, which alone decides whether a warning is
// kept when debug messages are off.
const QMessageLogContext kSystemContext("source.cpp", 12, "Function()", mirstad_sdk::kSystemWarningCategory);

struct Case {
    QtMsgType type;
    bool includeDebug;
    const char* console;  // null: nothing logged at all
    const char* level;
    // Rows that name no context get the ordinary one. The pointer stays valid because both
    // contexts are constants of the file.
    const QMessageLogContext* context = &kContext;
};

TEST(ApplicationLog, EachTypeReachesFileConsoleAndEmitterAsItShould) {
    // Without debug messages, the debug type and ordinary warnings disappear altogether, while
    // information, critical and fatal messages stay. A fatal message reads "Fatal" on the console
    // but carries the level "ERROR" in the file and the emitter.
    const Case cases[] = {
        {QtDebugMsg, true, "Debug: m \n", "DEBUG"},
        {QtDebugMsg, false, nullptr, nullptr},
        {QtInfoMsg, true, "Info: m \n", "INFO"},
        {QtInfoMsg, false, "Info: m \n", "INFO"},
        {QtWarningMsg, true, "Warning: m (source.cpp:12)\n", "WARNING"},
        {QtWarningMsg, false, nullptr, nullptr},
        // A warning the system asks for is kept without debug messages too.
        {QtWarningMsg, false, "Warning: m (source.cpp:12)\n", "WARNING", &kSystemContext},
        {QtWarningMsg, true, "Warning: m (source.cpp:12)\n", "WARNING", &kSystemContext},
        {QtCriticalMsg, true, "Critical: m (source.cpp:12, Function())\n", "ERROR"},
        {QtCriticalMsg, false, "Critical: m (source.cpp:12, Function())\n", "ERROR"},
        {QtFatalMsg, false, "Fatal: m (source.cpp:12, Function())\n", "ERROR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.includeDebug ? " with debug" : " without debug") << " in "
                                        << c.context->category);
        auto logger = InitLog(true, c.includeDebug);
        qInstallMessageHandler(nullptr);  // the cases call the handler themselves
        LogEmitter* emitter = LogEmitterInstance();
        ASSERT_NE(emitter, nullptr);
        // A recognisable entry is stored first, so that a dropped message can be told by the
        // emitter still showing "before". This comes ahead of the spy, whose count then covers the
        // handler call alone.
        emitter->SetEntry(QDateTime(), "before", "before");
        QSignalSpy changed(emitter, &LogEmitter::changed);
        // Earlier cases and earlier runs of the day have written to the same file, so only the
        // difference in lines says anything about this case.
        const int linesBefore = FileLines().size();

        const std::string console = Console([&] { LogMessageHandler(c.type, *c.context, "m"); });

        const QStringList lines = FileLines();
        if (c.console == nullptr) {
            EXPECT_EQ(console, "");
            EXPECT_EQ(lines.size(), linesBefore);
            EXPECT_EQ(emitter->type(), "before");
            EXPECT_EQ(changed.count(), 0);
            continue;
        }
        EXPECT_EQ(console, c.console);
        ASSERT_EQ(lines.size(), linesBefore + 1);
        // A file line is the time with milliseconds in brackets, the level and the text. The
        // source position printed on the console for warnings and worse does not appear in it.
        EXPECT_TRUE(QRegularExpression("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] " + QString(c.level) + ": m$")
                        .match(lines.last())
                        .hasMatch())
            << lines.last().toStdString();
        EXPECT_EQ(emitter->type(), c.level);
        EXPECT_EQ(emitter->message(), "m");
        EXPECT_TRUE(emitter->time().isValid());
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed[0][1].toString(), c.level);
    }
}

TEST(ApplicationLog, WithoutDebugMessagesOnlyTheSystemsWarningsReachTheFile) {
    auto logger = InitLog(true, false);
    const std::string console = Console([] {
        // Both warnings pass through Qt to the handler that InitLog installed; only the one made
        // by SystemWarning may come out.
        qWarning("another warning");
        mirstad_sdk::SystemWarning().noquote() << "gRPC server on 169.254.10.1:50051 accepts unauthenticated calls";
    });
    qInstallMessageHandler(nullptr);
    const QStringList lines = FileLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith("WARNING: gRPC server on 169.254.10.1:50051 accepts unauthenticated calls"))
        << lines.last().toStdString();
    // Searches the whole file of the day, not just the last line, so the dropped text may not
    // stand anywhere in it.
    EXPECT_FALSE(lines.filter("another warning").size()) << lines.join('\n').toStdString();
    EXPECT_NE(console.find("Warning: gRPC server on 169.254.10.1:50051 accepts unauthenticated calls ("),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("another warning"), std::string::npos) << console;
}

TEST(ApplicationLog, TheConsoleOnlyHandlerNamesFatalMessagesFatal) {
    auto logger = InitLog(false, false);
    qInstallMessageHandler(nullptr);
    const int linesBefore = FileLines().size();
    // The handler is called directly because a real qFatal would end the test program. Unlike the
    // handler that writes the file, this one gives the emitter the type "FATAL", not "ERROR".
    EXPECT_EQ(Console([] { ConsoleMessageHandler(QtFatalMsg, kContext, "m"); }),
              "Fatal: m (source.cpp:12, Function())\n");
    EXPECT_EQ(LogEmitterInstance()->type(), "FATAL");
    EXPECT_EQ(FileLines().size(), linesBefore);
}

TEST(ApplicationLog, RunsOfADayAppendUtf8LinesToOneFile) {
    {
        // The inner scope ends the first run before the second begins, so the second InitLog finds
        // an existing file and has to append to it.
        auto logger = InitLog(true, false);
        Console([] { qInfo("first run"); });
    }
    auto logger = InitLog(true, false);
    EXPECT_EQ(LogEmitterInstance()->saveFile(), QDate::currentDate().toString("yyyyMMdd") + ".log");
    EXPECT_EQ(LogEmitterInstance()->saveDir(),
              QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/logs");
    Console([] { qInfo().noquote() << QString::fromUtf8("Grüße"); });
    qInstallMessageHandler(nullptr);
    const QStringList lines = FileLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[lines.size() - 2].endsWith("INFO: first run"));
    EXPECT_TRUE(lines.last().endsWith(QString::fromUtf8("INFO: Grüße")));
    QFile file(LogPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // FileLines has already decoded the text, so the bytes themselves are compared here. The
    // literal is split because a hex escape takes in every hex digit after it, and the "e" would
    // otherwise become part of the last one.
    EXPECT_TRUE(
        file.readAll().contains("Gr\xc3\xbc\xc3\x9f"
                                "e"));
}

// A file that cannot be opened drops only the file lines, and is said once on
// the console and the emitter (after the entry it came with) until it opens
// again; then its next refusal is said again.
TEST(ApplicationLog, AnUnopenableFileIsSaidOnceUntilItOpensAgain) {
    auto logger = InitLog(true, false);
    const QString path = LogPath();
    const QString moved = path + ".aside";
    // An old copy is removed first because QFile::rename does not replace an existing file. The
    // day's file is then moved aside, which frees its path for a folder.
    QFile::remove(moved);
    QFile::rename(path, moved);
    const QString refusal = "The log file " + path + " cannot be written (";
    // Runs one complete refusal: puts the folder in place, logs two messages, removes the folder
    // and checks the outputs. It is called twice, to show that the refusal is said again after the
    // file could be opened in between.
    auto refused = [&] {
        EXPECT_TRUE(QDir().mkpath(path));  // a folder where the file should be
        QSignalSpy changed(LogEmitterInstance(), &LogEmitter::changed);
        const std::string console = Console([] {
            qInfo("kept");
            qInfo("again");
        });
        QDir(path).removeRecursively();
        // "Info: kept \n" is 12 characters long, so this requires the message itself to come first
        // on the console, ahead of the refusal it caused.
        EXPECT_EQ(console.substr(0, 12), "Info: kept \n") << console;
        EXPECT_NE(console.find("Critical: " + refusal.toStdString()), std::string::npos) << console;
        // The first and the last occurrence are at the same place only if there is exactly one.
        EXPECT_EQ(console.find("Critical:"), console.rfind("Critical:")) << "said once: " << console;
        EXPECT_NE(console.find("Info: again \n"), std::string::npos) << console;
        EXPECT_EQ(LogEmitterInstance()->message(), "again");
        QStringList messages;
        for (const QList<QVariant>& signal : changed) messages << signal[2].toString();
        EXPECT_EQ(messages.size(), 3) << messages.join(" | ").toStdString();
        // The entries are looked at only when all three signals came, since indexing a shorter
        // list would be out of range.
        if (messages.size() == 3) {
            EXPECT_EQ(messages[0], "kept");
            EXPECT_TRUE(messages[1].startsWith(refusal)) << messages[1].toStdString();
            EXPECT_EQ(changed[1][1].toString(), "ERROR");
            EXPECT_EQ(messages[2], "again");
        }
    };
    refused();
    qInfo("written");  // the file opens again
    const QStringList lines = FileLines();
    EXPECT_TRUE(!lines.isEmpty() && lines.last().endsWith("INFO: written")) << lines.join('\n').toStdString();
    // The file just written has to go before the next round, which needs the path free to make a
    // folder there.
    QFile::remove(path);
    refused();
    qInstallMessageHandler(nullptr);
    // Puts the day's file back with the lines it held before the test.
    QFile::rename(moved, path);
}

// Qt hands a message logged inside the handler's emission to its own console
// output, so the receiver's line reaches the console, not the file.
TEST(ApplicationLog, ADirectReceiverThatLogsReturns) {
    auto logger = InitLog(true, false);
    bool logged = false;
    // The direct connection runs the receiver inside the emission, before qInfo("outer") returns,
    // so "inner" is logged while the handler is still at work. The `logged` flag limits this to
    // one message.
    const QMetaObject::Connection connection = QObject::connect(
        LogEmitterInstance(), &LogEmitter::changed, LogEmitterInstance(),
        [&](QDateTime, QString, QString message) {
            if (message == "outer" && !logged) {
                logged = true;
                qInfo("inner");
            }
        },
        Qt::DirectConnection);
    const std::string console = Console([] { qInfo("outer"); });
    // The receiver refers to a local variable by reference, so it is disconnected before that
    // variable goes out of scope.
    QObject::disconnect(connection);
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(logged);
    EXPECT_NE(console.find("Info: outer"), std::string::npos);
    EXPECT_NE(console.find("inner"), std::string::npos);
    ASSERT_FALSE(FileLines().isEmpty());
    EXPECT_TRUE(FileLines().last().endsWith("INFO: outer"));
}

TEST(ApplicationLog, PropertyWritesStoreAndSignalOnlyTheLocation) {
    // An emitter of the test's own, so neither the shared instance nor an installed handler plays
    // a part.
    LogEmitter emitter;
    QSignalSpy dir(&emitter, &LogEmitter::saveDirChanged);
    QSignalSpy changed(&emitter, &LogEmitter::changed);
    EXPECT_TRUE(emitter.setProperty("saveDir", "/a"));
    // Writing the same folder again must not signal, which is why two writes count as one. Writing
    // the message stores it without the `changed` signal that a logged entry sends.
    EXPECT_TRUE(emitter.setProperty("saveDir", "/a"));
    EXPECT_TRUE(emitter.setProperty("message", "typed"));
    EXPECT_EQ(dir.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(emitter.property("message").toString(), "typed");
}

}  // namespace
