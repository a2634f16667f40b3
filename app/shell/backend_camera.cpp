// Channel 1's camera: the cameras found, connecting one by serial number (and
// the one the settings remember), its settings applied on every connection,
// disconnecting it, and the reaction to a lost camera.
#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

#include "app/shell/backend.h"
#include "app/shell/camera_info.h"
#include "app/shell/settings_bounds.h"

namespace {

using mirstad_sdk::TavricCamera;

// A settings value of the region or binning that is missing or not above 0:
// the whole sensor (the camera clamps the size to its largest region), no
// binning.
constexpr int kWholeSensor = 999999;
int SizeOrWholeSensor(const QVariant& value) {
    const int size = value.toInt();
    return size > 0 ? size : kWholeSensor;
}
int FactorOrOne(const QVariant& value) { return std::max(value.toInt(), 1); }

// A serial number that is not a decimal integer sorts as 0.
qlonglong SerialOrder(const QVariant& info) {
    bool ok = false;
    const qlonglong n = CameraInfo::FromVariant(info).serialNumber.toLongLong(&ok);
    return ok ? n : 0;
}

}  // namespace

QVariantList Backend::GetAvailableCameraInfo() {
    QVariantList result;
    for (const Pellix::DeviceInfo& info : cameraSystem.GetDevices())
        result << QVariant::fromValue(CameraInfo::FromDeviceInfo(info));
    std::sort(result.begin(), result.end(),
              [](const QVariant& a, const QVariant& b) { return SerialOrder(a) < SerialOrder(b); });
    return result;
}

bool Backend::ConnectCamera(QString serial_number, int index, bool registering) {
    if (index != 1) return false;
    const std::shared_ptr<TavricCamera>& camera = cameras[0];
    bool connected = false;
    for (const Pellix::DeviceInfo& info : cameraSystem.GetDevices()) {
        if (CameraInfo::FromDeviceInfo(info).serialNumber != serial_number) continue;
        if (camera->GetSerialNumber() == serial_number) return true;
        if (camera->GetConnected()) {
            cameraSystem.DestroyDevice(camera);
            QThread::msleep(1000);
        }
        if (cameraSystem.CreateDevice(camera, info)) {
            connected = true;
            break;
        }
    }
    if (!connected) return false;
    camera->SetTriggerSource(TavricCamera::TRIGGERSOURCE_LINE0);
    QThread::msleep(100);
    camera->SetPixelFormat(TavricCamera::PIXELFORMAT_MONO12);
    if (registering) {
        const QString name = GetLoadedSettingsName();
        std::lock_guard<std::mutex> lock(settingsMutex);
        settings->setValue(settingsRoot + '/' + name + '/' + cameraGroup + '/' + QString::number(index) + "/serial",
                           serial_number);
    }
    return true;
}

bool Backend::ConnectLastCameras() {
    qInfo().noquote() << "Connect last connected cameras.";
    const QString name = GetLoadedSettingsName();
    QString serial;
    {
        std::lock_guard<std::mutex> lock(settingsMutex);
        serial = BoundedText(*settings, settingsRoot + '/' + name + '/' + cameraGroup + "/1/serial", QString());
    }
    qInfo().noquote() << " > Detected camera name: " + (serial.isEmpty() ? QStringLiteral("(none)") : serial);
    if (!serial.isEmpty() && !ConnectCamera(serial, 1, false)) {
        qInfo().noquote() << " > Unable to connect camera.";
        return false;
    }
    return true;
}

void Backend::ApplyCameraSettings(int index, bool connected) {
    if (!connected) return;
    TavricCamera& camera = *cameras[static_cast<size_t>(index)];
    const QString name = GetLoadedSettingsName();
    std::lock_guard<std::mutex> lock(settingsMutex);
    QSettings& s = *settings;
    s.beginGroup(settingsRoot);
    const QString g = name + '/' + cameraGroup + '/' + QString::number(index + 1) + '/';
    ChangeCameraBinning(FactorOrOne(s.value(g + "binning", 1)),
                        static_cast<TavricCamera::BinningMode>(s.value(g + "binningModeX", 0).toInt()),
                        static_cast<TavricCamera::BinningMode>(s.value(g + "binningModeY", 0).toInt()));
    // A settings group that never saved the camera (a new install or settings
    // name) gives the whole sensor, as loading does, not the smallest region.
    ChangeCameraRoi(std::max(s.value(g + "roiOffsetX", 0).toInt(), 0),
                    std::max(s.value(g + "roiOffsetY", 0).toInt(), 0), SizeOrWholeSensor(s.value(g + "roiWidth")),
                    SizeOrWholeSensor(s.value(g + "roiHeight")));
    camera.SetExposure(s.value(g + "exposure", 30000.0).toDouble());
    camera.SetGain(s.value(g + "gain", 0.0).toDouble());
    camera.SetTriggerMode(s.value(g + "triggerMode", false).toBool());
    camera.SetTriggerActivation(s.value(g + "triggerActivation", TavricCamera::TRIGGERACTIVATION_ANYEDGE).toInt());
    camera.SetVoltageExternalEnabled(s.value(g + "voltageExternalEnabled", false).toBool());
    camera.SetOptoStrobeOutputEnabled(s.value(g + "optoStrobeOutputEnabled", false).toBool());
    camera.SetFrameRate(s.value(g + "fps", 10.0).toDouble());
    s.endGroup();
}

bool Backend::DisconnectCamera(int index) {
    if (index != 1) return false;
    StopCameraStreaming();
    return cameraSystem.DestroyDevice(cameras[0]);
}

void Backend::DisconnectAllCameras() {
    StopCameraStreaming();
    cameraSystem.DestroyDevice(cameras[0]);
}

void Backend::OnCameraConnectionLost(int index, const QString& message) {
    // Every failed feature read reports the loss again; only the first report
    // of a device still listed acts.
    if (!cameraSystem.HoldsDevice(cameras[static_cast<size_t>(index)])) return;
    qCritical().noquote() << (message.isEmpty() ? QStringLiteral("Camera connection lost")
                                                : QStringLiteral("Camera connection lost: ") + message);
    StopStreamingRun(true);
    cameraSystem.DestroyDevice(cameras[static_cast<size_t>(index)]);
    emit errorMessageInvoked(QStringLiteral("Communication with the camera has failed. Check the connections."));
}
