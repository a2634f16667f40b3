// The measurement rate under remote load, over the real chain: the camera
// emulator on the far side of a namespace pair streams 2448 x 2048 Mono8 at
// 10 fps; the SDK and producer deliver it to a TavricCamera, whose
// acquisition thread hands each frame to the beam image profiler; the
// application's GrpcServer serves both services on 127.0.0.1. The run measures the profiler's results per second
// twice, side by side: idle (the reference), then with N concurrent clients
// (each its own channel and connection) calling Get and GetDeviceList
// without pause.
//
// Printed: results per second and the largest gap between two results, idle
// and under load, their ratio, and the calls served and refused
// (RESOURCE_EXHAUSTED beyond the server's bound) per second.
//
// Needs root or a user namespace (network namespaces); run by hand:
//   bin/remote_load_bench [--clients=N] [--seconds=S]   (200 clients, 15 s per phase)
#include <grpcpp/grpcpp.h>

#include <Pellix/Pellix.h>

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

// N clients, each on a thread and a connection of its own, calling without pause.
class Crowd {
public:
    Crowd(const std::string& address, int clients) {
        for (int i = 0; i < clients; ++i)
            threads_.emplace_back([this, address] {
                grpc::ChannelArguments args;
                args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own
                auto channel = grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
                auto values = mirstad::v4::Halometer::NewStub(channel);
                auto system = mirstad::v4::System::NewStub(channel);
                const char* keys[] = {"profile.clipLevel", "device.exposure", "profile.averageCount"};
                for (int n = 0; !stop_; ++n) {
                    grpc::ClientContext context;
                    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
                    grpc::Status status;
                    if (n % 4 == 3) {
                        mirstad::v4::DeviceInfoList devices;
                        status = system->GetDeviceList(&context, google::protobuf::Empty(), &devices);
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

int Run(int clients, int seconds) {
    tavric::camemu::EmulatorConfig config;
    config.sensor_width = kWidth;
    config.sensor_height = kHeight;
    config.beam.background = 0;
    std::string why;
    bool skipped = false;
    const std::unique_ptr<EmulatedCameraRig> rig = EmulatedCameraRig::Start(config, "remote_load_bench", &why, &skipped);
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

        IdleBackend backend;
        ExternalStreamManager pipes;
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
        Pump(kWarmUp);
        const auto idleFrom = Clock::now();
        Pump(phase);
        const auto idleTo = Clock::now();
        long served = 0, refused = 0, failed = 0;
        Clock::time_point loadFrom, loadTo;
        {
            Crowd crowd("127.0.0.1:" + std::to_string(port), clients);
            Pump(std::chrono::seconds(2));  // the crowd connects
            loadFrom = Clock::now();
            const long servedBefore = crowd.served_, refusedBefore = crowd.refused_;
            Pump(phase);
            loadTo = Clock::now();
            served = crowd.served_ - servedBefore;
            refused = crowd.refused_ - refusedBefore;
            crowd.Stop();
            failed = crowd.failed_;
        }
        camera->SetStreaming(false);
        server.Stop();
        system.DestroyDevice(camera);

        const auto [idleRate, idleGap] = results.Rate(idleFrom, idleTo);
        const auto [loadRate, loadGap] = results.Rate(loadFrom, loadTo);
        const double loadSeconds = std::chrono::duration<double>(loadTo - loadFrom).count();
        std::printf(
            "remote_load_bench: %d x %d Mono8, camera %.0f fps, %d clients, %d s per phase, %d calls per client at "
            "once\n",
            kWidth, kHeight, kCameraRate, clients, seconds, CallQueue::kCallsPerClient);
        std::printf("idle (reference, this run): %6.2f results/s, largest gap %.3f s\n", idleRate, idleGap);
        std::printf("under load:                 %6.2f results/s, largest gap %.3f s\n", loadRate, loadGap);
        std::printf("ratio under load / idle:    %6.3f\n", idleRate > 0 ? loadRate / idleRate : 0.0);
        std::printf("frames grabbed: %ld\n", frames.load());
        std::printf("calls: %.0f served/s, %.0f refused/s (RESOURCE_EXHAUSTED), %ld failed otherwise\n",
                    double(served) / loadSeconds, double(refused) / loadSeconds, failed);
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
    int clients = 200, seconds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--clients=", 10) == 0) clients = std::max(1, std::atoi(argv[i] + 10));
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::max(2, std::atoi(argv[i] + 10));
    }
    return Run(clients, seconds);
}
