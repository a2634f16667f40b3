// Receiving 2448 x 2048 Mono12 frames (10,027,008 bytes, noise 0) from the camera
// emulator at a fixed frame rate, 9000-byte packets over a veth of MTU 9000, with
// 0, 1 and 5 % of the stream's packets dropped by the emulator, by three receivers
// in turn for each loss:
//   BM_ArvPacketSocket/loss:N  arv-camera-test-0.8 with its default packet socket
//                              (the reference);
//   BM_Engine/loss:N           the UDP stream engine with packet resend, its resend
//                              request limit raised to the packets of a block, its
//                              stream socket receiving through its packet ring;
//   BM_EngineOwnQueue/loss:N   the same receiving from the socket's own queue (the
//                              socket's receive calls; where no packet ring is given);
//   BM_ArvPlainSocket/loss:N   arv-camera-test-0.8 --no-packet-socket;
//   BM_Driver/loss:N           the driver path: TavricLwf reassembling into the
//                              driver-assisted stream's 8 buffers, resend on;
//   BM_EngineNoResend/loss:0/turns:7
//                              the UDP stream engine without resend (the SDK's
//                              default) beside the engine with resend (the
//                              reference), at 0 % loss only, in seven turns of a
//                              run of each, the side that goes first alternating,
//                              their windows from frame kEngineWarmFrames (each
//                              turn's two figures and ratio printed as it ends):
//                              cpu_ms_per_frame and resend_cpu_ms_per_frame = the
//                              two sides' medians, resend_ratio = the median of the
//                              turns' ratios without / with (goal <= 1.1), its
//                              least and greatest beside it;
//   BM_EngineIdle/fps:1        the engine without resend at 1 frame/s of 640 x 480
//                              for 20 s from a camera that sends each frame at its
//                              link speed (1000 Mbit/s), as a camera reads a frame
//                              out, nobody waiting for the frames: cpu_pct = the
//                              child's CPU per second of the window in % of a core
//                              (goal <= 0.5); frame_pct (the reference) = what a
//                              second of BM_EngineNoResend's packets costs at this
//                              frame's size (its cpu_ms_per_frame scaled by the
//                              bytes), idle_ratio = cpu_pct / frame_pct;
//                              wait_pct (the floor) = the CPU per second, in % of a
//                              core, of a thread of this process that only waits in
//                              receives of the engine's 50 ms on a socket nothing
//                              comes to, over the same window: what the engine's
//                              receive wait alone costs on this machine at the time
//                              (wait_ratio = cpu_pct / wait_pct); wakes_per_s = the
//                              times the child's threads were put on a CPU per second
//                              of the window (schedstat). The grab thread wakes
//                              a few times for a frame and about 20 times a second
//                              for its receive wait;
//   BM_EngineIdle/fps:1/spread the same from the emulator's default camera, which
//                              spreads a frame's packets over 90 % of the second:
//                              the grab thread wakes for nearly every packet (about
//                              70 times a second), what a trickling camera costs.
// Each receiver is a child process in the host namespace (the engine's child is
// this program again, with --receiver), so the emulator's CPU is not counted.
// Counters: sender_cpu_ms_per_frame = this process's own user + system time over the
// window (the emulator's threads and the kernel's work charged to them: on a veth
// the receive side's softirq, where a packet socket's ring is filled) / its frames;
// cpu_ms_per_frame = the child's user + system time (/proc, all threads)
// over the streaming window, from the emulator's frame kWarmFrames (every
// receiver's buffers written once, so first-touch faults are set-up) to the frame
// of the run's length less a second (or the run's end), divided by the frames sent
// in it; for the engine less the
// CPU of comparing each frame byte for byte with the expected beam
// (CLOCK_THREAD_CPUTIME_ID, per frame); ratio = cpu_ms_per_frame / the packet
// socket's of the same loss; complete = frames delivered complete and byte-exact /
// frames the emulator sent (engine), completed / (completed + failed) (aravis);
// fps = frames received (aravis: completed) / run length. The driver path adds the
// driver's user + system time over the same window / its frames
// (driver_cpu_ms_per_frame); driver_run_cpu_ms_per_frame is the driver's over its
// whole run (this process's reaped children, less the receiver child) / the frames
// the emulator sent.
//
// The host's end of the veth has generic receive offload on for every row, as a
// host adapter has it (NetnsPair::SwitchOnHostGro); --gro=off leaves it off.
//
// Needs root (network namespaces); skips with a message otherwise. Run by hand:
//   bin/udp_stream_bench [--duration=S] [--rate=HZ] [--gro=off] [--gro-flush-us=US]
#include <benchmark/benchmark.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>
#include <time.h>

#include <algorithm>
#include <atomic>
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

#include "bench_child.h"
#include "camemu/emulator.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "netns/netns_pair.h"
#include "udp_stream_receiver.h"

namespace {

using tavric::bench::Child;
using tavric::bench::CountOf;
using tavric::bench::FeatureRegister;
using tavric::bench::Hex;
using tavric::bench::MacKeyOf;
using tavric::bench::RunChildWindowed;
using tavric::bench::Window;

constexpr uint32_t kWidth = 2448;
constexpr uint32_t kHeight = 2048;
constexpr uint32_t kPacketSize = 9000;
constexpr uint32_t kIdleWidth = 640;  // the idle stream's frames
constexpr uint32_t kIdleHeight = 480;
constexpr int kIdleSeconds = 20;

// aravis streams into 50 buffers: frames before these are its set-up.
constexpr uint64_t kWarmFrames = 60;
// The engine's 8 buffers are written once well before this (the turns' window).
constexpr uint64_t kEngineWarmFrames = 20;
constexpr int kResendTurns = 7;

int g_duration_s = 8;
bool g_gro = true;
uint32_t g_gro_flush_us = 100;
double g_rate_hz = 20;
std::string g_self;
std::unique_ptr<tavric::testing::NetnsPair> g_pair;
std::map<int, double> g_packet_socket_cpu;  // ms per frame, by loss in percent
double g_engine_no_resend_cpu = 0;          // ms per frame, BM_EngineNoResend/loss:0's median

// A thread that waits in receives of kGrabReceiveTimeoutMs on a loopback socket
// nothing is sent to, until stopped; its CPU and wall time in seconds.
class ReceiveWaitFloor {
public:
    ReceiveWaitFloor() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{0, suseconds_t(GenTL::kGrabReceiveTimeoutMs) * 1000};
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return;
        thread_ = std::thread([this] {
            timespec cpu0{}, cpu1{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
            const auto wall0 = std::chrono::steady_clock::now();
            std::vector<uint8_t> buffer(kPacketSize);
            while (!stop_) {
                iovec v{buffer.data(), buffer.size()};
                mmsghdr m{};
                m.msg_hdr.msg_iov = &v;
                m.msg_hdr.msg_iovlen = 1;
                (void)recvmmsg(fd_, &m, 1, 0, nullptr);
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
            wall_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            cpu_ = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
        });
    }
    ~ReceiveWaitFloor() {
        Stop();
        if (fd_ >= 0) close(fd_);
    }
    // Ends the thread (within one receive wait); the CPU per second in % of a core, -1 when none ran.
    double Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return wall_ > 0 ? cpu_ / wall_ * 100 : -1;
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    double cpu_ = 0, wall_ = 0;
};

double ReapedChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

std::unique_ptr<tavric::camemu::Emulator> StartEmulator(double loss, std::string* why, uint32_t width = kWidth,
                                                        uint32_t height = kHeight, bool atLinkSpeed = false) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = g_pair->CameraAddress();
    // The camera's own veth MAC, as the driver addresses the camera by it.
    cfg.interface_name = g_pair->CameraInterface();
    uint64_t mac = 0;
    g_pair->RunInCamera([&] { mac = MacKeyOf(g_pair->CameraInterface()); });
    for (int i = 0; i < 6; ++i) cfg.mac[i] = uint8_t(mac >> (8 * (5 - i)));
    cfg.sensor_width = width;
    cfg.sensor_height = height;
    cfg.heartbeat_timeout_ms = 60000;
    cfg.beam.noise = 0;
    cfg.frames_at_link_speed = atLinkSpeed;
    auto cam = std::make_unique<tavric::camemu::Emulator>(cfg);
    bool ok = false;
    g_pair->RunInCamera([&] { ok = cam->Start(why); });
    if (!ok) return nullptr;
    tavric::camemu::StreamFaults faults;
    faults.loss_ratio = loss;
    cam->SetStreamFaults(faults);
    return cam;
}

// The streaming window of a run: from kWarmFrames to the frames of the run less a second.
Window StreamingWindow() {
    Window w;
    w.from = kWarmFrames;
    w.to = uint64_t(g_rate_hz * (g_duration_s - 1));
    w.until_s = g_duration_s - 0.5;  // a slowed camera: what it sent before the receiver stops
    return w;
}

// CPU ms per frame over the window (less extraMsPerFrame), and its ratio to the
// packet socket's at the same loss (the packet socket's own row records it).
void ReportCpu(benchmark::State& state, int loss, const Window& w, double extraMsPerFrame, bool reference) {
    if (w.cpuSeconds < 0 || w.frames == 0) return;
    const double cpu_ms = w.cpuSeconds * 1e3 / double(w.frames) - extraMsPerFrame;
    state.counters["cpu_ms_per_frame"] = cpu_ms;
    state.counters["window_frames"] = double(w.frames);
    // Where the copy into the receiver's memory is paid: the sending side's CPU in
    // the same window (a packet socket's ring is filled in the sender's softirq).
    if (w.senderCpuSeconds >= 0)
        state.counters["sender_cpu_ms_per_frame"] = w.senderCpuSeconds * 1e3 / double(w.frames);
    if (reference)
        g_packet_socket_cpu[loss] = cpu_ms;
    else if (auto it = g_packet_socket_cpu.find(loss); it != g_packet_socket_cpu.end() && it->second > 0)
        state.counters["ratio"] = cpu_ms / it->second;
}

// How BM_Engine runs its child.
struct EngineRun {
    bool driver = false;
    bool resend = true;
    bool idle = false;    // 1 frame/s, nobody waiting for the frames
    bool spread = false;  // the idle stream's frames spread over the second, not at the link speed
    bool ring = true;     // the stream socket through its packet ring (off: its own queue)
};

// The command line of this program's receiver child for the emulator's description xml.
std::vector<std::string> EngineArgs(const std::string& xml, const EngineRun& run, int duration, double rate,
                                    uint32_t width, uint32_t height) {
    std::vector<std::string> args = {g_self,
                                     "--receiver",
                                     run.driver ? "--transport=lwf" : "--transport=udp",
                                     "--host=" + g_pair->HostAddress(),
                                     "--camera=" + g_pair->CameraAddress(),
                                     "--duration=" + std::to_string(duration),
                                     "--rate=" + std::to_string(rate),
                                     "--rate-reg=" + Hex(FeatureRegister(xml, "AcquisitionFrameRate")),
                                     "--format-reg=" + Hex(FeatureRegister(xml, "PixelFormat")),
                                     "--start-reg=" + Hex(FeatureRegister(xml, "AcquisitionStart")),
                                     "--stop-reg=" + Hex(FeatureRegister(xml, "AcquisitionStop"))};
    if (!run.resend) args.push_back("--resend=off");
    args.push_back("--width=" + std::to_string(width));
    args.push_back("--height=" + std::to_string(height));
    if (run.idle) args.push_back("--consume=off");
    if (!run.ring) args.push_back("--ring=off");
    return args;
}

// This program's receiver child; with the driver, TavricLwf runs beside it.
void BM_Engine(benchmark::State& state, int loss, EngineRun run) {
    const bool driver = run.driver;
    for (auto _ : state) {
        std::string why;
        // The idle stream's frames are small, so that what it costs between them shows.
        const uint32_t width = run.idle ? kIdleWidth : kWidth, height = run.idle ? kIdleHeight : kHeight;
        auto cam = StartEmulator(loss / 100.0, &why, width, height, run.idle && !run.spread);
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
        Window w = StreamingWindow();
        const double rate = run.idle ? 1.0 : g_rate_hz;
        // The idle stream runs longer: its CPU is read in clock ticks of 10 ms.
        const int duration = run.idle ? std::max(g_duration_s, kIdleSeconds) : g_duration_s;
        if (run.idle) {  // the frames' rate is too low for the warm-up: two frames, to the last second
            w.from = 2;
            w.to = uint64_t(duration - 1);
            w.until_s = duration - 0.5;
        }
        if (lwf) w.beside = lwf->Pid();
        const std::vector<std::string> args = EngineArgs(xml, run, duration, rate, width, height);
        std::unique_ptr<ReceiveWaitFloor> floor;
        if (run.idle) floor = std::make_unique<ReceiveWaitFloor>();
        const Child c = RunChildWindowed(
            args, duration + 40, [&] { return cam->Stats().frames_sent; }, &w);
        const double waitPct = floor ? floor->Stop() : -1;
        const auto stats = cam->Stats();
        cam->Stop();
        double driver_ms = 0;
        if (lwf) {
            lwf->Stop();
            lwf.reset();
            // Over the receiver's window, as every receiver's CPU; the whole run
            // (start, first touch of the buffers, stop) beside it.
            if (w.besideCpuSeconds >= 0 && w.frames > 0) driver_ms = w.besideCpuSeconds * 1e3 / double(w.frames);
            state.counters["driver_cpu_ms_per_frame"] = driver_ms;
            const double driverRunCpu = ReapedChildrenCpuSeconds() - reapedBefore - c.cpuSeconds;
            if (stats.frames_sent)
                state.counters["driver_run_cpu_ms_per_frame"] = driverRunCpu * 1e3 / double(stats.frames_sent);
        }
        std::map<std::string, long long> n;
        for (const char* name : {"delivered", "exact", "frame_compare_cpu_ns", "missed_images", "packet_size"})
            n[name] = CountOf(c.output, name);
        if (c.exitCode != 0 || n["delivered"] < 0) {
            state.SkipWithError(("the receiver failed:\n" + c.output).c_str());
            return;
        }
        const double delivered = double(n["delivered"]);
        const double compare_ms = delivered > 0 ? double(n["frame_compare_cpu_ns"]) / 1e6 / delivered : 0;
        if (run.idle) {
            if (w.cpuSeconds >= 0 && w.frames > 0) {
                const double pct = w.cpuSeconds / (double(w.frames) / rate) * 100;
                const double bytes = double(width) * height / (double(kWidth) * kHeight);
                const double framePct = g_engine_no_resend_cpu * bytes * rate / 10;  // ms/frame x frames/s, in %
                state.counters["cpu_pct"] = pct;
                if (w.wakes >= 0) state.counters["wakes_per_s"] = double(w.wakes) / (double(w.frames) / rate);
                state.counters["frame_pct"] = framePct;
                if (framePct > 0) state.counters["idle_ratio"] = pct / framePct;
                if (waitPct > 0) {
                    state.counters["wait_pct"] = waitPct;
                    state.counters["wait_ratio"] = pct / waitPct;
                }
            }
            state.counters["sent"] = double(stats.frames_sent);
            state.counters["awaiting"] = delivered;
            continue;
        }
        ReportCpu(state, loss, w, compare_ms - driver_ms, false);
        state.counters["fps"] = delivered / g_duration_s;
        state.counters["compare_ms_per_frame"] = compare_ms;
        state.counters["complete"] = stats.frames_sent ? double(n["exact"]) / double(stats.frames_sent) : 0;
        state.counters["sent"] = double(stats.frames_sent);
        state.counters["dropped_pkts"] = double(stats.packets_dropped);
        state.counters["resend_reqs"] = double(stats.resend_requests);
        state.counters["missed_images"] = double(n["missed_images"]);
        state.counters["packet_size"] = double(n["packet_size"]);
    }
}

// One run of the engine's child at 0 % loss: its CPU per frame over the window less
// the comparison's; -1 (why set) when it does not stream.
double EngineCpuMsPerFrame(bool resend, std::string* why) {
    auto cam = StartEmulator(0, why);
    if (!cam) return -1;
    Window w = StreamingWindow();
    w.from = kEngineWarmFrames;
    const Child c = RunChildWindowed(
        EngineArgs(cam->Xml(), EngineRun{.resend = resend}, g_duration_s, g_rate_hz, kWidth, kHeight),
        g_duration_s + 40, [&] { return cam->Stats().frames_sent; }, &w);
    cam->Stop();
    const long long delivered = CountOf(c.output, "delivered");
    const long long compareNs = CountOf(c.output, "frame_compare_cpu_ns");
    if (c.exitCode != 0 || delivered <= 0 || compareNs < 0 || w.cpuSeconds < 0 || w.frames == 0) {
        *why = "the receiver failed:\n" + c.output;
        return -1;
    }
    return w.cpuSeconds * 1e3 / double(w.frames) - double(compareNs) / 1e6 / double(delivered);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The engine without resend and with it in turns, each turn a pair of runs, which
// of the two first alternating from turn to turn (so that neither side always
// meets the machine's load as it was first, or as it became): the medians of both
// sides and of the turns' ratios.
void BM_EngineResendTurns(benchmark::State& state, int turns) {
    for (auto _ : state) {
        std::vector<double> without, with, ratios;
        for (int t = 0; t < turns; ++t) {
            double cpu[2] = {-1, -1};  // [0] without resend, [1] with
            const int order[2] = {t % 2, 1 - t % 2};
            for (const int side : order) {
                std::string why;
                cpu[side] = EngineCpuMsPerFrame(side == 1, &why);
                if (cpu[side] < 0) {
                    state.SkipWithError(why.c_str());
                    return;
                }
            }
            without.push_back(cpu[0]);
            with.push_back(cpu[1]);
            if (cpu[1] > 0) ratios.push_back(cpu[0] / cpu[1]);
            std::printf("  turn %d (%s first): without resend %.3f ms/frame, with %.3f, ratio %.3f\n", t + 1,
                        order[0] == 0 ? "without" : "with", cpu[0], cpu[1], cpu[1] > 0 ? cpu[0] / cpu[1] : 0.0);
            std::fflush(stdout);
        }
        g_engine_no_resend_cpu = Median(without);
        state.counters["cpu_ms_per_frame"] = g_engine_no_resend_cpu;
        state.counters["resend_cpu_ms_per_frame"] = Median(with);
        if (!ratios.empty()) {
            state.counters["resend_ratio"] = Median(ratios);
            state.counters["resend_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
            state.counters["resend_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        }
        state.counters["turns"] = double(turns);
    }
}

// arv-camera-test-0.8 with its packet socket or without.
void BM_Aravis(benchmark::State& state, int loss, bool packetSocket) {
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
        Window w = StreamingWindow();
        const Child c = RunChildWindowed(
            args, g_duration_s + 40, [&] { return cam->Stats().frames_sent; }, &w);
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
        const double received = completed + double(n["n_failures"]);
        ReportCpu(state, loss, w, 0, packetSocket);
        state.counters["fps"] = completed / g_duration_s;
        state.counters["complete"] = received > 0 ? completed / received : 0;
        state.counters["sent"] = double(stats.frames_sent);
        state.counters["dropped_pkts"] = double(stats.packets_dropped);
        state.counters["resend_reqs"] = double(stats.resend_requests);
        state.counters["missing_pkts"] = double(n["n_missing_packets"]);
    }
}

// For each loss the packet socket first (the others' ratios need it), then the
// engine, the plain socket and the driver path, so the four see the same load of the machine.
void Register() {
    for (const int loss : {0, 1, 5}) {
        const std::string arg = "/loss:" + std::to_string(loss);
        benchmark::RegisterBenchmark(("BM_ArvPacketSocket" + arg).c_str(), BM_Aravis, loss, true)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_Engine" + arg).c_str(), BM_Engine, loss, EngineRun{})
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_EngineOwnQueue" + arg).c_str(), BM_Engine, loss, EngineRun{.ring = false})
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        if (loss == 0) {
            benchmark::RegisterBenchmark(("BM_EngineNoResend" + arg + "/turns:" + std::to_string(kResendTurns)).c_str(),
                                         BM_EngineResendTurns, kResendTurns)
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
            benchmark::RegisterBenchmark("BM_EngineIdle/fps:1", BM_Engine, loss,
                                         EngineRun{.resend = false, .idle = true})
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
            benchmark::RegisterBenchmark("BM_EngineIdle/fps:1/spread", BM_Engine, loss,
                                         EngineRun{.resend = false, .idle = true, .spread = true})
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
        benchmark::RegisterBenchmark(("BM_ArvPlainSocket" + arg).c_str(), BM_Aravis, loss, false)
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark(("BM_Driver" + arg).c_str(), BM_Engine, loss, EngineRun{.driver = true})
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tavric::bench::ReceiverOptions receiver;
    receiver.width = kWidth;
    receiver.height = kHeight;
    receiver.packet_size = kPacketSize;
    if (int rc = 0; tavric::bench::RunReceiverChild(argc, argv, receiver, &rc)) return rc;
    tavric::bench::TakeRunOptions(&argc, argv, &g_duration_s, &g_rate_hz);
    for (int i = 1; i < argc; ++i) {
        const char* flush = tavric::bench::OptionValue(argv[i], "--gro-flush-us");
        if (std::strcmp(argv[i], "--gro=off") != 0 && !flush) continue;
        if (flush)
            g_gro_flush_us = uint32_t(std::max(1, std::atoi(flush)));
        else
            g_gro = false;
        std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(argc - i));  // argv[argc] is null
        --argc;
        --i;
    }
    Register();
    benchmark::Initialize(&argc, argv);
    g_pair = tavric::bench::BenchPair("udp_stream_bench", int(kPacketSize));
    if (!g_pair) return 0;
    if (std::string why; g_gro && !g_pair->SwitchOnHostGro(&why, g_gro_flush_us)) {
        std::printf("udp_stream_bench: GRO stays off on the host's end: %s\n", why.c_str());
        g_gro = false;
    }
    if (access("/usr/bin/arv-camera-test-0.8", X_OK) != 0) {
        std::puts("udp_stream_bench: skipped, arv-camera-test-0.8 (aravis-tools-cli) is missing");
        return 0;
    }
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%u x %u Mono12, %u-byte packets (MTU %u), %g frames/s, %d s per run, GRO %s\n", kWidth, kHeight,
                kPacketSize, kPacketSize, g_rate_hz, g_duration_s, g_gro ? "on" : "off");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pair.reset();
    return 0;
}
