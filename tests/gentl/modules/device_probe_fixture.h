#pragma once
// An interface module over a control channel whose discovery records are written by
// the test (the real channel's by-ID getters and unicast list answer from them),
// whose device open, close and ForceIP are scripted and counted, and a device-module
// factory that builds counting fake device modules. The library is initialised in a
// fresh working directory, since device opening closes through DevClose.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/modules/device.h"
#include "gentl/modules/device_module_factory.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "support/scoped_work_dir.h"

namespace tavric::testing {

// A discovery acknowledge payload laid out as the GigE Vision standard gives it
// (byte offsets of the DISCOVERY_ACK data, fields big-endian, texts zero-padded).
struct DiscoveryAck {
    uint16_t macHigh = 0;
    uint32_t macLow = 0;
    uint32_t ipConfigCurrent = 0;
    uint32_t ip = 0;  // host order
    uint32_t mask = 0;
    uint32_t gateway = 0;
    std::string manufacturer, model, version, serial, userName;

    std::array<uint8_t, GenTL::kDiscoveryPayloadSize> Bytes() const {
        std::array<uint8_t, GenTL::kDiscoveryPayloadSize> p{};
        auto u16 = [&](size_t at, uint16_t v) {
            p[at] = static_cast<uint8_t>(v >> 8);
            p[at + 1] = static_cast<uint8_t>(v);
        };
        auto u32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
        };
        auto text = [&](size_t at, size_t width, const std::string& s) {
            std::memcpy(p.data() + at, s.data(), std::min(width, s.size()));
        };
        u16(0x00, 1);  // specification version 1.2
        u16(0x02, 2);
        u16(0x0A, macHigh);
        u32(0x0C, macLow);
        u32(0x10, 0x80000007);  // supported: LLA, DHCP, persistent
        u32(0x14, ipConfigCurrent);
        u32(0x24, ip);
        u32(0x34, mask);
        u32(0x44, gateway);
        text(0x48, 32, manufacturer);
        text(0x68, 32, model);
        text(0x88, 32, version);
        text(0xD8, 16, serial);
        text(0xE8, 16, userName);
        return p;
    }
};

// The real control channel with no host adapters; what would touch the network is
// scripted instead.
class ProbeHal : public GenTL::HALGev {
public:
    ProbeHal() : GenTL::HALGev([](std::vector<tavric::platform::HostAdapter>*) -> uint32_t { return 0; }) {}

    GenTL::DiscoveredDevices found;  // what the next device-list update reports
    GenTL::GC_ERROR openRc = 0;
    GenTL::GC_ERROR forceIpRc = 0;
    bool serialFails = false;
    std::atomic<int> opens{0}, closes{0}, forceIps{0};
    std::function<void()> duringOpen;  // runs inside a successful OpenDevice
    struct ForceIpCall {
        uint16_t macHigh;
        uint32_t macLow, ip, mask, gateway;
    } lastForceIp{};

    GenTL::GC_ERROR GetInterfaceId(GenTL::AdapterHandle* adapter, std::string& id) override {
        id = adapter->id;
        return 0;
    }
    GenTL::GC_ERROR GetDevices(GenTL::AdapterHandle*, GenTL::DiscoveredDevices& devices, uint64_t) override {
        devices = found;
        return 0;
    }
    GenTL::GC_ERROR OpenDevice(GenTL::AdapterHandle*, const std::string& id, GenTL::DeviceHandle** device) override {
        if (openRc) return GenTL::RaiseError(openRc, "GenTL::HALGev::OpenDevice", 1, "scripted refusal");
        auto* d = new GenTL::DeviceHandle;
        d->id = id;
        *device = d;
        ++opens;
        if (duringOpen) std::exchange(duringOpen, nullptr)();
        return 0;
    }
    GenTL::GC_ERROR CloseDevice(GenTL::DeviceHandle* device) override {
        delete device;
        ++closes;
        return 0;
    }
    GenTL::GC_ERROR ForceIP(GenTL::AdapterHandle*, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                            uint32_t gateway) override {
        ++forceIps;
        lastForceIp = {macHigh, macLow, ip, mask, gateway};
        if (forceIpRc) return GenTL::RaiseError(forceIpRc, "GenTL::HALGev::ForceIP", 1, "no acknowledge");
        return 0;
    }
    GenTL::GC_ERROR GetSerialNumber(GenTL::AdapterHandle* a, const std::string& id, std::string& serial) override {
        if (serialFails) return GenTL::RaiseError(GenTL::GC_ERR_ERROR, "GenTL::HALGev::GetSerialNumber", 1, "x");
        return HALGev::GetSerialNumber(a, id, serial);
    }
};

// What the fake device modules do and what happened to them.
struct DeviceScript {
    std::map<GenTL::DEVICE_ACCESS_FLAGS, GenTL::GC_ERROR> openRc;  // refusals by access flag
    std::atomic<int> made{0}, opened{0}, closed{0}, deleted{0};
    std::vector<GenTL::DEV_HANDLE> openedWith;  // the handle each Open received
    std::vector<GenTL::IF_HANDLE> parents;
    std::mutex lock;
};

// Closes like the GigE Vision device module: HAL device closed, registry entry
// removed by its ID.
class ProbeDevice final : public GenTL::Device {
public:
    ProbeDevice(DeviceScript& script, GenTL::IHALGev* hal, GenTL::IF_HANDLE parent, GenTL::DeviceHandle* device)
        : script_(script), hal_(hal), parent_(parent), device_(device) {
        m_portInfo.id = device->id;
        ++script_.made;
        std::lock_guard<std::mutex> g(script_.lock);
        script_.parents.push_back(parent);
    }
    ~ProbeDevice() override { ++script_.deleted; }

    GenTL::GC_ERROR Open(GenTL::DEVICE_ACCESS_FLAGS flags, GenTL::DEV_HANDLE h) override {
        {
            std::lock_guard<std::mutex> g(script_.lock);
            script_.openedWith.push_back(h);
        }
        auto refusal = script_.openRc.find(flags);
        if (refusal != script_.openRc.end())
            return GenTL::RaiseError(refusal->second, "GenTL::DeviceGev::Open", 1, "access refused");
        ++script_.opened;
        return 0;
    }
    GenTL::GC_ERROR Close() override {
        ++script_.closed;
        hal_->CloseDevice(device_);
        ProtectedDeviceRegistry::Instance().RemoveDeviceEntry(m_portInfo.id);
        return 0;
    }
    GenTL::GC_ERROR GetParentIF(GenTL::IF_HANDLE* p) override {
        *p = parent_;
        return 0;
    }

private:
    DeviceScript& script_;
    GenTL::IHALGev* hal_;
    GenTL::IF_HANDLE parent_;
    GenTL::DeviceHandle* device_;
};

inline constexpr const char* kInterfaceId = "aabbccddeeff";

class DeviceProbeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        ASSERT_EQ(GenTL::GCInitLib(), 0);
        previous_ = GenTL::SetDeviceModuleFactory([this](GenTL::IHALGev* hal, const std::string& interfaceId,
                                                         GenTL::IF_HANDLE parent,
                                                         GenTL::DeviceHandle* device) -> GenTL::IDevice* {
            EXPECT_EQ(interfaceId, kInterfaceId);
            return new ProbeDevice(script_, hal, parent, device);
        });
        adapter_ = new GenTL::AdapterHandle;
        adapter_->id = kInterfaceId;
        module_ = std::make_unique<GenTL::InterfaceGev>(&hal_, nullptr, adapter_);
        GenTL::GenTLHandle* h = nullptr;
        ASSERT_EQ(GenTL::CreateHandle(&h, static_cast<GenTL::IInterface*>(module_.get())), 0);
        iface_ = h;
        ASSERT_EQ(ProtectedDeviceRegistry::Instance().AddInterfaceEntry(kInterfaceId, iface_), 0);
    }
    void TearDown() override {
        auto& registry = ProtectedDeviceRegistry::Instance();
        for (const std::string& id : registry.GetOpenDeviceIDs()) GenTL::DevClose(registry.FindDeviceEntry(id).handle);
        if (module_) module_->Close();  // releases the adapter and the registry entry
        GenTL::DeleteHandle(iface_);
        GenTL::SetDeviceModuleFactory(previous_);
        GenTL::GCCloseLib();
        EXPECT_EQ(hal_.opens.load(), hal_.closes.load()) << "every HAL device opened was closed";
        EXPECT_EQ(script_.made.load(), script_.deleted.load()) << "every device module made was deleted";
    }

    // Writes the discovery records and lists their IDs as the last update found.
    void Discover(const std::vector<std::pair<std::string, DiscoveryAck>>& devices) {
        hal_.found.clear();
        {
            std::lock_guard<std::mutex> g(adapter_->devicesLock);
            adapter_->devices.clear();
            for (const auto& [id, ack] : devices) {
                GenTL::DiscoveryRecord r;
                r.id = id;
                r.payload = ack.Bytes();
                adapter_->devices.push_back(r);
                hal_.found.push_back({htonl(ack.ip), id});
            }
        }
        ASSERT_EQ(module_->UpdateDeviceList(nullptr, 100), 0);
    }
    void DiscoverIds(const std::vector<std::string>& ids) {
        std::vector<std::pair<std::string, DiscoveryAck>> devices;
        for (const std::string& id : ids) {
            DiscoveryAck ack;
            ack.serial = id;
            ack.model = "Model-" + id;
            devices.push_back({id, ack});
        }
        Discover(devices);
    }

    ScopedWorkDir dir_;
    GenTL::DeviceModuleFactory previous_;
    ProbeHal hal_;
    DeviceScript script_;
    GenTL::AdapterHandle* adapter_ = nullptr;
    std::unique_ptr<GenTL::InterfaceGev> module_;
    GenTL::IF_HANDLE iface_ = nullptr;
};

}  // namespace tavric::testing
