// Latency of the remote outputs over the real chain: the camera emulator on
// the far side of a namespace pair streams 1024 x 768 Mono8 at 20 fps; the
// SDK and producer deliver it to a TavricCamera, whose acquisition thread
// hands each frame to the beam image profiler and, as the application's
// frame feeder does, to the "Raw" pipe (H.264 over RTP at 30 fps to
// 127.0.0.1); HalometerImpl serves the profiler's results on 127.0.0.1.
// A C++ client follows MonitorBeamProfile and an in-process GStreamer
// pipeline decodes the pipe's stream.
//
// Per frame, from the acquisition thread's receipt:
//   profile  to the client holding its item (paired by the result's time);
//   decoded  to its decoded frame (paired by the frame's place in the RTP
//            stream, from its timestamp).
// Printed: median and 99th percentile of both, beside the frame period of
// the same run (the mean interval between receipts).
//
// Needs root or a user namespace (network namespaces); run by hand:
//   bin/remote_latency_bench [--frames=N]   (N measured frames, default 300)
#include <grpcpp/grpcpp.h>

#include <Pellix/Pellix.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/camera/camera_system.h"
#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/halometer_impl.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "emulated_camera_rig.h"
#include "idle_backend.h"
#include "rtp_frame_receiver.h"

namespace {

using Clock = std::chrono::steady_clock;
using mirstad_sdk::TavricCamera;

constexpr int kWidth = 1024, kHeight = 768;
constexpr double kCameraRate = 20;
constexpr int kPipeRate = 30;
constexpr int kPipePort = 24576;
constexpr int kWarmUpFrames = 20;  // left out: the encoder's and the client's start

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value below which the share q of the sorted values lies (nearest rank).
double Quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = q <= 0 ? 0 : std::min(values.size(), size_t(std::ceil(q * double(values.size())))) - 1;
    return values[rank];
}

// What the acquisition thread notes per frame (it alone writes, under mutex).
struct Receipts {
    std::mutex mutex;
    std::vector<Clock::time_point> all;                // every frame's receipt
    std::map<std::int64_t, Clock::time_point> byTime;  // result time (ms) -> its frame's receipt
    std::vector<Clock::time_point> piped;              // receipts of the frames the pipe took, in order
};

// Follows MonitorBeamProfile on a thread of its own, noting each item's
// result time and when it held it.
class ProfileClient {
public:
    explicit ProfileClient(const std::string& address)
        : stub_(mirstad::v4::Halometer::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))) {
        thread_ = std::thread([this] {
            auto reader = stub_->MonitorBeamProfile(&context_, google::protobuf::Empty());
            mirstad::v4::BeamProfileStream item;
            while (reader->Read(&item)) {
                const auto now = Clock::now();
                const std::int64_t ms = item.timestamp().seconds() * 1000 + item.timestamp().nanos() / 1000000;
                std::lock_guard<std::mutex> lock(mutex_);
                held_.emplace_back(ms, now);
            }
            reader->Finish();
        });
    }
    ~ProfileClient() { Stop(); }
    void Stop() {
        context_.TryCancel();
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::pair<std::int64_t, Clock::time_point>> Held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    std::unique_ptr<mirstad::v4::Halometer::Stub> stub_;
    grpc::ClientContext context_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<std::int64_t, Clock::time_point>> held_;
};

void Report(const char* what, const std::vector<double>& ms, double period) {
    std::printf("%-8s n=%4zu  min %6.2f  median %7.2f ms  p99 %7.2f ms  (%.2f / %.2f frame periods)\n", what, ms.size(),
                Quantile(ms, 0), Quantile(ms, 0.5), Quantile(ms, 0.99), Quantile(ms, 0.5) / period,
                Quantile(ms, 0.99) / period);
}

int Run(int frames) {
    tavric::camemu::EmulatorConfig config;
    config.sensor_width = kWidth;
    config.sensor_height = kHeight;
    config.beam.background = 0;
    std::string why;
    bool skipped = false;
    const std::unique_ptr<EmulatedCameraRig> rig =
        EmulatedCameraRig::Start(config, "remote_latency_bench", &why, &skipped);
    if (!rig) {
        std::fprintf(stderr, "%s%s\n", skipped ? "skipped: " : "", why.c_str());
        return skipped ? 0 : 1;
    }
    std::string error;

    int argc = 1;
    char name[] = "remote_latency_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    BeamDataContainer::Init(QStringLiteral("remote_latency_bench.sqlite"));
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

        ExternalStreamManager pipes;
        const QString raw = QStringLiteral("Raw");
        ExternalStreamManager::SourceConfig source;
        source.imageType = CV_8UC3;
        pipes.GetPipe(raw).SetSourceConfig(source);
        pipes.SetNetworkIpAddress(raw, QStringLiteral("127.0.0.1"));
        pipes.SetNetworkPort(raw, kPipePort);
        pipes.SetSourceSize(raw, QSize(kWidth, kHeight));
        pipes.SetSourceFrameRate(raw, kPipeRate);
        ExternalStreamManager::Pipe& pipe = pipes.GetPipe(raw);

        IdleBackend backend;
        HalometerImpl service;
        service.Init(&backend, camera, profiler);
        grpc::ServerBuilder builder;
        int port = 0;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        builder.RegisterService(&service);
        std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
        if (!server) return 1;

        RtpFrameReceiver receiver(kPipePort, kPipeRate);
        if (!receiver.Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        if (!pipes.Start(raw)) return 1;
        ProfileClient client("127.0.0.1:" + std::to_string(port));

        Receipts receipts;
        thread_local Clock::time_point receipt;  // of the frame the acquisition thread is handing on
        QObject::connect(
            profiler.get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted, profiler.get(),
            [&](std::shared_ptr<mirstad_sdk::MetaImage> result) {
                std::lock_guard<std::mutex> lock(receipts.mutex);
                receipts.byTime[result->time] = receipt;
            },
            Qt::DirectConnection);
        QObject::connect(
            camera.get(), &TavricCamera::frameGrabbed, profiler.get(),
            [&](cv::Mat frame) {
                receipt = Clock::now();
                {
                    std::lock_guard<std::mutex> lock(receipts.mutex);
                    receipts.all.push_back(receipt);
                }
                profiler->SetRawImage(frame, camera->GetExposure(), camera->GetGain(), 0);
                // The pipe's picture as the application's feeder makes it: the
                // newest result's frame in colour.
                const std::shared_ptr<mirstad_sdk::MetaImage> recent = profiler->GetRecentMetaImage();
                if (recent == nullptr || !recent->valid) return;
                cv::Mat colour;
                cv::cvtColor(recent->frame, colour, cv::COLOR_GRAY2BGR);
                const std::uint64_t before = pipe.FramesHandedOn();
                pipe.Push(colour);
                if (pipe.FramesHandedOn() > before) {
                    std::lock_guard<std::mutex> lock(receipts.mutex);
                    receipts.piped.push_back(receipt);
                }
            },
            Qt::DirectConnection);

        if (!camera->SetStreaming(true)) {
            std::fprintf(stderr, "streaming did not start\n");
            return 1;
        }
        const size_t wanted = size_t(frames + kWarmUpFrames);
        const auto deadline = Clock::now() + std::chrono::seconds(int(wanted / kCameraRate) + 30);
        auto received = [&] {
            std::lock_guard<std::mutex> lock(receipts.mutex);
            return receipts.all.size();
        };
        // The service's results reach it on this (its GUI) thread.
        while (received() < wanted && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        camera->SetStreaming(false);
        const auto drain = Clock::now() + std::chrono::milliseconds(500);  // the last items and frames on their way
        while (Clock::now() < drain) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.Stop();
        receiver.Stop();
        pipes.StopAll();
        service.EndStreams();
        server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(50));
        server->Wait();
        system.DestroyDevice(camera);

        std::lock_guard<std::mutex> lock(receipts.mutex);
        if (receipts.all.size() < size_t(kWarmUpFrames) + 2) {
            std::fprintf(stderr, "only %zu frames arrived\n", receipts.all.size());
            return 1;
        }
        const Clock::time_point measuredFrom = receipts.all[kWarmUpFrames];
        const double period =
            Milliseconds(receipts.all.back() - measuredFrom) / double(receipts.all.size() - 1 - kWarmUpFrames);
        std::vector<double> profile, decoded;
        for (const auto& [time, held] : client.Held()) {
            const auto it = receipts.byTime.find(time);
            if (it != receipts.byTime.end() && it->second >= measuredFrom)
                profile.push_back(Milliseconds(held - it->second));
        }
        int sizeMismatches = 0;
        for (const RtpFrameReceiver::Frame& f : receiver.Frames()) {
            if (f.index < 0 || size_t(f.index) >= receipts.piped.size()) continue;
            if (f.width != kWidth || f.height != kHeight) ++sizeMismatches;
            const Clock::time_point sent = receipts.piped[size_t(f.index)];
            if (sent >= measuredFrom) decoded.push_back(Milliseconds(f.decoded - sent));
        }
        std::printf("remote_latency_bench: %d x %d Mono8, camera %.0f fps, \"Raw\" %d fps, %zu frames (%d warm-up)\n",
                    kWidth, kHeight, kCameraRate, kPipeRate, receipts.all.size(), kWarmUpFrames);
        std::printf(
            "frame period (reference, this run): %.2f ms; results %zu, piped %zu, items held %zu, decoded %zu\n",
            period, receipts.byTime.size(), receipts.piped.size(), client.Held().size(), receiver.Frames().size());
        Report("profile", profile, period);
        Report("decoded", decoded, period);
        if (sizeMismatches > 0) std::printf("decoded frames of another size: %d\n", sizeMismatches);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 300;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--frames=", 9) == 0) frames = std::max(10, std::atoi(argv[i] + 9));
    return Run(frames);
}
