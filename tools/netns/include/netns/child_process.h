#pragma once
// A program started for a test or a benchmark in the calling thread's network
// namespace (a driver process next to the code under test), which tells it is ready
// by writing one byte to the descriptor given after --ready-fd.
//
// Threads: one thread uses a ChildProcess. Start forks from the calling thread, so
// the child lives in that thread's namespaces.
// Ownership: the object ends the process when it goes (Stop, then Kill).

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavric::testing {

class ChildProcess {
public:
    // Starts program with args and "--ready-fd N" appended, and waits up to
    // readyTimeout for its byte. Null with *why when it cannot start, exits first or
    // stays silent (it is killed then).
    static std::unique_ptr<ChildProcess> Start(const std::string& program, const std::vector<std::string>& args,
                                               std::string* why,
                                               std::chrono::milliseconds readyTimeout = std::chrono::seconds(5));
    // Runs program with args to its end (at most timeout, then it is killed) and
    // returns its exit status (-1 when it was killed or did not start).
    static int Run(const std::string& program, const std::vector<std::string>& args,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The same, keeping what the program wrote (standard output and error) and the
    // CPU it used (user and system, as its parent reaps it): what a benchmark asks
    // of a receiver it runs as a process of its own.
    struct Captured {
        int exitCode = -1;  // -1 when it was killed or did not start
        std::string output;
        double cpuSeconds = 0;
    };
    static Captured RunCapturing(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // SIGTERM, then SIGKILL when it has not ended within grace; its exit status, or
    // -1 when it had to be killed (or was ended before).
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL and reap.
    void Kill();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

}  // namespace tavric::testing
