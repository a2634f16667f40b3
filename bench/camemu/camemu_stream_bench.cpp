// Stream rate of the camera emulator against Debian's fake camera, both driven by
// arv-camera-test-0.8 over one namespace pair in the same run, at the same frame
// size (2448 x 2048 Mono16) and requested frame rate:
//   BM_FakeCamera        arv-fake-gv-camera-0.8 (the reference), packet socket;
//   BM_Emulator/noise:0  the emulator, noise 0 (one frame rendered, then reused);
//   BM_Emulator/noise:8  the emulator with noise (a ring of noisy frames);
//   BM_FakeCameraPlainSocket / BM_EmulatorPlainSocket  the same with
//                        --no-packet-socket: a plain UDP socket with the system's
//                        default receive buffer (resend:0 adds --no-packet-resend;
//                        the fake camera has no resend).
// Counters: fps = completed frames per second of arv-camera-test's run, failed =
// failed frames, complete = completed / (completed + failed), rcvbuf_drops =
// datagrams the host side's kernel dropped for a full socket receive buffer
// (UdpRcvbufErrors of the host namespace; with the packet socket aravis leaves
// its UDP socket unread, so there nearly every datagram counts); the emulator
// cases add fps_ratio =
// fps / the fake camera's fps of the same socket kind.
//
// Needs root (network namespaces) and the aravis tools; skips with a message
// otherwise. Run by hand: bin/camemu_stream_bench [--duration=S] [--rate=HZ]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"

namespace {

constexpr int kWidth = 2448;
constexpr int kHeight = 2048;

int g_duration_s = 8;
double g_rate_hz = 20;
std::unique_ptr<tavric::testing::NetnsPair> g_pair;
std::map<std::string, double> g_reference_fps;  // by socket kind

struct Run {
    bool counted = false;  // arv-camera-test printed its counters
    long rcvbuf_drops = 0;
    long completed = 0;
    long failures = 0;
    long missing_packets = 0;
    long resent_packets = 0;
    std::string output;
};

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// UdpRcvbufErrors of this thread's network namespace, -1 when unreadable.
long ReceiveBufferErrors() {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return std::stol(value);
    }
    return -1;
}

// One arv-camera-test session from the host side (this thread's namespace).
Run Stream(bool plain_socket, bool resend = true) {
    const long drops_before = ReceiveBufferErrors();
    const auto file = std::filesystem::temp_directory_path() / ("camemu-bench-" + std::to_string(getpid()));
    std::ostringstream cmd;
    cmd << "timeout " << g_duration_s + 30 << " arv-camera-test-0.8 -n " << g_pair->CameraAddress() << " -w " << kWidth
        << " -h " << kHeight << " -f " << g_rate_hz << " --features PixelFormat=Mono16"
        << (plain_socket ? " --no-packet-socket" : "") << (resend ? "" : " --no-packet-resend")
        << " --duration=" << g_duration_s << " >" << file.string() << " 2>&1";
    (void)std::system(cmd.str().c_str());
    Run run;
    run.rcvbuf_drops = ReceiveBufferErrors() - drops_before;
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    run.output = ss.str();
    std::filesystem::remove(file);
    std::map<std::string, long> n;
    std::regex re(R"((n_[a-z_]+)\s*=\s*(\d+))");
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), re); it != std::sregex_iterator(); ++it)
        n[(*it)[1]] = std::stol((*it)[2]);
    run.counted = n.count("n_completed_buffers") != 0;
    run.completed = n["n_completed_buffers"];
    run.failures = n["n_failures"];
    run.missing_packets = n["n_missing_packets"];
    run.resent_packets = n["n_resent_packets"];
    return run;
}

void Report(benchmark::State& state, const Run& run, const std::string& kind, bool reference) {
    const double fps = double(run.completed) / g_duration_s;
    state.counters["fps"] = fps;
    state.counters["failed"] = double(run.failures);
    state.counters["complete"] =
        run.completed + run.failures > 0 ? double(run.completed) / double(run.completed + run.failures) : 0;
    state.counters["missing_pkts"] = double(run.missing_packets);
    state.counters["resent_pkts"] = double(run.resent_packets);
    state.counters["rcvbuf_drops"] = double(run.rcvbuf_drops);
    if (reference) {
        g_reference_fps[kind] = fps;
    } else if (auto it = g_reference_fps.find(kind); it != g_reference_fps.end()) {
        state.counters["ref_fps"] = it->second;
        state.counters["fps_ratio"] = it->second > 0 ? fps / it->second : 0;
    }
    if (!run.counted) state.SkipWithError(("arv-camera-test did not stream:\n" + run.output).c_str());
}

// The fake camera runs as its own process in the camera namespace.
pid_t StartFakeCamera() {
    pid_t pid = -1;
    g_pair->RunInCamera([&] {
        pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("arv-fake-gv-camera-0.8", "arv-fake-gv-camera-0.8", "-i", g_pair->CameraAddress().c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    });
    return pid;
}

void StopProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {  // at most 5 s, then killed
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(50000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits (bounded) until a GVCP discovery of the camera's address is answered.
bool CameraAnswers() {
    const std::string cmd = "timeout 5 arv-tool-0.8 -a " + g_pair->CameraAddress() + " >/dev/null 2>&1";
    for (int i = 0; i < 20; ++i)
        if (std::system(cmd.c_str()) == 0) return true;
    return false;
}

void FakeCamera(benchmark::State& state, bool plain_socket) {
    for (auto _ : state) {
        const pid_t pid = StartFakeCamera();
        if (!CameraAnswers()) {
            StopProcess(pid);
            state.SkipWithError("the fake camera does not answer");
            return;
        }
        const Run run = Stream(plain_socket);
        StopProcess(pid);
        Report(state, run, plain_socket ? "plain" : "packet", true);
    }
}

void Emulator(benchmark::State& state, bool plain_socket, bool resend = true) {
    for (auto _ : state) {
        tavric::camemu::EmulatorConfig cfg;
        cfg.address = g_pair->CameraAddress();
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.beam.noise = double(state.range(0));
        cfg.beam.width_x = 600;
        cfg.beam.width_y = 400;
        tavric::camemu::Emulator cam(cfg);
        bool ok = false;
        std::string error;
        g_pair->RunInCamera([&] { ok = cam.Start(&error); });
        if (!ok) {
            state.SkipWithError(("the emulator does not start: " + error).c_str());
            return;
        }
        const Run run = Stream(plain_socket, resend);
        cam.Stop();
        Report(state, run, plain_socket ? "plain" : "packet", false);
    }
}

void BM_FakeCamera(benchmark::State& state) { FakeCamera(state, false); }
void BM_Emulator(benchmark::State& state) { Emulator(state, false); }
void BM_FakeCameraPlainSocket(benchmark::State& state) { FakeCamera(state, true); }
void BM_EmulatorPlainSocket(benchmark::State& state) { Emulator(state, true, state.range(1) != 0); }

// References first: each emulator case reads the reference of its socket kind.
BENCHMARK(BM_FakeCamera)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Emulator)->ArgName("noise")->Arg(0)->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FakeCameraPlainSocket)->Iterations(1)->Unit(benchmark::kSecond);
// resend:0 shows what the host's receive buffer loses before packet resend.
BENCHMARK(BM_EmulatorPlainSocket)
    ->ArgNames({"noise", "resend"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        if (std::strncmp(argv[i], "--duration=", 11) == 0) {
            g_duration_s = std::max(1, std::atoi(argv[i] + 11));
        } else if (std::strncmp(argv[i], "--rate=", 7) == 0) {
            g_rate_hz = std::max(1.0, std::atof(argv[i] + 7));
        } else {
            ++i;
            continue;
        }
        std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));  // argv[argc] is null
        --argc;
    }
    benchmark::Initialize(&argc, argv);
    if (!HaveTool("arv-camera-test-0.8") || !HaveTool("arv-fake-gv-camera-0.8") || !HaveTool("arv-tool-0.8")) {
        std::puts("camemu_stream_bench: skipped, the aravis tools (aravis-tools, aravis-tools-cli) are missing");
        return 0;
    }
    std::string why;
    g_pair = tavric::testing::NetnsPair::Create(&why);
    if (!g_pair) {
        std::printf("camemu_stream_bench: skipped, %s\n", why.c_str());
        return 0;
    }
    std::printf("%d x %d Mono16, %g frames/s requested, %d s per run\n", kWidth, kHeight, g_rate_hz, g_duration_s);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pair.reset();
    return 0;
}
