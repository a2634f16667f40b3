// The camera object's life, its connection seams and the node access rule.
#include "app/camera/tavric_camera.h"

#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>

#include <QDebug>

#include <stdexcept>

namespace mirstad_sdk {

namespace {

// Rows stand in the order of Access, which Reach casts to an index; a new kind of access needs its
// row at the same position.
struct AccessTexts {
    const char* prefix;  // of the "Camera is not specified." text
    const char* leadIn;  // of the lost-connection text
};

// Indexed by TavricCamera::Access.
constexpr AccessTexts kAccessTexts[] = {
    {"GetNodeValue ", "Camera GetNodeValue '"}, {"GetNodeMin ", "Camera GetNodeMin '"},
    {"GetNodeMax ", "Camera GetNodeMax '"},     {"GetNodeInc ", "Camera GetNodeInc '"},
    {"SetNodeValue ", "Camera SetNodeValue '"}, {"ExecuteNode ", "Camera ExecuteNode '"},
};

}  // namespace

TavricCamera::TavricCamera(QObject* parent) : QThread(parent) {}

// The thread has to end before the members go, because the loop uses them and a QThread must not
// be destroyed while running. Without a started thread, quit() and wait() return at once.
TavricCamera::~TavricCamera() {
    if (streaming) {
        if (!connected)
            qCritical().noquote() << "SetStreaming error: Object has disconnected.";
        else
            streaming = false;
    }
    // The acquisition loop ends on the cleared flag (or on finding the camera
    // gone); a thread that runs only its event loop ends with quit().
    quit();
    wait();
}

// The one path from the accessors to the node map. It gives true only when call ran to its end; a
// refusal, a lost connection or a caught exception gives false and leaves the accessor's default
// in place. The call must not use another accessor, since nodeMutex is not recursive and the
// thread would block on itself.
template <class Call>
bool TavricCamera::Reach(Access access, const std::string& name, Call&& call) {
    if (!connected) return false;
    const AccessTexts& texts = kAccessTexts[static_cast<int>(access)];
    bool lost = false;
    bool reached = false;
    // Asked before queueing for nodeMutex, so that calls made during a release return without
    // waiting behind a slow node access.
    if (releaseGuard.Released()) return false;
    {
        std::lock_guard<std::mutex> node(nodeMutex);
        // Asked again, as the device may have been released while this call waited for nodeMutex.
        // Taking the use before the mutex would make a release wait for the whole queue.
        ReleaseGuard::Use use(releaseGuard);
        if (!use) return false;
        // Read only after admission: SetDevice changes the pointer while the guard is closed and
        // empty, so it stays the same for this use.
        Pellix::IDevice* const current = device;
        try {
            if (current == nullptr)
                throw std::runtime_error(std::string(texts.prefix) + name + " failed: Camera is not specified.");
            if (!current->IsConnected()) {
                qCritical() << texts.leadIn << name.c_str() << "' failed: Device connection lost";
                // Only noted here. A direct receiver that released the device from inside this
                // block would wait for this very use to leave.
                lost = true;
            } else {
                call(current->GetNodeMap());
                reached = true;
            }
        } catch (const GenICam::GenericException& e) {
            qCritical().noquote() << e.GetDescription();
        } catch (const std::exception& e) {
            qCritical().noquote() << e.what();
        }
    }
    // Emitted with no lock held: the shell reacts by releasing the device.
    if (lost) emit deviceLostExceptionThrown(QString());
    return reached;
}

template <class T>
T TavricCamera::GetNodeValue(const std::string& name) {
    // Zero, false or an empty string, and also the result when Reach fails, so a caller cannot
    // tell a failed read from a camera that really holds that value.
    T value{};
    Reach(Access::Value, name, [&](GenApi::INodeMap* map) { value = Pellix::GetNodeValue<T>(map, name.c_str()); });
    return value;
}

template <class T>
T TavricCamera::GetNodeMin(const std::string& name) {
    T value{};
    Reach(Access::Min, name, [&](GenApi::INodeMap* map) { value = Pellix::GetNodeMin<T>(map, name.c_str()); });
    return value;
}

template <class T>
T TavricCamera::GetNodeMax(const std::string& name) {
    T value{};
    Reach(Access::Max, name, [&](GenApi::INodeMap* map) { value = Pellix::GetNodeMax<T>(map, name.c_str()); });
    return value;
}

template <class T>
T TavricCamera::GetNodeInc(const std::string& name) {
    T value{};
    Reach(Access::Inc, name, [&](GenApi::INodeMap* map) { value = Pellix::GetNodeInc<T>(map, name.c_str()); });
    return value;
}

// Reports no result: a refused or failed write shows only in the log, if at all, or by reading the
// feature back.
template <class T>
void TavricCamera::SetNodeValue(const std::string& name, const T& value) {
    Reach(Access::Set, name, [&](GenApi::INodeMap* map) { Pellix::SetNodeValue<T>(map, name.c_str(), value); });
}

void TavricCamera::ExecuteNode(const std::string& name) {
    Reach(Access::Execute, name, [&](GenApi::INodeMap* map) { Pellix::ExecuteNode(map, name.c_str()); });
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here. A further type needs its own line.
template bool TavricCamera::GetNodeValue<bool>(const std::string&);
template int64_t TavricCamera::GetNodeValue<int64_t>(const std::string&);
template double TavricCamera::GetNodeValue<double>(const std::string&);
template GenICam::gcstring TavricCamera::GetNodeValue<GenICam::gcstring>(const std::string&);
template int64_t TavricCamera::GetNodeMin<int64_t>(const std::string&);
template double TavricCamera::GetNodeMin<double>(const std::string&);
template int64_t TavricCamera::GetNodeMax<int64_t>(const std::string&);
template double TavricCamera::GetNodeMax<double>(const std::string&);
template int64_t TavricCamera::GetNodeInc<int64_t>(const std::string&);
template void TavricCamera::SetNodeValue<bool>(const std::string&, const bool&);
template void TavricCamera::SetNodeValue<int64_t>(const std::string&, const int64_t&);
template void TavricCamera::SetNodeValue<double>(const std::string&, const double&);
template void TavricCamera::SetNodeValue<GenICam::gcstring>(const std::string&, const GenICam::gcstring&);

// Does not go through Reach, so a failed probe neither logs nor emits deviceLostExceptionThrown.
// It takes nodeMutex and the use in the same order as Reach, and does not look at connected.
bool TavricCamera::ControlPrivilegeLost() {
    // Quiet: a camera without the register (or one that cannot answer) has
    // lost nothing that this can tell.
    std::lock_guard<std::mutex> node(nodeMutex);
    ReleaseGuard::Use use(releaseGuard);
    Pellix::IDevice* const current = device;
    // The pointer was loaded even if the use was refused, so the use is tested before anything is
    // called on the device.
    if (!use || current == nullptr) return false;
    try {
        GenApi::INodeMap* map = current->GetNodeMap();
        // A missing register is settled here, without attempting the read.
        if (map == nullptr || map->GetNode("GevCCP") == nullptr) return false;
        return Pellix::GetNodeValue<GenICam::gcstring>(map, "GevCCP") == "OpenAccess";
    } catch (...) {
        return false;
    }
}

// Release returns once admitted calls have left, and at once if the guard is already closed and
// empty, as after ReleaseDevice. The pointer is then swapped with no call under way.
void TavricCamera::SetDevice(Pellix::IDevice* newDevice) {
    // No call is inside while the device changes.
    releaseGuard.Release();
    device = newDevice;
    // Must come before SetConnected, whose announcement reads the camera through this guard; while
    // closed, every read would give its default.
    releaseGuard.Open();
    try {
        SetConnected(true);
        qDebug() << "Initial Camera Info";
        qDebug() << "Serial: " << GetSerialNumber();
        qDebug() << "Model: " << GetNodeValue<GenICam::gcstring>("DeviceModelName").c_str();
        qDebug() << "Exposure: " << GetExposure();
        qDebug() << "Gain: " << GetGain();
        qDebug() << "FPS: " << GetFrameRate();
        qDebug() << "Pixel Format: " << (GetPixelFormat() == PIXELFORMAT_MONO8 ? "Mono8" : "Mono12");
        qDebug() << "Resolution: " << GetSensorWidth() << "x" << GetSensorHeight();
    } catch (const GenICam::GenericException& e) {
        qCritical().noquote() << e.GetDescription();
        // Written directly, because SetConnected would run the whole announcement again. The
        // exception ends here, so CameraSystem::CreateDevice goes on to list the device.
        connected = false;
    } catch (const std::exception& e) {
        qCritical().noquote() << e.what();
        connected = false;
    }
}

// The flag is stored before the announcement because Reach tests it: on connecting the accessors
// then read the camera, on disconnecting they give defaults without touching the device.
void TavricCamera::SetConnected(bool flag) {
    if (connected == flag) return;
    connected = flag;
    AnnounceConnection(flag);
}

// Each getter finishes before its signal is emitted, so nodeMutex is free again and a direct
// receiver may call accessors itself.
void TavricCamera::AnnounceConnection(bool flag) {
    emit exposureRangeChanged(GetMinExposure(), GetMaxExposure());
    emit gainRangeChanged(GetMinGain(), GetMaxGain());
    emit exposureChanged(GetExposure());
    emit gainChanged(GetGain());
    emit binningRangeChanged(GetMinBinning(), GetMaxBinning());
    emit binningChanged(GetBinning());
    emit binningModeXChanged(GetBinningModeX());
    emit binningModeYChanged(GetBinningModeY());
    emit sensorWidthChanged(GetSensorWidth());
    emit sensorHeightChanged(GetSensorHeight());
    emit roiOffsetXRangeChanged(GetMinRoiOffsetX(), GetMaxRoiOffsetX());
    emit roiOffsetYRangeChanged(GetMinRoiOffsetY(), GetMaxRoiOffsetY());
    emit roiOffsetXChanged(GetRoiOffsetX());
    emit roiOffsetYChanged(GetRoiOffsetY());
    emit roiWidthRangeChanged(GetMinRoiWidth(), GetMaxRoiWidth());
    emit roiHeightRangeChanged(GetMinRoiHeight(), GetMaxRoiHeight());
    emit roiWidthChanged(GetRoiWidth());
    emit roiHeightChanged(GetRoiHeight());
    // This and the trigger mode come from the object's own flags, so a disconnection announces
    // their current values rather than defaults.
    emit streamingChanged(streaming);
    emit triggerModeChanged(triggerMode);
    emit triggerSourceChanged(GetTriggerSource());
    emit triggerActivationChanged(GetTriggerActivation());
    emit userNameChanged(GetUserName());
    emit physicalPixelSizeChanged(GetPhysicalPixelSize());
    emit roiOffsetXIncrementChanged(GetIncrementRoiOffsetX());
    emit roiOffsetYIncrementChanged(GetIncrementRoiOffsetY());
    emit roiWidthIncrementChanged(GetIncrementRoiWidth());
    emit roiHeightIncrementChanged(GetIncrementRoiHeight());
    emit fpsRangeChanged(GetMinFrameRate(), GetMaxFrameRate());
    emit fpsChanged(GetFrameRate());
    // Also the notify signal of serialNumber and modelName; coming last, it finds receivers
    // already holding the new ranges and values.
    emit connectedChanged(flag);
}

// The guard stays closed until the next SetDevice, and the device pointer keeps its value. Calling
// this from inside a node access would wait for itself.
void TavricCamera::ReleaseDevice() { releaseGuard.Release(); }

// Takes no use of the guard, so the pointer is fit for comparing, as CameraSystem does, but not
// for device calls, which could overlap a release.
Pellix::IDevice* TavricCamera::GetDevice() { return device; }

// The run flag, not the thread's state: it may read false while the thread is still finishing,
// which isRunning() would show.
bool TavricCamera::GetIsStreaming() { return streaming; }

void TavricCamera::DeviceReset() {
    ExecuteNode("DeviceReset");
    // Emitted whether or not the command got through, as ExecuteNode returns nothing. If Reach
    // finds the connection lost it emits the signal too, so receivers must cope with two.
    emit deviceLostExceptionThrown(QString());
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_tavric_camera.cpp"
