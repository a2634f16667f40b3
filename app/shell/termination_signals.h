#pragma once
// SIGINT and SIGTERM quit the Qt event loop: the signal handler only writes a
// byte to a pipe, whose notifier on the GUI thread calls QCoreApplication::quit,
// so the program ends through its normal destruction.

class QCoreApplication;

// Installs the handlers once per process; later calls do nothing.
void QuitOnTerminationSignals(QCoreApplication& application);
