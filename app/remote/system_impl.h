#pragma once
// SystemImpl: the system service mirstad.v4.System. Reports the application,
// manages the stored configurations, connects cameras, drives the two video
// pipes as image stream servers and streams the application's log; each
// method is a thin adapter onto the application (BackendAccess), the pipes and
// the camera's two flags.
//
// Threads: the object lives on the GUI thread, where OnLogChanged runs (the
// log emitter's changed signal, automatic connection: queued from any other
// thread that logs). The unary methods come in through the callback API and
// run on the workers of a CallQueue lane (device search and connection and
// the loading of a configuration on the slow lane, the rest on the short
// one); the log stream runs on a gRPC handler thread. Each open
// log stream is written only by its own handler (StreamFanOut).
// Ownership: application, pipes and log emitter are borrowed; the camera is
// shared with the application.

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

#include "app/remote/call_queue.h"
#include "app/remote/proto/halometer.grpc.pb.h"
#include "app/remote/stream_fan_out.h"

class BackendAccess;
class ExternalStreamManager;

namespace mirstad_sdk {
class TavricCamera;
}  // namespace mirstad_sdk

// The service with its unary methods on the callback API, taking their
// request bytes raw (QueueUnary reads them).
using SystemService =
    mirstad::v4::System::WithRawCallbackMethod_GetAppInfo<mirstad::v4::System::WithRawCallbackMethod_GetSettingList<
        mirstad::v4::System::WithRawCallbackMethod_GetCurrentSetting<
            mirstad::v4::System::WithRawCallbackMethod_LoadSetting<
                mirstad::v4::System::WithRawCallbackMethod_SaveSetting<
                    mirstad::v4::System::WithRawCallbackMethod_AddSetting<
                        mirstad::v4::System::WithRawCallbackMethod_RemoveSetting<
                            mirstad::v4::System::WithRawCallbackMethod_GetDeviceList<
                                mirstad::v4::System::WithRawCallbackMethod_ConnectLastDevice<
                                    mirstad::v4::System::WithRawCallbackMethod_ConnectDevice<
                                        mirstad::v4::System::WithRawCallbackMethod_DisconnectDevice<
                                            mirstad::v4::System::WithRawCallbackMethod_GetRawImageStreamServerInfo<
                                                mirstad::v4::System::
                                                    WithRawCallbackMethod_GetProfiledImageStreamServerInfo<
                                                        mirstad::v4::System::
                                                            WithRawCallbackMethod_SetRawImageStreamServer<
                                                                mirstad::v4::System::
                                                                    WithRawCallbackMethod_SetProfiledImageStreamServer<
                                                                        mirstad::v4::System::Service>>>>>>>>>>>>>>>;

class SystemImpl : public QObject, public SystemService {
    Q_OBJECT

public:
    using Empty = google::protobuf::Empty;
    using Context = grpc::ServerContextBase;

    explicit SystemImpl(QObject* parent = nullptr);
    ~SystemImpl() override;

    // Stores the four and connects the log emitter's
    // changed(QDateTime, QString, QString) to OnLogChanged.
    void Init(BackendAccess* backend, std::shared_ptr<mirstad_sdk::TavricCamera> camera, ExternalStreamManager* pipes,
              QObject* log);

    grpc::Status GetAppInfo(Context*, const Empty*, mirstad::v4::AppInfoResponse* response);
    grpc::Status GetSettingList(Context*, const Empty*, mirstad::v4::SettingListResponse* response);
    grpc::Status GetCurrentSetting(Context*, const Empty*, mirstad::v4::SettingResponse* response);
    grpc::Status LoadSetting(Context*, const mirstad::v4::SettingRequest* request, Empty*);
    grpc::Status SaveSetting(Context*, const Empty*, Empty*);
    grpc::Status AddSetting(Context*, const mirstad::v4::SettingRequest* request, Empty*);
    grpc::Status RemoveSetting(Context*, const mirstad::v4::SettingRequest* request, Empty*);
    grpc::Status GetDeviceList(Context*, const Empty*, mirstad::v4::DeviceInfoList* response);
    grpc::Status ConnectLastDevice(Context*, const Empty*, Empty*);
    grpc::Status ConnectDevice(Context*, const mirstad::v4::ConnectDeviceRequest* request, Empty*);
    grpc::Status DisconnectDevice(Context*, const Empty*, Empty*);
    grpc::Status GetRawImageStreamServerInfo(Context*, const Empty*, mirstad::v4::ImageStreamServerResponse* response);
    grpc::Status GetProfiledImageStreamServerInfo(Context*, const Empty*,
                                                  mirstad::v4::ImageStreamServerResponse* response);
    grpc::Status SetRawImageStreamServer(Context*, const mirstad::v4::ImageStreamServerRequest* request, Empty*);
    grpc::Status SetProfiledImageStreamServer(Context*, const mirstad::v4::ImageStreamServerRequest* request, Empty*);
    // As the server calls them: queued, then run by a worker.
#define HALOMETER_RAW_UNARY(Method)                                                                         \
    grpc::ServerUnaryReactor* Method(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request, \
                                     grpc::ByteBuffer* response) override;
    HALOMETER_RAW_UNARY(GetAppInfo)
    HALOMETER_RAW_UNARY(GetSettingList)
    HALOMETER_RAW_UNARY(GetCurrentSetting)
    HALOMETER_RAW_UNARY(LoadSetting)
    HALOMETER_RAW_UNARY(SaveSetting)
    HALOMETER_RAW_UNARY(AddSetting)
    HALOMETER_RAW_UNARY(RemoveSetting)
    HALOMETER_RAW_UNARY(GetDeviceList)
    HALOMETER_RAW_UNARY(ConnectLastDevice)
    HALOMETER_RAW_UNARY(ConnectDevice)
    HALOMETER_RAW_UNARY(DisconnectDevice)
    HALOMETER_RAW_UNARY(GetRawImageStreamServerInfo)
    HALOMETER_RAW_UNARY(GetProfiledImageStreamServerInfo)
    HALOMETER_RAW_UNARY(SetRawImageStreamServer)
    HALOMETER_RAW_UNARY(SetProfiledImageStreamServer)
#undef HALOMETER_RAW_UNARY
    grpc::Status MonitorSystemLog(grpc::ServerContext* context, const Empty*,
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
    CallQueue queue;
};
