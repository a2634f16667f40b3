/*
 * Starts gRPC servers on a free local port, sends them raw bytes by method path, and runs Python
 * scripts against them while the calling thread keeps serving its Qt events. A server learns its
 * port while it starts, and channels are then made from that address. Script runs wait through the
 * same event pump that tests use directly, so a handler that needs this thread is not blocked by
 * the wait.
 */
#include "tests/app/remote/remote_test_support.h"

#include "app/remote/grpc_library.h"

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/support/byte_buffer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

namespace tavric::testing {

// Starts non-empty, so tests that need the namespace skip unless main has cleared the reason.
std::string& NetnsSkipReason() {
    static std::string reason = "the program did not enter a network namespace of its own";
    return reason;
}

TestServer::TestServer(std::vector<grpc::Service*> services) {
    remote::KeepGrpcLibrary();  // as the program's server does
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    // The builder takes plain pointers: the caller owns the services and must keep them alive
    // until the server has shut down.
    for (grpc::Service* s : services) builder.RegisterService(s);
    server_ = builder.BuildAndStart();
}

TestServer::~TestServer() { Shutdown(); }

void TestServer::Shutdown(std::chrono::milliseconds grace) {
    // Makes a second call harmless, such as the destructor's after a test has shut the server down
    // itself.
    if (!server_) return;
    server_->Shutdown(std::chrono::system_clock::now() + grace);
    // Calls still open at the deadline are cancelled, but Wait returns only when their handlers
    // have, so a handler must notice the cancellation.
    server_->Wait();
    server_.reset();
}

std::shared_ptr<grpc::Channel> TestServer::Channel(const grpc::ChannelArguments& args) const {
    return grpc::CreateCustomChannel(Address(), grpc::InsecureChannelCredentials(), args);
}

RawReply CallRaw(grpc::Channel& channel, const std::string& path, const std::string& request) {
    // With ByteBuffer as both request and reply type nothing is encoded or parsed on this side, so
    // a test can send bytes that are no valid message.
    grpc::Slice slice(request);
    grpc::ByteBuffer in(&slice, 1);
    grpc::ByteBuffer out;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    const grpc::internal::RpcMethod method(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC);
    RawReply reply;
    reply.status =
        grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(&channel, method, &context, in, &out);
    std::vector<grpc::Slice> slices;
    // A reply may arrive in several slices, which are joined in order; after a failed call bytes
    // stays empty.
    if (reply.status.ok() && out.Dump(&slices).ok()) {
        for (const grpc::Slice& s : slices) reply.bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    }
    return reply;
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // deadline of 0.
    while (!done()) {
        if (timer.elapsed() > deadline.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from spinning.
        QThread::usleep(500);
    }
    return true;
}

std::string RunPythonClient(const QStringList& args, int* status, int timeout_ms) {
    return RunPythonScript(QStringLiteral(HALOMETER_REMOTE_CLIENT), args, status, timeout_ms);
}

std::string RunPythonScript(const QString& script, const QStringList& args, int* status, int timeout_ms) {
    QProcess process;
    QStringList all;
    all << script << args;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces an inherited PYTHONPATH; the rest of the environment is passed on.
    env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(HALOMETER_REMOTE_PY_MESSAGES));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/usr/bin/python3"), all);
    *status = -1;
    if (!process.waitForStarted(5000)) return {};
    // The server of the calling test runs on other threads, so this thread may
    // wait here; its Qt events (the GUI thread's) are pumped meanwhile.
    PumpUntil([&] { return process.state() == QProcess::NotRunning || process.waitForFinished(1); },
              std::chrono::milliseconds(timeout_ms));
    // On a timeout *status stays -1, and the output written so far is still returned.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        return process.readAllStandardOutput().toStdString();
    }
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Marks the calling test as failed without ending it, so the caller still gets the output and
    // the status.
    if (*status != 0) ADD_FAILURE() << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().toStdString();
}

}  // namespace tavric::testing

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_remote_test_support.cpp"
