// Receiving 2448 x 2048 Mono12 frames (10,027,008 bytes, noise 0) from the camera
// emulator at a fixed frame rate, 9000-byte packets over a veth of MTU 9000, with
// 0, 1 and 5 % of the stream's packets dropped by the emulator:
//   BM_Engine/loss:N   the UDP stream engine with packet resend, its resend
//                      request limit raised to the packets of a block;
//   BM_Aravis/loss:N   arv-camera-test-0.8 --no-packet-socket on the same stream
//                      (the reference).
// Each receiver is a child process in the host namespace (the engine's child is
// this program again, with --receiver), so the emulator's CPU is not counted.
// Counters: fps = frames received (aravis: completed) / run length;
// cpu_ms_per_frame = the child's user + system time (wait4) / frames received,
// minus, for the engine, the CPU of drawing the expected beam and comparing each
// frame byte for byte with it (CLOCK_THREAD_CPUTIME_ID); complete = frames
// delivered complete and byte-exact / frames the emulator sent (engine), completed /
// (completed + failed) (aravis). The engine runs first, so each aravis row adds
// engine_cpu_ms_per_frame and engine_cpu_ratio (engine / aravis) of the same loss.
//
// Needs root (network namespaces); skips with a message otherwise. Run by hand:
//   bin/udp_stream_bench [--duration=S] [--rate=HZ]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "udp_stream_receiver.h"

namespace {

constexpr uint32_t kWidth = 2448;
constexpr uint32_t kHeight = 2048;
constexpr uint32_t kPacketSize = 9000;

int g_duration_s = 6;
double g_rate_hz = 20;
std::string g_self;
std::unique_ptr<tavric::testing::NetnsPair> g_pair;
std::map<int, double> g_engine_cpu;  // ms per frame, by loss in percent
std::map<int, double> g_aravis_cpu;

using Child = tavric::testing::ChildProcess::Captured;

// Runs args as a child of this thread (so in the host namespace), killed once it
// overruns.
Child RunChild(const std::vector<std::string>& args) {
    return tavric::testing::ChildProcess::RunCapturing(args.front(), {args.begin() + 1, args.end()},
                                                       std::chrono::seconds(g_duration_s + 40));
}

// The number after "<name>" and an "=" (spaces allowed around it) in a program's
// output, -1 when the name is missing.
long long CountOf(const std::string& text, const std::string& name) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
        size_t i = at + name.size();
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) return std::stoll(text.substr(i, 20));
    }
    return -1;
}

// The register behind a feature of the emulator's description.
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

std::unique_ptr<tavric::camemu::Emulator> StartEmulator(double loss, std::string* why) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = g_pair->CameraAddress();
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

std::string Hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

void BM_Engine(benchmark::State& state) {
    const int loss = int(state.range(0));
    for (auto _ : state) {
        std::string why;
        auto cam = StartEmulator(loss / 100.0, &why);
        if (!cam) {
            state.SkipWithError(("the emulator does not start: " + why).c_str());
            return;
        }
        const std::string xml = cam->Xml();
        const Child c =
            RunChild({g_self, "--receiver", "--host=" + g_pair->HostAddress(), "--camera=" + g_pair->CameraAddress(),
                      "--duration=" + std::to_string(g_duration_s), "--rate=" + std::to_string(g_rate_hz),
                      "--rate-reg=" + Hex(FeatureRegister(xml, "AcquisitionFrameRate")),
                      "--format-reg=" + Hex(FeatureRegister(xml, "PixelFormat")),
                      "--start-reg=" + Hex(FeatureRegister(xml, "AcquisitionStart")),
                      "--stop-reg=" + Hex(FeatureRegister(xml, "AcquisitionStop"))});
        const auto stats = cam->Stats();
        cam->Stop();
        std::map<std::string, long long> n;
        for (const char* name : {"delivered", "exact", "compare_cpu_ns", "missed_images", "packet_size"})
            n[name] = CountOf(c.output, name);
        if (!c.exitCode == 0 || n["delivered"] < 0) {
            state.SkipWithError(("the receiver failed:\n" + c.output).c_str());
            return;
        }
        const double delivered = double(n["delivered"]);
        const double cpu = c.cpuSeconds - double(n["compare_cpu_ns"]) / 1e9;
        const double cpu_ms = delivered > 0 ? cpu * 1e3 / delivered : 0;
        g_engine_cpu[loss] = cpu_ms;
        state.counters["fps"] = delivered / g_duration_s;
        state.counters["cpu_ms_per_frame"] = cpu_ms;
        state.counters["compare_ms_per_frame"] = delivered > 0 ? double(n["compare_cpu_ns"]) / 1e6 / delivered : 0;
        state.counters["complete"] = stats.frames_sent ? double(n["exact"]) / double(stats.frames_sent) : 0;
        state.counters["sent"] = double(stats.frames_sent);
        state.counters["dropped_pkts"] = double(stats.packets_dropped);
        state.counters["resend_reqs"] = double(stats.resend_requests);
        state.counters["missed_images"] = double(n["missed_images"]);
        state.counters["packet_size"] = double(n["packet_size"]);
        if (auto it = g_aravis_cpu.find(loss); it != g_aravis_cpu.end()) {
            state.counters["ref_cpu_ms_per_frame"] = it->second;
            state.counters["cpu_ratio"] = it->second > 0 ? cpu_ms / it->second : 0;
        }
    }
}

void BM_Aravis(benchmark::State& state) {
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
        const Child c =
            RunChild({"/usr/bin/arv-camera-test-0.8", "-n", g_pair->CameraAddress(), "-w", std::to_string(kWidth), "-h",
                      std::to_string(kHeight), "-f", rate.str(), "--features", "PixelFormat=Mono12", "-i",
                      std::to_string(kPacketSize), "--no-packet-socket", "--duration=" + std::to_string(g_duration_s)});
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
        g_aravis_cpu[loss] = cpu_ms;
        state.counters["fps"] = completed / g_duration_s;
        state.counters["cpu_ms_per_frame"] = cpu_ms;
        state.counters["complete"] = received > 0 ? completed / received : 0;
        state.counters["sent"] = double(stats.frames_sent);
        state.counters["dropped_pkts"] = double(stats.packets_dropped);
        state.counters["resend_reqs"] = double(stats.resend_requests);
        state.counters["missing_pkts"] = double(n["n_missing_packets"]);
        if (auto it = g_engine_cpu.find(loss); it != g_engine_cpu.end()) {
            state.counters["engine_cpu_ms_per_frame"] = it->second;
            state.counters["engine_cpu_ratio"] = cpu_ms > 0 ? it->second / cpu_ms : 0;
        }
    }
}

BENCHMARK(BM_Engine)->ArgName("loss")->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Aravis)->ArgName("loss")->Arg(0)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

// "--name=value" of argv[i], or null.
const char* Value(const char* arg, const char* name) {
    const size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

int ReceiverMain(int argc, char** argv) {
    tavric::bench::ReceiverOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.packet_size = kPacketSize;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (const char* v = Value(a, "--host")) o.host_address = v;
        if (const char* v = Value(a, "--camera")) o.camera_address = v;
        if (const char* v = Value(a, "--duration")) o.duration_s = std::max(1, std::atoi(v));
        if (const char* v = Value(a, "--rate")) o.rate_hz = std::max(1.0, std::atof(v));
        if (const char* v = Value(a, "--rate-reg")) o.rate_register = uint32_t(std::strtoul(v, nullptr, 0));
        if (const char* v = Value(a, "--format-reg")) o.pixel_format_register = uint32_t(std::strtoul(v, nullptr, 0));
        if (const char* v = Value(a, "--start-reg")) o.start_register = uint32_t(std::strtoul(v, nullptr, 0));
        if (const char* v = Value(a, "--stop-reg")) o.stop_register = uint32_t(std::strtoul(v, nullptr, 0));
    }
    if (o.rate_register == 0 || o.pixel_format_register == 0 || o.start_register == 0 || o.stop_register == 0) {
        std::fputs("udp_stream_bench receiver: a register is missing\n", stderr);
        return 1;
    }
    // Files the producer reads or writes in the working directory stay out of the caller's.
    char dir[] = "/tmp/udp_stream_bench.XXXXXX";
    const bool moved = ::mkdtemp(dir) && ::chdir(dir) == 0;
    const int rc = tavric::bench::RunReceiver(o);
    if (moved) {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--receiver") == 0) return ReceiverMain(argc, argv);
    for (int i = 1; i < argc;) {
        if (const char* v = Value(argv[i], "--duration")) {
            g_duration_s = std::max(1, std::atoi(v));
        } else if (const char* r = Value(argv[i], "--rate")) {
            g_rate_hz = std::max(1.0, std::atof(r));
        } else {
            ++i;
            continue;
        }
        std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));  // argv[argc] is null
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (geteuid() != 0) {
        std::puts("udp_stream_bench: skipped, it needs root (network namespaces, a veth of MTU 9000)");
        return 0;
    }
    if (access("/usr/bin/arv-camera-test-0.8", X_OK) != 0) {
        std::puts("udp_stream_bench: skipped, arv-camera-test-0.8 (aravis-tools-cli) is missing");
        return 0;
    }
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    tavric::testing::NetnsAddresses addrs;
    addrs.mtu = int(kPacketSize);
    std::string why;
    g_pair = tavric::testing::NetnsPair::Create(&why, addrs);
    if (!g_pair) {
        std::printf("udp_stream_bench: skipped, %s\n", why.c_str());
        return 0;
    }
    std::printf("%u x %u Mono12, %u-byte packets (MTU %u), %g frames/s, %d s per run\n", kWidth, kHeight, kPacketSize,
                kPacketSize, g_rate_hz, g_duration_s);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pair.reset();
    return 0;
}
