#pragma once
// Test support for remote access: a gRPC server on 127.0.0.1 with the services
// under test, raw calls by method path, a recording BackendAccess, waits that
// keep the test's (GUI) thread serving its events, and the Python client.

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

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

// The application's log source, as far as the log stream sees it.
class FakeLogEmitter : public QObject {
    Q_OBJECT
signals:
    void changed(QDateTime time, QString type, QString message);
};

// The application's camera record as the device list hands it on.
struct TestCameraInfo {
    Q_GADGET
    Q_PROPERTY(QString alias MEMBER alias)
    Q_PROPERTY(QString modelName MEMBER modelName)
    Q_PROPERTY(QString serialNumber MEMBER serialNumber)
public:
    QString alias;
    QString modelName;
    QString serialNumber;
};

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

    QString productType() const override { return product_type; }
    QStringList GetAvailableSettingsNameList() override {
        std::lock_guard<std::mutex> lock(mutex);
        return stored;
    }
    QString GetLoadedSettingsName() override {
        std::lock_guard<std::mutex> lock(mutex);
        return loaded;
    }
    bool LoadConfigSettings(QString name, bool including_server) override {
        Record("load " + name + (including_server ? " +server" : ""));
        return load_result;
    }
    void SaveConfigSettings() override { Record("save"); }
    void SaveConfigSettings(QString name) override {
        Record("save as " + name);
        std::lock_guard<std::mutex> lock(mutex);
        if (!name.isEmpty() && !stored.contains(name)) stored << name;
    }
    void RemoveConfigSetting(QString name) override { Record("remove " + name); }
    QVariantList GetAvailableCameraInfo() override { return cameras; }
    bool ConnectCamera(QString serial_number, int index, bool registering) override {
        Record(QStringLiteral("connect %1 %2 %3").arg(serial_number).arg(index).arg(registering));
        return connect_result;
    }
    bool ConnectLastCameras() override {
        Record("connect last");
        return connect_result;
    }
    void DisconnectAllCameras() override { Record("disconnect"); }
    bool GetExternalStreamRawAutoRun() override { return raw_auto_run; }
    bool GetExternalStreamProfiledAutoRun() override { return profiled_auto_run; }
    void SetExternalStreamRawAutoRun(bool flag) override { raw_auto_run = flag; }
    void SetExternalStreamProfiledAutoRun(bool flag) override { profiled_auto_run = flag; }

    QStringList Calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void Record(const QString& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls << call;
    }

    mutable std::mutex mutex;
    QStringList stored;  // guarded by mutex
    QString loaded;      // guarded by mutex
    QStringList calls;   // guarded by mutex
    QString product_type;
    QVariantList cameras;
    bool load_result = true;
    bool connect_result = true;
    std::atomic<bool> raw_auto_run{false};
    std::atomic<bool> profiled_auto_run{false};

    std::atomic<bool> real_metric{false};
    std::atomic<double> pixel_scale{1.0};
    std::atomic<bool> ellipse_degree{false};
    std::atomic<int> resets{0};
    std::function<void()> on_reset;
};

}  // namespace tavric::testing

Q_DECLARE_METATYPE(tavric::testing::TestCameraInfo)
