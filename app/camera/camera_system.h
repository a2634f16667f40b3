#pragma once
// CameraSystem: the application's holder of the opened SDK system and of the
// devices created through it, in creation order. It opens the SDK once per
// process (Instance), lists the cameras discovery finds, creates a camera
// object's device and destroys it again, and closes the SDK when the holder
// that owns the system goes. Constructing one registers the camera class as
// the QML type "TavricCamera" 1.0 (once per process).
//
// Threads: the GUI thread, the shell's worker and the remote handlers call it;
// one (recursive) mutex serialises its operations and its destruction. DestroyDevice
// blocks until the camera's acquisition thread has ended.
// Ownership: the system and the devices belong to the SDK and are released
// only through it; the camera objects are borrowed for a call. The holder
// that Instance gives is never freed: the application moves its system into
// a holder of its own, whose destruction closes it.
// Failures: none thrown; SDK exceptions are logged critical ("\nGenICam
// exception thrown: ", "\nStandard exception thrown: ", "\nUnexpected
// exception thrown\n") and give the operation's failure value. Without an
// opened system every operation gives its failure value at once.

#include <Pellix/DeviceInfo.h>
#include <Pellix/IDevice.h>
#include <Pellix/ISystem.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/camera/tavric_camera.h"

class CameraSystem {
public:
    using CloseFunction = std::function<void(Pellix::ISystem*)>;

    // The process-wide holder over Pellix::OpenSystem, made on the first call;
    // the one set by SetInstance instead, when there is one.
    static CameraSystem& Instance();
    // For tests of the holder's users: Instance gives this holder from now on
    // (null restores the process-wide one). Not owned.
    static void SetInstance(CameraSystem* holder);

    // Over a system opened elsewhere, closed with close when the holder goes.
    CameraSystem(Pellix::ISystem* system, CloseFunction close);
    // Takes other's system and devices; other is left without a system.
    CameraSystem(CameraSystem&& other) noexcept;
    CameraSystem(const CameraSystem&) = delete;
    CameraSystem& operator=(const CameraSystem&) = delete;
    CameraSystem& operator=(CameraSystem&&) = delete;
    // Destroys every listed device, in order, then closes the system; logs
    // every exception.
    ~CameraSystem();

    // Discovery (100 ms) on every host interface, then the SDK's device list.
    std::vector<Pellix::DeviceInfo> GetDevices();
    // Opens the camera, hands it to the camera object and lists it.
    bool CreateDevice(std::shared_ptr<mirstad_sdk::TavricCamera> camera, Pellix::DeviceInfo info);
    // Ends the camera's acquisition, releases and destroys its device, and
    // announces the camera disconnected. False when its device is not listed.
    bool DestroyDevice(std::shared_ptr<mirstad_sdk::TavricCamera> camera);

    bool HasSystem() const;
    // Whether the camera's device is one this system lists (created and not
    // yet destroyed).
    bool HoldsDevice(const std::shared_ptr<mirstad_sdk::TavricCamera>& camera);

private:
    CameraSystem();
    static void RegisterQmlType();
    // Waits for the camera's acquisition thread, stopping it first.
    static void EndAcquisition(mirstad_sdk::TavricCamera& camera);

    // Recursive: the camera's announcements run under it, and a direct
    // receiver on the calling thread may call the holder again.
    mutable std::recursive_mutex mutex_;
    Pellix::ISystem* system = nullptr;      // guarded by mutex_
    std::vector<Pellix::IDevice*> devices;  // guarded by mutex_
    CloseFunction close_;
};
