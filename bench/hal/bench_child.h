#pragma once
// What the stream benchmarks share: a receiver run as a child process (its CPU time
// from wait4, its output), the counts in its output line, and the registers of the
// emulator's description.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netns/child_process.h"
#include "netns/netns_pair.h"

namespace tavric::bench {

using Child = testing::ChildProcess::Captured;

// Runs args as a child of this thread (so in its network namespace), killed once it
// runs past timeout_s: its output and its CPU as its parent reaps it.
Child RunChild(const std::vector<std::string>& args, int timeout_s);

// A child's CPU over a streaming window: from the moment the camera has sent
// `from` frames (the receiver's buffers written once, first-touch faults behind it)
// to the moment it has sent `to`, or the child has run for `until_s`, whichever
// comes first.
struct Window {
    uint64_t from = 0;
    uint64_t to = 0;
    double until_s = 0;
    double cpuSeconds = -1;  // -1: the window was not reached while the child ran
    uint64_t frames = 0;     // frames sent within it
    // Times the child's threads were put on a CPU within it (their wake-ups), -1
    // where the kernel keeps no scheduler statistics.
    long long wakes = -1;
    // A process beside the child that works for it (the driver), sampled at the
    // same two moments; 0: none.
    pid_t beside = 0;
    double besideCpuSeconds = -1;
    // This process's own CPU within it (the sender: the emulator's threads, and the
    // kernel's work charged to them, the receive side's softirq on a veth included).
    double senderCpuSeconds = -1;
};
// RunChild, sampling the child's CPU (all its threads, /proc), and the one beside it,
// at the window's ends as framesSent() passes them.
Child RunChildWindowed(const std::vector<std::string>& args, int timeout_s, const std::function<uint64_t()>& framesSent,
                       Window* window);

// The number after "<name>" and an "=" (spaces allowed around it) in a program's
// output, -1 when the name is missing.
long long CountOf(const std::string& text, const std::string& name);

// The register behind a feature of the emulator's description (0 when none).
uint32_t FeatureRegister(const std::string& xml, const std::string& feature);

std::string Hex(uint32_t v);

// An interface's MAC address as a key (its first byte in bits 40 to 47), 0 when the
// calling thread's namespace has no such interface.
uint64_t MacKeyOf(const std::string& interface);

// "--name=value" of arg, or null.
const char* OptionValue(const char* arg, const char* name);
// Takes --duration=S and --rate=HZ out of argv (before benchmark::Initialize sees it).
void TakeRunOptions(int* argc, char** argv, int* duration_s, double* rate_hz);

// The namespace pair a stream benchmark streams over, both veth ends of MTU mtu;
// null, with "<name>: skipped, <why>" printed, when not root or none can be made.
std::unique_ptr<testing::NetnsPair> BenchPair(const char* name, int mtu);

}  // namespace tavric::bench
