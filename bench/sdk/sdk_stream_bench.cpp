// The SDK's cost per frame beside a receiver on the producer's C functions alone:
// 2448 x 2048 Mono12 frames (10,027,008 bytes, noise 0) from the camera emulator at
// 20 frames/s, 9000-byte packets over a veth of MTU 9000, 0 and 5 % of the
// stream's packets dropped by the emulator. Both receivers run with the same
// settings (16 buffers, packet resend on, a resend request for every packet of a
// block, no packet-size negotiation) and compare each frame with the beam formula
// on a compare thread of their own:
//   BM_C/loss:N    sdk_stream_c_receiver (the reference): EventGetData,
//                  DSGetBufferInfo, DSQueueBuffer per frame;
//   BM_Sdk/loss:N  this program again (--sdk-receiver): OpenSystem, CreateDevice,
//                  settings by name, StartStream(16), per frame GetImage, GetData,
//                  GetWidth, GetHeight, IsIncomplete, GetFrameId, RequeueBuffer;
//   BM_SdkDefaults/loss:0  the same with the stream's settings left at the
//                  SDK's defaults (no packet resend), against BM_C/loss:0
//                  (goal: cpu_ratio <= 1.1);
//   BM_SdkDefaultsCallbacks/loss:0  the same taking the frames by image callback
//                  (IImageCallback) instead of GetImage (goal: cpu_ratio <= 1.1).
// Each receiver is a child process on the host side, so the emulator's CPU is not
// counted. Counters: fps = frames in the window / window length;
// cpu_ms_per_frame = the receiver's process CPU from its first frame to the
// window's end, less its compare thread's, / frames; complete = frames complete and
// byte-exact / frames; pointers = distinct data pointers the frames came in (no
// copy: at most the 16 buffers). The C receiver runs first, so each SDK row adds
// ref_cpu_ms_per_frame and cpu_ratio (SDK / C) of the same loss.
//
// Needs network namespaces (root, or a user namespace of its own); skips with a
// message otherwise. Run by hand: bin/sdk_stream_bench [--duration=S] [--rate=HZ]
#include <benchmark/benchmark.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/IImage.h>
#include <Pellix/IImageCallback.h>
#include <Pellix/Pellix.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"

namespace {

constexpr uint32_t kWidth = 2448;
constexpr uint32_t kHeight = 2048;
constexpr uint32_t kPacketSize = 9000;
constexpr uint32_t kIpUdpGvspHeader = 20 + 8 + 8;
constexpr size_t kBuffers = 16;
constexpr uint64_t kPayload = uint64_t{kWidth} * kHeight * 2;
// A resend request for every packet of a block.
constexpr uint64_t kPacketsPerBlock =
    (kPayload + kPacketSize - kIpUdpGvspHeader - 1) / (kPacketSize - kIpUdpGvspHeader);

int g_duration_s = 6;
double g_rate_hz = 20;
std::string g_self, g_cReceiver, g_expected;
std::unique_ptr<tavric::testing::NetnsPair> g_pair;
std::map<int, double> g_cCpu;  // ms per frame, by loss in percent

int64_t Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The emulator's noise-free Gaussian beam at its defaults in Mono12 (the 12-bit
// sample as a 16-bit little-endian word), from the formula camemu/beam.h states.
std::vector<uint8_t> Mono12Beam() {
    const tavric::camemu::BeamParams b;
    const double cx = b.centre_x < 0 ? kWidth / 2.0 : b.centre_x, cy = b.centre_y < 0 ? kHeight / 2.0 : b.centre_y;
    const double t = b.rotation_deg * M_PI / 180;
    std::vector<uint8_t> image(kPayload);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = dx * std::cos(t) + dy * std::sin(t), w = -dx * std::sin(t) + dy * std::cos(t);
            const double v =
                b.background +
                b.peak * std::exp(-2 * (u * u / (b.width_x * b.width_x) + w * w / (b.width_y * b.width_y)));
            const auto s = uint16_t(std::clamp<long>(std::lround(float(v)), 0, 4095));
            image[(size_t(y) * kWidth + x) * 2] = uint8_t(s);
            image[(size_t(y) * kWidth + x) * 2 + 1] = uint8_t(s >> 8);
        }
    return image;
}

// The number after "<name>=" in a receiver's output, -1 when missing.
long long CountOf(const std::string& text, const std::string& name) {
    const size_t at = text.find(" " + name + "=") != std::string::npos
                          ? text.find(" " + name + "=") + 1
                          : (text.rfind(name + "=", 0) == 0 ? 0 : text.npos);
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + name.size() + 1);
}

// The register behind a feature of the emulator's description.
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    const size_t open = at == std::string::npos ? at : xml.find("<Address>", at);
    return open == std::string::npos ? 0 : uint32_t(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

std::string Hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

std::unique_ptr<tavric::camemu::Emulator> StartEmulator(double loss, std::string* why) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = g_pair->CameraAddress();
    cfg.sensor_width = kWidth;
    cfg.sensor_height = kHeight;
    cfg.heartbeat_timeout_ms = 60000;
    cfg.beam.noise = 0;
    auto cam = std::make_unique<tavric::camemu::Emulator>(cfg);
    bool started = false;
    g_pair->RunInCamera([&] { started = cam->Start(why); });
    if (!started) return nullptr;
    tavric::camemu::StreamFaults faults;
    faults.loss_ratio = loss;
    cam->SetStreamFaults(faults);
    return cam;
}

// One receiver's run: its counters on the state; the CPU per frame, or -1.
double Measure(benchmark::State& state, const std::vector<std::string>& command, int loss) {
    std::string why;
    auto cam = StartEmulator(loss / 100.0, &why);
    if (!cam) {
        state.SkipWithError(("the emulator does not start: " + why).c_str());
        return -1;
    }
    std::vector<std::string> args = command;
    const std::string xml = cam->Xml();
    args.insert(args.end(), {"--expected=" + g_expected, "--duration=" + std::to_string(g_duration_s),
                             "--rate=" + std::to_string(g_rate_hz), "--packets=" + std::to_string(kPacketsPerBlock),
                             "--format-reg=" + Hex(FeatureRegister(xml, "PixelFormat")),
                             "--rate-reg=" + Hex(FeatureRegister(xml, "AcquisitionFrameRate")),
                             "--start-reg=" + Hex(FeatureRegister(xml, "AcquisitionStart")),
                             "--stop-reg=" + Hex(FeatureRegister(xml, "AcquisitionStop"))});
    // A child of this thread, so on the host side.
    const auto child = tavric::testing::ChildProcess::RunCapturing(args.front(), {args.begin() + 1, args.end()},
                                                                   std::chrono::seconds(g_duration_s + 60));
    const std::string& output = child.output;
    const bool ok = child.exitCode == 0;
    const auto stats = cam->Stats();
    cam->Stop();
    const long long frames = CountOf(output, "frames");
    if (!ok || frames <= 0) {
        state.SkipWithError(("the receiver failed:\n" + output).c_str());
        return -1;
    }
    const double cpuMs = double(CountOf(output, "cpu_ns") - CountOf(output, "compare_cpu_ns")) / 1e6 / double(frames);
    state.counters["fps"] = double(frames) / g_duration_s;
    state.counters["cpu_ms_per_frame"] = cpuMs;
    state.counters["complete"] = double(CountOf(output, "exact")) / double(frames);
    state.counters["pointers"] = double(CountOf(output, "pointers"));
    state.counters["dropped_pkts"] = double(stats.packets_dropped);
    state.counters["resend_reqs"] = double(stats.resend_requests);
    return cpuMs;
}

void BM_C(benchmark::State& state) {
    const int loss = int(state.range(0));
    for (auto _ : state) {
        const double cpu = Measure(state, {g_cReceiver}, loss);
        if (cpu >= 0) g_cCpu[loss] = cpu;
    }
}

// A run of the SDK receiver with `options`, beside the C receiver's of the same loss.
void SdkAgainstC(benchmark::State& state, const std::vector<std::string>& options) {
    const int loss = int(state.range(0));
    std::vector<std::string> command{g_self, "--sdk-receiver"};
    command.insert(command.end(), options.begin(), options.end());
    for (auto _ : state) {
        const double cpu = Measure(state, command, loss);
        if (auto it = g_cCpu.find(loss); cpu >= 0 && it != g_cCpu.end()) {
            state.counters["ref_cpu_ms_per_frame"] = it->second;
            state.counters["cpu_ratio"] = it->second > 0 ? cpu / it->second : 0;
        }
    }
}

void BM_Sdk(benchmark::State& state) { SdkAgainstC(state, {}); }
void BM_SdkDefaults(benchmark::State& state) { SdkAgainstC(state, {"--stream-defaults"}); }
void BM_SdkDefaultsCallbacks(benchmark::State& state) { SdkAgainstC(state, {"--stream-defaults", "--callbacks"}); }

BENCHMARK(BM_C)->ArgName("loss")->Arg(0)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Sdk)->ArgName("loss")->Arg(0)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SdkDefaults)->ArgName("loss")->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SdkDefaultsCallbacks)->ArgName("loss")->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// ---- The SDK receiver ----------------------------------------------------------

// One frame at a time to the compare thread; the receiver waits for the verdict.
class Comparer {
public:
    explicit Comparer(std::vector<uint8_t> expected) : expected_(std::move(expected)), thread_([this] { Run(); }) {}
    ~Comparer() { Finish(); }
    void Compare(const uint8_t* frame, bool complete) {
        std::unique_lock<std::mutex> lock(mutex_);
        frame_ = frame;
        complete_ = complete;
        cv_.notify_all();
        cv_.wait(lock, [&] { return frame_ == nullptr; });
    }
    long Exact() {
        std::lock_guard<std::mutex> lock(mutex_);
        return exact_;
    }
    // The compare thread's CPU, once it has ended.
    int64_t CpuNs() const { return cpuNs_; }
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return frame_ != nullptr || quit_; });
            if (quit_) break;
            if (complete_ && std::memcmp(frame_, expected_.data(), expected_.size()) == 0) ++exact_;
            frame_ = nullptr;
            cv_.notify_all();
        }
        cpuNs_ = Now(CLOCK_THREAD_CPUTIME_ID);
    }
    const std::vector<uint8_t> expected_;
    std::mutex mutex_;
    std::condition_variable cv_;
    const uint8_t* frame_ = nullptr;  // guarded by mutex_
    bool complete_ = false, quit_ = false;
    long exact_ = 0;
    int64_t cpuNs_ = 0;
    std::thread thread_;
};

// The frames of a window of `seconds` from the first one, by image callback:
// each goes to `take`; the process CPU from the first frame to the window's end.
class FrameWindow : public IImageCallback {
public:
    using Take = std::function<void(Pellix::IImage*)>;
    FrameWindow(int seconds, Take take) : seconds_(seconds), take_(std::move(take)) {}
    void OnImage(Pellix::IImage* image) override {
        const int64_t now = Now(CLOCK_MONOTONIC);
        if (ended_) return;
        if (windowEnd_ && now >= windowEnd_) {
            cpuNs_ = Now(CLOCK_PROCESS_CPUTIME_ID) - firstCpu_;
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
            cv_.notify_all();
            return;
        }
        if (!windowEnd_) {
            windowEnd_ = now + int64_t(seconds_) * 1000000000;
            firstCpu_ = Now(CLOCK_PROCESS_CPUTIME_ID);
        }
        take_(image);
    }
    // Whether the window ended within `limit`.
    bool Wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return ended_.load(); });
    }
    int64_t CpuNs() const { return cpuNs_; }

private:
    const int seconds_;
    const Take take_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> ended_{false};
    // On the callback thread only, read once the window has ended.
    int64_t windowEnd_ = 0, firstCpu_ = 0, cpuNs_ = 0;
};

const char* Value(const char* arg, const char* name) {
    const size_t n = std::strlen(name);
    return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

int SdkReceiver(int argc, char** argv) {
    std::string expectedFile;
    int duration = 6;
    double rate = 20;
    bool streamDefaults = false, callbacks = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stream-defaults") == 0) streamDefaults = true;
        if (std::strcmp(argv[i], "--callbacks") == 0) callbacks = true;
        if (const char* v = Value(argv[i], "--expected")) expectedFile = v;
        if (const char* v = Value(argv[i], "--duration")) duration = std::max(1, std::atoi(v));
        if (const char* v = Value(argv[i], "--rate")) rate = std::atof(v);
    }
    std::ifstream in(expectedFile, std::ios::binary);
    std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), {});
    if (expected.size() != kPayload) return std::fputs("sdk receiver: no expected frame\n", stderr), 1;
    try {
        Pellix::ISystem* system = Pellix::OpenSystem();
        std::vector<Pellix::DeviceInfo> devices;
        for (int round = 0; round < 10 && devices.empty(); ++round) {
            system->UpdateDevices(500);
            devices = system->GetDevices();
        }
        if (devices.empty()) return std::fputs("sdk receiver: no camera\n", stderr), 1;
        Pellix::IDevice* device = system->CreateDevice(devices[0]);
        GenApi::INodeMap* camera = device->GetNodeMap();
        Pellix::SetNodeValue<GenICam::gcstring>(camera, "PixelFormat", "Mono12");
        Pellix::SetNodeValue<double>(camera, "AcquisitionFrameRate", rate);
        Pellix::SetNodeValue<int64_t>(camera, "GevSCPSPacketSize", kPacketSize);
        GenApi::INodeMap* stream = device->GetTLStreamNodeMap();
        if (!streamDefaults) {
            Pellix::SetNodeValue<bool>(stream, "StreamPacketResendEnable", true);
            Pellix::SetNodeValue<int64_t>(stream, "StreamMaxNumResendRequestsPerImage", int64_t(kPacketsPerBlock));
            Pellix::SetNodeValue<bool>(stream, "StreamAutoNegotiatePacketSize", false);
        }
        Comparer comparer(std::move(expected));
        std::set<const uint8_t*> pointers;
        long frames = 0;
        int64_t firstCpu = 0, windowEnd = 0;
        // The work of one frame, the same by GetImage and by callback.
        const auto take = [&](Pellix::IImage* image) {
            const uint8_t* data = image->GetData();
            const uint64_t width = image->GetWidth(), height = image->GetHeight();
            const bool incomplete = image->IsIncomplete();
            (void)image->GetFrameId();
            ++frames;
            pointers.insert(data);
            comparer.Compare(data, !incomplete && width * height * 2 == kPayload);
        };
        if (callbacks) {
            FrameWindow window(duration, take);
            device->RegisterImageCallback(&window);
            device->StartStream(kBuffers);
            const bool ended = window.Wait(std::chrono::seconds(duration + 30));
            device->DeregisterImageCallback(&window);
            device->StopStream();
            comparer.Finish();
            if (!ended) return std::fputs("sdk receiver: no frames by callback\n", stderr), 1;
            std::printf("frames=%ld exact=%ld cpu_ns=%lld compare_cpu_ns=%lld pointers=%zu\n", frames, comparer.Exact(),
                        static_cast<long long>(window.CpuNs()), static_cast<long long>(comparer.CpuNs()),
                        pointers.size());
            std::fflush(stdout);
            system->DestroyDevice(device);
            Pellix::CloseSystem(system);
            return 0;
        }
        device->StartStream(kBuffers);
        for (;;) {
            Pellix::IImage* image = nullptr;
            try {
                image = device->GetImage(200);
            } catch (const GenICam::TimeoutException&) {
            }
            const int64_t now = Now(CLOCK_MONOTONIC);
            if (windowEnd && now >= windowEnd) {
                if (image) device->RequeueBuffer(image);
                break;
            }
            if (!image) continue;
            if (!windowEnd) {
                windowEnd = now + int64_t(duration) * 1000000000;
                firstCpu = Now(CLOCK_PROCESS_CPUTIME_ID);
            }
            take(image);
            device->RequeueBuffer(image);
        }
        const int64_t cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - firstCpu;
        comparer.Finish();
        std::printf("frames=%ld exact=%ld cpu_ns=%lld compare_cpu_ns=%lld pointers=%zu\n", frames, comparer.Exact(),
                    static_cast<long long>(cpu), static_cast<long long>(comparer.CpuNs()), pointers.size());
        std::fflush(stdout);
        device->StopStream();
        system->DestroyDevice(device);
        Pellix::CloseSystem(system);
    } catch (const GenICam::GenericException& e) {
        std::fprintf(stderr, "sdk receiver: %s\n", e.GetDescription());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--sdk-receiver") == 0) {
            // Files the SDK and the producer read or write stay out of the caller's folder.
            char dir[] = "/tmp/sdk_stream_bench.XXXXXX";
            const bool moved = ::mkdtemp(dir) && ::chdir(dir) == 0;
            const int rc = SdkReceiver(argc, argv);
            if (moved) {
                std::error_code ec;
                std::filesystem::current_path("/", ec);
                std::filesystem::remove_all(dir, ec);
            }
            return rc;
        }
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
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    g_cReceiver = (std::filesystem::path(g_self).parent_path() / "sdk_stream_c_receiver").string();
    tavric::testing::NetnsAddresses addrs;
    addrs.mtu = int(kPacketSize);
    std::string why;
    g_pair = tavric::testing::NetnsPair::Create(&why, addrs);
    if (!g_pair) {
        std::printf("sdk_stream_bench: skipped, %s\n", why.c_str());
        return 0;
    }
    g_expected =
        (std::filesystem::temp_directory_path() / ("sdk-stream-expected-" + std::to_string(getpid()))).string();
    {
        const std::vector<uint8_t> beam = Mono12Beam();
        std::ofstream(g_expected, std::ios::binary)
            .write(reinterpret_cast<const char*>(beam.data()), std::streamsize(beam.size()));
    }
    std::printf("%u x %u Mono12, %u-byte packets (MTU %u), %g frames/s, %d s per run\n", kWidth, kHeight, kPacketSize,
                kPacketSize, g_rate_hz, g_duration_s);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(g_expected);
    g_pair.reset();
    return 0;
}
