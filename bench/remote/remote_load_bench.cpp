// The measurement rate and a short call's answer under remote load, over the
// real chain: the camera emulator on the far side of a namespace pair streams
// 2448 x 2048 Mono8 at 10 fps; the SDK and producer deliver it to a
// TavricCamera, whose acquisition thread hands each frame to the beam image
// profiler; the application's GrpcServer serves both services on 127.0.0.1.
// Three phases of the same run, side by side: idle (the reference), N mixed
// clients (each its own connection, calling Get, Set and GetDeviceList
// without pause), and P clients polling GetDeviceList (a real device search
// over the SDK, serialised as the application serialises it), and both video
// pipes sending every result at the full 5 MP. In every phase a probe of its
// own calls GetAppInfo every 100 ms.
//
// Printed per phase: results per second and the largest gap between two
// results, the probe's calls answered of made with their median and 99th
// percentile, and the crowd's calls served and refused per second.
//
// Needs root or a user namespace (network namespaces); run by hand:
//   bin/remote_load_bench [--clients=N] [--pollers=P] [--seconds=S]   (200, 30, 15 s per phase)
#include <grpcpp/grpcpp.h>

#include <Pellix/Pellix.h>

#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/call_queue.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/grpc_server.h"
#include "app/remote/proto/halometer.grpc.pb.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "emulated_camera_rig.h"
#include "idle_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using mirstad_sdk::TavricCamera;

constexpr int kWidth = 2448, kHeight = 2048;
constexpr double kCameraRate = 10;
constexpr auto kWarmUp = std::chrono::seconds(5);

// A port of 127.0.0.1 free at the moment of asking.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The result times the profiler announces (its thread alone writes).
struct Results {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
    // Results per second in [from, to) and the largest gap between two of them.
    std::pair<double, double> Rate(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Clock::time_point> in;
        for (const auto& t : at)
            if (t >= from && t < to) in.push_back(t);
        double gap = 0;
        for (size_t i = 1; i < in.size(); ++i)
            gap = std::max(gap, std::chrono::duration<double>(in[i] - in[i - 1]).count());
        return {double(in.size()) / std::chrono::duration<double>(to - from).count(), gap};
    }
};

// The application object for the benchmark: a device search is a real one
// over the SDK, one at a time (the application's camera system holds one lock
// around its operations).
class SearchingBackend : public IdleBackend {
public:
    explicit SearchingBackend(CameraSystem& system) : system_(system) {}
    QVariantList GetAvailableCameraInfo() override {
        std::lock_guard<std::mutex> lock(mutex_);
        QVariantList found;
        for (const Pellix::DeviceInfo& info : system_.GetDevices())
            found << QString::fromUtf8(info.SerialNumber().c_str());
        return found;
    }

private:
    CameraSystem& system_;
    std::mutex mutex_;
};

std::shared_ptr<grpc::Channel> OwnConnection(const std::string& address) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
    return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

// A GetAppInfo every 100 ms on a connection of its own: answered calls and
// their times.
class Probe {
public:
    explicit Probe(const std::string& address)
        : thread_([this, address] {
              auto system = mirstad::v4::System::NewStub(OwnConnection(address));
              for (auto next = Clock::now(); !stop_; next += std::chrono::milliseconds(100)) {
                  std::this_thread::sleep_until(next);
                  grpc::ClientContext context;
                  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
                  mirstad::v4::AppInfoResponse info;
                  const auto from = Clock::now();
                  const grpc::Status status = system->GetAppInfo(&context, google::protobuf::Empty(), &info);
                  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - from).count();
                  std::lock_guard<std::mutex> lock(mutex_);
                  ++made_;
                  if (status.ok()) {
                      times_.push_back(ms);
                  } else if (failures_++ == 0) {
                      std::fprintf(stderr, "probe: %d %s\n", int(status.error_code()), status.error_message().c_str());
                  }
              }
          }) {}
    ~Probe() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // "answered/made, median m ms, p99 p ms"
    std::string Summary() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<double> t = times_;
        std::sort(t.begin(), t.end());
        const auto at = [&](double q) { return t.empty() ? 0.0 : t[std::min(t.size() - 1, size_t(q * t.size()))]; };
        char text[160];
        std::snprintf(text, sizeof text, "%zu/%ld answered, median %.2f ms, p99 %.2f ms", t.size(), made_, at(0.5),
                      at(0.99));
        return text;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> times_;  // guarded by mutex_
    long made_ = 0;              // guarded by mutex_
    long failures_ = 0;          // guarded by mutex_
    std::thread thread_;
};

// N clients, each on a thread and a connection of its own, calling without
// pause: mixed (Get, Set and GetDeviceList) or device searches only.
class Crowd {
public:
    Crowd(const std::string& address, int clients, bool searchesOnly) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, address, searchesOnly] {
                auto channel = OwnConnection(address);
                auto values = mirstad::v4::Halometer::NewStub(channel);
                auto system = mirstad::v4::System::NewStub(channel);
                const char* keys[] = {"profile.clipLevel", "device.exposure", "profile.averageCount"};
                for (int n = 0; !stop_; ++n) {
                    grpc::ClientContext context;
                    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
                    grpc::Status status;
                    if (searchesOnly || n % 4 == 3) {
                        mirstad::v4::DeviceInfoList devices;
                        status = system->GetDeviceList(&context, google::protobuf::Empty(), &devices);
                    } else if (n % 4 == 2) {
                        mirstad::v4::SetRequest request;
                        request.set_key("profile.clipLevel");
                        request.mutable_value()->set_float_value(0.5f);
                        google::protobuf::Empty empty;
                        status = values->Set(&context, request, &empty);
                    } else {
                        mirstad::v4::GetRequest request;
                        request.set_key(keys[n % 4]);
                        mirstad::v4::GetResponse response;
                        status = values->Get(&context, request, &response);
                    }
                    if (status.ok())
                        ++served_;
                    else if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
                        ++refused_;
                    else if (++failed_ == 1)
                        std::fprintf(stderr, "a call failed: %d %s\n", int(status.error_code()),
                                     status.error_message().c_str());
                }
            });
    }
    ~Crowd() { Stop(); }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    std::atomic<long> served_{0}, refused_{0}, failed_{0};

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void Pump(Clock::duration d) {
    for (const auto until = Clock::now() + d; Clock::now() < until;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

int Run(int clients, int pollers, int seconds) {
    tavric::camemu::EmulatorConfig config;
    config.sensor_width = kWidth;
    config.sensor_height = kHeight;
    config.beam.background = 0;
    std::string why;
    bool skipped = false;
    const std::unique_ptr<EmulatedCameraRig> rig =
        EmulatedCameraRig::Start(config, "remote_load_bench", &why, &skipped);
    if (!rig) {
        std::fprintf(stderr, "%s%s\n", skipped ? "skipped: " : "", why.c_str());
        return skipped ? 0 : 1;
    }
    std::string error;

    int argc = 1;
    char name[] = "remote_load_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    BeamDataContainer::Init(QStringLiteral("remote_load_bench.sqlite"));
    auto camera = std::make_shared<TavricCamera>();
    auto profiler = std::make_shared<mirstad_sdk::BeamImageProfiler>();
    profiler->dbSetTargetTable(QStringLiteral("results"), false);
    profiler->model()->setTimeRange(mirstad_sdk::BeamDataModel::TIMERANGE_ALL);

    {
        CameraSystem system(Pellix::OpenSystem(), [](Pellix::ISystem* s) { Pellix::CloseSystem(s); });
        if (!rig->Open(system, camera, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        camera->SetPixelFormat(TavricCamera::PIXELFORMAT_MONO8);
        camera->SetWidth(kWidth);
        camera->SetHeight(kHeight);
        camera->SetExposure(10000);
        camera->SetFrameRate(kCameraRate);

        Results results;
        std::atomic<long> frames{0};
        QObject::connect(
            profiler.get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted, profiler.get(),
            [&](std::shared_ptr<mirstad_sdk::MetaImage>) {
                std::lock_guard<std::mutex> lock(results.mutex);
                results.at.push_back(Clock::now());
            },
            Qt::DirectConnection);
        QObject::connect(
            camera.get(), &TavricCamera::frameGrabbed, profiler.get(),
            [&](cv::Mat frame) {
                ++frames;
                profiler->SetRawImage(frame, camera->GetExposure(), camera->GetGain(), 0);
            },
            Qt::DirectConnection);

        SearchingBackend backend(system);
        ExternalStreamManager pipes;
        // Both pipes as the application feeds them: on the camera's thread,
        // each result handed to the pipe, which makes its BGR picture itself
        // (the "Profiled" pipe's picture stands in for the application's
        // decorated one: the same size and conversion, no overlays).
        std::atomic<bool> pipesOn{false};
        for (const char* name : {"Raw", "Profiled"}) {
            ExternalStreamManager::SourceConfig source;
            source.width = kWidth;
            source.height = kHeight;
            source.frameRate = static_cast<int>(kCameraRate);
            source.imageType = CV_8UC3;
            pipes.GetPipe(QString::fromLatin1(name)).SetSourceConfig(source);
            ExternalStreamManager::NetworkConfig network;
            network.ip = "127.0.0.1";
            network.port = std::string(name) == "Raw" ? 24576 : 24578;
            pipes.GetPipe(QString::fromLatin1(name)).SetNetworkConfig(network);
        }
        QObject::connect(
            profiler.get(), &mirstad_sdk::BeamImageProfiler::imageChanged, profiler.get(),
            [&] {
                if (!pipesOn) return;
                const std::shared_ptr<mirstad_sdk::MetaImage> recent = profiler->GetRecentMetaImage();
                if (recent == nullptr || !recent->valid) return;
                for (const char* name : {"Raw", "Profiled"}) {
                    pipes.PushMade(QString::fromLatin1(name), [recent] {
                        cv::Mat colour;
                        cv::cvtColor(recent->frame, colour, cv::COLOR_GRAY2BGR);
                        return colour;
                    });
                }
            },
            Qt::DirectConnection);
        QObject log;
        GrpcServer server;
        server.Init(&backend, camera, profiler, &pipes, &log);
        const int port = FreePort();
        server.Start(QStringLiteral("127.0.0.1"), port);
        if (!server.running() || !camera->SetStreaming(true)) {
            std::fprintf(stderr, "the server or the stream did not start\n");
            return 1;
        }
        const auto phase = std::chrono::seconds(seconds);
        const std::string address = "127.0.0.1:" + std::to_string(port);
        Pump(kWarmUp);
        struct Phase {
            const char* name = "";
            int clients = 0;
            bool searchesOnly = false;
            bool pipes = false;
            double rate = 0, gap = 0, served = 0, refused = 0;
            long failed = 0;
            std::string probe;
            std::uint64_t sent = 0, passed = 0;  // by both pipes
        };
        Phase phases[4];
        phases[0].name = "idle (reference)";
        phases[1].name = "mixed clients";
        phases[1].clients = clients;
        phases[2].name = "device-list pollers";
        phases[2].clients = pollers;
        phases[2].searchesOnly = true;
        phases[3].name = "both video pipes";
        phases[3].pipes = true;
        for (Phase& p : phases) {
            if (p.pipes) {
                if (!pipes.Start(QStringLiteral("Raw")) || !pipes.Start(QStringLiteral("Profiled"))) {
                    std::fprintf(stderr, "the pipes did not start\n");
                    return 1;
                }
                pipesOn = true;
                Pump(std::chrono::seconds(2));
            }
            Crowd crowd(address, p.clients, p.searchesOnly);
            if (p.clients > 0) Pump(std::chrono::seconds(2));  // the crowd connects
            const long servedBefore = crowd.served_, refusedBefore = crowd.refused_;
            Probe probe(address);
            const auto from = Clock::now();
            Pump(phase);
            const auto to = Clock::now();
            probe.Stop();
            const double s = std::chrono::duration<double>(to - from).count();
            p.served = double(crowd.served_ - servedBefore) / s;
            p.refused = double(crowd.refused_ - refusedBefore) / s;
            crowd.Stop();
            p.failed = crowd.failed_;
            std::tie(p.rate, p.gap) = results.Rate(from, to);
            p.probe = probe.Summary();
            if (p.pipes) {
                pipesOn = false;
                for (const char* name : {"Raw", "Profiled"}) {
                    const ExternalStreamManager::Pipe& pipe = pipes.GetPipe(QString::fromLatin1(name));
                    p.sent += pipe.FramesHandedOn();
                    p.passed += pipe.FramesPassedOver();
                }
                pipes.StopAll();
            }
        }
        camera->SetStreaming(false);
        server.Stop();
        system.DestroyDevice(camera);

        std::printf(
            "remote_load_bench: %d x %d Mono8, camera %.0f fps, %d mixed clients, %d pollers, %d s per phase, %d "
            "calls per client at once\n",
            kWidth, kHeight, kCameraRate, clients, pollers, seconds, CallQueue::kCallsPerClient);
        for (const Phase& p : phases) {
            std::printf("%-20s %6.2f results/s (%.3f x idle), largest gap %.3f s\n", p.name, p.rate,
                        phases[0].rate > 0 ? p.rate / phases[0].rate : 0.0, p.gap);
            std::printf("%-20s GetAppInfo every 100 ms: %s\n", "", p.probe.c_str());
            if (p.clients > 0)
                std::printf("%-20s crowd: %.0f served/s, %.0f refused/s (RESOURCE_EXHAUSTED), %ld failed otherwise\n",
                            "", p.served, p.refused, p.failed);
        }
        std::printf("%-20s pipes: %llu frames sent, %llu passed over while their senders were busy\n", "",
                    static_cast<unsigned long long>(phases[3].sent), static_cast<unsigned long long>(phases[3].passed));
        std::printf("frames grabbed: %ld\n", frames.load());
    }
    return 0;
}

}  // namespace

// Debug lines (every call logs one) are left out; the rest goes to stderr.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int main(int argc, char** argv) {
    qInstallMessageHandler(Quiet);
    int clients = 200, pollers = 30, seconds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--clients=", 10) == 0) clients = std::max(1, std::atoi(argv[i] + 10));
        if (std::strncmp(argv[i], "--pollers=", 10) == 0) pollers = std::max(1, std::atoi(argv[i] + 10));
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(2, std::atoi(argv[i] + 10));
    }
    return Run(clients, pollers, seconds);
}
