#pragma once
// What the Backend benchmarks share around their run: a scratch folder that
// is the working folder and holds the data, settings and runtime folders
// (removed at the end), the main window's start-up, and the machine's load to
// print beside the figures.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

#include <QUrl>

#include <chrono>
#include <cstdio>

#include "app/shell/backend.h"

class BenchScratchFolder {
public:
    // /tmp/<name>.XXXXXX; Ok() tells whether it was made.
    explicit BenchScratchFolder(const std::string& name) {
        std::string pattern = "/tmp/" + name + ".XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        path_ = pattern;
        std::filesystem::current_path(path_);
        setenv("XDG_DATA_HOME", (path_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
    }
    ~BenchScratchFolder() {
        if (path_.empty()) return;
        std::filesystem::current_path("/");
        std::filesystem::remove_all(path_);
    }
    BenchScratchFolder(const BenchScratchFolder&) = delete;
    BenchScratchFolder& operator=(const BenchScratchFolder&) = delete;
    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The load averages over 1, 5 and 15 minutes.
inline std::string MachineLoad() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Loads the main window and runs the event loop through `pumpUntil(done,
// limit)` until its start-up has ended (at most 60 s), then waits for the
// worker; false, said on standard error, when it did not.
template <typename PumpUntil>
bool StartMainWindow(Backend& backend, PumpUntil pumpUntil) {
    bool ready = false;
    QObject::connect(&backend, &Backend::endBusyWork, &backend, [&](bool, const QString& message) {
        if (message == QLatin1String("Done")) ready = true;
    });
    backend.Engine().load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (backend.Engine().rootObjects().isEmpty() || !pumpUntil([&] { return ready; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the main window did not finish its start-up\n");
        return false;
    }
    backend.WaitForWorker();
    return true;
}
