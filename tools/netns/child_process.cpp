/*
 * Starts programs by fork and exec and sees each through to its wait status. The public calls
 * share two helpers: Spawn makes the process and WaitFor reaps it within a time limit, with -2
 * telling callers that it is still running and theirs to kill. Start is the one caller that passes
 * a ready pipe, and what it returns holds the pid until Stop or Kill reaps the process.
 */
#include "netns/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavric::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Forks and runs program; readFd, when not null, receives the read end of a pipe
// whose write end the child gets as --ready-fd; outFd, when not -1, becomes the
// child's standard output and error.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int* readFd, std::string* why,
            int outFd = -1) {
    int fds[2] = {-1, -1};
    if (readFd && pipe2(fds, O_CLOEXEC) != 0) {
        if (why) *why = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    // The argument strings are built before the fork because allocating memory is not
    // async-signal-safe in the child.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    if (readFd) {
        all.push_back("--ready-fd");
        all.push_back(std::to_string(fds[1]));
    }
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        if (why) *why = std::string("fork: ") + std::strerror(errno);
        if (readFd) {
            close(fds[0]);
            close(fds[1]);
        }
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (readFd) fcntl(fds[1], F_SETFD, 0);
        if (outFd >= 0) {
            dup2(outFd, 1);
            dup2(outFd, 2);
        }
        // A signal mask survives fork and exec, so a SIGTERM blocked in the calling thread would
        // stay blocked in the program and Stop would run out its grace.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. A program that
        // cannot be executed thus shows up as exit status 127.
        _exit(127);
    }
    if (readFd) {
        // With the parent's copy of the write end closed, a child that dies early gives end of
        // file on the read end instead of silence until the timeout.
        close(fds[1]);
        *readFd = fds[0];
    }
    return pid;
}

// Waits for pid to end within timeout: its wait status, -2 when it did not end in
// time, -1 when it cannot be waited for; usage, when given, gets its resource use.
// The process's descriptor becomes readable when it ends, so poll waits for
// exactly that.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout, rusage* usage = nullptr) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidFd < 0) return -1;
    const auto deadline = Clock::now() + timeout;
    int result = -2;
    for (;;) {
        int status = 0;
        // Reaping comes before the deadline check, so a child that has already ended is collected
        // even with a timeout of zero.
        const pid_t r = wait4(pid, &status, WNOHANG, usage);
        if (r == pid) {
            result = status;
            break;
        }
        if (r < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{pidFd, POLLIN, 0};
        // The cast above drops fractions, so 2.7 ms left counts as 2 and polls for 3, past the
        // deadline rather than short of it. The poll result is not needed, since wait4 decides on
        // the next round.
        poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
    close(pidFd);
    return result;
}

// A normal exit with 3 gives 3; death by a signal and the negative results of WaitFor give -1.
int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                                                  std::string* why, std::chrono::milliseconds readyTimeout) {
    int readFd = -1;
    const pid_t pid = Spawn(program, args, &readFd, why);
    if (pid < 0) return nullptr;
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
    pollfd p{readFd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&p, 1, static_cast<int>(readyTimeout.count()));
    } while (ready < 0 && errno == EINTR);
    char byte = 0;
    // A closed pipe also wakes poll, but read then returns 0, which tells an ended child from a
    // ready one.
    const bool ok = ready > 0 && read(readFd, &byte, 1) == 1;
    close(readFd);
    if (!ok) {
        if (why) *why = ready == 0 ? program + " did not get ready in time" : program + " ended before it was ready";
        // Kill here spares the destructor's Stop and its grace period.
        child->Kill();
        return nullptr;
    }
    return child;
}

int ChildProcess::Run(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
    const pid_t pid = Spawn(program, args, nullptr, nullptr);
    if (pid < 0) return -1;
    const int status = WaitFor(pid, timeout);
    if (status == -2) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return ExitCode(status);
}

ChildProcess::Captured ChildProcess::RunCapturing(const std::string& program, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds timeout) {
    Captured c;
    // A file, unlike a pipe, takes any amount of output without blocking the child while the
    // parent only waits.
    std::FILE* out = std::tmpfile();
    if (!out) return c;
    const pid_t pid = Spawn(program, args, nullptr, nullptr, fileno(out));
    if (pid >= 0) {
        rusage usage{};
        int status = WaitFor(pid, timeout, &usage);
        if (status == -2) {
            kill(pid, SIGKILL);
            // wait4 rather than waitpid, so that a killed program's CPU time is still reported.
            while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
            }
            status = -1;
        }
        c.exitCode = ExitCode(status);
        c.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        // The child wrote through a duplicate of this descriptor, which shares its file offset, so
        // reading has to go back to the start.
        std::rewind(out);
        char chunk[4096];
        for (size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) c.output.append(chunk, n);
    }
    std::fclose(out);
    return c;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) Stop();
}

int ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    const int status = WaitFor(pid_, grace);
    if (status == -2) {
        Kill();
        return -1;
    }
    // Once reaped, the pid may be given to another process, so it is forgotten before a later Stop
    // or Kill could signal it.
    pid_ = -1;
    return ExitCode(status);
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace tavric::testing
