// What camera reconnects over gRPC keep: one real Backend, its main window
// loaded offscreen and its server on 127.0.0.1, in the host side of a
// namespace pair whose camera side runs the camera emulator (640 x 480). A
// client thread connects the camera over the system service and starts its
// stream, then disconnects and connects it again N times; each connection
// streams until it has measured a few results. Resident memory is read at the
// same point of every cycle (streaming, its results in).
//
// Printed: the reference (resident memory after the first connection), the
// memory after some of the reconnects, the growth over all of them against
// the bound (50 MB for 100), and the machine's load.
//
// Needs root or a user namespace (network namespaces); run by hand:
//   bin/reconnect_memory_bench [--reconnects=N]   (100)
#include <grpcpp/grpcpp.h>

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/profiler/beam_image_profiler.h"
#include "app/remote/proto/halometer.grpc.pb.h"
#include "app/shell/backend.h"
#include "bench/backend/backend_bench_support.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "platform/large_memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kSerial[] = "EMU0001";
constexpr int kWidth = 640, kHeight = 480;
constexpr int kServerPort = 50051;  // the host namespace is this run's own
constexpr int kResultsPerConnection = 5;
constexpr double kBoundMbPer100 = 50;

double ResidentMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// Runs the event loop until done() holds or the time is up.
template <typename Done>
bool PumpUntil(Done done, Clock::duration limit) {
    for (const auto until = Clock::now() + limit; Clock::now() < until;) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The client side: the system and measurement services over one channel.
class Client {
public:
    explicit Client(const std::string& address)
        : channel_(grpc::CreateChannel(address, grpc::InsecureChannelCredentials())),
          system_(mirstad::v4::System::NewStub(channel_)),
          values_(mirstad::v4::Halometer::NewStub(channel_)) {}

    bool Disconnect(std::string* why) {
        grpc::ClientContext context;
        Deadline(context);
        google::protobuf::Empty reply;
        return Ok(system_->DisconnectDevice(&context, google::protobuf::Empty(), &reply), "DisconnectDevice", why);
    }
    // Discovery answers a freshly disconnected camera after a moment: a few tries.
    bool Connect(std::string* why) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            grpc::ClientContext context;
            Deadline(context);
            mirstad::v4::ConnectDeviceRequest request;
            request.set_serial_number(kSerial);
            google::protobuf::Empty reply;
            const grpc::Status status = system_->ConnectDevice(&context, request, &reply);
            if (status.ok()) return true;
            if (status.error_code() != grpc::StatusCode::FAILED_PRECONDITION) return Ok(status, "ConnectDevice", why);
        }
        *why = "ConnectDevice: the camera was never listed";
        return false;
    }
    bool StartStreaming(std::string* why) {
        grpc::ClientContext context;
        Deadline(context);
        mirstad::v4::SetRequest request;
        request.set_key("device.streaming");
        request.mutable_value()->set_bool_value(true);
        google::protobuf::Empty reply;
        return Ok(values_->Set(&context, request, &reply), "Set device.streaming", why);
    }

private:
    static void Deadline(grpc::ClientContext& context) {
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    }
    static bool Ok(const grpc::Status& status, const char* call, std::string* why) {
        if (status.ok()) return true;
        *why = std::string(call) + ": " + std::to_string(int(status.error_code())) + " " + status.error_message();
        return false;
    }

    std::shared_ptr<grpc::Channel> channel_;
    std::unique_ptr<mirstad::v4::System::Stub> system_;
    std::unique_ptr<mirstad::v4::Halometer::Stub> values_;
};

struct Sample {
    int reconnects;
    double mb;
};

int Run(int reconnects, int argc, char** argv) {
    BenchScratchFolder folder("reconnect_memory_bench");
    if (!folder.Ok()) {
        std::fprintf(stderr, "no scratch folder\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QUICK_BACKEND", "software", 1);
    unsetenv("HALOMETER_UPDATER");

    std::string why;
    const std::unique_ptr<tavric::testing::NetnsPair> pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) {
        std::fprintf(stderr, "skipped: %s\n", why.c_str());
        return 0;
    }
    tavric::camemu::EmulatorConfig config;
    config.address = pair->CameraAddress();
    config.interface_name = pair->CameraInterface();
    config.serial = kSerial;
    config.sensor_width = kWidth;
    config.sensor_height = kHeight;
    config.beam.width_x = 60;
    config.beam.width_y = 40;
    auto emulator = std::make_unique<tavric::camemu::Emulator>(config);
    bool started = false;
    pair->RunInCamera([&] { started = emulator->Start(&why); });
    if (!started) {
        std::fprintf(stderr, "the emulator did not start: %s\n", why.c_str());
        return 1;
    }

    int result = 1;
    {
        Backend backend(argc, argv);
        if (!StartMainWindow(backend, [](auto done, auto limit) { return PumpUntil(done, limit); })) return 1;
        std::atomic<long> results{0};
        QObject::connect(
            backend.Profiler().get(), &mirstad_sdk::BeamImageProfiler::newProfilingCompleted, &backend,
            [&](std::shared_ptr<mirstad_sdk::MetaImage>) { ++results; }, Qt::DirectConnection);
        backend.Server().Start(QStringLiteral("127.0.0.1"), kServerPort);
        if (!PumpUntil([&] { return backend.Server().running(); }, 10s)) {
            std::fprintf(stderr, "the server did not start\n");
            return 1;
        }

        // The client's calls wait for the GUI thread, which this thread runs.
        std::vector<Sample> samples;
        std::atomic<bool> done{false};
        std::string failure;
        std::thread client([&] {
            Client remote("127.0.0.1:" + std::to_string(kServerPort));
            const auto connectAndMeasure = [&](std::string* why) {
                if (!remote.Connect(why) || !remote.StartStreaming(why)) return false;
                const long target = results + kResultsPerConnection;
                for (const auto until = Clock::now() + 30s; results < target;) {
                    if (Clock::now() > until) {
                        *why = "no results after a connection";
                        return false;
                    }
                    std::this_thread::sleep_for(20ms);
                }
                return true;
            };
            if (connectAndMeasure(&failure)) {
                samples.push_back({0, ResidentMb()});
                for (int n = 1; n <= reconnects; ++n) {
                    if (!remote.Disconnect(&failure) || !connectAndMeasure(&failure)) {
                        failure = "reconnect " + std::to_string(n) + ": " + failure;
                        break;
                    }
                    samples.push_back({n, ResidentMb()});
                }
            }
            std::string ignored;
            remote.Disconnect(&ignored);
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        client.join();
        backend.Server().Stop();

        if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
        if (samples.size() > 1) {
            const double reference = samples.front().mb;
            const Sample& last = samples.back();
            std::printf(
                "reconnect_memory_bench: %d x %d Mono12 emulator, %d reconnects over gRPC "
                "(DisconnectDevice, ConnectDevice, device.streaming on, %d results each)\n",
                kWidth, kHeight, reconnects, kResultsPerConnection);
            std::printf("reference, resident after the first connection: %7.1f MB\n", reference);
            for (const Sample& s : samples)
                if (s.reconnects > 0 && (s.reconnects % 10 == 0 || &s == &last))
                    std::printf("after %3d reconnects:                           %7.1f MB (%+6.1f MB)\n", s.reconnects,
                                s.mb, s.mb - reference);
            const double growth = last.mb - reference;
            const double bound = kBoundMbPer100 * last.reconnects / 100.0;
            std::printf("growth over %d reconnects: %.1f MB, %.2f MB each; bound %.0f MB: %s\n", last.reconnects,
                        growth, growth / last.reconnects, bound, growth < bound ? "within" : "BEYOND");
            std::printf("load (1, 5, 15 min): %s\n", MachineLoad().c_str());
            result = failure.empty() ? 0 : 1;
        }
    }
    emulator->Stop();
    return result;
}

}  // namespace

// Debug and info lines (every call and connection logs some) are left out.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int main(int argc, char** argv) {
    // As the application starts: frames freed go back to the system at once.
    tavric::platform::ReturnLargeHeapBlocksOnFree();
    qInstallMessageHandler(Quiet);
    int reconnects = 100;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--reconnects=", 13) == 0) reconnects = std::max(1, std::atoi(argv[i] + 13));
    int backendArgc = 1;
    return Run(reconnects, backendArgc, argv);
}
