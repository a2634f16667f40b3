/*
 * Answers the unary calls about settings, devices and stream servers, and feeds the log stream,
 * using the objects handed to Init. Each unary method has two overloads: the one taking byte
 * buffers queues the call through QueueUnary, and a worker then runs the typed one, which checks
 * the request and returns the status. The raw and profiled stream servers share one getter and one
 * setter, told apart by a StreamServer value. Log entries travel the other way, from the log
 * object's signal through OnLogChanged to the calls held open in MonitorSystemLog.
 */
#include "app/remote/system_impl.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "app/camera/tavric_camera.h"
#include "app/remote/backend_access.h"
#include "app/remote/echoed_text.h"
#include "app/remote/external_stream_manager.h"
#include "app/remote/queued_call.h"
#include "app/remote/remote_timestamp.h"
#include "app/remote/stored_text.h"

namespace {

namespace v4 = mirstad::v4;

const char* const kNotRegistered = "the settings name is not exist in registered settings list";
// These bounds are inclusive. SetStreamServer's refusal texts spell the numbers out, so a change
// here has to be made there too.
constexpr int kMinMtu = 512;
constexpr int kMaxMtu = 1500;
constexpr int kMaxDownscale = 4;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

grpc::Status Refuse(grpc::StatusCode code, const std::string& message) { return grpc::Status(code, message); }

// A text property of a gadget held by value (the application's CameraInfo);
// empty for anything else.
QString GadgetText(const QVariant& value, const char* property) {
    const int type = value.userType();
    // readOnGadget takes the address of the gadget itself, so a variant holding a pointer or a
    // plain value must be turned away before its data is read.
    if (!(QMetaType::typeFlags(type) & QMetaType::IsGadget)) return {};
    const QMetaObject* meta = QMetaType::metaObjectForType(type);
    // A type without a meta-object and a property the type does not have both end as -1, and so as
    // an empty text.
    const int index = meta == nullptr ? -1 : meta->indexOfProperty(property);
    if (index < 0) return {};
    return meta->property(index).readOnGadget(value.constData()).toString();
}

// A configuration name becomes a group path of the settings file: no path
// separators and no control characters.
bool IsValidSettingsName(const QString& name) {
    for (const QChar c : name) {
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control) return false;
    }
    return true;
}

// The match is exact and case-sensitive; a type other than these three, an unknown one included,
// is sent as an error.
v4::SystemLogType LevelOf(const QString& type) {
    return type == "INFO" || type == "DEBUG" || type == "WARNING" ? v4::SYSTEMLOGTYPE_INFO : v4::SYSTEMLOGTYPE_ERROR;
}

}  // namespace

// What differs between the two stream servers: the name that selects the pipe, and the backend's
// accessors for the auto-run setting. Only SetStreamServer calls setAutoRun, so the read-only
// calls leave it null.
struct SystemImpl::StreamServer {
    QString name;
    bool (BackendAccess::*autoRun)();
    void (BackendAccess::*setAutoRun)(bool);
};

namespace {
const char kRaw[] = "Raw";
const char kProfiled[] = "Profiled";
}  // namespace

SystemImpl::SystemImpl(QObject* parent) : QObject(parent) {}

SystemImpl::~SystemImpl() = default;

// Has to run before the first call is served, because the methods use backend, camera and pipes
// without a null check. The camera is held by shared pointer; backend and pipes are plain pointers
// and must outlive the calls. Only log may be null, and then no log entry reaches the stream.
void SystemImpl::Init(BackendAccess* backend_, std::shared_ptr<mirstad_sdk::TavricCamera> camera_,
                      ExternalStreamManager* pipes_, QObject* log_) {
    backend = backend_;
    camera = std::move(camera_);
    pipes = pipes_;
    log = log_;
    if (log != nullptr) {
        // The signal is matched by its text at run time. If its signature in the log object
        // changes, this still compiles, but the connection fails and the stream stays silent.
        connect(log, SIGNAL(changed(QDateTime, QString, QString)), this,
                SLOT(OnLogChanged(QDateTime, QString, QString)));
    }
}

grpc::Status SystemImpl::GetAppInfo(Context*, const Empty*, v4::AppInfoResponse* response) {
    QString version = QCoreApplication::applicationVersion();
    const QString product = backend->productType();
    // Version 2.1 with product type Lite gives "2.1-Lite"; with no product type the dash is left
    // out as well.
    if (!product.isEmpty()) version += "-" + product;
    response->set_version(version.toStdString());
    return grpc::Status::OK;
}

grpc::Status SystemImpl::GetSettingList(Context*, const Empty*, v4::SettingListResponse* response) {
    for (const QString& name : backend->GetAvailableSettingsNameList()) response->add_name_list(name.toStdString());
    return grpc::Status::OK;
}

grpc::Status SystemImpl::GetCurrentSetting(Context*, const Empty*, v4::SettingResponse* response) {
    response->set_name(backend->GetLoadedSettingsName().toStdString());
    return grpc::Status::OK;
}

grpc::Status SystemImpl::LoadSetting(Context*, const v4::SettingRequest* request, Empty*) {
    const QString name = FromUtf8(request->name());
    // OK from this call means that the name was on the list and the load was asked for, not that
    // it succeeded.
    if (!backend->GetAvailableSettingsNameList().contains(name)) {
        return Refuse(grpc::StatusCode::FAILED_PRECONDITION, kNotRegistered);
    }
    backend->LoadConfigSettings(name, true);  // a refused load is the application's to report
    return grpc::Status::OK;
}

grpc::Status SystemImpl::SaveSetting(Context*, const Empty*, Empty*) {
    backend->SaveConfigSettings();
    return grpc::Status::OK;
}

grpc::Status SystemImpl::AddSetting(Context*, const v4::SettingRequest* request, Empty*) {
    // The length is checked on the request's own UTF-8 bytes, before the conversion to QString,
    // whose size() counts UTF-16 units and would give another number for characters outside the
    // basic plane.
    if (const std::string refusal = remote_text::StoredTextRefusal("the settings name", request->name());
        !refusal.empty()) {
        return Refuse(grpc::StatusCode::INVALID_ARGUMENT, refusal);
    }
    const QString name = FromUtf8(request->name());
    if (!IsValidSettingsName(name)) {
        return Refuse(grpc::StatusCode::INVALID_ARGUMENT, "the settings name is not valid");
    }
    // A name already on the list is not refused here; it goes to the backend like a new one.
    backend->SaveConfigSettings(name);
    return grpc::Status::OK;
}

grpc::Status SystemImpl::RemoveSetting(Context*, const v4::SettingRequest* request, Empty*) {
    const QString name = FromUtf8(request->name());
    // Checked before the list, so the loaded configuration always gets this answer, whether or not
    // the list holds it.
    if (name == backend->GetLoadedSettingsName()) {
        return Refuse(grpc::StatusCode::FAILED_PRECONDITION, "target setting is loaded");
    }
    if (!backend->GetAvailableSettingsNameList().contains(name)) {
        return Refuse(grpc::StatusCode::FAILED_PRECONDITION, kNotRegistered);
    }
    backend->RemoveConfigSetting(name);
    return grpc::Status::OK;
}

grpc::Status SystemImpl::GetDeviceList(Context*, const Empty*, v4::DeviceInfoList* response) {
    for (const QVariant& camera_info : backend->GetAvailableCameraInfo()) {
        // The device is added before its texts are read, so an entry GadgetText can't read still
        // appears, with both fields empty, and the count matches the backend's list.
        v4::DeviceInfo* device = response->add_devices();
        device->set_alias(GadgetText(camera_info, "alias").toStdString());
        device->set_serial_number(GadgetText(camera_info, "serialNumber").toStdString());
    }
    return grpc::Status::OK;
}

grpc::Status SystemImpl::ConnectLastDevice(Context*, const Empty*, Empty*) {
    if (backend->ConnectLastCameras()) return grpc::Status::OK;
    return Refuse(grpc::StatusCode::FAILED_PRECONDITION, "failed to connect camera (probably not able to find camera)");
}

grpc::Status SystemImpl::ConnectDevice(Context*, const v4::ConnectDeviceRequest* request, Empty*) {
    // The serial number is remembered in the loaded configuration.
    if (const std::string refusal = remote_text::StoredTextRefusal("the serial number", request->serial_number());
        !refusal.empty()) {
        return Refuse(grpc::StatusCode::INVALID_ARGUMENT, refusal);
    }
    const QString serial = FromUtf8(request->serial_number());
    // Only a serial number found among the available cameras reaches ConnectCamera. The comparison
    // is exact, and the first match ends the search.
    for (const QVariant& camera_info : backend->GetAvailableCameraInfo()) {
        if (GadgetText(camera_info, "serialNumber") == serial) {
            backend->ConnectCamera(serial, 1, true);  // the outcome is the application's to report
            return grpc::Status::OK;
        }
    }
    return Refuse(
        grpc::StatusCode::FAILED_PRECONDITION,
        "camera which of serial number is " + remote_text::EchoedText(request->serial_number()) + " is not found");
}

grpc::Status SystemImpl::DisconnectDevice(Context*, const Empty*, Empty*) {
    backend->DisconnectAllCameras();
    return grpc::Status::OK;
}

grpc::Status SystemImpl::GetStreamServer(const StreamServer& server, v4::ImageStreamServerResponse* response) {
    ExternalStreamManager::Pipe& pipe = pipes->GetPipe(server.name);
    // A copy, so that ip, port and mtu all come from one reading of the pipe's configuration.
    const ExternalStreamManager::NetworkConfig network = pipe.Network();
    response->set_ip(network.ip);
    response->set_port(network.port);
    response->set_mtu(network.mtu);
    response->set_downscale(pipes->GetSourceDownscaleLevel(server.name));
    response->set_running(pipe.IsOpened());
    response->set_auto_run((backend->*server.autoRun)());
    response->set_sdp(pipes->GetSdpString(server.name).toStdString());
    return grpc::Status::OK;
}

// The steps in order; a refusal returns at once and keeps what was done.
grpc::Status SystemImpl::SetStreamServer(const StreamServer& server, const v4::ImageStreamServerRequest& request) {
    const QString& name = server.name;
    bool stopped_here = false;
    // Stopping comes first so that one request can stop the server and change it: running = false
    // with mtu = 1400 would otherwise be refused below, because the pipe would still be running.
    if (request.has_running() && !request.running() && pipes->IsRunning(name)) {
        pipes->Stop(name);
        stopped_here = true;
    }
    // An absent field leaves the setting alone, while an mtu of 0 that was really sent is out of
    // range and refused.
    if (request.has_mtu()) {
        if (request.mtu() < kMinMtu || request.mtu() > kMaxMtu) {
            return Refuse(grpc::StatusCode::INVALID_ARGUMENT, "mtu should be in range of 512 and 1500");
        }
        // Sending the current value to a running server is accepted, so a client may send back the
        // settings it has read. Only a real change needs the server stopped.
        if (pipes->IsRunning(name) && request.mtu() != pipes->GetNetworkMtu(name)) {
            return Refuse(grpc::StatusCode::FAILED_PRECONDITION,
                          "unable to change mtu while the stream server is running");
        }
        pipes->SetNetworkMtu(name, request.mtu());
    }
    if (request.has_downscale()) {
        // By now the mtu may already be stored: a request with mtu = 1400 and downscale = 9 is
        // refused here, yet the new mtu stays.
        if (request.downscale() < 0 || request.downscale() > kMaxDownscale) {
            return Refuse(grpc::StatusCode::INVALID_ARGUMENT, "downscale should be in range of 0 and 4");
        }
        if (pipes->IsRunning(name) && request.downscale() != pipes->GetSourceDownscaleLevel(name)) {
            return Refuse(grpc::StatusCode::FAILED_PRECONDITION,
                          "unable to change downscale while the stream server is running");
        }
        pipes->SetSourceDownscaleLevel(name, request.downscale());
    }
    // Set before the start below, so the auto-run choice is kept even when that start is refused.
    if (request.has_auto_run()) (backend->*server.setAutoRun)(request.auto_run());
    // stopped_here keeps a pipe stopped in the first step from being stopped a second time.
    if (request.has_running() && !stopped_here) {
        if (request.running()) {
            // This comes before the check for a running pipe, so running = true is refused without
            // a streaming camera even if the pipe is already open.
            if (!camera->connected || !camera->GetIsStreaming()) {
                return Refuse(grpc::StatusCode::FAILED_PRECONDITION,
                              "failed to start stream since the camera is not streaming");
            }
            // A pipe that already runs is left as it is and the call succeeds; Start is called
            // only for a stopped one.
            if (!pipes->IsRunning(name) && !pipes->Start(name)) {
                return Refuse(grpc::StatusCode::FAILED_PRECONDITION,
                              "failed to start stream for unknown reasons (probably address issue)");
            }
        } else {
            // Reached when the pipe was not running at the first step; Stop is called all the
            // same.
            pipes->Stop(name);
        }
    }
    return grpc::Status::OK;
}

grpc::Status SystemImpl::GetRawImageStreamServerInfo(Context*, const Empty*, v4::ImageStreamServerResponse* response) {
    // The temporary StreamServer lives until the call returns, so GetStreamServer may use the
    // reference but must not keep it.
    return GetStreamServer({kRaw, &BackendAccess::GetExternalStreamRawAutoRun, nullptr}, response);
}

grpc::Status SystemImpl::GetProfiledImageStreamServerInfo(Context*, const Empty*,
                                                          v4::ImageStreamServerResponse* response) {
    return GetStreamServer({kProfiled, &BackendAccess::GetExternalStreamProfiledAutoRun, nullptr}, response);
}

grpc::Status SystemImpl::SetRawImageStreamServer(Context*, const v4::ImageStreamServerRequest* request, Empty*) {
    return SetStreamServer(
        {kRaw, &BackendAccess::GetExternalStreamRawAutoRun, &BackendAccess::SetExternalStreamRawAutoRun}, *request);
}

grpc::Status SystemImpl::SetProfiledImageStreamServer(Context*, const v4::ImageStreamServerRequest* request, Empty*) {
    return SetStreamServer(
        {kProfiled, &BackendAccess::GetExternalStreamProfiledAutoRun, &BackendAccess::SetExternalStreamProfiledAutoRun},
        *request);
}

grpc::Status SystemImpl::MonitorSystemLog(grpc::ServerContext* context, const Empty*,
                                          grpc::ServerWriter<v4::SystemLogStream>* writer) {
    // The empty first item makes Serve send the initial metadata at once. The client then gets the
    // entries logged after it was registered, none from before. The call holds its handler thread
    // until it is cancelled or EndStreams is called.
    return subscribers.Serve(context, writer, [] { return std::optional<v4::SystemLogStream>(); });
}

// Each unary method as the server calls it: queued on its lane, then run.
#define HALOMETER_QUEUED(Method, Request, Response, lane)                                                          \
    grpc::ServerUnaryReactor* SystemImpl::Method(grpc::CallbackServerContext* context, const grpc::ByteBuffer* in, \
                                                 grpc::ByteBuffer* out) {                                          \
        return QueueUnary<Request, Response>(                                                                      \
            queue, CallQueue::Lane::lane, context, in, out,                                                        \
            [this](Context* c, const Request* r, Response* a) { return Method(c, r, a); });                        \
    }
// The request type must be the one the typed overload takes, since QueueUnary parses the bytes
// into it and the lambda picks the overload by its argument types. Loading a configuration and the
// device calls wait in the Slow lane, so they do not take a place in the Short lane from the quick
// reads and settings changes.
HALOMETER_QUEUED(GetAppInfo, Empty, v4::AppInfoResponse, Short)
HALOMETER_QUEUED(GetSettingList, Empty, v4::SettingListResponse, Short)
HALOMETER_QUEUED(GetCurrentSetting, Empty, v4::SettingResponse, Short)
HALOMETER_QUEUED(LoadSetting, v4::SettingRequest, Empty, Slow)
HALOMETER_QUEUED(SaveSetting, Empty, Empty, Short)
HALOMETER_QUEUED(AddSetting, v4::SettingRequest, Empty, Short)
HALOMETER_QUEUED(RemoveSetting, v4::SettingRequest, Empty, Short)
HALOMETER_QUEUED(GetDeviceList, Empty, v4::DeviceInfoList, Slow)
HALOMETER_QUEUED(ConnectLastDevice, Empty, Empty, Slow)
HALOMETER_QUEUED(ConnectDevice, v4::ConnectDeviceRequest, Empty, Slow)
HALOMETER_QUEUED(DisconnectDevice, Empty, Empty, Slow)
HALOMETER_QUEUED(GetRawImageStreamServerInfo, Empty, v4::ImageStreamServerResponse, Short)
HALOMETER_QUEUED(GetProfiledImageStreamServerInfo, Empty, v4::ImageStreamServerResponse, Short)
HALOMETER_QUEUED(SetRawImageStreamServer, v4::ImageStreamServerRequest, Empty, Short)
HALOMETER_QUEUED(SetProfiledImageStreamServer, v4::ImageStreamServerRequest, Empty, Short)
#undef HALOMETER_QUEUED

void SystemImpl::OnLogChanged(QDateTime time, QString type, QString message) {
    // Spares building an item nobody would get. The entry is not kept for later subscribers, and a
    // client that leaves after this check does no harm, as Broadcast goes through the map again.
    if (!subscribers.HasSubscribers()) return;
    v4::SystemLogStream item;
    // 1700000000123 ms becomes 1700000000 seconds and 123000000 nanoseconds.
    SetTimestampFromMs(item.mutable_timestamp(), time.toMSecsSinceEpoch());
    item.set_level(LevelOf(type));
    item.set_message(message.toStdString());
    subscribers.Broadcast(item);
}

// Drain looks at the ending flag before it takes an item, so entries still queued for a client are
// dropped rather than written.
void SystemImpl::EndStreams() { subscribers.WakeAll(); }

// Call this before the server starts, since Serve reads the gate pointer without a lock. The gate
// must outlive every open stream, because each one gives its place back when it ends.
void SystemImpl::LimitStreams(StreamGate* gate) { subscribers.SetGate(gate); }

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_system_impl.cpp"
