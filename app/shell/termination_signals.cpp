/*
 * Turns a signal into an ordinary call on the event loop by way of one process-wide pipe. The pipe
 * and its notifier are made before the handlers are installed, so the handler finds a valid write
 * end.
 */
#include "app/shell/termination_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

namespace {

int g_pipe[2] = {-1, -1};
std::function<void()> g_onSignal;  // used on the GUI thread only

void OnSignal(int) {
    const char byte = 1;
    // Nothing to do on failure: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
}

}  // namespace

void OnTerminationSignals(QCoreApplication& application, std::function<void()> onSignal) {
    g_onSignal = std::move(onSignal);
    if (g_pipe[0] >= 0) return;
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining loop
    // ends once it is empty.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char bytes[16];
        // Signals that arrive close together are drained into one call.
        while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (g_onSignal) g_onSignal();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
