// The device object over the scripted producer: its transport-layer node map, its
// link to the interface that opened it, what it closes, and the operations still to
// come.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <functional>
#include <string>

#include "sdk/device/Device.h"
#include "sdk/system/System.h"
#include "tests/sdk/support/device_double.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using tavric::testing::FakeProducer;

// The interface pointers and the concrete ones name the same two objects: isystem_ and idevice_ go
// through the public calls, while system_ and device_, got by dynamic_cast, reach the inner state
// the tests look at.
class DeviceObject : public ::testing::Test {
protected:
    void SetUp() override {
        // The interface and its camera are scripted before the system updates its devices, so the
        // update finds exactly one camera to create.
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        fake_.AddDevice("eth0", "cam1");
        isystem_ = Pellix::OpenSystem();
        system_ = dynamic_cast<Pellix::System*>(isystem_);
        ASSERT_NE(system_, nullptr);
        isystem_->UpdateDevices(100);
        const auto devices = isystem_->GetDevices();
        ASSERT_EQ(devices.size(), 1u);
        info_ = devices[0];
        idevice_ = isystem_->CreateDevice(info_);
        device_ = dynamic_cast<Pellix::Device*>(idevice_);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        // The device goes before the system that made it. A test that destroys the device itself
        // must set idevice_ to null, or it would be destroyed here a second time.
        if (idevice_) isystem_->DestroyDevice(idevice_);
        if (isystem_) Pellix::CloseSystem(isystem_);
    }
    Pellix::Interface* Eth0() {
        // The lock covers only the lookup. The pointer returned is owned by the system's list, so
        // it must be fetched again after an update that reopens the interfaces.
        std::lock_guard<std::mutex> lock(system_->InnerMutex());
        return system_->Interfaces().empty() ? nullptr : system_->Interfaces().front().get();
    }
    size_t CallsOf(const std::string& name) {
        const auto calls = fake_.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }

    // Declared before the producer, so the working directory is made first and removed last.
    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    Pellix::ISystem* isystem_ = nullptr;
    Pellix::System* system_ = nullptr;
    Pellix::DeviceInfo info_;
    Pellix::IDevice* idevice_ = nullptr;
    Pellix::Device* device_ = nullptr;
};

TEST_F(DeviceObject, TheDeviceModulesNodeMapForItsWholeLife) {
    GenApi::INodeMap* map = idevice_->GetTLDeviceNodeMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(idevice_->GetTLDeviceNodeMap(), map);
    EXPECT_NE(map->GetNode("DeviceValue"), nullptr);
    EXPECT_EQ(CallsOf("DevClose"), 0u);
    isystem_->DestroyDevice(idevice_);
    idevice_ = nullptr;
    EXPECT_EQ(CallsOf("DevClose"), 1u);
    EXPECT_EQ(fake_.LiveHandles(), 2u);  // the system and its interface: nothing of the device
}

TEST_F(DeviceObject, LinkedToItsInterfaceUntilTheInterfaceGoes) {
    Pellix::Interface* eth0 = Eth0();
    EXPECT_EQ(device_->GetInterface(), eth0);
    EXPECT_EQ(idevice_->GetTLInterfaceNodeMap(), eth0->GetNodeMap());
    EXPECT_EQ(eth0->DeviceCount(), 1u);
    // A scoped update closes every interface and opens them anew.
    Pellix::InterfaceInfo host = isystem_->GetInterfaces().at(0);
    // From here on eth0 points to a closed interface and must not be used; the count below is read
    // from a fresh Eth0(). It is 0 because the reopened interface does not take over a device
    // created through the old one.
    isystem_->UpdateDevices(host, 100);
    EXPECT_EQ(device_->GetInterface(), nullptr);
    EXPECT_EQ(idevice_->GetTLInterfaceNodeMap(), nullptr);
    EXPECT_EQ(Eth0()->DeviceCount(), 0u);
    device_->ClearInterface();  // twice: harmless
    EXPECT_EQ(device_->GetInterface(), nullptr);
    isystem_->DestroyDevice(idevice_);  // nothing to remove it from; still deleted
    idevice_ = nullptr;
    EXPECT_EQ(CallsOf("DevClose"), 1u);
}

TEST(DeviceInterface, CopyAssignmentCopiesNothing) {
    struct Double : tavric::testing::DeviceDouble {
        int value = 0;
    } a, b;
    b.value = 7;
    // Assigning through the base reference picks IDevice's own operator, so a keeps 0 although b
    // holds 7.
    Pellix::IDevice& left = a;
    EXPECT_EQ(&(left = b), &left);
    EXPECT_EQ(a.value, 0);
}

}  // namespace
