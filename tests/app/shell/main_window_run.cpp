// The main window over a real Backend, run by backend_test's main when it is
// started with --main-window-child: Backend::exec loads "qrc:/main.qml"; once
// the window is enabled a click on its close button (or SIGTERM or SIGINT,
// as the end named after the option says) runs the closing sequence, and
// exec's return value and what the run leaves behind are printed for the test
// in program_test.cpp to read.
#include <QDate>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include <signal.h>

#include "app/shell/backend.h"
#include "app/store/beam_data_container.h"
#include "tests/app/shell/backend_test_support.h"

namespace tavric::testing {

namespace {

QQuickItem* CloseButton(QQuickWindow* window) {
    // The chrome's own button, not one of a secondary window it holds.
    for (QQuickItem* item : window->findChildren<QQuickItem*>(QStringLiteral("closeButton")))
        if (item->window() == window) return item;
    return nullptr;
}

}  // namespace

int RunMainWindow(Backend& backend, const char* end) {
    int polls = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Bounded: 20 s of polls, then the window is closed whatever it shows.
        const QList<QObject*> roots = backend.Engine().rootObjects();
        auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
        QQuickItem* button = window != nullptr ? CloseButton(window) : nullptr;
        // Laid out: the close button has reached the title bar's right end.
        const bool ready = button != nullptr && window->isExposed() && window->property("enabled").toBool() &&
                           button->mapToScene(QPointF(button->width(), 0)).x() > window->width() - 10;
        if (!ready && ++polls < 1000) return;
        poll.stop();
        if (window == nullptr) {
            std::printf("window: none\n");
            QCoreApplication::exit(3);
            return;
        }
        std::printf("window: %s enabled %d\n", qPrintable(window->title()), window->property("enabled").toBool());
        if (button == nullptr) {
            std::printf("close button: none\n");
            QCoreApplication::exit(4);
            return;
        }
        if (std::strcmp(end, "SIGTERM") == 0 || std::strcmp(end, "SIGINT") == 0) {
            raise(std::strcmp(end, "SIGTERM") == 0 ? SIGTERM : SIGINT);
            return;
        }
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    });
    poll.start();
    const int code = backend.exec();
    std::printf("exec: %d\n", code);
    // Closed, not merely left behind by a quit.
    const QList<QObject*> roots = backend.Engine().rootObjects();
    auto* window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    std::printf("window closed: %d\n", window != nullptr && !window->isVisible());
    std::fflush(stdout);
    return code;
}

// After Backend is gone: the run's database and the settings file.
void ReportMainWindowRunEnd(const QString& databasePath, const QString& dataFolder) {
    std::printf("database left: %d\n", QFile::exists(databasePath));
    QFile log(dataFolder + "/logs/" + QDate::currentDate().toString("yyyyMMdd") + ".log");
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("qrc:/")) std::printf("qml log: %s\n", line.constData());
    }
    QFile conf(dataFolder + "/conf.ini");
    if (conf.open(QIODevice::ReadOnly)) std::printf("conf.ini:\n%s\n", conf.readAll().constData());
}

}  // namespace tavric::testing
