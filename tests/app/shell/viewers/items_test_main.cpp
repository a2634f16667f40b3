// The painted items need a GUI application; they run offscreen with Qt
// Quick's software renderer unless the environment chooses otherwise (an X
// display under Xvfb, say). The store (Qt's SQLite driver) needs the
// application object too.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <opencv2/core.hpp>

#include "support/thread_parallel_backend.h"

int main(int argc, char** argv) {
    // The run files of the store go to a temporary data folder.
    QTemporaryDir dataHome;
    if (!dataHome.isValid()) return 2;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QUICK_BACKEND", "software");
    // Touch updates go to the items as they come, not with the next frame.
    qputenv("QML_NO_TOUCH_COMPRESSION", "1");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("TavricTests"));
    QCoreApplication::setApplicationName(QStringLiteral("HalometerViewerTests"));
#if defined(__SANITIZE_THREAD__)
    // OpenCV's loops go to oneTBB's workers, whose hand-offs ThreadSanitizer
    // cannot see (oneTBB is not instrumented): every use of memory a loop body
    // touched would be reported. On threads it sees, the loops are checked
    // with the pool threads' preparations and their locks: a viewer's new
    // decorator draws its first pictures on the threads, however slow they
    // are under the sanitizer.
    tavric::testing::ThreadParallelBackend::Install(8);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
