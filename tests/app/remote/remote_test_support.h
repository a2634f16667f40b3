#pragma once
// Test support for remote access: a gRPC server on 127.0.0.1 with the services
// under test, raw calls by method path, a recording BackendAccess, waits that
// keep the test's (GUI) thread serving its events, and the Python client.

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/remote/backend_access.h"

namespace tavric::testing {

// Empty when the program runs in a namespace of its own, else why not; every
// test that opens a socket skips with it.
std::string& NetnsSkipReason();
#define TAVRIC_REQUIRE_OWN_NETNS() \
    if (!::tavric::testing::NetnsSkipReason().empty()) GTEST_SKIP() << ::tavric::testing::NetnsSkipReason()

// A synchronous gRPC server on 127.0.0.1 at a port of the system's choice.
class TestServer {
public:
    explicit TestServer(std::vector<grpc::Service*> services);
    ~TestServer();
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::shared_ptr<grpc::Channel> Channel(const grpc::ChannelArguments& args = {}) const;
    // Shuts the server down with a deadline of `grace` and waits for its calls.
    void Shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(50));

private:
    std::unique_ptr<grpc::Server> server_;
    int port_ = 0;
};

// One unary call by path with raw request bytes.
struct RawReply {
    grpc::Status status;
    std::string bytes;
};
RawReply CallRaw(grpc::Channel& channel, const std::string& path, const std::string& request);

// Runs the Qt events of this thread until done() or the deadline; false on the
// deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Runs tests/app/remote/remote_client.py (Debian's Python with python3-grpcio
// and the messages generated from the same schema) with the arguments; its
// standard output, and its exit status in *status.
std::string RunPythonClient(const QStringList& args, int* status, int timeout_ms = 20000);

// A BackendAccess whose values tests set and whose calls it records.
class FakeBackend : public BackendAccess {
public:
    bool realMetric() const override { return real_metric; }
    double pixelScale() const override { return pixel_scale; }
    bool ellipseMetricToDegree() const override { return ellipse_degree; }
    void ResetAllModelData() override {
        ++resets;
        if (on_reset) on_reset();
    }

    std::atomic<bool> real_metric{false};
    std::atomic<double> pixel_scale{1.0};
    std::atomic<bool> ellipse_degree{false};
    std::atomic<int> resets{0};
    std::function<void()> on_reset;
};

}  // namespace tavric::testing
