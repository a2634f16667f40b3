// The GigE Vision interface module over a scripted control channel: discovery and
// its change rule, the interface information, device IDs, the port URL, the
// refusing defaults and Close.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fake_hal.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/interface_gev.h"
#include "stored_error.h"

namespace {

using namespace GenTL;
using tavric::testing::FakeHal;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;

// On a little-endian host the value lies in memory as C0 A8 01 0A, the order in which the four
// parts of an address travel on the wire.
constexpr uint32_t kCamA = 0x0A01A8C0;  // 192.168.1.10 as carried in an acknowledge
constexpr uint32_t kCamB = 0x0B01A8C0;
constexpr uint32_t kCamC = 0x0C01A8C0;

// Each test builds its module over its own FakeHal, scripts that fake through its public fields
// and looks at what the module hands back and which error entries are stored. The module is given
// a pointer to hal, so hal is declared first: members are destroyed in reverse order and the fake
// outlives the module.
struct InterfaceGevTest : ::testing::Test {
    FakeHal hal;
    AdapterHandle* adapter = nullptr;
    std::unique_ptr<InterfaceGev> module;
    // No object lies behind this handle. The tests just compare it with what GetParentTL gives
    // back.
    TL_HANDLE parent = reinterpret_cast<TL_HANDLE>(0x1234);

    // The test body calls this rather than SetUp, so a test decides when the adapter is opened. It
    // returns void because ASSERT_EQ needs that. The ID matters to tests that fill hal.facts,
    // since they use the same text as the key.
    void Build(const std::string& id = "aabbccddeeff") {
        ASSERT_EQ(hal.OpenInterface(id, &adapter), 0);
        module = std::make_unique<InterfaceGev>(&hal, parent, adapter);
        ASSERT_EQ(module->Open(), 0);
    }
    void TearDown() override {
        // A test that has closed the module itself leaves openAdapters at 0, and a second Close is
        // skipped.
        if (module && hal.openAdapters) {
            // A test may have scripted a failing close. This puts it back so that the cleanup
            // itself succeeds.
            hal.closeRc = 0;
            module->Close();
        }
    }
    // Queues one scripted answer, runs one update that must end with rc, and returns the change
    // flag.
    bool8_t Update(DiscoveredDevices found, GC_ERROR rc = 0) {
        hal.discoveries.push_back({rc, std::move(found)});
        // 7 is neither 0 nor 1, so an update that never writes the flag shows up in the returned
        // value.
        bool8_t changed = 7;
        EXPECT_EQ(module->UpdateDeviceList(&changed, 500), rc);
        return changed;
    }
    // EXPECT_EQ is used because a function with a return value cannot hold an ASSERT. The buffer
    // starts zeroed, so a call that writes nothing yields an empty string.
    std::string DeviceId(uint32_t index) {
        char buffer[64] = {};
        size_t size = sizeof buffer;
        EXPECT_EQ(module->GetDeviceID(index, buffer, &size), 0);
        return buffer;
    }
};

// An entry is the pair of address and ID. The lists are compared without regard to order, but the
// number of times an entry occurs counts.
TEST_F(InterfaceGevTest, DeviceListChangesOnlyWhenTheMultisetOfEntriesChanges) {
    Build();
    const DiscoveredDevices two = {{kCamA, "CAM-A"}, {kCamB, "CAM-B"}};
    EXPECT_EQ(Update({}), 0) << "empty before, empty after";
    EXPECT_EQ(Update(two), 1);
    struct Case {
        const char* what;
        DiscoveredDevices found;
        bool8_t changed;
    };
    // Every row is judged against the list the row before it left, starting from two, so moving or
    // removing a row changes what the next must expect. For example, A, A, B followed by A, B, B
    // has the same size and the same distinct entries, yet A falls from two to one and the flag is
    // 1.
    const std::vector<Case> cases = {
        {"same cameras in reverse order", {{kCamB, "CAM-B"}, {kCamA, "CAM-A"}}, 0},
        {"back in the first order", two, 0},
        {"a camera took a new address", {{kCamA, "CAM-A"}, {kCamC, "CAM-B"}}, 1},
        {"back again", two, 1},
        {"one camera answered twice", {{kCamA, "CAM-A"}, {kCamB, "CAM-B"}, {kCamA, "CAM-A"}}, 1},
        {"the same duplicate again", {{kCamA, "CAM-A"}, {kCamA, "CAM-A"}, {kCamB, "CAM-B"}}, 0},
        {"same size, other multiplicities", {{kCamA, "CAM-A"}, {kCamB, "CAM-B"}, {kCamB, "CAM-B"}}, 1},
        {"a camera gone", {{kCamB, "CAM-B"}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Update(c.found), c.changed) << c.what;

    // Duplicates are kept and counted.
    Update({{kCamA, "CAM-A"}, {kCamA, "CAM-A"}});
    uint32_t count = 0;
    ASSERT_EQ(module->GetNumDevices(&count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(DeviceId(0), "CAM-A");
    EXPECT_EQ(DeviceId(1), "CAM-A");
    EXPECT_EQ(module->GetDeviceList()[0].ipAddress, kCamA) << "address kept in network order";
}

// An update can fail in two ways here: the module refuses the time-out, or the control channel
// reports an error. Neither may touch the caller's flag or the stored list.
TEST_F(InterfaceGevTest, FailedOrRefusedUpdateKeepsTheListAndTheFlag) {
    Build();
    Update({{kCamA, "CAM-A"}, {kCamB, "CAM-B"}});
    bool8_t changed = 0;  // any write here would say 1: nothing found differs from two cameras
    // A time-out of 0 is an invalid parameter, not a request to look without waiting.
    EXPECT_EQ(module->UpdateDeviceList(&changed, 0), GC_ERR_INVALID_PARAMETER);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::UpdateDeviceList", "input iTimeout==0"));
    EXPECT_EQ(changed, 0);
    // The answer queued by Update above has been used up, so the queue is empty before the next
    // one is scripted.
    EXPECT_TRUE(hal.discoveries.empty());

    hal.discoveries.push_back({GC_ERR_IO, {}});
    EXPECT_EQ(module->UpdateDeviceList(&changed, 100), GC_ERR_IO);
    EXPECT_EQ(changed, 0);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The module's own line is at index 0, ahead of the other entry for the same failure.
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::UpdateDeviceList", "GenTL::GC_ERR_IO(-1010)"));
    EXPECT_EQ(hal.lastTimeout, 100u);
    uint32_t count = 0;
    ASSERT_EQ(module->GetNumDevices(&count), 0);
    EXPECT_EQ(count, 2u);
    // Index 1 is still the second camera, so the old order has survived along with the old count.
    EXPECT_EQ(DeviceId(1), "CAM-B");

    // A null flag still replaces the list.
    hal.discoveries.push_back({0, {{kCamC, "CAM-C"}}});
    ASSERT_EQ(module->UpdateDeviceList(nullptr, 1), 0);
    EXPECT_EQ(DeviceId(0), "CAM-C");
}

// The answers are collected until the time is up, so no time-out at all stands for
// the longest wait discovery has elsewhere; every other time-out goes through as given.
TEST_F(InterfaceGevTest, NoTimeOutWaitsTheLongestDiscoveryWait) {
    Build();
    // GENTL_INFINITE - 1 is the edge: it goes through unchanged, so the replacement applies to the
    // one value GENTL_INFINITE and is not an upper limit on long waits.
    const struct {
        uint64_t given, used;
    } cases[] = {
        {1, 1}, {500, 500}, {GENTL_INFINITE - 1, GENTL_INFINITE - 1}, {GENTL_INFINITE, kLongestDiscoveryWaitMs}};
    for (const auto& c : cases) {
        hal.discoveries.push_back({0, {}});
        bool8_t changed = 0;
        ASSERT_EQ(module->UpdateDeviceList(&changed, c.given), 0) << c.given;
        EXPECT_EQ(hal.lastTimeout, c.used) << c.given;
    }
}

TEST_F(InterfaceGevTest, AddressCommandsAnswerInt64OfEightBytes) {
    Build();
    hal.facts["aabbccddeeff"] = {0xAABBCCDDEEFFull, 0xC0A8010A, 0xFFFFFF00};
    const struct {
        INTERFACE_INFO_CMD cmd;
        int64_t value;
    } cases[] = {{INTERFACE_INFO_GEV_MAC_ADDRESS, 0xAABBCCDDEEFF},
                 {INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, 0xC0A8010A},
                 {INTERFACE_INFO_GEV_SUBNET_MASK, 0xFFFFFF00}};
    for (const auto& c : cases) {
        INFO_DATATYPE type = 0;
        int64_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(module->GetInfo(c.cmd, &type, &value, &size), 0) << c.cmd;
        EXPECT_EQ(type, INFO_DATATYPE_INT64);
        EXPECT_EQ(size, 8u);
        // A mask of 0xFFFFFF00 must arrive as 4294967040. Passing through a signed 32-bit value
        // would turn it into -256.
        EXPECT_EQ(value, c.value);
    }
    hal.queryRc = GC_ERR_NOT_AVAILABLE;
    const struct {
        INTERFACE_INFO_CMD cmd;
        const char* text;
    } failures[] = {
        {INTERFACE_INFO_GEV_MAC_ADDRESS, "GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS is not implemented"},
        {INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, "GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS is not implemented"},
        {INTERFACE_INFO_GEV_SUBNET_MASK, "GenTL::INTERFACE_INFO_GEV_SUBNET_MASK is not implemented"}};
    for (const auto& f : failures) {
        // A start value that the call would have to overwrite, so the check below can tell that a
        // failure leaves the type alone.
        INFO_DATATYPE type = 99;
        size_t size = 8;
        // With a null buffer the call asks just for type and size, and even that fails when the
        // channel cannot supply the value.
        EXPECT_EQ(module->GetInfo(f.cmd, &type, nullptr, &size), GC_ERR_NOT_AVAILABLE);
        const auto entries = StoredEntries();
        // The count is two in every round, so the entries of one failure do not pile up on those
        // of the one before.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::GetInfo", f.text)) << entries[0].message;
        EXPECT_EQ(type, 99);
    }
}

TEST_F(InterfaceGevTest, NamesAndTheirFallbackWhenTheIdIsMissing) {
    Build();
    struct {
        INTERFACE_INFO_CMD cmd;
        std::string text;
    } cases[] = {{INTERFACE_INFO_ID, "aabbccddeeff"},
                 {INTERFACE_INFO_DISPLAYNAME, "GigE Interface ( MAC:aabbccddeeff )"},
                 {INTERFACE_INFO_TLTYPE, "GEV"}};
    for (const auto& c : cases) {
        INFO_DATATYPE type = 0;
        char buffer[64] = {};
        size_t size = sizeof buffer;
        ASSERT_EQ(module->GetInfo(c.cmd, &type, buffer, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_EQ(buffer, c.text);
        // The size includes the terminating zero: "GEV" gives 4.
        EXPECT_EQ(size, c.text.size() + 1);
    }
    INFO_DATATYPE type = 0;
    size_t size = 0;
    // 3 is none of the commands the module answers. The stored line names Interface::GetInfo, so
    // an unknown command ends in the base class, which refuses it.
    EXPECT_EQ(module->GetInfo(3, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::Interface::GetInfo",
                            "iInfoCmd must be one of :\nGenTL::INTERFACE_INFO_ID, GenTL::INTERFACE_INFO_TLTYPE, "
                            "\nGenTL::INTERFACE_INFO_DISPLAYNAME, GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS, "
                            "\nGenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, GenTL::INTERFACE_INFO_GEV_SUBNET_MASK"));

    FakeHal failing;
    // This has to be set before the module is constructed, because the constructor is what asks
    // for the ID.
    failing.interfaceIdRc = GC_ERR_ERROR;
    AdapterHandle* other = nullptr;
    failing.OpenInterface("x", &other);
    tavric::testing::StoreMarker();
    InterfaceGev unnamed(&failing, nullptr, other);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The single entry comes from the control channel. The constructor adds no line of its own and
    // still leaves a usable object with fallback texts.
    EXPECT_EQ(entries[0].message.find("GenTL::HALGev::GetInterfaceId"), 0u) << "construction records nothing";
    EXPECT_EQ(unnamed.GetInterfaceIdText(), "Failed to Get InterfaceId");
    EXPECT_EQ(unnamed.GetDisplayName(), "GigEInterface ( unknown MAC )");
    char buffer[64] = {};
    size = sizeof buffer;
    // The fallback is served like a real ID, with return code 0, so a caller cannot tell from the
    // code that the lookup failed.
    ASSERT_EQ(unnamed.GetInfo(INTERFACE_INFO_ID, &type, buffer, &size), 0);
    EXPECT_STREQ(buffer, "Failed to Get InterfaceId");
    // This adapter belongs to the local fake, which TearDown does not know, so it is closed here
    // by hand.
    failing.CloseInterface(other);
}

TEST_F(InterfaceGevTest, DeviceIdChecksIndexFirstThenSize) {
    Build();
    Update({{kCamA, "CAM-A"}, {kCamB, "CAM-B"}, {kCamC, "CAM-C"}});
    // Both the index and the size pointer are wrong. The index error wins, which shows the order
    // of the checks; the next call has a valid index and gets the parameter error.
    EXPECT_EQ(module->GetDeviceID(3, nullptr, nullptr), GC_ERR_INVALID_INDEX);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::GetDeviceID",
                            "iIndex==3 is invalid; iIndex must be 0 <= iIndex <=2"));
    EXPECT_EQ(module->GetDeviceID(0, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    size_t size = 0;
    ASSERT_EQ(module->GetDeviceID(2, nullptr, &size), 0);
    // "CAM-C" has five characters, and the terminating zero makes six.
    EXPECT_EQ(size, 6u);
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    size = 5;
    EXPECT_EQ(module->GetDeviceID(2, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    // A refused call does not report the needed size through piSize. The caller learns it from a
    // call with a null buffer.
    EXPECT_EQ(size, 5u);
    entries = StoredEntries();
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::GetDeviceID",
                            "*piSize=5 < idSize=6. *piSize must be >= idSize"));
    size = 6;
    ASSERT_EQ(module->GetDeviceID(2, buffer, &size), 0);
    EXPECT_EQ(std::string(buffer, 7), std::string("CAM-C\0x", 7)) << "bytes after the zero untouched";
}

TEST_F(InterfaceGevTest, PortUrlCarriesTwoZeroBytes) {
    Build();
    size_t need = 0;
    ASSERT_EQ(module->GetPortURL(nullptr, &need), 0);
    // Four bytes beyond the needed size stay 'x', so a write past the end would be seen.
    std::vector<char> url(need + 4, 'x');
    size_t size = need - 1;
    EXPECT_EQ(module->GetPortURL(url.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, need - 1);
    EXPECT_TRUE(IsErrorLine(
        StoredEntries()[0].message, "GenTL::InterfaceGev::GetPortURL",
        "*piSize=" + std::to_string(need - 1) + " < len=" + std::to_string(need) + ". iSize must be >= len"));
    size = need;
    ASSERT_EQ(module->GetPortURL(url.data(), &size), 0);
    // The size counts the text, its terminator and one more zero byte, hence strlen plus 2.
    EXPECT_EQ(std::strlen(url.data()) + 2, need);
    EXPECT_EQ(url[need - 1], '\0');
    EXPECT_EQ(url[need], 'x');
    // rfind with position 0 can match just at the start, so a result of 0 means that the URL
    // begins with this text.
    EXPECT_EQ(std::string(url.data())
                  .rfind("local:SFNC_GenTLInterface_Reference_Version_1_0_0_Schema_1_1.xml;"
                         "F0F00000;",
                         0),
              0u);
    uint32_t urls = 0;
    ASSERT_EQ(module->GetNumPortURLs(&urls), 0);
    EXPECT_EQ(urls, 1u);
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(module->GetParentTL(&tl), 0);
    EXPECT_EQ(tl, parent);
    AdapterHandle* got = nullptr;
    ASSERT_EQ(module->GetHALAdapter(&got), 0);
    EXPECT_EQ(got, adapter);
    EXPECT_EQ(module->GetHALAdapter(nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(module->RegisterEvent(0, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(module->ReadPortStacked(nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
}

// The base class can be created on its own. Its refusals use two codes: device information and
// opening answer not implemented, while ForceIp and the unicast discovery calls answer not
// available.
TEST(InterfaceBase, RefusesWhatOnlyTheGigEVisionInterfaceDoes) {
    Interface module;
    EXPECT_EQ(module.GetDeviceInfo("x", 0, nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::Interface::GetDeviceInfo",
                            "only GEV interfaces are supported"));
    EXPECT_EQ(module.OpenDevice("x", DEVICE_ACCESS_CONTROL, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(
        IsErrorLine(StoredEntries()[0].message, "GenTL::Interface::OpenDevice", "only GEV interfaces are supported"));
    EXPECT_EQ(module.ForceIp(0, 0, 0, 0), GC_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(
        IsErrorLine(StoredEntries()[0].message, "GenTL::Interface::ForceIp", "only GEV interfaces are supported"));
    EXPECT_EQ(module.AddUnicastDiscoveryDevice(0), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(module.RemoveUnicastDiscoveryDevice(0), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(module.GetUnicastDiscoveryDevices(nullptr, nullptr), GC_ERR_NOT_AVAILABLE);
}

// One thread replaces the list while the other queries it. A query may see the old or the new
// list, but never a mixture.
TEST_F(InterfaceGevTest, QueriesRacingAnUpdateReadWholeLists) {
    Build();
    std::thread updater([&] {
        for (int i = 0; i < 500; ++i) {
            // Even rounds give CAM-B and CAM-C, odd rounds give CAM-A alone. Index 0 is therefore
            // CAM-A or CAM-B in a whole list, and CAM-C there would betray a torn one. This thread
            // alone touches the fake's queue.
            hal.discoveries.push_back({0, (i % 2) ? DiscoveredDevices{{kCamA, "CAM-A"}}
                                                  : DiscoveredDevices{{kCamB, "CAM-B"}, {kCamC, "CAM-C"}}});
            bool8_t changed = 0;
            EXPECT_EQ(module->UpdateDeviceList(&changed, 1), 0);
        }
    });
    for (int i = 0; i < 500; ++i) {
        char buffer[16] = {};
        size_t size = sizeof buffer;
        const GC_ERROR rc = module->GetDeviceID(0, buffer, &size);
        if (rc == GC_ERR_INVALID_INDEX) continue;  // before the first update
        ASSERT_EQ(rc, 0);
        const std::string id = buffer;
        EXPECT_TRUE(id == "CAM-A" || id == "CAM-B") << id;
        // This is a second query, and an update may fall between the two, so the count is not
        // matched against the ID just read.
        uint32_t count = 0;
        ASSERT_EQ(module->GetNumDevices(&count), 0);
        EXPECT_TRUE(count == 1 || count == 2) << count;
    }
    // The thread uses the module and the fake, so it has to end before TearDown closes them.
    updater.join();
}

TEST_F(InterfaceGevTest, FailingCloseLeavesTwoLinesAndRemovesTheEntry) {
    Build();
    auto& registry = ProtectedDeviceRegistry::Instance();
    // The entry is added by hand under the module's ID, so that Close has something to remove from
    // the registry, which is shared by the whole process.
    ASSERT_EQ(registry.AddInterfaceEntry("aabbccddeeff", this), 0);
    hal.closeRc = GC_ERR_IO;
    EXPECT_EQ(module->Close(), GC_ERR_IO);
    // The adapter counts as closed although the close reported an error, which also keeps TearDown
    // from closing again.
    EXPECT_EQ(hal.openAdapters, 0);
    EXPECT_TRUE(registry.GetOpenInterfaceIDs().empty());
    const auto entries = StoredEntries();
    // Two lines come from the module's Close, and the channel's own line follows them as the last
    // entry.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::InterfaceGev::Close", "GenTL::GC_ERR_IO(-1010)"));
    EXPECT_TRUE(IsErrorLine(entries[1].message, "GenTL::InterfaceGev::Close", "GenTL::GC_ERR_IO(-1010)"));
    EXPECT_NE(entries[0].message, entries[1].message) << "two different source lines";
    EXPECT_EQ(entries[2].message.find("GenTL::HALGev::CloseInterface"), 0u);
}

}  // namespace
