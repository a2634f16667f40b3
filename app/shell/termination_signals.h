#pragma once
// SIGINT and SIGTERM reach the Qt event loop: the signal handler only writes a
// byte to a pipe, whose notifier on the GUI thread calls the function given,
// which ends the program through its normal destruction.

#include <functional>

class QCoreApplication;

// Installs the handlers once per process; a later call only replaces the
// function.
void OnTerminationSignals(QCoreApplication& application, std::function<void()> onSignal);
