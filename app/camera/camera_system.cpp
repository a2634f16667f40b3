/*
 * Opens the SDK, creates and destroys devices for camera objects, and closes the SDK after the
 * devices. SDK calls run inside Guarded, which turns an exception into a logged Outcome for the
 * caller to judge. The system pointer, null when opening failed or after a move, is tested before
 * any SDK call on it. A device is listed by CreateDevice; DestroyDevice stops the acquisition
 * thread, shuts out camera calls, destroys the device, unlists it and only then announces the
 * disconnection.
 */
#include "app/camera/camera_system.h"

#include <algorithm>

#include <Pellix/Pellix.h>

#include <GCBase/GCException.h>

#include <QDebug>
#include <QtQml>

#include <atomic>
#include <utility>

namespace {

using mirstad_sdk::TavricCamera;

constexpr uint64_t kDiscoveryTimeoutMs = 100;

// Not owned, and dereferenced by Instance: whoever sets a holder must reset this to null before
// that holder dies.
std::atomic<CameraSystem*> g_instanceOverride{nullptr};

// The two failures are kept apart for DestroyDevice, which carries on after a GenICam failure but
// gives up after another one.
enum class Outcome { Done, GenICamFailure, OtherFailure };

// Runs call, logging an escaping exception by its kind.
template <class Call>
Outcome Guarded(Call&& call) {
    try {
        call();
        return Outcome::Done;
    } catch (const GenICam::GenericException& e) {
        qCritical().noquote() << QStringLiteral("\nGenICam exception thrown: ") + QString::fromUtf8(e.GetDescription());
        return Outcome::GenICamFailure;
    } catch (const std::exception& e) {
        qCritical().noquote() << QStringLiteral("\nStandard exception thrown: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qCritical().noquote() << "\nUnexpected exception thrown\n";
    }
    return Outcome::OtherFailure;
}

}  // namespace

CameraSystem& CameraSystem::Instance() {
    // While an override is set the static below is not reached, so a first call made then does not
    // open the SDK.
    if (CameraSystem* holder = g_instanceOverride.load()) return *holder;
    static CameraSystem* const instance = new CameraSystem();
    return *instance;
}

void CameraSystem::SetInstance(CameraSystem* holder) { g_instanceOverride = holder; }

void CameraSystem::RegisterQmlType() {
    static std::once_flag once;
    std::call_once(once, [] { qmlRegisterType<TavricCamera>("TavricCamera", 1, 0, "TavricCamera"); });
}

CameraSystem::CameraSystem() : close_([](Pellix::ISystem* s) { Pellix::CloseSystem(s); }) {
    RegisterQmlType();
    // If opening throws, system keeps its null initialiser and the holder stays usable, giving
    // failure values.
    Guarded([&] { system = Pellix::OpenSystem(); });
}

CameraSystem::CameraSystem(Pellix::ISystem* opened, CloseFunction close) : system(opened), close_(std::move(close)) {
    RegisterQmlType();
}

CameraSystem::CameraSystem(CameraSystem&& other) noexcept {
    std::lock_guard<std::recursive_mutex> lock(other.mutex_);
    system = std::exchange(other.system, nullptr);
    devices = std::move(other.devices);
    // A moved-from vector is only promised to be valid, not empty. The null system also makes
    // other's destructor return early, so its emptied close_ is not called.
    other.devices.clear();
    close_ = std::move(other.close_);
}

CameraSystem::~CameraSystem() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (system == nullptr) return;
    // Guarded per device, so one that throws does not keep the rest from being destroyed or the
    // system from being closed.
    for (Pellix::IDevice* device : devices) Guarded([&] { system->DestroyDevice(device); });
    devices.clear();
    Guarded([&] { close_(system); });
    system = nullptr;
}

bool CameraSystem::HasSystem() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return system != nullptr;
}

// Matches by pointer value against the list and never dereferences it: a camera keeps its old
// pointer after DestroyDevice, so a non-null device alone proves nothing.
bool CameraSystem::HoldsDevice(const std::shared_ptr<TavricCamera>& camera) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (camera == nullptr) return false;
    Pellix::IDevice* const device = camera->GetDevice();
    return device != nullptr && std::find(devices.begin(), devices.end(), device) != devices.end();
}

std::vector<Pellix::DeviceInfo> CameraSystem::GetDevices() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<Pellix::DeviceInfo> found;
    if (system == nullptr) return found;
    // The update comes first because GetDevices reads the list it refreshes. A failure gives an
    // empty list, which the caller cannot tell from no camera found.
    if (Guarded([&] {
            system->UpdateDevices(kDiscoveryTimeoutMs);
            found = system->GetDevices();
        }) != Outcome::Done)
        found.clear();
    return found;
}

bool CameraSystem::CreateDevice(std::shared_ptr<TavricCamera> camera, Pellix::DeviceInfo info) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (system == nullptr || camera == nullptr) return false;
    Pellix::IDevice* device = nullptr;
    const Outcome outcome = Guarded([&] {
        device = system->CreateDevice(info);
        // Reached only when the SDK gave a device; if creation throws, the camera and the list
        // stay as they were. Listing follows the announcements made here, so a direct receiver
        // asking HoldsDevice still gets false.
        camera->SetDevice(device);
        devices.push_back(device);
    });
    return outcome == Outcome::Done;
}

// Must not run on the camera's own thread, which cannot wait for itself. Nor may that thread call
// the holder meanwhile, since DestroyDevice holds mutex_ during the wait.
void CameraSystem::EndAcquisition(TavricCamera& camera) {
    if (!camera.isRunning()) return;
    if (!camera.connected)
        qCritical().noquote() << "SetStreaming error: Object has disconnected.";
    else if (camera.streaming) {
        camera.streaming = false;
        camera.wait();
    }
    // Covers a thread whose flag was already clear or whose camera has gone, and returns at once
    // if the thread has ended.
    camera.wait();
}

bool CameraSystem::DestroyDevice(std::shared_ptr<TavricCamera> camera) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (system == nullptr || camera == nullptr) return false;
    Pellix::IDevice* const device = camera->GetDevice();
    if (device == nullptr) return false;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i] != device) continue;
        EndAcquisition(*camera);
        // No camera call reaches the device from here on.
        camera->ReleaseDevice();
        // After a non-GenICam failure the device stays listed, so the destructor tries it again; a
        // GenICam failure counts as destroyed.
        if (Guarded([&] { system->DestroyDevice(device); }) == Outcome::OtherFailure) return false;
        // Unlisted before the announcement, whose receivers may call back.
        devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
        camera->SetConnected(false);
        return true;
    }
    return false;
}
