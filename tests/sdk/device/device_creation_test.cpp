// Creating and destroying devices over the scripted producer: which interface a
// device goes to, the open with control and its read-only fallback, what a failed
// creation leaves, which stop failures a destruction tolerates, and creations and
// destructions racing interface rebuilds.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "sdk/device/Device.h"
#include "sdk/foundation/DeviceInfoBody.h"
#include "sdk/system/System.h"
#include "tests/sdk/support/device_double.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using tavric::testing::StartsWith;
using namespace GenTL;
using tavric::testing::FakeProducer;

// Drives the SDK's system against a scripted GenTL producer with two interfaces that share a MAC,
// the camera sitting on the second. SetUp only scripts this layout; a test may still change it,
// then calls Open, which discovers the camera and empties the call record. After that the tests
// compare the outcome text of a creation or destruction with what the producer saw: open flags,
// calls by name and live handles. The owning interface's device count shows whether a device is
// still listed.
constexpr uint64_t kMac = 0x02AB0C0D0E0F;  // one adapter with two addresses

class DeviceCreation : public ::testing::Test {
protected:
    // The system is not opened here, so that a test can alter a description or add a camera first.
    // Both addresses lie in one subnet under the mask 0xFFFFFF00 and differ only in the last byte,
    // 1 or 2, so neither MAC nor subnet tells the interfaces apart.
    void SetUp() override {
        fake_.AddInterface("eth0", kMac, 0xC0A80001, 0xFFFFFF00);
        fake_.AddInterface("eth0:1", kMac, 0xC0A80002, 0xFFFFFF00);
        fake_.AddDevice("eth0:1", "cam1");
    }
    // A failed ASSERT only returns from this helper, which is why the tests call it inside
    // ASSERT_NO_FATAL_FAILURE. Otherwise they would go on with a null system_ or an info_ that was
    // never filled.
    void Open() {
        isystem_ = Pellix::OpenSystem();
        system_ = dynamic_cast<Pellix::System*>(isystem_);
        ASSERT_NE(system_, nullptr);
        isystem_->UpdateDevices(100);
        const auto devices = isystem_->GetDevices();
        ASSERT_FALSE(devices.empty());
        info_ = devices[0];
        // Discovery has made producer calls of its own; clearing them last lets CallsOf count from
        // the test's first action.
        fake_.ClearCalls();
    }
    // Runs before the fixture's members are destroyed, so the system closes while fake_ still
    // exists. The pointer is null in a test that never called Open.
    void TearDown() override {
        if (isystem_) Pellix::CloseSystem(isystem_);
    }
    // Returns a pointer the system still owns, or null when no interface has this ID. The lock
    // covers the search only, so the pointer must not be kept across an interface rebuild.
    Pellix::Interface* Find(const std::string& id) {
        std::lock_guard<std::mutex> lock(system_->InnerMutex());
        for (const auto& i : system_->Interfaces())
            if (i->GetInterfaceID() == id.c_str()) return i.get();
        return nullptr;
    }
    // Counts exact matches in a copy of the record, which reaches back to the last ClearCalls.
    size_t CallsOf(const std::string& name) {
        const auto calls = fake_.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }
    // Declared ahead of the producer, so it is created before it and destroyed after it.
    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    Pellix::ISystem* isystem_ = nullptr;
    // The same object as isystem_, seen as the concrete class for Find; only isystem_ is passed to
    // CloseSystem.
    Pellix::System* system_ = nullptr;
    Pellix::DeviceInfo info_;
};

TEST_F(DeviceCreation, TwoInterfacesOnOneMacTheAddressDecides) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Pellix::IDevice* device = isystem_->CreateDevice(info_);
    auto* own = dynamic_cast<Pellix::Device*>(device);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetInterface(), Find("eth0:1"));
    EXPECT_EQ(Find("eth0:1")->DeviceCount(), 1u);
    EXPECT_EQ(isystem_->GetTLInterfaceNodeMap(info_), Find("eth0:1")->GetNodeMap());
    // A single entry means the control open succeeded and no read-only attempt followed.
    EXPECT_EQ(fake_.OpenFlags(), (std::vector<DEVICE_ACCESS_FLAGS>{DEVICE_ACCESS_CONTROL}));
    isystem_->DestroyDevice(device);
    EXPECT_EQ(Find("eth0:1")->DeviceCount(), 0u);

    Pellix::DeviceInfo elsewhere = info_;
    // The MAC still matches both interfaces, but their addresses end in 1 and 2 and this one in 3.
    // A search that fell back to the MAC alone would wrongly find an owner.
    Pellix::DeviceInfoAccess::Body(elsewhere).interfaceIpAddress = 0xC0A80003;
    // The creation above already recorded an IFOpenDevice, which would spoil the zero expected
    // below.
    fake_.ClearCalls();
    EXPECT_EQ(Outcome([&] { isystem_->CreateDevice(elsewhere); }),
              "LogicalErrorException|LogicalErrorException: Camera Interface not found (System, "
              "Pellix::System::CreateDevice)");
    EXPECT_EQ(CallsOf("IFOpenDevice"), 0u);
    EXPECT_EQ(Outcome([&] { isystem_->GetTLInterfaceNodeMap(elsewhere); }),
              "LogicalErrorException|LogicalErrorException: Camera Interface not found (System, "
              "Pellix::System::GetTLInterfaceNodeMap)");
}

// CreateDevice skips an interface it cannot read; the node-map lookup reports it.
TEST_F(DeviceCreation, AnInterfaceWithoutItsAddressFeatures) {
    for (const char* feature : {"GevInterfaceMACAddress", "GevInterfaceSubnetIPAddress"}) {
        SCOPED_TRACE(feature);
        // Each round needs a fresh description and a system opened after the change, so it builds
        // both itself and leaves the fixture's system unopened.
        FakeProducer fake;
        fake.AddInterface("eth0", kMac, 0xC0A80001, 0xFFFFFF00);
        fake.AddInterface("eth0:1", kMac, 0xC0A80002, 0xFFFFFF00);
        fake.AddDevice("eth0:1", "cam1");
        // Only the interface without the camera is damaged; eth0:1 stays readable, so the creation
        // can still succeed there.
        auto& xml = fake.InterfaceModule("eth0").xml;
        const std::string name = std::string("Name=\"") + feature + "\"";
        // Renaming keeps the XML well formed while a lookup by name fails. If the feature were not
        // in the description, find would give npos and replace would throw, so the test cannot
        // pass on an unchanged description.
        xml.replace(xml.find(name), name.size(), "Name=\"Other\"");
        Pellix::ISystem* system = Pellix::OpenSystem();
        system->UpdateDevices(100);
        const Pellix::DeviceInfo info = system->GetDevices().at(0);
        Pellix::IDevice* device = nullptr;
        EXPECT_EQ(Outcome([&] { device = system->CreateDevice(info); }), "ok");
        EXPECT_NE(device, nullptr);
        if (device) system->DestroyDevice(device);
        const std::string lookup = Outcome([&] { system->GetTLInterfaceNodeMap(info); });
        // The MAC is read first; with it missing, or with it matching and the
        // address missing, the lookup ends.
        EXPECT_EQ(lookup, "LogicalErrorException|NULL pointer dereferenced");
        Pellix::CloseSystem(system);
    }
}

TEST_F(DeviceCreation, AnInterfaceWithoutNodeMapAheadEndsTheSearch) {
    // The camera is on eth0:1, yet the missing map of eth0 ends both calls. This differs from a
    // missing address feature, which CreateDevice passes over.
    fake_.InterfaceModule("eth0").url = "file:///no/such/SFNC_GenTLInterface.xml";
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Find("eth0")->GetNodeMap(), nullptr);
    EXPECT_EQ(Outcome([&] { isystem_->CreateDevice(info_); }),
              "RuntimeException|RuntimeException: TL Interface nodemap is null. (System, "
              "Pellix::System::CreateDevice::<lambda_1>::operator ())");
    EXPECT_EQ(Outcome([&] { isystem_->GetTLInterfaceNodeMap(info_); }),
              "RuntimeException|RuntimeException: TL Interface nodemap is null. (System, "
              "Pellix::System::GetTLInterfaceNodeMap::<lambda_1>::operator ())");
    EXPECT_EQ(CallsOf("IFOpenDevice"), 0u);
}

TEST_F(DeviceCreation, ControlRefusedOpensReadOnly) {
    // Added before Open so that discovery lists it; it comes after cam1 and is read at index 1
    // below.
    fake_.AddDevice("eth0:1", "cam2").controlRefused = true;
    ASSERT_NO_FATAL_FAILURE(Open());
    Pellix::DeviceInfo second = isystem_->GetDevices().at(1);
    fake_.ClearCalls();
    Pellix::IDevice* device = isystem_->CreateDevice(second);
    // The list is compared whole, so both the order and the absence of a third attempt are
    // checked.
    EXPECT_EQ(fake_.OpenFlags(), (std::vector<DEVICE_ACCESS_FLAGS>{DEVICE_ACCESS_CONTROL, DEVICE_ACCESS_READONLY}));
    isystem_->DestroyDevice(device);
}

// Both opens refused: nothing is listed and no device handle stays open.
TEST_F(DeviceCreation, RefusedOpens) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Taken after Open, so the handles of the system and its interfaces are in the baseline and
    // only a leaked device handle can raise the later count.
    const size_t live = fake_.LiveHandles();
    struct Case {
        const char* name;
        GC_ERROR code;
        std::string prefix;
    };
    // The producer's code selects the exception type: in use gives a LogicalErrorException, an
    // invalid ID an InvalidArgumentException, and the custom code a GenericException labelled
    // GC_ERR_ERROR. The texts are prefixes because the producer's own message follows and is
    // checked separately.
    const Case cases[] = {
        {"in use", GC_ERR_RESOURCE_IN_USE,
         "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Failure opening device due to device "
         "already being open (System, Pellix::System::CreateDevice; GenTL::IFOpenDevice); "},
        {"custom code", -10001,
         "GenericException|GenericException (GC_ERR_ERROR): Unable to open device (System, "
         "Pellix::System::CreateDevice; GenTL::IFOpenDevice); "},
        {"gone", GC_ERR_INVALID_ID,
         "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_ID): Unable to open device (System, "
         "Pellix::System::CreateDevice; GenTL::IFOpenDevice); "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal has to cover the control open and the read-only one after it; refusing the
        // first alone would lead into the fallback and a working device.
        fake_.Fail("IFOpenDevice", c.code, "refused the second time", 2);
        const std::string outcome = Outcome([&] { isystem_->CreateDevice(info_); });
        EXPECT_TRUE(StartsWith(outcome, c.prefix)) << outcome;
        EXPECT_NE(outcome.find("refused the second time"), std::string::npos) << outcome;
        EXPECT_EQ(Find("eth0:1")->DeviceCount(), 0u);
        EXPECT_EQ(fake_.LiveHandles(), live);
    }
    // A second creation of a device that is open: both opens meet the first.
    Pellix::IDevice* device = isystem_->CreateDevice(info_);
    const std::string twice = Outcome([&] { isystem_->CreateDevice(info_); });
    EXPECT_TRUE(StartsWith(twice, cases[0].prefix)) << twice;
    EXPECT_NE(twice.find("device ID=cam1 is already open"), std::string::npos) << twice;
    // The refused second creation must leave the first device listed.
    EXPECT_EQ(Find("eth0:1")->DeviceCount(), 1u);
    isystem_->DestroyDevice(device);
}

TEST_F(DeviceCreation, AFailedBuildClosesTheHandleOnceAndPassesItsException) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const size_t live = fake_.LiveHandles();
    // Scripted after Open, so that no call made during discovery meets the failure; the device has
    // already been opened when it strikes.
    fake_.Fail("GCGetPortURL", GC_ERR_IO, "device port gone");  // the device's own description
    const std::string outcome = Outcome([&] { isystem_->CreateDevice(info_); });
    EXPECT_TRUE(StartsWith(outcome, "RuntimeException|RuntimeException (GC_ERR_IO): Unable to get port URL"))
        << outcome;
    // Zero would mean a leaked handle, and two would mean that both the failed device and its
    // creator closed it.
    EXPECT_EQ(CallsOf("DevClose"), 1u);
    EXPECT_EQ(Find("eth0:1")->DeviceCount(), 0u);
    EXPECT_EQ(fake_.LiveHandles(), live);
}

// A camera description whose only port is a chunk port: the device has no port to
// connect its node map to, so the creation fails there, naming it, and leaves
// nothing open.
TEST_F(DeviceCreation, ACameraDescriptionWithoutADevicePortIsRefused) {
    std::string& xml = fake_.Module(FakeProducer::Kind::RemoteDevice).xml;
    // The references and the port's declaration change together, so the description still refers
    // to a port it declares and only the name Device is gone.
    const std::pair<std::string, std::string> changes[] = {
        {"<pPort>Device</pPort>", "<pPort>ChunkPort</pPort>"},
        {"<Port Name=\"Device\"/>", "<Port Name=\"ChunkPort\"><ChunkID>1234</ChunkID></Port>"}};
    for (const auto& [from, to] : changes) {
        // The search resumes behind the inserted text, so a replacement is not scanned again and
        // the loop ends whatever the new text contains.
        for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
            xml.replace(at, from.size(), to);
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    const size_t live = fake_.LiveHandles();
    const std::string outcome = Outcome([&] { isystem_->CreateDevice(info_); });
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException: Unable to connect the node map to its port "
                           "Device (NodeMapUtility, Pellix::Device::Device)"))
        << outcome;
    EXPECT_EQ(CallsOf("DevClose"), 1u);
    EXPECT_EQ(Find("eth0:1")->DeviceCount(), 0u);
    EXPECT_EQ(fake_.LiveHandles(), live);
}

// A device whose stop is scripted, and which says when it is deleted.
class StopScriptedDevice : public Pellix::Device {
public:
    // The flag behind the pointer is written by the destructor, so it must outlive the device.
    StopScriptedDevice(Pellix::TLDevice* tl, Pellix::Interface* iface, std::function<void()> stop, bool* deleted)
        : Device(tl, iface), stop_(std::move(stop)), deleted_(deleted) {}
    ~StopScriptedDevice() override { *deleted_ = true; }
    // An empty function stands for a stop that succeeds. The base class's stop is not called, so
    // no real stream is needed.
    void StopStream() override {
        if (stop_) stop_();
    }
    // Public so that the test can clear it and let a second destruction succeed.
    std::function<void()> stop_;

private:
    bool* deleted_;
};

TEST_F(DeviceCreation, WhichStopFailuresADestructionTolerates) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Pellix::Interface* owner = Find("eth0:1");
    struct Case {
        const char* name;
        std::function<void()> stop;
        bool destroyed;
    };
    using namespace GenICam;
    // The exception type alone does not decide: "never started" and "no stream" both throw a
    // LogicalErrorException, but the first is tolerated and the second is not. Their message texts
    // make the difference, so these strings are part of the rule under test.
    const Case cases[] = {
        {"stopped", nullptr, true},
        {"timeout", [] { throw TimeoutException("TimeoutException: no answer", "Device", 1); }, true},
        {"never started",
         [] {
             throw LogicalErrorException("LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to stop acquisition",
                                         "Device", 1);
         },
         true},
        {"aborted", [] { throw RuntimeException("RuntimeException (GC_ERR_ABORT): Unable to stop", "Device", 1); },
         true},
        {"camera unreachable",
         [] { throw RuntimeException("RuntimeException (GC_ERR_IO): Unable to stop acquisition", "Device", 1); }, true},
        {"numeric code", [] { throw GenericException("failed, Code:-1010", "Device", 1); }, true},
        {"no stream",
         [] {
             throw LogicalErrorException(
                 "LogicalErrorException: Failure stopping stream due to device not having been streaming (Device, "
                 "Pellix::Device::StopStream)",
                 "Device", 1);
         },
         false},
        {"not a GenICam exception", [] { throw std::runtime_error("no"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEV_HANDLE handle = nullptr;
        // CreateDevice would build a plain Device, so the test opens the handle, wraps it and
        // lists the device by hand. The open also shows that the previous round closed the camera,
        // since a device still open would be refused.
        ASSERT_EQ(owner->GetTLInterface()->IFOpenDevice("cam1", DEVICE_ACCESS_CONTROL, &handle), GC_ERR_SUCCESS);
        bool deleted = false;
        auto* device = new StopScriptedDevice(new Pellix::TLDevice(handle), owner, c.stop, &deleted);
        owner->AddDevice(device);
        bool threw = false;
        try {
            isystem_->DestroyDevice(device);
        } catch (const std::exception& e) {
            // Catching std::exception takes in the GenICam exceptions as well as the plain
            // runtime_error of the last case.
            threw = true;
            if (std::string(c.name) == "no stream") {
                EXPECT_NE(std::string(e.what()).find("Failure stopping stream"), std::string::npos);
            }
        }
        // The three checks belong together: a tolerated failure deletes, unlists and throws
        // nothing, while any other one throws and changes neither the list nor the device.
        EXPECT_EQ(deleted, c.destroyed);
        EXPECT_EQ(threw, !c.destroyed);
        EXPECT_EQ(owner->DeviceCount(), c.destroyed ? 0u : 1u);
        if (!deleted) {  // kept alive and listed: a later try succeeds
            device->stop_ = nullptr;
            isystem_->DestroyDevice(device);
            EXPECT_TRUE(deleted);
            EXPECT_EQ(owner->DeviceCount(), 0u);
        }
    }
}

TEST_F(DeviceCreation, ANullOrForeignDevice) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Outcome([&] { isystem_->DestroyDevice(nullptr); }),
              "InvalidArgumentException|InvalidArgumentException: Device is null (System, "
              "Pellix::System::DestroyDevice)");
    // Not the SDK's own: stopped, neither unlisted nor deleted.
    struct Foreign : tavric::testing::DeviceDouble {
        void StopStream() override { ++stops; }
        int stops = 0;
    } foreign;
    // The object lives on the stack, so deleting it would be an error in itself; the counter shows
    // it was stopped exactly once.
    isystem_->DestroyDevice(&foreign);
    EXPECT_EQ(foreign.stops, 1);
}

// Creations and destructions on one thread, interface rebuilds and node-map
// lookups on another: whatever each call's outcome, nothing is used after it was
// freed (the sanitizer builds check) and nothing stays open.
TEST_F(DeviceCreation, CreationsRacingRebuilds) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const Pellix::InterfaceInfo host = isystem_->GetInterfaces().at(1);
    std::atomic<int> created{0};
    std::thread rebuilds([&] {
        for (int i = 0; i < 40; ++i) {
            try {
                isystem_->UpdateDevices(host, 10);
            } catch (const GenICam::GenericException&) {
                // an interface still held by a creation cannot be opened again yet
            }
            // A try of its own, so that a failed rebuild does not skip the lookup.
            try {
                isystem_->GetTLInterfaceNodeMap(info_);
            } catch (const GenICam::GenericException&) {
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        try {
            Pellix::IDevice* device = isystem_->CreateDevice(info_);
            // Counted before the destruction, so the count covers each creation that returned a
            // device, even if destroying it then throws.
            ++created;
            isystem_->DestroyDevice(device);
        } catch (const GenICam::GenericException&) {
            // the device was not listed by the interface at that moment
        }
    }
    // The record and the handle count are final only when both threads have finished.
    rebuilds.join();
    // Single creations may fail during a rebuild, but if all 40 did, the checks below would hold
    // without testing anything.
    EXPECT_GT(created, 0);
    // Each device created is closed exactly once. A double close, or a close by a creation that
    // then failed, would make the record larger than the count.
    EXPECT_EQ(CallsOf("DevClose"), static_cast<size_t>(created.load()));
    EXPECT_NO_THROW(isystem_->UpdateDevices(host, 10));  // nothing holds an interface any more
    EXPECT_EQ(fake_.LiveHandles(), 3u);                  // the system and its two interfaces
}

}  // namespace
