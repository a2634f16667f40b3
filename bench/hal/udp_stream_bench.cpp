// Receiving 2448 x 2048 Mono12 frames (10,027,008 bytes, noise 0) from the camera
// emulator at a fixed frame rate, 9000-byte packets over a veth of MTU 9000, with
// 0, 1 and 5 % of the stream's packets dropped by the emulator:
//   BM_Engine/loss:N   the UDP stream engine with packet resend, its resend
//                      request limit raised to the packets of a block;
//   BM_Driver/loss:N   the driver path: TavricLwf reassembling into the
//                      driver-assisted stream's 8 buffers, resend on;
//   BM_Aravis/loss:N   arv-camera-test-0.8 --no-packet-socket on the same stream
//                      (the engine's reference);
//   BM_AravisPacketSocket/loss:N  arv-camera-test-0.8 with its packet socket (its
//                      default; the driver path's reference).
// Each receiver is a child process in the host namespace (the engine's child is
// this program again, with --receiver), so the emulator's CPU is not counted.
// Counters: fps = frames received (aravis: completed) / run length;
// cpu_ms_per_frame = the child's user + system time (wait4) / frames received,
// minus, for the engine, the CPU of drawing the expected beam and comparing each
// frame byte for byte with it (CLOCK_THREAD_CPUTIME_ID); complete = frames
// delivered complete and byte-exact / frames the emulator sent (engine), completed /
// (completed + failed) (aravis). The engine runs first, so each aravis row adds
// engine_cpu_ms_per_frame and engine_cpu_ratio (engine / aravis) of the same loss.
// The driver path's CPU adds the driver's user + system time (this process's reaped
// children, less the receiver child) to the receiver child's; its rows run before
// the packet-socket rows, which add driver_path_cpu_ms_per_frame and driver_path_cpu_ratio.
//
// Needs root (network namespaces); skips with a message otherwise. Run by hand:
//   bin/udp_stream_bench [--duration=S] [--rate=HZ]
#include <benchmark/benchmark.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_child.h"
#include "camemu/emulator.h"
#include "gentl/gvcp/hal_gev.h"
#include "netns/netns_pair.h"
#include "udp_stream_receiver.h"

namespace {

using tavric::bench::Child;
using tavric::bench::CountOf;
using tavric::bench::FeatureRegister;
using tavric::bench::Hex;
using tavric::bench::RunChild;

constexpr uint32_t kWidth = 2448;
constexpr uint32_t kHeight = 2048;
constexpr uint32_t kPacketSize = 9000;

int g_duration_s = 6;
double g_rate_hz = 20;
std::string g_self;
std::unique_ptr<tavric::testing::NetnsPair> g_pair;
std::map<int, double> g_engine_cpu;  // ms per frame, by loss in percent
std::map<int, double> g_aravis_cpu;
std::map<int, double> g_driver_cpu;

double ReapedChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An interface's MAC address as a key (its first byte in bits 40 to 47), 0 when the
// calling thread's namespace has no such interface.
uint64_t MacKeyOf(const std::string& interface) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool named = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    if (fd >= 0) close(fd);
    uint64_t key = 0;
    for (int i = 0; named && i < 6; ++i) key = key << 8 | uint8_t(request.ifr_hwaddr.sa_data[i]);
    return key;
}

// True once the driver has attached to the host's end of the pair (bounded wait).
bool DriverAttached() {
    const uint64_t key = MacKeyOf(g_pair->HostInterface());
    if (key == 0) return false;
    GenTL::HALGev hal;
    for (int i = 0; i < 500; ++i) {
        if (hal.IsLwfActiveOnInterface(key)) return true;
        usleep(10000);
    }
    return false;
}

std::unique_ptr<tavric::camemu::Emulator> StartEmulator(double loss, std::string* why) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = g_pair->CameraAddress();
    // The camera's own veth MAC, as the driver addresses the camera by it.
    cfg.interface_name = g_pair->CameraInterface();
    uint64_t mac = 0;
    g_pair->RunInCamera([&] { mac = MacKeyOf(g_pair->CameraInterface()); });
    for (int i = 0; i < 6; ++i) cfg.mac[i] = uint8_t(mac >> (8 * (5 - i)));
    cfg.sensor_width = kWidth;
    cfg.sensor_height = kHeight;
    cfg.heartbeat_timeout_ms = 60000;
    cfg.beam.noise = 0;
    auto cam = std::make_unique<tavric::camemu::Emulator>(cfg);
    bool ok = false;
    g_pair->RunInCamera([&] { ok = cam->Start(why); });
    if (!ok) return nullptr;
    tavric::camemu::StreamFaults faults;
    faults.loss_ratio = loss;
    cam->SetStreamFaults(faults);
    return cam;
}

// One of this program's receiver children on the emulator's stream; with the driver,
// TavricLwf runs beside it for the run and its CPU is counted with the child's.
void ReceiverRun(benchmark::State& state, bool driver) {
    const int loss = int(state.range(0));
    for (auto _ : state) {
        std::string why;
        auto cam = StartEmulator(loss / 100.0, &why);
        if (!cam) {
            state.SkipWithError(("the emulator does not start: " + why).c_str());
            return;
        }
        std::unique_ptr<tavric::testing::ChildProcess> lwf;
        const double reapedBefore = ReapedChildrenCpuSeconds();
        if (driver && !(lwf = tavric::testing::ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why))) {
            state.SkipWithError(("TavricLwf does not start: " + why).c_str());
            return;
        }
        if (lwf && !DriverAttached()) {
            state.SkipWithError("TavricLwf does not attach to the host's interface");
            return;
        }
        const std::string xml = cam->Xml();
        const Child c = RunChild(
            {g_self, "--receiver", driver ? "--transport=lwf" : "--transport=udp", "--host=" + g_pair->HostAddress(),
             "--camera=" + g_pair->CameraAddress(), "--duration=" + std::to_string(g_duration_s),
             "--rate=" + std::to_string(g_rate_hz), "--rate-reg=" + Hex(FeatureRegister(xml, "AcquisitionFrameRate")),
             "--format-reg=" + Hex(FeatureRegister(xml, "PixelFormat")),
             "--start-reg=" + Hex(FeatureRegister(xml, "AcquisitionStart")),
             "--stop-reg=" + Hex(FeatureRegister(xml, "AcquisitionStop"))},
            g_duration_s + 40);
        const auto stats = cam->Stats();
        cam->Stop();
        double driverCpu = 0;
        if (lwf) {
            lwf->Stop();
            lwf.reset();
            driverCpu = ReapedChildrenCpuSeconds() - reapedBefore - c.cpuSeconds;
        }
        std::map<std::string, long long> n;
        for (const char* name : {"delivered", "exact", "compare_cpu_ns", "missed_images", "packet_size"})
            n[name] = CountOf(c.output, name);
        if (!c.exitCode == 0 || n["delivered"] < 0) {
            state.SkipWithError(("the receiver failed:\n" + c.output).c_str());
            return;
        }
        const double delivered = double(n["delivered"]);
        const double cpu = c.cpuSeconds + driverCpu - double(n["compare_cpu_ns"]) / 1e9;
        const double cpu_ms = delivered > 0 ? cpu * 1e3 / delivered : 0;
        (driver ? g_driver_cpu : g_engine_cpu)[loss] = cpu_ms;
        if (driver) state.counters["driver_cpu_ms_per_frame"] = delivered > 0 ? driverCpu * 1e3 / delivered : 0;
        state.counters["fps"] = delivered / g_duration_s;
        state.counters["cpu_ms_per_frame"] = cpu_ms;
        state.counters["compare_ms_per_frame"] = delivered > 0 ? double(n["compare_cpu_ns"]) / 1e6 / delivered : 0;
        state.counters["complete"] = stats.frames_sent ? double(n["exact"]) / double(stats.frames_sent) : 0;
        state.counters["sent"] = double(stats.frames_sent);
        state.counters["dropped_pkts"] = double(stats.packets_dropped);
        state.counters["resend_reqs"] = double(stats.resend_requests);
        state.counters["missed_images"] = double(n["missed_images"]);
        state.counters["packet_size"] = double(n["packet_size"]);
        if (auto it = g_aravis_cpu.find(loss); !driver && it != g_aravis_cpu.end()) {
            state.counters["ref_cpu_ms_per_frame"] = it->second;
            state.counters["cpu_ratio"] = it->second > 0 ? cpu_ms / it->second : 0;
        }
    }
}

void BM_Engine(benchmark::State& state) { ReceiverRun(state, false); }
void BM_Driver(benchmark::State& state) { ReceiverRun(state, true); }

// arv-camera-test on the emulator's stream, with its packet socket or without.
void AravisRun(benchmark::State& state, bool packetSocket) {
    const int loss = int(state.range(0));
    for (auto _ : state) {
        std::string why;
        auto cam = StartEmulator(loss / 100.0, &why);
        if (!cam) {
            state.SkipWithError(("the emulator does not start: " + why).c_str());
            return;
        }
        std::ostringstream rate;
        rate << g_rate_hz;
        std::vector<std::string> args = {"/usr/bin/arv-camera-test-0.8",
                                         "-n",
                                         g_pair->CameraAddress(),
                                         "-w",
                                         std::to_string(kWidth),
                                         "-h",
                                         std::to_string(kHeight),
                                         "-f",
                                         rate.str(),
                                         "--features",
                                         "PixelFormat=Mono12",
                                         "-i",
                                         std::to_string(kPacketSize),
                                         "--duration=" + std::to_string(g_duration_s)};
        if (!packetSocket) args.push_back("--no-packet-socket");
        const Child c = RunChild(args, g_duration_s + 40);
        const auto stats = cam->Stats();
        cam->Stop();
        std::map<std::string, long long> n;
        n["n_completed_buffers"] = CountOf(c.output, "n_completed_buffers");
        for (const char* name : {"n_failures", "n_missing_packets"}) n[name] = std::max(0LL, CountOf(c.output, name));
        if (n["n_completed_buffers"] < 0) {
            state.SkipWithError(("arv-camera-test did not stream:\n" + c.output).c_str());
            return;
        }
        const double completed = double(n["n_completed_buffers"]);
        const double failed = double(n["n_failures"]);
        const double received = completed + failed;
        const double cpu_ms = received > 0 ? c.cpuSeconds * 1e3 / received : 0;
        if (!packetSocket) g_aravis_cpu[loss] = cpu_ms;
        state.counters["fps"] = completed / g_duration_s;
        state.counters["cpu_ms_per_frame"] = cpu_ms;
        state.counters["complete"] = received > 0 ? completed / received : 0;
        state.counters["sent"] = double(stats.frames_sent);
        state.counters["dropped_pkts"] = double(stats.packets_dropped);
        state.counters["resend_reqs"] = double(stats.resend_requests);
        state.counters["missing_pkts"] = double(n["n_missing_packets"]);
        const auto& ours = packetSocket ? g_driver_cpu : g_engine_cpu;
        if (auto it = ours.find(loss); it != ours.end()) {
            const std::string name = packetSocket ? "driver_path" : "engine";
            state.counters[name + "_cpu_ms_per_frame"] = it->second;
            state.counters[name + "_cpu_ratio"] = cpu_ms > 0 ? it->second / cpu_ms : 0;
        }
    }
}

void BM_Aravis(benchmark::State& state) { AravisRun(state, false); }
void BM_AravisPacketSocket(benchmark::State& state) { AravisRun(state, true); }

BENCHMARK(BM_Engine)->ArgName("loss")->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Aravis)->ArgName("loss")->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Driver)->ArgName("loss")->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AravisPacketSocket)->ArgName("loss")->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    tavric::bench::ReceiverOptions receiver;
    receiver.width = kWidth;
    receiver.height = kHeight;
    receiver.packet_size = kPacketSize;
    if (int rc = 0; tavric::bench::RunReceiverChild(argc, argv, receiver, &rc)) return rc;
    tavric::bench::TakeRunOptions(&argc, argv, &g_duration_s, &g_rate_hz);
    benchmark::Initialize(&argc, argv);
    g_pair = tavric::bench::BenchPair("udp_stream_bench", int(kPacketSize));
    if (!g_pair) return 0;
    if (access("/usr/bin/arv-camera-test-0.8", X_OK) != 0) {
        std::puts("udp_stream_bench: skipped, arv-camera-test-0.8 (aravis-tools-cli) is missing");
        return 0;
    }
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%u x %u Mono12, %u-byte packets (MTU %u), %g frames/s, %d s per run\n", kWidth, kHeight, kPacketSize,
                kPacketSize, g_rate_hz, g_duration_s);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pair.reset();
    return 0;
}
