/*
 * Runs both remote services on a thread that does nothing but block in the gRPC server's wait.
 * Start builds the server under the mutex and then starts the thread; run takes its own reference
 * and waits on it; Stop takes the server out of the member, ends the streams, shuts down and joins
 * the thread. The address, the port and the server pointer are shared under that mutex. Init has
 * to come before Start, because the services get the objects they work on there.
 */
#include "app/remote/grpc_server.h"
#include "app/camera/system_warning.h"
#include "app/remote/grpc_library.h"
#include "app/remote/halometer_impl.h"
#include "app/remote/system_impl.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <QDebug>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

// Nothing is resolved: apart from the exact text "localhost", only a numeric address can count as
// loopback, so any other host name makes Start log its warning.
bool IsLoopback(const QString& ip) {
    if (ip == "localhost") return true;
    std::string bare = ip.toStdString();
    // IPv6 hosts stand in brackets ahead of the port, but inet_pton takes them bare: "[::1]" has
    // size 5, so substr(1, 3) leaves "::1".
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    in_addr v4{};
    // s_addr is in network order; after ntohl the first octet is the top byte, so 0x7F000001 >> 24
    // gives 127.
    if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

GrpcServer::GrpcServer(QObject* parent)
    : QThread(parent), halometer(std::make_unique<HalometerImpl>()), system(std::make_unique<SystemImpl>()) {
    remote::KeepGrpcLibrary();  // a Stop never waits on the library's shutdown
    halometer->LimitStreams(&streams);
    system->LimitStreams(&streams);
    connect(this, &QThread::started, this, &GrpcServer::runningChanged);
    connect(this, &QThread::finished, this, &GrpcServer::runningChanged);
}

GrpcServer::~GrpcServer() {
    Stop();
    // Stop returns at once when another caller has already taken the server, so this wait covers a
    // thread still on its way out of run.
    wait();
}

void GrpcServer::Init(BackendAccess* backend, std::shared_ptr<mirstad_sdk::TavricCamera> camera,
                      std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler, ExternalStreamManager* pipes,
                      QObject* log) {
    // The camera is copied here because the next line moves it away.
    halometer->Init(backend, camera, std::move(profiler));
    system->Init(backend, std::move(camera), pipes, log);
}

QString GrpcServer::ip() const {
    std::lock_guard<std::mutex> lock(mutex);
    return ip_;
}

void GrpcServer::SetIp(QString ip) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (ip_ == ip) return;
        ip_ = ip;
    }
    // Emitted after the lock's scope, since a directly connected slot may call ip(), which takes
    // the same non-recursive mutex.
    emit ipChanged();
}

int GrpcServer::port() const {
    std::lock_guard<std::mutex> lock(mutex);
    return port_;
}

void GrpcServer::SetPort(int port) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (port_ == port) return;
        port_ = port;
    }
    emit portChanged();
}

// hardware_concurrency may return 0 when the count is unknown; 0 and 4 both give 8, while 16 gives
// 16.
int GrpcServer::StreamsAtOnce() { return std::max(8, static_cast<int>(std::thread::hardware_concurrency())); }

bool GrpcServer::running() const { return isRunning(); }

void GrpcServer::Start(QString ip, int port) {
    // Tested before the setters, so a refused start leaves ip and port as the running server has
    // them.
    if (isRunning()) return;
    SetIp(ip);
    SetPort(port);
    Start();
}

void GrpcServer::Start() {
    std::unique_lock<std::mutex> lock(mutex);
    // Both tests are needed: Stop empties the member before the thread has finished.
    if (server || isRunning()) return;
    const std::string address = ip_.toStdString() + ":" + std::to_string(port_);
    grpc::ServerBuilder builder;
    // Without this a second server on the same port would share its calls.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // The unary calls wait in the services' queues without a thread; a
    // client is told to keep more calls than its queue takes waiting on its
    // own side.
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, CallQueue::kCallsPerClient);
    builder.AddListeningPort(address, grpc::InsecureServerCredentials());
    builder.RegisterService(halometer.get());
    builder.RegisterService(system.get());
    server = builder.BuildAndStart();
    const bool built = server != nullptr;
    const bool loopback = IsLoopback(ip_);
    // Started with the mutex held, so no Stop can slip in between the build and the thread's
    // start; run waits at the mutex until the unlock below.
    if (built) QThread::start();
    lock.unlock();
    if (!built) {
        qCritical() << "Failed to start server.";
        return;
    }
    qInfo() << "Server listening on " << address.c_str();
    if (!loopback)
        mirstad_sdk::SystemWarning().noquote()
            << "gRPC server on" << address.c_str() << "accepts unauthenticated calls";
}

void GrpcServer::Stop() {
    // Fixed before the streams are ended, so the time that takes counts towards the 50 ms.
    const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(50);
    std::shared_ptr<grpc::Server> stopping;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Moving the pointer out under the lock gives the shutdown to one caller; a second one
        // finds it empty.
        stopping = std::move(server);
        server.reset();
    }
    if (!stopping) return;
    halometer->EndStreams();
    system->EndStreams();
    stopping->Shutdown(deadline);
    wait();  // the thread leaves the server's wait before the server goes
}

void GrpcServer::run() {
    std::shared_ptr<grpc::Server> serving;
    {
        std::lock_guard<std::mutex> lock(mutex);
        serving = server;
    }
    // Empty when Stop took the server before this thread got the mutex; run then returns straight
    // away.
    if (serving) serving->Wait();
}

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_grpc_server.cpp"
