#pragma once
// The camera emulator as a program of its own (tavric-camera-emulator) in a
// namespace pair's camera namespace, for the tests that kill the camera: started
// with its options, waited for until it says it serves (at most 5 s), killed at the
// end unless a test already did.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netns/netns_pair.h"

namespace tavric::testing {

class CameraProgram {
public:
    CameraProgram() = default;
    ~CameraProgram() { Kill(); }
    CameraProgram(const CameraProgram&) = delete;
    CameraProgram& operator=(const CameraProgram&) = delete;

    // Runs program with args; false with *error when it does not say it serves.
    bool Start(const NetnsPair& pair, const std::string& program, const std::vector<std::string>& args,
               std::string* error) {
        int out[2];
        if (::pipe(out) != 0) {
            *error = "no pipe";
            return false;
        }
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pair.RunInCamera([&] {
            pid_ = ::fork();
            if (pid_ == 0) {
                ::dup2(out[1], 1);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
        });
        ::close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char line[256] = {};
        const bool said = pid_ > 0 && ::poll(&p, 1, 5000) == 1 && ::read(out[0], line, sizeof line - 1) > 0;
        ::close(out[0]);
        if (!said || std::string(line).find("serving GVCP") == std::string::npos) {
            *error = "the program did not start: " + std::string(line);
            return false;
        }
        return true;
    }
    // SIGKILL, then the wait for its end.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace tavric::testing
