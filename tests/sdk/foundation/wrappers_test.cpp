// The module wrappers over the scripted producer: handles replaced, results passed
// through untouched, nothing closed behind the owner's back, and every call going
// through the active table.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>

#include "netns/netns_pair.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/ProducerApi.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/foundation/TLEvent.h"
#include "sdk/foundation/TLInterface.h"
#include "sdk/foundation/TLSystem.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeProducer;

// Each wrapper holds one producer handle and forwards its calls to the active function table, so
// the tests compare what comes back with what the scripted producer recorded. The fixture supplies
// an initialised library with one interface and one device behind it, but opens no system: a test
// does that itself and wraps the handles it gets in the next class down. The tests at the end
// leave the fixture aside and check the binding itself, up to the real producer.
class Wrappers : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 0x0000AABBCCDDEEFFull, 0xC0A80A01, 0xFFFFFF00);
        fake_.AddDevice("eth0", "cam0");
        ASSERT_EQ(fake_.Api().GCInitLib(), 0);
    }
    void TearDown() override { fake_.Api().GCCloseLib(); }

    FakeProducer fake_;
};

TEST_F(Wrappers, SecondSystemOpenIsRefusedAndLeavesItsHandleNull) {
    Pellix::TLSystem first, second;
    ASSERT_EQ(first.TLOpen(), 0);
    EXPECT_NE(first.GetHandle(), nullptr);
    // The producer allows one open system at a time. The refused open must not leave a stale or
    // borrowed handle in second.
    EXPECT_EQ(second.TLOpen(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second.GetHandle(), nullptr);
    // The unopened wrapper hands its null handle to the producer.
    uint32_t count = 0;
    EXPECT_EQ(second.TLGetNumInterfaces(&count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(first.TLClose(), 0);
}

TEST_F(Wrappers, ProducerCodesPassThroughUnchanged) {
    Pellix::TLSystem system;
    ASSERT_EQ(system.TLOpen(), 0);
    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(system.TLOpenInterface("eth0", &hIface), 0);
    Pellix::TLInterface iface(hIface);
    bool8_t changed = false;
    // A second argument of 0 is refused and 100 is accepted by the producer; the wrapper neither
    // corrects nor checks the value. The first accepted update reports a change.
    EXPECT_EQ(iface.IFUpdateDeviceList(&changed, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(iface.IFUpdateDeviceList(&changed, 100), 0);
    EXPECT_TRUE(changed);
    // A handle of another kind is refused by the producer, not by the wrapper.
    Pellix::TLInterface wrongKind(system.GetHandle());
    uint32_t n = 0;
    EXPECT_EQ(wrongKind.IFGetNumDevices(&n), GC_ERR_INVALID_HANDLE);
    DEV_HANDLE hDev = nullptr;
    ASSERT_EQ(iface.IFOpenDevice("cam0", DEVICE_ACCESS_CONTROL, &hDev), 0);
    Pellix::TLDevice device(hDev);
    DS_HANDLE hDs = nullptr;
    ASSERT_EQ(device.DevOpenDataStream("0", &hDs), 0);
    Pellix::TLDataStream stream(hDs);
    EXPECT_EQ(stream.DSGetBufferChunkData(nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EVENT_HANDLE hEvent = nullptr;
    ASSERT_EQ(device.GCRegisterEvent(EVENT_REMOTE_DEVICE, &hEvent), 0);
    EXPECT_EQ(device.GCRegisterEvent(EVENT_REMOTE_DEVICE, &hEvent), GC_ERR_RESOURCE_IN_USE);
    Pellix::TLEvent event(hEvent);
    EXPECT_EQ(event.GetHandle(), hEvent);
    // Children go before parents: the event, the stream, the device, the interface, then the
    // system, the reverse of the opening order.
    EXPECT_EQ(device.GCUnregisterEvent(EVENT_REMOTE_DEVICE), 0);
    EXPECT_EQ(stream.DSClose(), 0);
    EXPECT_EQ(device.DevClose(), 0);
    EXPECT_EQ(iface.IFClose(), 0);
    EXPECT_EQ(system.TLClose(), 0);
}

TEST_F(Wrappers, DeletingAWrapperClosesNothing) {
    auto system = std::make_unique<Pellix::TLSystem>();
    ASSERT_EQ(system->TLOpen(), 0);
    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(system->TLOpenInterface("eth0", &hIface), 0);
    // Taken while the system and the interface are open; the same count after both wrappers are
    // gone shows that neither destructor closed its handle.
    const size_t live = fake_.LiveHandles();
    fake_.ClearCalls();
    // The temporary wrapper is built and destroyed in one line, so the empty call list covers its
    // constructor as well as its destructor.
    delete new Pellix::TLInterface(hIface);
    system.reset();
    EXPECT_TRUE(fake_.Calls().empty());
    EXPECT_EQ(fake_.LiveHandles(), live);
    // The interface is still open in the producer.
    Pellix::TLInterface again(hIface);
    // The 7 tells a written 0 from an untouched variable. The count is 0 with cam0 added in SetUp
    // and no IFUpdateDeviceList run in this test.
    uint32_t n = 7;
    EXPECT_EQ(again.IFGetNumDevices(&n), 0);
    EXPECT_EQ(n, 0u);
}

// A table of its own receives every call of a sequence through the wrappers, in
// order, with the wrapped handle.
TEST_F(Wrappers, TheActiveTableReceivesEveryCall) {
    Pellix::TLSystem system;
    // Drops whatever SetUp left in the record, so that the list begins with TLOpen.
    fake_.ClearCalls();
    ASSERT_EQ(system.TLOpen(), 0);
    uint32_t count = 0;
    ASSERT_EQ(system.TLGetNumInterfaces(&count), 0);
    EXPECT_EQ(count, 1u);
    char id[32];
    size_t size = sizeof id;
    ASSERT_EQ(system.TLGetInterfaceID(0, id, &size), 0);
    EXPECT_STREQ(id, "eth0");
    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(system.TLOpenInterface(id, &hIface), 0);
    Pellix::TLInterface iface(hIface);
    // A call the producer refuses is recorded too, so IFForceIp stands in the expected list beside
    // the successful ones.
    EXPECT_EQ(iface.IFForceIp(0, 1, 1, 0), GC_ERR_INVALID_PARAMETER);
    // On a little-endian host htonl turns 0x0A000001 into 0x0100000A on the way in; the listing
    // below gives 0x0A000001 again.
    EXPECT_EQ(iface.IFAddUnicastDiscoveryDevice(htonl(0x0A000001)), 0);  // taken in network order
    // n goes in as the room in targets, 4, and comes back as the number of entries, 1.
    uint32_t targets[4] = {}, n = 4;
    EXPECT_EQ(iface.IFGetUnicastDiscoveryDevices(targets, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(targets[0], 0x0A000001u);  // listed in host order
    EXPECT_EQ(iface.IFClose(), 0);
    EXPECT_EQ(system.TLClose(), 0);
    const std::vector<std::string> expected = {"TLOpen",
                                               "TLGetNumInterfaces",
                                               "TLGetInterfaceID",
                                               "TLOpenInterface",
                                               "IFForceIp",
                                               "IFAddUnicastDiscoveryDevice",
                                               "IFGetUnicastDiscoveryDevices",
                                               "IFClose",
                                               "TLClose"};
    // Comparing whole lists catches a missing call, an extra one and a changed order alike.
    EXPECT_EQ(fake_.Calls(), expected);
}

TEST(ProducerBinding, SwappingAndRestoringTheTable) {
    const Pellix::ProducerApi* before = &Pellix::Producer();
    EXPECT_EQ(before, &Pellix::DefaultProducerApi());
    {
        // Building a FakeProducer makes its table the active one and destroying it puts the former
        // table back, so the swap lasts as long as this scope.
        FakeProducer fake;
        EXPECT_EQ(&Pellix::Producer(), &fake.Api());
    }
    EXPECT_EQ(&Pellix::Producer(), &Pellix::DefaultProducerApi());
}

// The default table holds the linked producer's own functions, every one.
TEST(ProducerBinding, DefaultEntriesAreTheProducersFunctions) {
    // Each entry is compared by address. Handles of different modules share a type, so entries
    // such as TLClose and IFClose could be swapped and still compile; a check like this shows it.
    // The list is written by hand, so a new entry in the table needs a line here too.
    const Pellix::ProducerApi& api = Pellix::DefaultProducerApi();
    EXPECT_EQ(api.GCInitLib, &GenTL::GCInitLib);
    EXPECT_EQ(api.GCCloseLib, &GenTL::GCCloseLib);
    EXPECT_EQ(api.GCGetLastError, &GenTL::GCGetLastError);
    EXPECT_EQ(api.GCReadPort, &GenTL::GCReadPort);
    EXPECT_EQ(api.GCWritePort, &GenTL::GCWritePort);
    EXPECT_EQ(api.GCGetPortURL, &GenTL::GCGetPortURL);
    EXPECT_EQ(api.GCGetPortInfo, &GenTL::GCGetPortInfo);
    EXPECT_EQ(api.GCRegisterEvent, &GenTL::GCRegisterEvent);
    EXPECT_EQ(api.GCUnregisterEvent, &GenTL::GCUnregisterEvent);
    EXPECT_EQ(api.GCGetNumPortURLs, &GenTL::GCGetNumPortURLs);
    EXPECT_EQ(api.GCGetPortURLInfo, &GenTL::GCGetPortURLInfo);
    EXPECT_EQ(api.GCReadPortStacked, &GenTL::GCReadPortStacked);
    EXPECT_EQ(api.GCWritePortStacked, &GenTL::GCWritePortStacked);
    EXPECT_EQ(api.TLOpen, &GenTL::TLOpen);
    EXPECT_EQ(api.TLClose, &GenTL::TLClose);
    EXPECT_EQ(api.TLGetInfo, &GenTL::TLGetInfo);
    EXPECT_EQ(api.TLGetNumInterfaces, &GenTL::TLGetNumInterfaces);
    EXPECT_EQ(api.TLGetInterfaceID, &GenTL::TLGetInterfaceID);
    EXPECT_EQ(api.TLGetInterfaceInfo, &GenTL::TLGetInterfaceInfo);
    EXPECT_EQ(api.TLOpenInterface, &GenTL::TLOpenInterface);
    EXPECT_EQ(api.TLUpdateInterfaceList, &GenTL::TLUpdateInterfaceList);
    EXPECT_EQ(api.IFClose, &GenTL::IFClose);
    EXPECT_EQ(api.IFUpdateDeviceList, &GenTL::IFUpdateDeviceList);
    EXPECT_EQ(api.IFGetInfo, &GenTL::IFGetInfo);
    EXPECT_EQ(api.IFGetNumDevices, &GenTL::IFGetNumDevices);
    EXPECT_EQ(api.IFGetDeviceID, &GenTL::IFGetDeviceID);
    EXPECT_EQ(api.IFGetDeviceInfo, &GenTL::IFGetDeviceInfo);
    EXPECT_EQ(api.IFOpenDevice, &GenTL::IFOpenDevice);
    EXPECT_EQ(api.DevClose, &GenTL::DevClose);
    EXPECT_EQ(api.DevGetInfo, &GenTL::DevGetInfo);
    EXPECT_EQ(api.DevGetPort, &GenTL::DevGetPort);
    EXPECT_EQ(api.DevGetNumDataStreams, &GenTL::DevGetNumDataStreams);
    EXPECT_EQ(api.DevGetDataStreamID, &GenTL::DevGetDataStreamID);
    EXPECT_EQ(api.DevOpenDataStream, &GenTL::DevOpenDataStream);
    EXPECT_EQ(api.DSClose, &GenTL::DSClose);
    EXPECT_EQ(api.DSAnnounceBuffer, &GenTL::DSAnnounceBuffer);
    EXPECT_EQ(api.DSAllocAndAnnounceBuffer, &GenTL::DSAllocAndAnnounceBuffer);
    EXPECT_EQ(api.DSQueueBuffer, &GenTL::DSQueueBuffer);
    EXPECT_EQ(api.DSRevokeBuffer, &GenTL::DSRevokeBuffer);
    EXPECT_EQ(api.DSFlushQueue, &GenTL::DSFlushQueue);
    EXPECT_EQ(api.DSGetInfo, &GenTL::DSGetInfo);
    EXPECT_EQ(api.DSGetBufferID, &GenTL::DSGetBufferID);
    EXPECT_EQ(api.DSGetBufferInfo, &GenTL::DSGetBufferInfo);
    EXPECT_EQ(api.DSStartAcquisition, &GenTL::DSStartAcquisition);
    EXPECT_EQ(api.DSStopAcquisition, &GenTL::DSStopAcquisition);
    EXPECT_EQ(api.DSGetBufferChunkData, &GenTL::DSGetBufferChunkData);
    EXPECT_EQ(api.EventGetData, &GenTL::EventGetData);
    EXPECT_EQ(api.EventGetDataInfo, &GenTL::EventGetDataInfo);
    EXPECT_EQ(api.EventGetInfo, &GenTL::EventGetInfo);
    EXPECT_EQ(api.EventFlush, &GenTL::EventFlush);
    EXPECT_EQ(api.EventKill, &GenTL::EventKill);
    EXPECT_EQ(api.IFForceIp, &GenTL::IFForceIp);
    EXPECT_EQ(api.IFAddUnicastDiscoveryDevice, &GenTL::IFAddUnicastDiscoveryDevice);
    EXPECT_EQ(api.IFRemoveUnicastDiscoveryDevice, &GenTL::IFRemoveUnicastDiscoveryDevice);
    EXPECT_EQ(api.IFGetUnicastDiscoveryDevices, &GenTL::IFGetUnicastDiscoveryDevices);
    EXPECT_EQ(api.DevSendActionCommand, &GenTL::DevSendActionCommand);
    EXPECT_EQ(api.DSWaitForNextLeader, &GenTL::DSWaitForNextLeader);
    EXPECT_EQ(api.DSResetWaitForNextLeader, &GenTL::DSResetWaitForNextLeader);
    EXPECT_EQ(api.DSSetupResendRetryParams, &GenTL::DSSetupResendRetryParams);
}

// Through the default table the SDK talks to the real producer.
TEST(ProducerBinding, TheDefaultTableReachesTheRealProducer) {
    std::string why;
    // The real producer is run only inside a private network namespace; where one cannot be
    // entered the test is skipped with the reason in why.
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    // Fatal, because with a fake's table still active the rest would test the wrong producer.
    ASSERT_EQ(&Pellix::Producer(), &Pellix::DefaultProducerApi());
    Pellix::TLSystem first, second;
    // Opening before GCInitLib is refused, and the refusal does not spoil the wrapper: the same
    // object opens below once the library is initialised.
    EXPECT_EQ(first.TLOpen(), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(Pellix::Producer().GCInitLib(), 0);
    ASSERT_EQ(first.TLOpen(), 0);
    EXPECT_EQ(second.TLOpen(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second.GetHandle(), nullptr);
    // Read before the next failing call, which would put its own error in place of this one.
    EXPECT_NE(Pellix::LastErrorText().find("must be matched with a call to GenTL::TLClose()"), std::string::npos);
    Pellix::TLInterface none;
    bool8_t changed = false;
    // A default-built wrapper carries no valid handle, and the producer's answer is about the
    // handle although the second argument is 0, a value the scripted producer refuses on an open
    // interface.
    EXPECT_EQ(none.IFUpdateDeviceList(&changed, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(first.TLClose(), 0);
    EXPECT_EQ(Pellix::Producer().GCCloseLib(), 0);
}

}  // namespace
