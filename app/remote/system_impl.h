#pragma once
// SystemImpl: the system service mirstad.v4.System. Reports the application,
// manages the stored configurations, connects cameras, drives the two video
// pipes as image stream servers and streams the application's log; each
// method is a thin adapter onto the application (BackendAccess), the pipes and
// the camera's two flags.
//
// Threads: the object lives on the GUI thread, where OnLogChanged runs (the
// log emitter's changed signal, automatic connection: queued from any other
// thread that logs); the service methods run on gRPC handler threads. Each open
// log stream is written only by its own handler (StreamFanOut).
// Ownership: application, pipes and log emitter are borrowed; the camera is
// shared with the application.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

#include "app/remote/proto/halometer.grpc.pb.h"
#include "app/remote/stream_fan_out.h"

class BackendAccess;
class ExternalStreamManager;

namespace mirstad_sdk {
class TavricCamera;
}  // namespace mirstad_sdk

class SystemImpl : public QObject, public mirstad::v4::System::Service {
    Q_OBJECT

public:
    using Empty = google::protobuf::Empty;
    using Context = grpc::ServerContext;

    explicit SystemImpl(QObject* parent = nullptr);
    ~SystemImpl() override;

    // Stores the four and connects the log emitter's
    // changed(QDateTime, QString, QString) to OnLogChanged.
    void Init(BackendAccess* backend, std::shared_ptr<mirstad_sdk::TavricCamera> camera, ExternalStreamManager* pipes,
              QObject* log);

    grpc::Status GetAppInfo(Context*, const Empty*, mirstad::v4::AppInfoResponse* response) override;
    grpc::Status GetSettingList(Context*, const Empty*, mirstad::v4::SettingListResponse* response) override;
    grpc::Status GetCurrentSetting(Context*, const Empty*, mirstad::v4::SettingResponse* response) override;
    grpc::Status LoadSetting(Context*, const mirstad::v4::SettingRequest* request, Empty*) override;
    grpc::Status SaveSetting(Context*, const Empty*, Empty*) override;
    grpc::Status AddSetting(Context*, const mirstad::v4::SettingRequest* request, Empty*) override;
    grpc::Status RemoveSetting(Context*, const mirstad::v4::SettingRequest* request, Empty*) override;
    grpc::Status GetDeviceList(Context*, const Empty*, mirstad::v4::DeviceInfoList* response) override;
    grpc::Status ConnectLastDevice(Context*, const Empty*, Empty*) override;
    grpc::Status ConnectDevice(Context*, const mirstad::v4::ConnectDeviceRequest* request, Empty*) override;
    grpc::Status DisconnectDevice(Context*, const Empty*, Empty*) override;
    grpc::Status GetRawImageStreamServerInfo(Context*, const Empty*,
                                             mirstad::v4::ImageStreamServerResponse* response) override;
    grpc::Status GetProfiledImageStreamServerInfo(Context*, const Empty*,
                                                  mirstad::v4::ImageStreamServerResponse* response) override;
    grpc::Status SetRawImageStreamServer(Context*, const mirstad::v4::ImageStreamServerRequest* request,
                                         Empty*) override;
    grpc::Status SetProfiledImageStreamServer(Context*, const mirstad::v4::ImageStreamServerRequest* request,
                                              Empty*) override;
    grpc::Status MonitorSystemLog(Context* context, const Empty*,
                                  grpc::ServerWriter<mirstad::v4::SystemLogStream>* writer) override;

    // Ends every open log stream now (the server is shutting down).
    void EndStreams();
    // The gate its streams pass, shared with the server's other streams
    // (borrowed; set before the server starts).
    void LimitStreams(StreamGate* gate);

public slots:
    void OnLogChanged(QDateTime time, QString type, QString message);

private:
    struct StreamServer;  // one pipe with its auto-run flag
    grpc::Status GetStreamServer(const StreamServer& server, mirstad::v4::ImageStreamServerResponse* response);
    grpc::Status SetStreamServer(const StreamServer& server, const mirstad::v4::ImageStreamServerRequest& request);

    BackendAccess* backend = nullptr;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera;
    ExternalStreamManager* pipes = nullptr;
    QObject* log = nullptr;
    StreamFanOut<mirstad::v4::SystemLogStream> subscribers;
};
