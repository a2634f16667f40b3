#pragma once
// Debian's aravis fake camera (aravis-tools) started inside a namespace pair's camera
// namespace on the pair's camera address: a second, independent GigE Vision peer.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netns/netns_pair.h"

extern char** environ;

namespace tavric::testing {

inline constexpr const char* kAravisFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

// Whether the program is installed here (tests skip without it).
inline bool AravisFakeCameraInstalled() { return access(kAravisFakeCamera, X_OK) == 0; }

// The fake camera's process, serving serial (with more options when given); -1
// when it could not be started.
inline pid_t StartAravisFakeCamera(const NetnsPair& pair, const char* serial,
                                   const std::vector<std::string>& options = {}) {
    pid_t pid = -1;
    pair.RunInCamera([&] {
        std::vector<std::string> args = {kAravisFakeCamera, "-i", pair.CameraAddress(), "-s", serial};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, kAravisFakeCamera, nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    });
    return pid;
}

inline void StopAravisFakeCamera(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace tavric::testing
