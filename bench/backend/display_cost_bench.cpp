// What the operator's display costs beside the measurement: one real Backend
// with its main window under an X server (Xvfb, started here when no display
// is set), streaming from the camera emulator (2448 x 2048 in the pixel
// format of the settings, the main job's beam) over a namespace pair. The emulators run in a process of their
// own, so the Backend process's CPU is its own.
//
// Rows, each the process's user + system CPU over a window of the run:
//   still     stream off, nothing on the screen changing: cores (goal 2 %);
//   1 fps     per frame, beside the sum of its parts (goal: 2 x parts + 2 %
//             of a core, as ms per frame: 2 x parts + 20 ms);
//   10 fps    per frame, beside the sum of its parts (goal: 2 x parts).
// The parts, measured in the same run on the same cores:
//   receive     a process of its own streaming a second emulated camera of the
//               same sensor at the same rate with nothing but the camera
//               object (the SDK, the producer and the acquisition thread);
//               its CPU per frame;
//   SetRawImage a profiler of the application's own kind measuring the last
//               frame the window's profiler measured, in this process with the
//               stream off; per frame;
//   insert      a result stored through the store into a table no view
//               shows, in this process with the stream off; per result.
// The still rate is taken off every part measured in this process.
//
// Needs root or a user namespace (network namespaces); run by hand:
//   bin/display_cost_bench [--seconds=N]   (the window of each streaming row, 8)
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/shell/backend.h"
#include "bench/backend/backend_bench_support.h"
#include "app/store/beam_data_container.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "platform/large_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 2448, kHeight = 2048;
constexpr char kShownSerial[] = "EMU0001";
constexpr char kPartSerial[] = "EMU0002";
constexpr char kPartAddress[] = "169.254.10.3";

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// CPU seconds of this process's threads by name (threads of one name summed).
std::map<std::string, double> ThreadCpu() {
    std::map<std::string, double> byName;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = text.substr(open + 1, close - open - 1);
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::atof(field.c_str());
            if (i == 15) stime = std::atof(field.c_str());
        }
        byName[name] += (utime + stime) / tick;
    }
    return byName;
}

// The threads that took most of the CPU between two readings, ms per frame.
std::string TopThreads(const std::map<std::string, double>& before, const std::map<std::string, double>& after,
                       long frames) {
    std::vector<std::pair<double, std::string>> spent;
    for (const auto& [name, cpu] : after) {
        const auto was = before.find(name);
        spent.emplace_back(cpu - (was == before.end() ? 0.0 : was->second), name);
    }
    std::sort(spent.rbegin(), spent.rend());
    std::string text;
    for (std::size_t i = 0; i < spent.size() && i < 12; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%s%s %.1f", i ? ", " : "", spent[i].second.c_str(),
                      frames > 0 ? spent[i].first * 1000 / frames : 0.0);
        text += line;
    }
    return text;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs the event loop (asleep between events, so that the wait itself costs
// nothing) until done() holds, checked every 20 ms, or the time is up.
template <typename Done>
bool PumpUntil(Done done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() >= until) loop.quit();
    });
    if (done()) return true;
    poll.start();
    loop.exec();
    return done();
}

// Runs the event loop for `d`.
void Pump(Clock::duration d) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(d), &loop, &QEventLoop::quit);
    loop.exec();
}

bool WriteAll(int fd, const void* data, size_t size) { return write(fd, data, size) == static_cast<ssize_t>(size); }

bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A process forked before any thread exists, so that it may start its own.
struct Forked {
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    void End() {
        if (toChild >= 0) close(toChild);  // the child's end of input: its stop
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (fromChild >= 0) close(fromChild);
        pid = -1;
        toChild = fromChild = -1;
    }
};

template <typename Body>
Forked Fork(Body body) {
    int down[2], up[2];
    Forked f;
    if (pipe(down) != 0 || pipe(up) != 0) return f;
    f.pid = fork();
    if (f.pid == 0) {
        close(down[1]);
        close(up[0]);
        body(down[0], up[1]);
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    f.toChild = down[1];
    f.fromChild = up[0];
    return f;
}

tavric::camemu::EmulatorConfig Camera(const tavric::testing::NetnsPair& pair, const char* serial,
                                      const std::string& address) {
    tavric::camemu::EmulatorConfig config;
    config.address = address;
    config.interface_name = pair.CameraInterface();
    config.serial = serial;
    config.sensor_width = kWidth;
    config.sensor_height = kHeight;
    // The main job's beam.
    config.beam.centre_x = 1500;
    config.beam.centre_y = 820;
    config.beam.width_x = 180;
    config.beam.width_y = 120;
    config.beam.rotation_deg = 20;
    config.beam.background = 40;
    config.beam.noise = 8;
    return config;
}

// The emulators' process: both cameras in the pair's camera namespace until
// its input ends. Reports one byte: 1 started, 0 not.
void RunEmulators(const tavric::testing::NetnsPair& pair, int in, int out) {
    tavric::camemu::Emulator shown(Camera(pair, kShownSerial, pair.CameraAddress()));
    tavric::camemu::Emulator part(Camera(pair, kPartSerial, kPartAddress));
    bool started = false;
    std::string why;
    pair.RunInCamera([&] { started = shown.Start(&why) && part.Start(&why); });
    if (!started) std::fprintf(stderr, "the emulators did not start: %s\n", why.c_str());
    const char ok = started ? 1 : 0;
    WriteAll(out, &ok, 1);
    char c;
    while (read(in, &c, 1) > 0) {
    }
    shown.Stop();
    part.Stop();
}

// The receive part's process: on each request (frame rate, seconds) it streams
// the second camera that long and answers (frames, CPU seconds of the window).
void RunReceiver(int in, int out, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CameraSystem& system = CameraSystem::Instance();
    auto camera = std::make_shared<mirstad_sdk::TavricCamera>();
    bool opened = false;
    std::atomic<long> frames{0};
    QObject::connect(
        camera.get(), &mirstad_sdk::TavricCamera::frameGrabbed, camera.get(), [&](const cv::Mat&) { ++frames; },
        Qt::DirectConnection);
    double request[2];
    while (ReadAll(in, request, sizeof request)) {
        double answer[2] = {0, 0};
        // Opened at the first request, once the window's camera is connected.
        for (int round = 0; round < 30 && !opened; ++round)
            for (const Pellix::DeviceInfo& info : system.GetDevices())
                if (std::string(info.SerialNumber().c_str()) == kPartSerial) opened = system.CreateDevice(camera, info);
        if (opened) {
            camera->SetFrameRate(request[0]);
            camera->SetStreaming(true);
            Pump(2s);  // the stream under way
            const long first = frames;
            const double cpu = CpuSeconds();
            Pump(std::chrono::milliseconds(static_cast<int>(request[1] * 1000)));
            answer[0] = static_cast<double>(frames - first);
            answer[1] = CpuSeconds() - cpu;
            camera->SetStreaming(false);
        }
        if (!WriteAll(out, answer, sizeof answer)) break;
    }
    if (opened) system.DestroyDevice(camera);
}

// The process's cores over `d` of the event loop.
double CoresOver(Clock::duration d) {
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    Pump(d);
    return (CpuSeconds() - cpu) / Seconds(Clock::now() - start);
}

struct StreamRow {
    double fps = 0;
    long frames = 0;
    double msPerFrame = 0;
    double receiveMs = 0;
    std::string threads;       // where the process's CPU went
    double swapsPerFrame = 0;  // the window's frames drawn per camera frame
};

// `count` runs of `work`, its CPU per run in ms with the still rate taken off.
template <typename Work>
double PartMs(int count, double stillCores, Work work) {
    const double cpu = CpuSeconds();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) work(i);
    const double spent = CpuSeconds() - cpu - stillCores * Seconds(Clock::now() - start);
    return std::max(0.0, spent) * 1000 / count;
}

int Run(double seconds, Forked& receiver, int argc, char** argv) {
    Backend backend(argc, argv);
    if (!StartMainWindow(backend, [](auto done, auto limit) { return PumpUntil(done, limit); })) return 1;
    const std::shared_ptr<mirstad_sdk::TavricCamera> camera = backend.Camera();
    // Discovery may miss the camera at start-up: asked again then.
    if (!PumpUntil([&] { return camera->GetConnected(); }, 15s)) backend.ConnectLastCameras();
    if (!PumpUntil([&] { return camera->GetConnected(); }, 15s)) {
        std::fprintf(stderr, "the camera did not connect\n");
        return 1;
    }
    std::atomic<long> grabbed{0};
    QObject::connect(
        camera.get(), &mirstad_sdk::TavricCamera::frameGrabbed, camera.get(), [&](const cv::Mat&) { ++grabbed; },
        Qt::DirectConnection);
    std::atomic<long> results{0};
    QObject::connect(
        backend.Profiler().get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted, &backend,
        [&](std::shared_ptr<mirstad_sdk::MetaImage>) { ++results; }, Qt::DirectConnection);

    // The window's drawn frames.
    std::atomic<long> swaps{0};
    const QList<QObject*> roots = backend.Engine().rootObjects();
    if (auto* window = qobject_cast<QQuickWindow*>(roots.first()))
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [&] { ++swaps; }, Qt::DirectConnection);

    // Still: stream off, the window settled.
    Pump(3s);
    const long swapsBefore = swaps;
    const double still = CoresOver(5s);
    const long stillSwaps = swaps - swapsBefore;

    std::vector<StreamRow> rows;
    cv::Mat lastFrame;  // the last frame the window's profiler measured
    for (double fps : {1.0, 10.0}) {
        StreamRow row;
        row.fps = fps;
        camera->setProperty("fps", fps);
        backend.RequestStartCameraStreaming();
        if (!PumpUntil([&] { return results > 2; }, 30s)) {
            std::fprintf(stderr, "no results at %.0f fps\n", fps);
            return 1;
        }
        Pump(2s);
        const long first = grabbed;
        const double cpu = CpuSeconds();
        const auto threadsBefore = ThreadCpu();
        const long swapsFirst = swaps;
        Pump(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
        row.frames = grabbed - first;
        row.swapsPerFrame = row.frames > 0 ? double(swaps - swapsFirst) / row.frames : 0;
        row.threads = TopThreads(threadsBefore, ThreadCpu(), row.frames);
        row.msPerFrame = row.frames > 0 ? (CpuSeconds() - cpu) * 1000 / row.frames : 0;
        if (auto recent = backend.Profiler()->GetRecentMetaImage(); recent && !recent->frame.empty())
            lastFrame = recent->frame.clone();
        backend.RequestStopCameraStreaming();
        PumpUntil([&] { return !camera->GetIsStreaming(); }, 10s);
        Pump(2s);
        results = 0;
        // The receive part at the same rate, while this process is still.
        const double request[2] = {fps, seconds};
        double answer[2] = {0, 0};
        if (WriteAll(receiver.toChild, request, sizeof request) && ReadAll(receiver.fromChild, answer, sizeof answer) &&
            answer[0] > 0)
            row.receiveMs = answer[1] * 1000 / answer[0];
        rows.push_back(row);
    }

    // The parts of this process, the stream off, on the last frame measured.
    if (lastFrame.empty()) {
        std::fprintf(stderr, "no frame measured\n");
        return 1;
    }
    const cv::Mat& frame = lastFrame;
    mirstad_sdk::BeamImageProfiler profiler;
    profiler.recordingEnabled = false;
    const int format = frame.type() == CV_16UC1 ? 1 : 0;  // Mono12 or Mono8, as the camera sent it
    for (int i = 0; i < 3; ++i) profiler.SetRawImage(frame, 11000, 0, format);  // warm
    const double profilerMs = PartMs(20, still, [&](int) { profiler.SetRawImage(frame, 11000, 0, format); });
    const std::shared_ptr<mirstad_sdk::MetaImage> result = profiler.GetRecentMetaImage();
    const QString table = QStringLiteral("display_cost_bench_parts");
    double insertMs = -1;
    if (result && BeamDataContainer::CreateTable(table) && BeamDataContainer::GetDataModel(table) != nullptr) {
        const std::int64_t start = QDateTime::currentMSecsSinceEpoch() - 1'000'000;
        insertMs = PartMs(500, still, [&](int i) {
            auto copy = std::make_shared<mirstad_sdk::MetaImage>(*result);
            copy->frame = cv::Mat();
            copy->time = start + i;
            BeamDataContainer::Insert(copy, table, true);
        });
        BeamDataContainer::DropTable(table);
    }

    std::printf("display_cost_bench: Backend and its main window under Xvfb, %d x %d emulator, frames %s\n", kWidth,
                kHeight, format == 1 ? "Mono12" : "Mono8");
    std::printf("still, stream off:    %6.2f %% of a core   (goal <= 2 %%: %s); %ld window frames in 5 s\n",
                still * 100, still <= 0.02 ? "met" : "NOT MET", stillSwaps);
    std::printf("parts: SetRawImage %.2f ms, insert %.3f ms (this process, stream off, still rate taken off)\n",
                profilerMs, insertMs);
    for (const StreamRow& r : rows) {
        const double parts = r.receiveMs + profilerMs + std::max(0.0, insertMs);
        const double goal = r.fps < 5 ? 2 * parts + 0.02 * 1000 / r.fps : 2 * parts;
        std::printf(
            "%4.0f fps: %5ld frames, process %7.2f ms/frame; parts %6.2f ms (receive %.2f); "
            "%.2f x parts; goal <= %.2f ms: %s\n",
            r.fps, r.frames, r.msPerFrame, parts, r.receiveMs, parts > 0 ? r.msPerFrame / parts : 0, goal,
            r.msPerFrame <= goal ? "met" : "NOT MET");
        std::printf("          %.1f window frames per camera frame; threads, ms/frame: %s\n", r.swapsPerFrame,
                    r.threads.c_str());
    }
    std::printf("load (1, 5, 15 min): %s\n", MachineLoad().c_str());
    return 0;
}

void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 8;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(2.0, std::atof(argv[i] + 10));
    // A window needs an X server: Xvfb for this run when none is set.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                                const_cast<char*>("-screen 0 1920x1080x24")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "no display, and xvfb-run did not start\n");
        return 1;
    }
    tavric::platform::ReturnLargeHeapBlocksOnFree();
    BenchScratchFolder folder("display_cost_bench");
    if (!folder.Ok()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("HALOMETER_UPDATER");

    std::string why;
    const std::unique_ptr<tavric::testing::NetnsPair> pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) {
        std::fprintf(stderr, "skipped: %s\n", why.c_str());
        return 0;
    }
    if (!pair->AddCameraAddress(std::string(kPartAddress) + "/16")) {
        std::fprintf(stderr, "no second camera address\n");
        return 1;
    }
    // Both processes are forked before this one starts a thread.
    Forked emulators = Fork([&](int in, int out) { RunEmulators(*pair, in, out); });
    char started = 0;
    if (emulators.pid < 0 || !ReadAll(emulators.fromChild, &started, 1) || !started) {
        emulators.End();
        return 1;
    }
    int childArgc = 1;
    Forked receiver = Fork([&](int in, int out) { RunReceiver(in, out, childArgc, argv); });

    // The settings the main job's first run writes: this camera, its exposure
    // and background removal.
    const QString dataFolder = QString::fromStdString(folder.Path()) + QStringLiteral("/data/Mirstad Works/Halo Meter");
    QDir().mkpath(dataFolder);
    {
        QSettings conf(dataFolder + QStringLiteral("/conf.ini"), QSettings::IniFormat);
        conf.setValue(QStringLiteral("lastConfigName"), QStringLiteral("default"));
        conf.setValue(QStringLiteral("config/default/devices/camera/1/serial"), QString::fromLatin1(kShownSerial));
        conf.setValue(QStringLiteral("config/default/devices/camera/1/exposure"), 11000);
    }
    qInstallMessageHandler(Quiet);
    int backendArgc = 1;
    const int code = Run(seconds, receiver, backendArgc, argv);
    receiver.End();
    emulators.End();
    return code;
}
