// The gRPC server object: its address properties, start and stop, a port
// that is taken, the end of open streams at a stop, and its warning for an
// address other than the loopback one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/grpc_server.h"
#include "app/remote/proto/halometer.grpc.pb.h"
#include "support/qt_log_capture.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

namespace v4 = mirstad::v4;
using namespace std::chrono_literals;

// A plain TCP socket listening on 127.0.0.1:port.
class HeldPort {
public:
    explicit HeldPort(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
    }
    ~HeldPort() { close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

// A channel on a connection of its own: a client as the server counts them.
std::shared_ptr<grpc::Channel> OwnConnection(const std::string& address) {
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args);
}

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        TAVRIC_REQUIRE_OWN_NETNS();
        QCoreApplication::setApplicationVersion(QStringLiteral("4.4.1"));
        server = std::make_unique<GrpcServer>();
        server->Init(&backend, camera, profiler, &pipes, &log);
    }
    void TearDown() override { server.reset(); }

    bool Serves(int port) {
        auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials());
        auto stub = v4::System::NewStub(channel);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 2s);
        v4::AppInfoResponse info;
        return stub->GetAppInfo(&context, google::protobuf::Empty(), &info).ok() && info.version() == "4.4.1";
    }
    bool WaitRunning(bool running) {
        return PumpUntil([&] { return server->running() == running; });
    }

    FakeBackend backend;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera = std::make_shared<mirstad_sdk::TavricCamera>();
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler = std::make_shared<mirstad_sdk::BeamImageProfiler>();
    ExternalStreamManager pipes;
    FakeLogEmitter log;
    std::unique_ptr<GrpcServer> server;
};

TEST(ServerObject, TheMetaObjectOffersQmlItsSignalsMethodsAndProperties) {
    const QMetaObject& meta = GrpcServer::staticMetaObject;
    QStringList methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) methods << meta.method(i).methodSignature();
    EXPECT_EQ(methods, QStringList({"ipChanged()", "portChanged()", "runningChanged()", "Start(QString,int)", "Start()",
                                    "Stop()"}));
    QStringList properties;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty p = meta.property(i);
        properties << QString("%1 %2%3").arg(p.name(), p.typeName(), p.isWritable() ? " rw" : "");
    }
    EXPECT_EQ(properties, QStringList({"ip QString rw", "port int rw", "running bool"}));
}

TEST_F(Server, StartSignalsOnlyChangedValuesAndServesUntilStopped) {
    EXPECT_EQ(server->port(), 0);
    EXPECT_EQ(server->ip(), "");
    QSignalSpy ip(server.get(), &GrpcServer::ipChanged);
    QSignalSpy port(server.get(), &GrpcServer::portChanged);
    QSignalSpy running(server.get(), &GrpcServer::runningChanged);
    {
        QtLogCapture log_lines;
        server->Start(QStringLiteral("127.0.0.1"), 50051);
        EXPECT_EQ(log_lines.Lines(), QStringList{"Server listening on  127.0.0.1:50051"});
    }
    EXPECT_EQ(ip.count(), 1);
    EXPECT_EQ(port.count(), 1);
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_TRUE(PumpUntil([&] { return running.count() >= 1; }));
    EXPECT_TRUE(Serves(50051));

    // While running another address changes nothing.
    server->Start(QStringLiteral("127.0.0.2"), 50052);
    EXPECT_EQ(server->ip(), "127.0.0.1");
    EXPECT_EQ(server->port(), 50051);
    EXPECT_TRUE(Serves(50051));

    server->Stop();
    EXPECT_FALSE(server->running());
    EXPECT_TRUE(PumpUntil([&] { return running.count() >= 2; }));
    EXPECT_FALSE(Serves(50051));
    {
        QtLogCapture log_lines;
        server->Stop();  // quiet
        EXPECT_TRUE(log_lines.Lines().isEmpty());
    }
    server->SetIp(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ip.count(), 1);
    server->Start(QStringLiteral("127.0.0.1"), 50052);
    EXPECT_EQ(ip.count(), 1);
    EXPECT_EQ(port.count(), 2);
    EXPECT_TRUE(Serves(50052));
}

TEST_F(Server, ATakenPortFailsTheStartAndAFreedOneServes) {
    QtLogCapture log_lines;
    {
        HeldPort held(50060);
        ASSERT_TRUE(held.ok());
        server->Start(QStringLiteral("127.0.0.1"), 50060);
        EXPECT_TRUE(log_lines.Critical().contains("Failed to start server."));
        EXPECT_FALSE(server->running());
    }
    server->Start();
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_TRUE(Serves(50060));

    // A second server of ours on the same port does not share it.
    GrpcServer second;
    second.Init(&backend, camera, profiler, &pipes, &log);
    const int failures = log_lines.Critical().count("Failed to start server.");
    second.Start(QStringLiteral("127.0.0.1"), 50060);
    EXPECT_EQ(log_lines.Critical().count("Failed to start server."), failures + 1);
    EXPECT_FALSE(second.running());
}

TEST_F(Server, StopEndsOpenStreamsPromptly) {
    server->Start(QStringLiteral("127.0.0.1"), 50070);
    ASSERT_TRUE(WaitRunning(true));
    auto channel = grpc::CreateChannel("127.0.0.1:50070", grpc::InsecureChannelCredentials());
    auto system_stub = v4::System::NewStub(channel);
    auto halometer_stub = v4::Halometer::NewStub(channel);
    grpc::ClientContext log_context, profile_context;
    auto log_stream = system_stub->MonitorSystemLog(&log_context, google::protobuf::Empty());
    auto profile_stream = halometer_stub->MonitorBeamProfile(&profile_context, google::protobuf::Empty());
    v4::BeamProfileStream first;
    ASSERT_TRUE(profile_stream->Read(&first));  // both calls are open
    log_stream->WaitForInitialMetadata();

    QElapsedTimer timer;
    timer.start();
    server->Stop();
    EXPECT_LT(timer.elapsed(), 1100);
    v4::SystemLogStream item;
    EXPECT_FALSE(log_stream->Read(&item));
    EXPECT_FALSE(profile_stream->Read(&first));
    log_stream->Finish();
    profile_stream->Finish();
}

// Streams at once are bounded (each holds a handler thread for as long as its
// client stays): streams beyond the bound, over both services, are refused at
// once with RESOURCE_EXHAUSTED, the short calls are answered while as many
// streams as may be are open, and once they close new streams are served again.
TEST_F(Server, StreamsAtOnceAreBoundedAndShortCallsAreAnsweredBeside) {
    server->Start(QStringLiteral("127.0.0.1"), 50071);
    ASSERT_TRUE(WaitRunning(true));
    const int bound = GrpcServer::StreamsAtOnce();
    ASSERT_GE(bound, 3);
    struct Open {
        grpc::ClientContext context;
        std::unique_ptr<grpc::ClientReader<v4::BeamProfileStream>> reader;
        grpc::Status status;
    };
    // A profile stream that is served answers with its first item at once;
    // each is a client of its own (a connection of its own).
    const auto openProfiles = [] {
        auto channel = OwnConnection("127.0.0.1:50071");
        auto call = std::make_unique<Open>();
        call->context.set_deadline(std::chrono::system_clock::now() + 20s);
        call->reader = v4::Halometer::NewStub(channel)->MonitorBeamProfile(&call->context, google::protobuf::Empty());
        v4::BeamProfileStream item;
        const bool served = call->reader->Read(&item);
        if (!served) call->status = call->reader->Finish();
        return std::make_pair(served, std::move(call));
    };
    std::vector<std::unique_ptr<Open>> calls;
    for (int i = 0; i < bound; ++i) {
        auto [served, call] = openProfiles();
        EXPECT_TRUE(served) << i << ": " << call->status.error_message();
        calls.push_back(std::move(call));
    }
    // One more profile stream is refused at once, and says why.
    {
        auto [served, call] = openProfiles();
        EXPECT_FALSE(served);
        EXPECT_EQ(call->status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << call->status.error_message();
        EXPECT_NE(call->status.error_message().find("streams open"), std::string::npos) << call->status.error_message();
    }
    // So is a log stream: the bound is the server's, over both services.
    {
        auto channel = grpc::CreateChannel("127.0.0.1:50071", grpc::InsecureChannelCredentials());
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 20s);
        auto reader = v4::System::NewStub(channel)->MonitorSystemLog(&context, google::protobuf::Empty());
        v4::SystemLogStream item;
        EXPECT_FALSE(reader->Read(&item));
        EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }
    // The short calls are answered beside them.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(Serves(50071)) << i;
    for (auto& call : calls) call->context.TryCancel();
    calls.clear();
    // Once they are gone, streams are served again.
    EXPECT_TRUE(PumpUntil([&] {
        auto [served, call] = openProfiles();
        if (served) call->context.TryCancel();
        return served;
    }));
}

// Slow calls wait for their turn without holding what the short ones need:
// with far more device searches hanging than the machine has threads (from
// many clients, and many from one), every GetAppInfo beside them is answered
// at once, none of the searches is refused, and all are answered once the
// search returns.
TEST_F(Server, ShortCallsAreAnsweredWhileManySlowCallsWait) {
    server->Start(QStringLiteral("127.0.0.1"), 50072);
    ASSERT_TRUE(WaitRunning(true));
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int searching = 0;
    backend.Locked([&] {
        backend.on_camera_list = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++searching;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        };
    });
    const int clients = 2 * static_cast<int>(std::max(16u, std::thread::hardware_concurrency()));
    const int fromOne = 48;  // one client's calls at once, on one connection
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < clients; ++i) channels.push_back(OwnConnection("127.0.0.1:50072"));
    std::atomic<int> answered{0}, refused{0};
    std::mutex whyMutex;
    std::vector<std::string> why;  // the refused calls' statuses
    std::vector<std::thread> searches;
    const auto search = [&](std::shared_ptr<grpc::Channel> channel) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 30s);
        // A connection that a busy machine fails to make at once is tried again
        // within the deadline; only the server's refusals count.
        context.set_wait_for_ready(true);
        v4::DeviceInfoList devices;
        const grpc::Status status =
            v4::System::NewStub(channel)->GetDeviceList(&context, google::protobuf::Empty(), &devices);
        (status.ok() ? answered : refused)++;
        if (!status.ok()) {
            std::lock_guard<std::mutex> lock(whyMutex);
            why.push_back(std::to_string(status.error_code()) + " " + status.error_message());
        }
    };
    for (int i = 0; i < clients; ++i) searches.emplace_back(search, channels[i]);
    for (int i = 0; i < fromOne; ++i) searches.emplace_back(search, channels[0]);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return searching >= 1; }));
    }
    auto probe = OwnConnection("127.0.0.1:50072");
    for (int i = 0; i < 20; ++i) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + 5s);
        context.set_wait_for_ready(true);
        v4::AppInfoResponse info;
        const grpc::Status status = v4::System::NewStub(probe)->GetAppInfo(&context, google::protobuf::Empty(), &info);
        EXPECT_TRUE(status.ok()) << i << ": " << status.error_code() << " " << status.error_message();
    }
    EXPECT_EQ(refused, 0) << (why.empty() ? "" : why.front());
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    for (auto& t : searches) t.join();
    EXPECT_EQ(answered, clients + fromOne);
    EXPECT_EQ(refused, 0) << (why.empty() ? "" : why.front());
}

// One client (one connection) gets a third of the stream places, however many
// it asks for: the rest of its streams are refused with a text that says so,
// and another client's stream is served beside them.
TEST_F(Server, OneClientHoldsOnlyItsShareOfTheStreams) {
    server->Start(QStringLiteral("127.0.0.1"), 50073);
    ASSERT_TRUE(WaitRunning(true));
    const int bound = GrpcServer::StreamsAtOnce();
    const int share = bound / 3;
    auto greedy = OwnConnection("127.0.0.1:50073");
    auto stub = v4::Halometer::NewStub(greedy);
    struct Open {
        grpc::ClientContext context;
        std::unique_ptr<grpc::ClientReader<v4::BeamProfileStream>> reader;
    };
    std::vector<std::unique_ptr<Open>> calls;
    int served = 0;
    for (int i = 0; i < bound + 5; ++i) {
        auto call = std::make_unique<Open>();
        call->context.set_deadline(std::chrono::system_clock::now() + 20s);
        call->reader = stub->MonitorBeamProfile(&call->context, google::protobuf::Empty());
        v4::BeamProfileStream item;
        if (call->reader->Read(&item)) {
            ++served;
            calls.push_back(std::move(call));
            continue;
        }
        const grpc::Status status = call->reader->Finish();
        EXPECT_EQ(status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << i;
        EXPECT_EQ(status.error_message(), "this client has " + std::to_string(share) +
                                              " streams open, its share of the " + std::to_string(bound) +
                                              " the server serves at once; close one and try again");
    }
    EXPECT_EQ(served, share);
    // Another client is served beside it, a log stream as well as a profile one.
    auto other = OwnConnection("127.0.0.1:50073");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 20s);
    auto reader = v4::Halometer::NewStub(other)->MonitorBeamProfile(&context, google::protobuf::Empty());
    v4::BeamProfileStream item;
    EXPECT_TRUE(reader->Read(&item));
    context.TryCancel();
    reader->Finish();
    for (auto& call : calls) call->context.TryCancel();
}

TEST_F(Server, RepeatedCyclesAndDestructionRightAfterAStop) {
    for (int n = 0; n < 20; ++n) {
        server->Start(QStringLiteral("127.0.0.1"), 50080);
        ASSERT_TRUE(server->running()) << n;
        server->Stop();
        ASSERT_FALSE(server->running()) << n;
    }
    server->Start();
    server->Stop();
    server.reset();
}

// A request over the size the server takes, refused; then the client's
// channel goes and the server stops, in either order: neither waits on the
// gRPC library (whose shutdown, when the last of its users goes, could wait
// for a poll of 10 s), each is over in well under 2 s.
TEST_F(Server, AnOversizeRequestHoldsUpNeitherTheChannelsCloseNorTheStop) {
    const auto seconds = [](const std::function<void()>& step) {
        const auto start = std::chrono::steady_clock::now();
        step();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int round = 0; round < 6; ++round) {
        server->Start(QStringLiteral("127.0.0.1"), 50082);
        ASSERT_TRUE(server->running()) << round;
        auto channel = OwnConnection("127.0.0.1:50082");
        v4::SettingRequest big;
        big.set_name(std::string(5 << 20, 'n'));
        EXPECT_EQ(CallRaw(*channel, "/mirstad.v4.System/AddSetting", big.SerializeAsString()).status.error_code(),
                  grpc::StatusCode::RESOURCE_EXHAUSTED)
            << round;
        const std::function<void()> close = [&] { channel.reset(); };
        const std::function<void()> stop = [&] { server->Stop(); };
        const double first = seconds(round % 2 ? close : stop);
        const double second = seconds(round % 2 ? stop : close);
        EXPECT_LT(first, 2.0) << round << (round % 2 ? ": the channel's close" : ": the stop");
        EXPECT_LT(second, 2.0) << round << (round % 2 ? ": the stop" : ": the channel's close");
        if (HasFailure()) break;
    }
}

// Every method of both services, through the server's own lanes and queues:
// a request over the size taken is refused by size, 3.9 MB that are no
// message are refused as such (the unary methods saying so); the server then
// answers the next call and stops at once.
TEST_F(Server, EveryMethodRefusesHostileSizesAndTheServerGoesOn) {
    server->Start(QStringLiteral("127.0.0.1"), 50084);
    ASSERT_TRUE(server->running());
    auto channel = OwnConnection("127.0.0.1:50084");
    const std::string oversize(5 << 20, 'x'), unreadable(3900 << 10, '\xff');
    // Every method the schema names, "/mirstad.v4.<service>/<method>".
    std::vector<std::string> paths;
    std::ifstream schema(HALOMETER_SOURCE_DIR "/app/remote/proto/halometer.proto");
    std::string line, service;
    while (std::getline(schema, line)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^service (\w+))"))) service = m[1];
        if (std::regex_search(line, m, std::regex(R"(^\s*rpc (\w+)\()")))
            paths.push_back("/mirstad.v4." + service + "/" + std::string(m[1]));
    }
    for (const std::string& path : paths) {
        EXPECT_EQ(CallRaw(*channel, path, oversize).status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED) << path;
        const RawReply reply = CallRaw(*channel, path, unreadable);
        if (path.find("/Monitor") != std::string::npos) {
            // The two streams are read by gRPC's synchronous server, which
            // answers INTERNAL without a text: refused all the same.
            EXPECT_NE(reply.status.error_code(), grpc::StatusCode::OK) << path;
            EXPECT_NE(reply.status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED) << path;
            continue;
        }
        EXPECT_EQ(reply.status.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << path;
        EXPECT_NE(reply.status.error_message().find("is not a "), std::string::npos)
            << path << ": " << reply.status.error_message();
    }
    const std::size_t methods = paths.size();
    EXPECT_EQ(methods, 20u);
    EXPECT_TRUE(Serves(50084));
    const auto start = std::chrono::steady_clock::now();
    server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Server, AnAddressBeyondTheLoopbackIsServedWithAWarning) {
    QtLogCapture log_lines;
    server->Start(QStringLiteral("0.0.0.0"), 50090);
    ASSERT_TRUE(WaitRunning(true));
    EXPECT_TRUE(log_lines.Contains("gRPC server on 0.0.0.0:50090 accepts unauthenticated calls"))
        << log_lines.Lines().join("\n").toStdString();
    EXPECT_TRUE(Serves(50090));
}

}  // namespace
}  // namespace tavric::testing
