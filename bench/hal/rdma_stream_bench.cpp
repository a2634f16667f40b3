// Receiving 2448 x 2048 Mono12 frames (10,027,008 bytes, noise 0) from the camera
// emulator at a fixed frame rate over a veth of MTU 9000, into 8 buffers:
//   BM_Stream/transport:0  the UDP stream engine (udp_stream_bench's receiver,
//                          9000-byte packets, packet resend on), the reference;
//   BM_Stream/transport:1  the RDMA stream in GVSP mode (leader, payload, trailer);
//   BM_Stream/transport:2  the RDMA stream in GenDC mode (descriptor, payload);
// the RDMA stream over the Network Direct layer's TCP stand-in on the host address.
// Each receiver is a child process in the host namespace (this program again, with
// --receiver), so the emulator's CPU is not counted. Counters: fps = frames
// delivered / run length; cpu_ms_per_frame = the child's user + system time
// (wait4) / frames delivered, minus the CPU of drawing the expected beam and
// comparing each frame byte for byte with it; complete = frames delivered complete
// and byte-exact / frames the emulator sent. The UDP row runs first, so each RDMA
// row adds udp_cpu_ms_per_frame and cpu_ratio (RDMA / UDP).
//
// Needs root (network namespaces); skips with a message otherwise. Run by hand:
//   bin/rdma_stream_bench [--duration=S] [--rate=HZ]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_child.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "udp_stream_receiver.h"

namespace {

using tavric::bench::CountOf;
using tavric::bench::FeatureRegister;
using tavric::bench::Hex;
using tavric::camemu::RdmaMode;

constexpr uint32_t kWidth = 2448;
constexpr uint32_t kHeight = 2048;
constexpr uint32_t kPacketSize = 9000;

int g_duration_s = 6;
double g_rate_hz = 20;
std::string g_self;
std::unique_ptr<tavric::testing::NetnsPair> g_pair;
double g_udp_cpu_ms = 0;  // of the UDP row, once it ran

void BM_Stream(benchmark::State& state) {
    const int transport = int(state.range(0));
    const RdmaMode mode = transport == 0 ? RdmaMode::kOff : transport == 1 ? RdmaMode::kGvsp : RdmaMode::kGenDc;
    for (auto _ : state) {
        tavric::camemu::EmulatorConfig cfg;
        cfg.address = g_pair->CameraAddress();
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.heartbeat_timeout_ms = 60000;
        cfg.beam.noise = 0;
        cfg.rdma = mode;
        auto cam = std::make_unique<tavric::camemu::Emulator>(cfg);
        std::string why;
        bool ok = false;
        g_pair->RunInCamera([&] { ok = cam->Start(&why); });
        if (!ok) {
            state.SkipWithError(("the emulator does not start: " + why).c_str());
            return;
        }
        const std::string xml = cam->Xml();
        const auto c = tavric::bench::RunChild(
            {g_self, "--receiver", transport == 0 ? "--transport=udp" : "--transport=rdma",
             "--host=" + g_pair->HostAddress(), "--camera=" + g_pair->CameraAddress(),
             "--duration=" + std::to_string(g_duration_s), "--rate=" + std::to_string(g_rate_hz),
             "--rate-reg=" + Hex(FeatureRegister(xml, "AcquisitionFrameRate")),
             "--format-reg=" + Hex(FeatureRegister(xml, "PixelFormat")),
             "--start-reg=" + Hex(FeatureRegister(xml, "AcquisitionStart")),
             "--stop-reg=" + Hex(FeatureRegister(xml, "AcquisitionStop"))},
            g_duration_s + 40);
        const uint64_t sent = mode == RdmaMode::kOff ? cam->Stats().frames_sent : cam->RdmaStats().frames_sent;
        cam->Stop();
        const long long delivered = CountOf(c.output, "delivered");
        if (c.exitCode != 0 || delivered < 0) {
            state.SkipWithError(("the receiver failed:\n" + c.output).c_str());
            return;
        }
        const long long compareNs = CountOf(c.output, "compare_cpu_ns");
        const double cpu = c.cpuSeconds - double(compareNs) / 1e9;
        const double cpuMs = delivered > 0 ? cpu * 1e3 / double(delivered) : 0;
        if (transport == 0) g_udp_cpu_ms = cpuMs;
        state.counters["fps"] = double(delivered) / g_duration_s;
        state.counters["cpu_ms_per_frame"] = cpuMs;
        state.counters["complete"] = sent ? double(CountOf(c.output, "exact")) / double(sent) : 0;
        state.counters["sent"] = double(sent);
        state.counters["missed_images"] = double(CountOf(c.output, "missed_images"));
        if (transport != 0 && g_udp_cpu_ms > 0) {
            state.counters["udp_cpu_ms_per_frame"] = g_udp_cpu_ms;
            state.counters["cpu_ratio"] = cpuMs / g_udp_cpu_ms;
        }
    }
}

BENCHMARK(BM_Stream)->ArgName("transport")->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    tavric::bench::ReceiverOptions receiver;
    receiver.width = kWidth;
    receiver.height = kHeight;
    receiver.packet_size = kPacketSize;
    if (int rc = 0; tavric::bench::RunReceiverChild(argc, argv, receiver, &rc)) return rc;
    tavric::bench::TakeRunOptions(&argc, argv, &g_duration_s, &g_rate_hz);
    benchmark::Initialize(&argc, argv);
    g_pair = tavric::bench::BenchPair("rdma_stream_bench", int(kPacketSize));
    if (!g_pair) return 0;
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%u x %u Mono12, MTU %u, %g frames/s, %d s per run, 8 buffers\n", kWidth, kHeight, kPacketSize,
                g_rate_hz, g_duration_s);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pair.reset();
    return 0;
}
