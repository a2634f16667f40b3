#pragma once
// Test support for remote access: a gRPC server on 127.0.0.1 with the services
// under test, raw calls by method path, a recording BackendAccess, waits that
// keep the test's (GUI) thread serving its events, and the Python client.

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThread>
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
// The same for another script (Debian's Python, the client's messages on its path).
std::string RunPythonScript(const QString& script, const QStringList& args, int* status, int timeout_ms = 20000);

// The application's log source, as far as the log stream sees it.
class FakeLogEmitter : public QObject {
    Q_OBJECT
signals:
    void changed(QDateTime time, QString type, QString message);
};

// The image view's eight options as the main window's item has them; each
// write notes whether it came on the item's own thread.
class FakeImagingItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool centroidVisible MEMBER centroidVisible WRITE SetCentroidVisible)
    Q_PROPERTY(bool ipVisible MEMBER ipVisible WRITE SetIpVisible)
    Q_PROPERTY(bool diameterVisible MEMBER diameterVisible WRITE SetDiameterVisible)
    Q_PROPERTY(bool intensityVisible MEMBER intensityVisible WRITE SetIntensityVisible)
    Q_PROPERTY(bool pixelUnitVisible MEMBER pixelUnitVisible WRITE SetPixelUnitVisible)
    Q_PROPERTY(bool highlightIntensityLimitsVisible MEMBER highlightIntensityLimitsVisible WRITE
                   SetHighlightIntensityLimitsVisible)
    Q_PROPERTY(int diameterTypeIndex MEMBER diameterTypeIndex WRITE SetDiameterTypeIndex)
    Q_PROPERTY(int colormapIndex MEMBER colormapIndex WRITE SetColormapIndex)
public:
    explicit FakeImagingItem(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("imaging")); }
    void SetCentroidVisible(bool v) { Write(centroidVisible, v); }
    void SetIpVisible(bool v) { Write(ipVisible, v); }
    void SetDiameterVisible(bool v) { Write(diameterVisible, v); }
    void SetIntensityVisible(bool v) { Write(intensityVisible, v); }
    void SetPixelUnitVisible(bool v) { Write(pixelUnitVisible, v); }
    void SetHighlightIntensityLimitsVisible(bool v) { Write(highlightIntensityLimitsVisible, v); }
    void SetDiameterTypeIndex(int v) { Write(diameterTypeIndex, v); }
    void SetColormapIndex(int v) { Write(colormapIndex, v); }

    bool centroidVisible = true;
    bool ipVisible = true;
    bool diameterVisible = true;
    bool intensityVisible = false;
    bool pixelUnitVisible = true;
    bool highlightIntensityLimitsVisible = false;
    int diameterTypeIndex = 1;
    int colormapIndex = 2;
    std::atomic<int> writes{0};
    std::atomic<int> foreign_thread_writes{0};

private:
    template <class T>
    void Write(T& field, T v) {
        field = v;
        ++writes;
        if (QThread::currentThread() != thread()) ++foreign_thread_writes;
    }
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

    QString productType() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return product_type;
    }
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
    QVariantList GetAvailableCameraInfo() override {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = on_camera_list;
        }
        if (hook) hook();
        std::lock_guard<std::mutex> lock(mutex);
        return cameras;
    }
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

    bool isHistoryViewMode() const override { return history_view; }
    bool autoExposure() const override { return auto_exposure; }
    bool autoGain() const override { return auto_gain; }
    int modelTimeRangeIndex() const override { return time_range; }
    void SetRealMetric(bool flag) override {
        Record(QStringLiteral("realMetric %1").arg(flag));
        real_metric = flag;
    }
    void SetEllipseMetricToDegree(bool flag) override {
        Record(QStringLiteral("ellipseMetricToDegree %1").arg(flag));
        ellipse_degree = flag;
    }
    void SetPixelScale(double scale) override {
        Record(QStringLiteral("pixelScale %1").arg(scale));
        pixel_scale = scale;
    }
    void SetModelTimeRangeIndex(int index) override {
        Record(QStringLiteral("timeRange %1").arg(index));
        time_range = index;
    }
    int StartExposureOptimized() override {
        Record("start exposure optimisation");
        return optimisation_result;
    }
    int StartGainOptimized() override {
        Record("start gain optimisation");
        return optimisation_result;
    }
    void StopBrightnessOptimized() override { Record("stop optimisation"); }
    void RequestStartCameraStreaming() override {
        Record("start streaming");
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook = on_start_streaming;
        }
        if (hook) hook();
    }
    void RequestStopCameraStreaming() override { Record("stop streaming"); }
    QObject* FindQmlObject(const QString& name) override {
        QObject* root = qml_root;
        return root == nullptr ? nullptr : root->findChild<QObject*>(name);
    }

    // Writes a guarded member.
    template <class F>
    void Locked(F&& change) {
        std::lock_guard<std::mutex> lock(mutex);
        change();
    }

    QStringList Calls() const {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    void Record(const QString& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls << call;
    }

    mutable std::mutex mutex;
    QStringList stored;    // guarded by mutex
    QString loaded;        // guarded by mutex
    QStringList calls;     // guarded by mutex
    QString product_type;  // guarded by mutex
    QVariantList cameras;  // guarded by mutex
    std::atomic<bool> load_result{true};
    std::atomic<bool> connect_result{true};
    std::atomic<bool> raw_auto_run{false};
    std::atomic<bool> profiled_auto_run{false};

    std::atomic<bool> history_view{false};
    std::atomic<bool> auto_exposure{false};
    std::atomic<bool> auto_gain{false};
    std::atomic<int> time_range{1};
    std::atomic<int> optimisation_result{0};
    std::function<void()> on_start_streaming;  // guarded by mutex
    std::function<void()> on_camera_list;      // guarded by mutex; runs on each search, outside it
    std::atomic<QObject*> qml_root{nullptr};   // the window's root object; null: no window

    std::atomic<bool> real_metric{false};
    std::atomic<double> pixel_scale{1.0};
    std::atomic<bool> ellipse_degree{false};
    std::atomic<int> resets{0};
    std::function<void()> on_reset;
};

}  // namespace tavric::testing

Q_DECLARE_METATYPE(tavric::testing::TestCameraInfo)
