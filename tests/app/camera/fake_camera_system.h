#pragma once
// tavric::testing::FakeCameraSystem: a Pellix::ISystem for the camera system
// holder and its users. Discovery gives the scripted device list; CreateDevice
// makes a FakeCameraDevice (kept until the fake goes, so a destroyed device
// stays readable for the test); every call is recorded by name. Any of
// discovery, creation and destruction can be made to throw.
// Threads: every operation takes the fake's mutex.

#include <Pellix/ISystem.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/app/camera/fake_camera_device.h"

namespace tavric::testing {

class FakeCameraSystem : public Pellix::ISystem {
public:
    std::vector<Pellix::InterfaceInfo> GetInterfaces() override { return {}; }
    bool UpdateDevices(Pellix::InterfaceInfo, uint64_t timeoutMs) override { return UpdateDevices(timeoutMs); }
    bool UpdateDevices(uint64_t timeoutMs) override;
    std::vector<Pellix::DeviceInfo> GetDevices() override;
    Pellix::IDevice* CreateDevice(Pellix::DeviceInfo info) override;
    void DestroyDevice(Pellix::IDevice* device) override;
    GenApi::INodeMap* GetTLSystemNodeMap() override { return nullptr; }
    GenApi::INodeMap* GetTLInterfaceNodeMap(Pellix::DeviceInfo) override { return nullptr; }
    void ForceIp(const char*, const char*, const char*, const char*) override {}
    void ForceIp(uint64_t, uint32_t, uint32_t, uint32_t) override {}
    void RegisterDisconnectCallback(Pellix::IDevice*, IDisconnectCallback*) override {}
    void DeregisterDisconnectCallback(IDisconnectCallback*) override {}
    void DeregisterAllDisconnectCallbacks() override {}
    int AddUnicastDiscoveryDevice(const char*) override { return 0; }
    void RemoveUnicastDiscoveryDevice(const char*) override {}
    std::vector<uint32_t> GetUnicastDiscoveryDevices() override { return {}; }

    // Scripting (set before the holder is used from several threads).
    std::vector<Pellix::DeviceInfo> devices;
    std::function<void()> discoveryThrows;
    std::function<void()> createThrows;
    std::function<void()> destroyThrows;

    // "UpdateDevices(100)", "GetDevices", "CreateDevice", "DestroyDevice", in order.
    std::vector<std::string> Calls() const;
    // The devices made, in order.
    std::vector<FakeCameraDevice*> Made() const;
    std::vector<Pellix::IDevice*> Destroyed() const;

private:
    void Record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::unique_ptr<FakeCameraDevice>> made_;
    std::vector<Pellix::IDevice*> destroyed_;
};

}  // namespace tavric::testing
