#include "netns/child_process.h"

#include <gtest/gtest.h>

namespace {

using tavric::testing::ChildProcess;
using namespace std::chrono_literals;

// The ready byte comes on the descriptor named after --ready-fd (the last two
// arguments); a program that never writes it, or ends first, is not started.
TEST(ChildProcess, StartsWhenReadyAndStopsWithItsExitStatus) {
    std::string why;
    auto ready = ChildProcess::Start(
        "/bin/sh", {"-c", "trap 'exit 7' TERM; printf R >/proc/self/fd/$1; while :; do sleep 5 & wait $!; done"}, &why);
    ASSERT_NE(ready, nullptr) << why;
    EXPECT_GT(ready->Pid(), 0);
    EXPECT_EQ(ready->Stop(), 7) << "SIGTERM first";

    EXPECT_EQ(ChildProcess::Start("/bin/sh", {"-c", "exit 0"}, &why), nullptr);
    EXPECT_NE(why.find("ended before it was ready"), std::string::npos) << why;
    EXPECT_EQ(ChildProcess::Start("/bin/sh", {"-c", "exec sleep 30"}, &why, 100ms), nullptr);
    EXPECT_NE(why.find("did not get ready in time"), std::string::npos) << why;

    EXPECT_EQ(ChildProcess::Run("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(ChildProcess::Run("/no/such/program", {}), 127);
}

// What the program wrote, on both streams, its exit status and CPU; one that
// overruns is killed.
TEST(ChildProcess, RunCapturingKeepsTheOutputAndTheCpu) {
    const auto done = ChildProcess::RunCapturing(
        "/bin/sh", {"-c", "echo out; echo err >&2; i=0; while [ $i -lt 20000 ]; do i=$((i+1)); done; exit 3"}, 10s);
    EXPECT_EQ(done.exitCode, 3);
    EXPECT_EQ(done.output, "out\nerr\n");
    EXPECT_GT(done.cpuSeconds, 0.0);
    const auto killed = ChildProcess::RunCapturing("/bin/sh", {"-c", "echo started; exec sleep 30"}, 200ms);
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_EQ(killed.output, "started\n");
    EXPECT_EQ(ChildProcess::RunCapturing("/no/such/program", {}, 1s).exitCode, 127);
}

}  // namespace
