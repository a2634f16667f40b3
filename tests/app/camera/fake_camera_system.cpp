/*
 * Calls are recorded before anything else happens, and a throw hook runs with the mutex free. A
 * call that throws therefore still shows up in Calls(), and a hook may query the fake without a
 * deadlock.
 */
#include "tests/app/camera/fake_camera_system.h"

namespace tavric::testing {

void FakeCameraSystem::Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
}

bool FakeCameraSystem::UpdateDevices(uint64_t timeoutMs) {
    Record("UpdateDevices(" + std::to_string(timeoutMs) + ")");
    if (discoveryThrows) discoveryThrows();
    return false;
}

std::vector<Pellix::DeviceInfo> FakeCameraSystem::GetDevices() {
    Record("GetDevices");
    return devices;
}

Pellix::IDevice* FakeCameraSystem::CreateDevice(Pellix::DeviceInfo) {
    Record("CreateDevice");
    if (createThrows) createThrows();
    auto device = std::make_unique<FakeCameraDevice>();
    std::lock_guard<std::mutex> lock(mutex_);
    // The vector holds unique_ptrs, so the raw pointer handed out stays valid when made_ grows.
    made_.push_back(std::move(device));
    return made_.back().get();
}

void FakeCameraSystem::DestroyDevice(Pellix::IDevice* device) {
    Record("DestroyDevice");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the pointer is noted, before the hook can throw. The object in made_ is left alone,
        // and a repeated pointer is listed again.
        destroyed_.push_back(device);
    }
    if (destroyThrows) destroyThrows();
}

std::vector<std::string> FakeCameraSystem::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<FakeCameraDevice*> FakeCameraSystem::Made() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeCameraDevice*> out;
    for (const auto& d : made_) out.push_back(d.get());
    return out;
}

std::vector<Pellix::IDevice*> FakeCameraSystem::Destroyed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
}

}  // namespace tavric::testing
