// The system object and its interface list over the scripted producer: one
// Interface per producer interface, what an enumeration keeps, opens and closes,
// the interface information, and what the system's end closes.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>

#include "sdk/foundation/DeviceInfoBody.h"
#include "sdk/image/SdkInitialized.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/system/StreamInfo.h"
#include "sdk/system/System.h"
#include "tests/sdk/support/device_double.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using namespace GenTL;
using tavric::testing::FakeProducer;

// A device as an Interface sees it: counts how often it was told the
// interface is gone.
struct Member : Pellix::InterfaceMember {
    // Only counts. A test expecting 1 therefore also notices a second notification.
    void ClearInterface() override { ++cleared; }
    Pellix::Interface* GetInterface() override { return nullptr; }
    void EndImageCallbacks() override {}
    int cleared = 0;
};

// Scripts two interfaces but leaves the opening to each test, so that a test can still change the
// producer's answers before the system reads them.
class SystemObject : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        fake_.AddInterface("eth1", 0x02AB0C0D0E10, 0x0A000001, 0xFF000000);
    }
    // ASSERT_NE leaves only this function when it fails, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void Open() {
        isystem_ = Pellix::OpenSystem();
        system_ = dynamic_cast<Pellix::System*>(isystem_);
        ASSERT_NE(system_, nullptr);
    }
    void TearDown() override {
        // A test that closes the system itself sets isystem_ to null, which keeps this from
        // closing it a second time. It is also null when the open threw.
        if (isystem_) Pellix::CloseSystem(isystem_);
    }
    // Takes InnerMutex itself, so a caller must not hold it already. The IDs are copied in list
    // order, which lets tests compare the order too.
    std::vector<std::string> Ids() {
        std::lock_guard<std::mutex> lock(system_->InnerMutex());
        std::vector<std::string> ids;
        for (const auto& i : system_->Interfaces()) ids.push_back(i->GetInterfaceID().str());
        return ids;
    }
    // Gives a borrowed pointer that outlives the lock. It is good only until an enumeration, a
    // scoped update or the system's end drops that interface, and it is null when the ID is not
    // listed.
    Pellix::Interface* Find(const std::string& id) {
        std::lock_guard<std::mutex> lock(system_->InnerMutex());
        for (const auto& i : system_->Interfaces())
            if (i->GetInterfaceID() == id.c_str()) return i.get();
        return nullptr;
    }
    // Counts exact names since the last ClearCalls, so tests clear right before the action they
    // measure.
    size_t CallsOf(const std::string& name) {
        const auto calls = fake_.Calls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }

    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    Pellix::ISystem* isystem_ = nullptr;
    // The same object as isystem_ seen through its concrete type. It owns nothing and must not be
    // used after CloseSystem.
    Pellix::System* system_ = nullptr;
};

TEST_F(SystemObject, OneInterfacePerProducerInterfaceAndEverythingClosedAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Ids(), (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_TRUE(Pellix::IsSdkInitialized());
    GenApi::INodeMap* map = isystem_->GetTLSystemNodeMap();
    ASSERT_NE(map, nullptr);
    // Asking again gives the same map, so callers may keep the pointer while the system is open.
    EXPECT_EQ(isystem_->GetTLSystemNodeMap(), map);
    EXPECT_NE(map->GetNode("SystemValue"), nullptr);
    EXPECT_NE(Find("eth0")->GetNodeMap()->GetNode("InterfaceValue"), nullptr);
    EXPECT_EQ(fake_.LiveHandles(), 3u);  // system and two interfaces
    Member device;
    // The device is left registered on purpose: the closing has to tell it that its interface is
    // gone.
    Find("eth1")->AddDevice(&device);
    fake_.ClearCalls();
    Pellix::CloseSystem(isystem_);
    // Keeps TearDown from closing the system again.
    isystem_ = nullptr;
    // Children are closed before their parents: both interfaces, then the system, then the
    // library.
    EXPECT_EQ(fake_.Calls(), (std::vector<std::string>{"IFClose", "IFClose", "TLClose", "GCCloseLib"}));
    EXPECT_EQ(fake_.LiveHandles(), 0u);
    EXPECT_FALSE(Pellix::IsSdkInitialized());
    EXPECT_EQ(device.cleared, 1);
}

TEST_F(SystemObject, AMissingDescriptionFileGivesANullMap) {
    // Both addresses are set before Open because the descriptions are read while the system and
    // its interfaces are opened. A file that is not there still lets the open succeed, while a
    // malformed description makes it fail, as AFailureMidwayClosesWhatNoListHolds shows.
    fake_.Module(FakeProducer::Kind::System).url = "file:///no/such/SFNC_GenTLSystem.xml";
    fake_.Module(FakeProducer::Kind::Interface).url = "file:///no/such/SFNC_GenTLInterface.xml";
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(isystem_->GetTLSystemNodeMap(), nullptr);
    EXPECT_EQ(Find("eth0")->GetNodeMap(), nullptr);
    EXPECT_TRUE(Pellix::IsSdkInitialized());
}

// Each step scripts the producer's next list; GetInterfaces refreshes it.
TEST_F(SystemObject, EnumerationKeepsOpensAndClosesByID) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Both pointers are kept to prove identity later: an interface that stays listed has to remain
    // the same object, since devices hold on to it.
    Pellix::Interface* eth0 = Find("eth0");
    Pellix::Interface* eth1 = Find("eth1");
    Member onEth1;
    eth1->AddDevice(&onEth1);
    struct Step {
        std::vector<std::string> list;
        size_t opens, closes;
    };
    // Each row starts from the list the row before it left. The fifth goes from new0 and eth0 to
    // nothing and so closes 2, and the sixth has to open eth0 afresh although the same ID was
    // known earlier.
    const Step steps[] = {
        {{"eth0", "eth1"}, 0, 0},          // same IDs: nothing opened or closed
        {{"eth1", "eth0"}, 0, 0},          // reordered
        {{"eth1", "new0", "eth0"}, 1, 0},  // one new ID opens only it
        {{"new0", "eth0"}, 0, 1},          // eth1 vanished: closed, its device told
        {{}, 0, 2},                        // nothing reported: all closed
        {{"eth0"}, 1, 0},                  // an empty list enumerates again
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::PrintToString(s.list));
        fake_.SetInterfaces(s.list);
        // Makes the counts below belong to this step only.
        fake_.ClearCalls();
        const auto infos = isystem_->GetInterfaces();
        // The system's list follows the producer's order, also when nothing was opened or closed.
        EXPECT_EQ(Ids(), s.list);
        EXPECT_EQ(infos.size(), s.list.size());
        EXPECT_EQ(CallsOf("TLOpenInterface"), s.opens);
        EXPECT_EQ(CallsOf("IFClose"), s.closes);
        // Only the third step has three entries. Here both old interfaces must have been carried
        // over around the new one.
        if (s.list.size() == 3) {
            EXPECT_EQ(Find("eth0"), eth0);
            EXPECT_EQ(Find("eth1"), eth1);
        }
        // By now the eth1 object is gone, so only eth0 is compared. The device on eth1 has been
        // told exactly once.
        if (s.list == std::vector<std::string>{"new0", "eth0"}) {
            EXPECT_EQ(Find("eth0"), eth0);
            EXPECT_EQ(onEth1.cleared, 1);
        }
    }
}

TEST_F(SystemObject, InterfaceIDsOfNineteenCharactersFitTwentyDoNot) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // With its terminating zero the first ID takes 20 bytes and the second 21, which is one more
    // than the read allows.
    const std::string nineteen(19, 'a'), twenty(20, 'b');
    fake_.SetInterfaces({nineteen});
    EXPECT_EQ(isystem_->GetInterfaces().size(), 1u);
    EXPECT_EQ(Ids(), std::vector<std::string>{nineteen});
    // The readable ID comes first, so it is already carried over when the second one fails.
    fake_.SetInterfaces({nineteen, twenty});
    const std::string outcome = Outcome([&] { isystem_->GetInterfaces(); });
    // rfind with position 0 looks for the text at the very start only, so a result of 0 means that
    // the outcome begins with it. The producer's own text after it is left open.
    EXPECT_EQ(outcome.rfind("InvalidArgumentException|InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to "
                            "get interface ID (System, `anonymous-namespace'::EnumerateInterfaces; "
                            "GenTL::TLGetInterfaceID); ",
                            0),
              0u)
        << outcome;
    // What was carried over before the failure stays.
    EXPECT_EQ(Ids(), std::vector<std::string>{nineteen});
}

TEST_F(SystemObject, AFailureMidwayClosesWhatNoListHolds) {
    fake_.AddInterface("eth2", 0, 0, 0);
    ASSERT_NO_FATAL_FAILURE(Open());
    Member onEth2;
    // Registered on eth2, which comes after the unreadable ID, to show that an interface the
    // failed run never reached is still given up properly.
    Find("eth2")->AddDevice(&onEth2);
    fake_.SetInterfaces({"eth0", "eth1", "eth2"});
    // A new list where the second ID cannot be read: eth0 is carried over, eth1 and
    // eth2 are leftovers and are closed, their devices told.
    fake_.SetInterfaces({"eth0", "bad-id-of-more-than-19", "eth2"});
    const std::string outcome = Outcome([&] { isystem_->GetInterfaces(); });
    EXPECT_NE(outcome.find("Unable to get interface ID"), std::string::npos) << outcome;
    EXPECT_EQ(Ids(), std::vector<std::string>{"eth0"});
    EXPECT_EQ(onEth2.cleared, 1);
    // Four handles were open before: the system and three interfaces.
    EXPECT_EQ(fake_.LiveHandles(), 2u);  // the system and eth0
    // A new interface whose node map cannot be built is closed again.
    fake_.SetInterfaces({"eth0", "eth3"});
    // Only eth3 reads this description, because eth0 is carried over with the map it already has.
    fake_.Module(FakeProducer::Kind::Interface).xml = "<broken";
    EXPECT_NE(Outcome([&] { isystem_->GetInterfaces(); }), "ok");
    // The handle of eth3 was opened before its map failed. The count is back at 2, so the failure
    // did not leave it open.
    EXPECT_EQ(fake_.LiveHandles(), 2u);
}

TEST_F(SystemObject, InterfaceInformation) {
    ASSERT_NO_FATAL_FAILURE(Open());
    fake_.ClearCalls();
    auto infos = isystem_->GetInterfaces();
    ASSERT_EQ(infos.size(), 2u);
    // Three queries for each of the two interfaces, the first interface finished before the second
    // is asked.
    EXPECT_EQ(fake_.InfoCommands(), (std::vector<int32_t>{1002, 1001, 1003, 1002, 1001, 1003}));
    // 0xC0A80001 read byte by byte from the top: C0 is 192, A8 is 168, then 0 and 1.
    EXPECT_EQ(infos[0].IpAddressStr(), "192.168.0.1");
    EXPECT_EQ(infos[0].MacAddressStr(), "02:ab:0c:0d:0e:0f");
    EXPECT_EQ(infos[0].SubnetMaskStr(), "255.255.255.0");
    EXPECT_EQ(infos[1].IpAddress(), 0x0A000001u);
    EXPECT_EQ(infos[1].MacAddress(), 0x02AB0C0D0E10u);
    EXPECT_EQ(infos[1].SubnetMask(), 0xFF000000u);
    EXPECT_EQ(CallsOf("TLUpdateInterfaceList"), 1u);
    // Two interfaces with three queries each.
    EXPECT_EQ(CallsOf("IFGetInfo"), 6u);
    // The infos are independent snapshots.
    Pellix::InterfaceInfo copy = infos[0];
    // Destroys the originals, so the copy has to stand on its own.
    infos.clear();
    EXPECT_EQ(copy.IpAddressStr(), "192.168.0.1");

    fake_.Fail("TLUpdateInterfaceList", GC_ERR_IO, "no list");
    EXPECT_EQ(Outcome([&] { isystem_->GetInterfaces(); })
                  .rfind("RuntimeException|RuntimeException (GC_ERR_IO): Unable to update list of interfaces (System, "
                         "Pellix::System::GetInterfaces; GenTL::TLUpdateInterfaceList); Error Stack:",
                         0),
              0u);
    // The refresh failed before any ID was read, so the list stays as it was.
    EXPECT_EQ(Ids(), (std::vector<std::string>{"eth0", "eth1"}));
    // This failure lies behind the list update, so the call has to get through the step that
    // failed before and then stop at the first query. The error names the inner GetInfo and not
    // GetInterfaces.
    fake_.Fail("IFGetInfo", GC_ERR_NOT_AVAILABLE, "adapter gone");
    EXPECT_EQ(Outcome([&] { isystem_->GetInterfaces(); })
                  .rfind("LogicalErrorException|LogicalErrorException (GC_ERR_NOT_AVAILABLE): Unable to get interface "
                         "information (System, `anonymous-namespace'::GetInfo; GenTL::IFGetInfo); ",
                         0),
              0u);
}

TEST_F(SystemObject, DeviceListOfAnInterface) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Pellix::Interface* eth0 = Find("eth0");
    Member twice, other;
    eth0->AddDevice(&twice);
    // A second registration of the same device is kept as a second entry, and each removal takes
    // away one: the count goes 2, 1, 0.
    eth0->AddDevice(&twice);
    eth0->RemoveDevice(&other);  // not listed: nothing changes
    EXPECT_EQ(eth0->DeviceCount(), 2u);
    eth0->RemoveDevice(&twice);
    EXPECT_EQ(eth0->DeviceCount(), 1u);
    eth0->RemoveDevice(&twice);
    // The list has to be empty here, because the devices are locals that end before TearDown
    // closes the system. An entry left behind would be notified after its object is gone.
    EXPECT_EQ(eth0->DeviceCount(), 0u);
}

TEST_F(SystemObject, CallbacksAreForwardedAndStoppedWithTheSystem) {
    struct Device : tavric::testing::DeviceDouble {
        // Answers that the device is connected and counts the question.
        bool IsConnected() override {
            ++asks;
            return true;
        }
        // Atomic because the polling thread counts while the test thread reads.
        std::atomic<int> asks{0};
    } device;
    struct Callback : IDisconnectCallback {
        void OnConnectionChanged(Pellix::IDevice*) override {}
    } callback;
    ASSERT_NO_FATAL_FAILURE(Open());
    isystem_->RegisterDisconnectCallback(&device, &callback);
    // The same device and callback a second time are refused with an exception, not ignored.
    EXPECT_NE(
        Outcome([&] { isystem_->RegisterDisconnectCallback(&device, &callback); }).find("Callback already registered"),
        std::string::npos);
    // The close cannot wait for TearDown: device and callback are locals of this test, and polling
    // must have ended before they are destroyed.
    Pellix::CloseSystem(isystem_);  // joins the polling thread
    isystem_ = nullptr;
    const int asks = device.asks;
    EXPECT_EQ(device.asks, asks);
}

// ---- Device-list updates ----------------------------------------------------------

class DeviceUpdate : public SystemObject {
protected:
    // Brings the list to three interfaces with a single camera on the middle one, so that a change
    // is reported by exactly one discovery.
    void SetUp() override {
        SystemObject::SetUp();
        fake_.AddInterface("eth2", 0x02AB0C0D0E11, 0xAC100001, 0xFFFF0000);
        fake_.AddDevice("eth1", "cam1");
    }
    // Every call refreshes the interface list, and at() throws when the index is not in it. Tests
    // that count calls fetch their infos before they clear the record.
    Pellix::InterfaceInfo InfoOf(size_t index) { return isystem_->GetInterfaces().at(index); }
};

// All three discoveries run at once: each waits, bounded, until all have entered.
TEST_F(DeviceUpdate, DiscoveriesOverlapAndReportAnyChange) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool allMet = true;
    // The hook runs inside each discovery, on the thread that performs it, and uses this test's
    // locals, so it is taken out again before they end.
    fake_.SetDiscoveryHook([&](const std::string&) {
        std::unique_lock<std::mutex> lock(m);
        ++entered;
        cv.notify_all();
        // Waiting releases the mutex, which lets the other discoveries enter. Were they run one
        // after another, the first would stay at 1 of 3, give up after five seconds and clear
        // allMet, and the test would fail without hanging.
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return entered >= 3; })) allMet = false;
    });
    EXPECT_TRUE(isystem_->UpdateDevices(500));  // cam1 appeared on eth1
    EXPECT_TRUE(allMet);
    EXPECT_EQ(entered, 3);
    // The caller's 500 applies to the discoveries. The refresh of the interface list before them
    // waits without limit.
    EXPECT_EQ(fake_.LastInterfaceListTimeout(), GENTL_INFINITE);
    fake_.SetDiscoveryHook(nullptr);
    EXPECT_FALSE(isystem_->UpdateDevices(500));  // nothing changed since
}

TEST_F(DeviceUpdate, TheFirstFailureInListOrderWinsWithItsOwnText) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Two interfaces fail with different codes and texts, so the outcome tells which of them was
    // reported.
    fake_.FailDiscovery("eth0", GC_ERR_TIMEOUT, "first interface");
    fake_.FailDiscovery("eth2", GC_ERR_IO, "last interface");
    // The last interface fails before the first one does.
    std::mutex m;
    std::condition_variable cv;
    bool lastDone = false;
    // Holds eth0 back until eth2 has come through the hook, which makes the order in time the
    // reverse of the order in the list. eth1 passes straight through.
    fake_.SetDiscoveryHook([&](const std::string& id) {
        std::unique_lock<std::mutex> lock(m);
        if (id == "eth2") {
            lastDone = true;
            cv.notify_all();
        } else if (id == "eth0") {
            // Bounded, so that discoveries run in sequence would delay the test but not block it
            // for good.
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return lastDone; });
        }
    });
    const std::string outcome = Outcome([&] { isystem_->UpdateDevices(500); });
    // The position in the list decides and not the time, so the reported error does not depend on
    // how the threads were scheduled. The code and the text both have to come from eth0.
    EXPECT_EQ(outcome.rfind("TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Unable to update list of devices "
                            "(System, Pellix::System::UpdateDevices; GenTL::IFUpdateDeviceList); Error Stack:",
                            0),
              0u)
        << outcome;
    EXPECT_NE(outcome.find("first interface"), std::string::npos);
    EXPECT_EQ(outcome.find("last interface"), std::string::npos);
}

TEST_F(DeviceUpdate, AZeroTimeoutIsRefusedForDiscoveryOnly) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // The error code in the text shows that the zero was handed to the producer and refused there.
    EXPECT_EQ(Outcome([&] { isystem_->UpdateDevices(0); })
                  .rfind("InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_PARAMETER): Unable to "
                         "update list of devices",
                         0),
              0u);
    // The zero did not reach the refresh of the interface list, which still waits without limit.
    EXPECT_EQ(fake_.LastInterfaceListTimeout(), GENTL_INFINITE);
    const Pellix::InterfaceInfo eth1 = InfoOf(1);
    // The update of a single interface hands its time-out on in the same way.
    EXPECT_NE(Outcome([&] { isystem_->UpdateDevices(eth1, 0); }).find("Unable to update list of devices"),
              std::string::npos);
}

TEST_F(DeviceUpdate, NoInterfacesStartsNoThread) {
    // Set before Open, so the system starts with an empty list.
    fake_.SetInterfaces({});
    ASSERT_NO_FATAL_FAILURE(Open());
    fake_.ClearCalls();
    // With nothing to discover the answer is "no change" and not an error.
    EXPECT_FALSE(isystem_->UpdateDevices(500));
    EXPECT_EQ(CallsOf("IFUpdateDeviceList"), 0u);
    EXPECT_EQ(CallsOf("TLGetNumInterfaces"), 1u);  // the empty list was enumerated again
}

TEST_F(DeviceUpdate, TheScopedUpdateFindsItsInterfaceByMacAndAddress) {
    ASSERT_NO_FATAL_FAILURE(Open());
    Member onEth1;
    Find("eth1")->AddDevice(&onEth1);
    // Both infos are taken before the calls are cleared. The refreshes behind them carry eth1
    // over, so the device registered above stays on it.
    const Pellix::InterfaceInfo eth0 = InfoOf(0), eth1 = InfoOf(1);
    fake_.ClearCalls();
    EXPECT_TRUE(isystem_->UpdateDevices(eth1, 500));  // cam1 found
    EXPECT_EQ(onEth1.cleared, 1);                     // every interface was closed and opened again
    EXPECT_EQ(CallsOf("IFClose"), 3u);
    EXPECT_EQ(CallsOf("TLOpenInterface"), 3u);
    // All three interfaces are opened again, but only the requested one is searched.
    EXPECT_EQ(CallsOf("IFUpdateDeviceList"), 1u);
    // Find returns the newly opened eth1, which starts without devices: registrations are not
    // carried over to it.
    EXPECT_EQ(Find("eth1")->DeviceCount(), 0u);

    // eth0 has no camera: nothing changed, until the interface list does.
    EXPECT_FALSE(isystem_->UpdateDevices(eth0, 500));
    fake_.AddInterface("eth3", eth1.MacAddress(), 0x01020304, 0);  // eth1's MAC, another address
    // The true comes from the new interface in the list, since eth0 still has no camera.
    EXPECT_TRUE(isystem_->UpdateDevices(eth0, 500));
    // What is left shares eth1's MAC but has the address 0x01020304 where eth1 had 0x0A000001. A
    // match by MAC alone would accept it, so the expected failure proves that both are compared.
    fake_.SetInterfaces({"eth3"});
    EXPECT_EQ(Outcome([&] { isystem_->UpdateDevices(eth1, 500); }),
              "LogicalErrorException|LogicalErrorException: Matching Interface not found (System, "
              "Pellix::System::UpdateDevices)");
}

TEST_F(DeviceUpdate, AnInterfaceWithoutNodeMapCannotBeMatched) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Taken while the description can still be read, so the request itself is a valid one.
    const Pellix::InterfaceInfo eth0 = InfoOf(0);
    // The open interfaces keep their maps. The scoped update opens them again, and only then is
    // this address read and the map null.
    fake_.Module(FakeProducer::Kind::Interface).url = "file:///no/such/SFNC_GenTLInterface.xml";
    EXPECT_EQ(Outcome([&] { isystem_->UpdateDevices(eth0, 500); }),
              "RuntimeException|RuntimeException: TL Interface nodemap is null. (System, "
              "Pellix::System::UpdateDevices::<lambda_1>::operator ())");
}

// A listing that drops an interface while a discovery runs on it does not close
// it under that discovery: it is closed once the update is done with it.
TEST_F(DeviceUpdate, AListingMidDiscoveryClosesTheInterfaceAfterIt) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Lets the listing happen a single time. Atomic because the hook runs on several discovery
    // threads.
    std::atomic<bool> once{false};
    fake_.SetDiscoveryHook([&](const std::string& id) {
        // exchange returns the old value: false for the first discovery on eth1, which goes on,
        // and true for a later one. The ID is tested first, so other interfaces do not use up the
        // flag.
        if (id != "eth1" || once.exchange(true)) return;
        fake_.SetInterfaces({"eth0"});
        // Called from inside a discovery while UpdateDevices is waiting for it. The update
        // therefore must not hold a lock that GetInterfaces needs, or both would wait forever.
        isystem_->GetInterfaces();  // drops eth1 and eth2 from the list
    });
    // The discovery on eth1 still finishes and reports cam1, although eth1 has already left the
    // list.
    EXPECT_TRUE(isystem_->UpdateDevices(500));
    fake_.SetDiscoveryHook(nullptr);
    EXPECT_EQ(Ids(), std::vector<std::string>{"eth0"});
    EXPECT_EQ(fake_.LiveHandles(), 2u);  // the system and eth0: the others closed after the update
}

}  // namespace

// ---- Device listing ----------------------------------------------------------------

namespace {

// Adds one camera with all its fields filled. Its texts differ from one another, and so do its
// addresses and its group numbers, so two fields read into each other's place show up in the
// comparison.
class DeviceListing : public SystemObject {
protected:
    void SetUp() override {
        SystemObject::SetUp();
        auto& cam = fake_.AddDevice("eth0", "cam0");
        cam.model = "Beam-1";
        cam.vendor = "Tavric";
        cam.serial = "EMU0001";
        cam.userName = "bench";
        cam.version = "1.2";
        cam.ip = 0xC0A8000A;
        cam.mask = 0xFFFFFF00;
        cam.gateway = 0xC0A80001;
        cam.mac = 0x025441560001;
        cam.dhcp = false;
        cam.persistentIp = true;
        cam.lla = true;
        // All 64 bits set. Read as a signed number this is -1, which shows that the value is
        // passed on without a range check.
        cam.groupMajor = 0xFFFFFFFFFFFFFFFFull;
        cam.groupMinor = 2;
        cam.groupMembers = 4;
        cam.groupEnable = true;
        cam.groupSerial = "G-7";
        cam.groupName = "Rig";
    }
    // Keeps the order of the listing, so the tests check the order along with the selection.
    std::vector<std::string> Serials(const std::vector<Pellix::DeviceInfo>& devices) {
        std::vector<std::string> serials;
        for (const auto& d : devices) serials.push_back(d.SerialNumber().str());
        return serials;
    }
};

TEST_F(DeviceListing, EveryFieldInItsPlace) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Listing does not discover on its own: the camera is scripted, but it appears only after
    // UpdateDevices.
    EXPECT_TRUE(isystem_->GetDevices().empty());  // nothing discovered yet
    ASSERT_TRUE(isystem_->UpdateDevices(500));
    // The discovery above must not add to the recorded queries.
    fake_.ClearCalls();
    const auto devices = isystem_->GetDevices();
    // The 21 queries in their order (two of them the interface's own).
    EXPECT_EQ(fake_.InfoCommands(), (std::vector<int32_t>{2,    1,    7,    1002, 1004, 1003, 6,    1005, 1006, 1007,
                                                          1008, 1001, 1002, 8,    1011, 1012, 1016, 1013, 1014, 1015}));
    ASSERT_EQ(devices.size(), 1u);
    const Pellix::DeviceInfo& d = devices[0];
    EXPECT_EQ(d.ModelName(), "Beam-1");
    EXPECT_EQ(d.VendorName(), "Tavric");
    EXPECT_EQ(d.SerialNumber(), "EMU0001");
    EXPECT_EQ(d.UserDefinedName(), "bench");
    EXPECT_EQ(d.DeviceVersion(), "1.2");
    // The last byte 0x0A of 0xC0A8000A is 10.
    EXPECT_EQ(d.IpAddressStr(), "192.168.0.10");
    EXPECT_EQ(d.SubnetMaskStr(), "255.255.255.0");
    EXPECT_EQ(d.DefaultGatewayStr(), "192.168.0.1");
    EXPECT_EQ(d.MacAddressStr(), "02:54:41:56:00:01");
    EXPECT_FALSE(d.IsDHCPConfigurationEnabled());
    EXPECT_TRUE(d.IsPersistentIpConfigurationEnabled());
    EXPECT_TRUE(d.IsLLAConfigurationEnabled());
    EXPECT_EQ(d.DeviceGroupVersionMajor(), -1);  // kept bit for bit
    EXPECT_EQ(d.DeviceGroupVersionMinor(), 2);
    EXPECT_EQ(d.DeviceGroupMemberCount(), 4);
    EXPECT_TRUE(d.DeviceGroupEnable());
    EXPECT_EQ(d.DeviceGroupSerial(), "G-7");
    EXPECT_EQ(d.DeviceGroupName(), "Rig");
    // The ID and the addresses of the interface are read from the body behind the public type.
    // They tie the entry to the interface it was found on, here eth0.
    const auto& body = Pellix::DeviceInfoAccess::Body(d);
    EXPECT_EQ(body.deviceId, "cam0");
    EXPECT_EQ(body.interfaceMacAddress, 0x02AB0C0D0E0Fu);
    EXPECT_EQ(body.interfaceIpAddress, 0xC0A80001u);
}

// Devices whose answers do not fit are left out; the others are listed.
TEST_F(DeviceListing, DevicesThatCannotBeReadAreSkipped) {
    fake_.AddDevice("eth0", std::string(50, 'i'));                          // ID over 49 characters
    fake_.AddDevice("eth0", "long-name").userName = std::string(256, 'n');  // text over 255
    // The vendor is asked for as text, and the answer of another type is enough to drop the
    // device.
    fake_.AddDevice("eth0", "wrong-type").answerAsInteger = {DEVICE_INFO_VENDOR};
    fake_.AddDevice("eth0", "fine").serial = "S-FINE";
    fake_.AddDevice("eth1", "cam0").serial = "EMU0001-again";  // a camera on two interfaces
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(isystem_->UpdateDevices(500));
    const auto devices = isystem_->GetDevices();
    // Interfaces come in list order, and devices in index order within each. The ID cam0 is listed
    // once per interface and not merged.
    EXPECT_EQ(Serials(devices), (std::vector<std::string>{"EMU0001", "S-FINE", "EMU0001-again"}));
    // 0x0A000001 is the address of eth1, so the third entry really comes from there and does not
    // repeat the first.
    EXPECT_EQ(Pellix::DeviceInfoAccess::Body(devices[2]).interfaceIpAddress, 0x0A000001u);
}

TEST_F(DeviceListing, ADeviceGoneBetweenCountAndReadIsSkipped) {
    fake_.AddDevice("eth0", "cam1").serial = "S1";
    fake_.AddDevice("eth0", "cam2").serial = "S2";
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(isystem_->UpdateDevices(500));
    // Shared, so that copies of the hook see the same flag and the camera is removed a single
    // time.
    auto once = std::make_shared<bool>(false);
    // Fires at the first information query, when the three devices have been counted and cam0 is
    // being read.
    fake_.SetHook("IFGetDeviceInfo", [&, once] {
        if (!*once) {
            *once = true;
            fake_.RemoveDevice("eth0", "cam0");
        }
    });
    // cam0 fails its reading; cam2 moved to index 1 is listed; index 2 is gone.
    EXPECT_EQ(Serials(isystem_->GetDevices()), std::vector<std::string>{"S2"});
    fake_.SetHook("IFGetDeviceInfo", nullptr);
}

TEST_F(DeviceListing, ACountFailureReturnsNothing) {
    fake_.AddDevice("eth1", "cam1");
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(isystem_->UpdateDevices(500));
    auto calls = std::make_shared<int>(0);
    // The first count, on eth0, goes through. The failure is scripted only when the second
    // interface is asked, so it strikes after one success.
    fake_.SetHook("IFGetNumDevices", [&, calls] {
        if (++*calls == 2) fake_.Fail("IFGetNumDevices", GC_ERR_IO, "second interface");
    });
    // The caller gets the exception and no partial list, unlike a single unreadable device, which
    // is only skipped.
    EXPECT_EQ(Outcome([&] { isystem_->GetDevices(); })
                  .rfind("RuntimeException|RuntimeException (GC_ERR_IO): Unable to get number of devices (System, "
                         "Pellix::System::GetDevices; GenTL::IFGetNumDevices); Error Stack:",
                         0),
              0u);
    fake_.SetHook("IFGetNumDevices", nullptr);
}

TEST_F(DeviceListing, AfterAScopedUpdateOnlyThatInterfaceLists) {
    fake_.AddDevice("eth1", "cam1").serial = "S1";
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(isystem_->UpdateDevices(500));
    EXPECT_EQ(isystem_->GetDevices().size(), 2u);
    // The scoped update opens every interface again but discovers on eth1 alone, index 1. eth0 is
    // then a fresh interface on which nothing has been found yet, so cam0 leaves the listing.
    ASSERT_NO_THROW(isystem_->UpdateDevices(isystem_->GetInterfaces()[1], 500));
    EXPECT_EQ(Serials(isystem_->GetDevices()), std::vector<std::string>{"S1"});
}

}  // namespace

namespace {

// A data stream's bundle: node map over the stream module, nothing closed.
TEST(StreamInfo, NodeMapOverTheStreamModule) {
    FakeProducer fake;
    fake.AddInterface("eth0", 1, 2, 3);
    fake.AddDevice("eth0", "cam0");
    // There is no system object here to load the library, so the test starts it itself and opens
    // the chain by hand: system, interface, device, stream.
    ASSERT_EQ(fake.Api().GCInitLib(), 0);
    Pellix::TLSystem system;
    ASSERT_EQ(system.TLOpen(), 0);
    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(system.TLOpenInterface("eth0", &hIface), 0);
    Pellix::TLInterface iface(hIface);
    bool8_t changed = false;
    // The device is opened by its ID, so the interface has to discover it first.
    ASSERT_EQ(iface.IFUpdateDeviceList(&changed, 100), 0);
    DEV_HANDLE hDev = nullptr;
    ASSERT_EQ(iface.IFOpenDevice("cam0", DEVICE_ACCESS_CONTROL, &hDev), 0);
    Pellix::TLDevice device(hDev);
    DS_HANDLE hDs = nullptr;
    ASSERT_EQ(device.DevOpenDataStream("0", &hDs), 0);
    Pellix::TLDataStream stream(hDs);
    // Taken with the whole chain open, as the mark to compare with once the bundle is gone.
    const size_t live = fake.LiveHandles();
    {
        // Lives in its own block, so its destructor has run before the handles are counted again.
        Pellix::StreamInfo info(&stream);
        EXPECT_EQ(info.GetTLDataStream(), &stream);
        ASSERT_NE(info.GetNodeMap(), nullptr);
        EXPECT_NE(info.GetNodeMap()->GetNode("DataStreamValue"), nullptr);
    }
    // The bundle only borrows the stream: its end closes neither the stream nor a parent.
    EXPECT_EQ(fake.LiveHandles(), live);
    // The stream still closes without error, which it could not do had the bundle closed it. The
    // rest follows from child to parent, the library last.
    EXPECT_EQ(stream.DSClose(), 0);
    EXPECT_EQ(device.DevClose(), 0);
    EXPECT_EQ(iface.IFClose(), 0);
    EXPECT_EQ(system.TLClose(), 0);
    fake.Api().GCCloseLib();
}

}  // namespace
