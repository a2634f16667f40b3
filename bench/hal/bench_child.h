#pragma once
// What the stream benchmarks share: a receiver run as a child process (its CPU time
// from wait4, its output), the counts in its output line, and the registers of the
// emulator's description.

#include <cstdint>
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

// The number after "<name>" and an "=" (spaces allowed around it) in a program's
// output, -1 when the name is missing.
long long CountOf(const std::string& text, const std::string& name);

// The register behind a feature of the emulator's description (0 when none).
uint32_t FeatureRegister(const std::string& xml, const std::string& feature);

std::string Hex(uint32_t v);

// "--name=value" of arg, or null.
const char* OptionValue(const char* arg, const char* name);
// Takes --duration=S and --rate=HZ out of argv (before benchmark::Initialize sees it).
void TakeRunOptions(int* argc, char** argv, int* duration_s, double* rate_hz);

// The namespace pair a stream benchmark streams over, both veth ends of MTU mtu;
// null, with "<name>: skipped, <why>" printed, when not root or none can be made.
std::unique_ptr<testing::NetnsPair> BenchPair(const char* name, int mtu);

}  // namespace tavric::bench
