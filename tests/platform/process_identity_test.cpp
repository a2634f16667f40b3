// Whether a process id is a running instance of this program: our own id and a
// child running our executable are; a child running another program, an
// ended process and impossible ids are not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process_identity.h"

namespace {

using tavric::platform::IsSameProgramRunning;

// A child that execs `program` with `argv`, stopped until killed.
pid_t Spawn(const char* program, char* const argv[]) {
    const pid_t pid = fork();
    if (pid == 0) {
        execv(program, argv);
        _exit(127);
    }
    return pid;
}

void Reap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits (bounded) until the child has replaced its image by the program.
bool ExecDone(pid_t pid, const char* program) {
    char want[4096] = {};
    char got[4096] = {};
    if (realpath(program, want) == nullptr) return false;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 5000; ++i) {
        const ssize_t n = readlink(link.c_str(), got, sizeof got - 1);
        if (n > 0 && std::string(got, size_t(n)) == want) return true;
        usleep(1000);
    }
    return false;
}

TEST(ProcessIdentity, OnlyRunningInstancesOfThisProgramCount) {
    EXPECT_TRUE(IsSameProgramRunning(getpid()));
    EXPECT_FALSE(IsSameProgramRunning(0));
    EXPECT_FALSE(IsSameProgramRunning(-1));

    // A child of ours, held stopped: the same executable.
    const pid_t twin = fork();
    if (twin == 0) {
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(twin, &status, WUNTRACED), twin);
    EXPECT_TRUE(IsSameProgramRunning(twin));
    Reap(twin);
    EXPECT_FALSE(IsSameProgramRunning(twin));

    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* const sleepArgs[] = {sleepPath, seconds, nullptr};
    const pid_t other = Spawn(sleepPath, sleepArgs);
    ASSERT_TRUE(ExecDone(other, sleepPath));
    EXPECT_FALSE(IsSameProgramRunning(other));
    Reap(other);
}

}  // namespace
