// The TL functions and the system module over a scripted control channel: the
// interface list and its queries, opening interfaces, TLOpen and TLClose with the
// one-open-system rule, and the system's port, stacked access and driver log path.
// Every test runs in a fresh working directory with the library initialised.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/gentl/modules/fake_modules.h"
#include "gentl/api/gentl.h"
#include "gentl/exports/library_state.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/iinterface.h"
#include "gentl/modules/module_documents.h"
#include "gentl/modules/system.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/modules/fake_hal.h"
#include "tests/gentl/modules/stored_error.h"

using namespace GenTL;
using tavric::testing::FakeDevice;
using tavric::testing::FakeHal;
using tavric::testing::FakeInterface;
using tavric::testing::HandleFor;
using tavric::testing::IsErrorLine;
using tavric::testing::Journal;
using tavric::testing::StoredEntries;

namespace {

// The second ID is the first with ":1" added, and the list is deliberately not sorted, so a test
// can tell channel order from sorted order. The real channel's test must arrive at the same three
// IDs.
const std::vector<std::string> kThree = {"aabbccddeeff", "aabbccddeeff:1", "112233445566"};

// What the next control channel made by the factory lists; the last one made.
struct Script {
    // Copied into a channel when the factory makes it. Once a system is open, a test has to change
    // the channel through last, because changes here reach only the next one.
    std::vector<std::string> interfaces = kThree;
    GC_ERROR listRc = 0;
    // Not owned: the factory hands the channel over to its caller, so this may be used only while
    // the system made with it is open.
    FakeHal* last = nullptr;
};

// Tests open the system themselves through Open, after SetUp, so that they can first alter script_
// for the channel that TLOpen will get.
class TlFunctions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        // The factory is shared by all systems and captures this fixture, so the one before is
        // kept and put back in TearDown; otherwise a later test would call into a destroyed
        // fixture.
        previous_ = System::SetChannelFactory([this]() -> std::unique_ptr<IHALGev> {
            auto hal = std::make_unique<FakeHal>();
            hal->interfaces = script_.interfaces;
            hal->listRc = script_.listRc;
            script_.last = hal.get();
            return hal;
        });
        ASSERT_EQ(GCInitLib(), 0);
    }
    void TearDown() override {
        // A test may have closed the system or restarted the library itself, which leaves a stale
        // value in tl_; the validation skips it.
        if (tl_ && ValidateHandle(tl_) == 0) TLClose(tl_);
        if (IsLibInitialized()) GCCloseLib();
        // Restored last, when the library is closed and no system of this test can ask for a
        // channel any more.
        System::SetChannelFactory(previous_);
    }
    // A failed ASSERT returns from this helper only, so the calling test continues and its own
    // checks on tl_ fail next.
    void Open() { ASSERT_EQ(TLOpen(&tl_), 0); }

    // Constructed with the fixture, before SetUp, so the library is initialised inside the new
    // directory.
    tavric::testing::ScopedWorkDir dir_;
    System::ChannelFactory previous_;
    Script script_;
    TL_HANDLE tl_ = nullptr;
};

// The newest line is the TL function's, the module's line with text below it.
void ExpectChained(GC_ERROR code, const std::string& tlFunction, const std::string& moduleFunction,
                   const std::string& text) {
    const auto entries = StoredEntries();
    // At least two, because the calls further down may have stored lines of their own below these,
    // as the registry does when an interface is opened twice.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, code);
    EXPECT_TRUE(IsErrorLine(entries[0].message, tlFunction, ErrorCodeToName(code))) << entries[0].message;
    EXPECT_TRUE(IsErrorLine(entries[1].message, moduleFunction, text)) << entries[1].message;
}

std::string InterfaceId(TL_HANDLE tl, uint32_t index) {
    char buffer[32] = {};
    size_t size = sizeof buffer;
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
    // caller gets whatever the zeroed buffer holds.
    EXPECT_EQ(TLGetInterfaceID(tl, index, buffer, &size), 0);
    return buffer;
}

TEST_F(TlFunctions, ListsTheHostInterfacesInChannelOrder) {
    Open();
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), 0);
    EXPECT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(InterfaceId(tl_, i), kThree[i]);

    // A null buffer asks for the size alone: 12 characters and the terminator make 13.
    size_t size = 0;
    ASSERT_EQ(TLGetInterfaceID(tl_, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 13u);
    char buffer[16];
    // The fill shows that a refused call writes nothing, not even a truncated ID. A size of 12 has
    // room for the characters but not for the terminator, and it comes back as 12, not corrected
    // to the 13 needed.
    std::memset(buffer, 'x', sizeof buffer);
    size = 12;
    EXPECT_EQ(TLGetInterfaceID(tl_, 0, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(buffer[0], 'x');
    ExpectChained(GC_ERR_BUFFER_TOO_SMALL, "GenTL::TLGetInterfaceID", "GenTL::System::GetInterfaceID",
                  "*piSize=12 < idLen=13. iSize must be >= idLen");
    EXPECT_EQ(TLGetInterfaceID(tl_, 3, nullptr, nullptr), GC_ERR_INVALID_INDEX) << "index judged before size";
    ExpectChained(GC_ERR_INVALID_INDEX, "GenTL::TLGetInterfaceID", "GenTL::System::GetInterfaceID",
                  "interface index must between 0 <= and < 3");
    EXPECT_EQ(TLGetNumInterfaces(tl_, nullptr), GC_ERR_INVALID_PARAMETER);
    ExpectChained(GC_ERR_INVALID_PARAMETER, "GenTL::TLGetNumInterfaces", "GenTL::System::GetNumInterfaces",
                  "piNumIfaces==nullptr");
}

// The rows build on each other: each update is compared with the list that the row before left.
// Order does not count as a change, but the number of times an ID occurs does. The last row has
// three IDs, as the list before it, and all of them were known, so comparing lengths and looking
// up each new ID would miss the change.
TEST_F(TlFunctions, UpdateReportsChangeOnlyForADifferentMultiset) {
    Open();
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        bool8_t changed;
    };
    const std::vector<Case> cases = {
        {"unchanged", kThree, 0},
        {"reordered", {"112233445566", "aabbccddeeff", "aabbccddeeff:1"}, 0},
        {"one more", {"112233445566", "aabbccddeeff", "aabbccddeeff:1", "0a0b0c0d0e0f"}, 1},
        {"back to three", kThree, 1},
        {"one listed twice", {"aabbccddeeff", "aabbccddeeff", "112233445566"}, 1},
    };
    for (const Case& c : cases) {
        script_.last->interfaces = c.ids;
        // Preset to the opposite of the expected answer, so a call that never writes the flag
        // fails.
        bool8_t changed = !c.changed;
        ASSERT_EQ(TLUpdateInterfaceList(tl_, &changed, 100), 0) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
        // The list is replaced even when no change is reported: after the reordered row, index 0
        // gives 112233445566.
        EXPECT_EQ(InterfaceId(tl_, 0), c.ids[0]) << c.what << ": the list is replaced";
    }
    EXPECT_EQ(TLUpdateInterfaceList(tl_, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    ExpectChained(GC_ERR_INVALID_PARAMETER, "GenTL::TLUpdateInterfaceList", "GenTL::System::UpdateInterfaceList",
                  "input iTimeout==0");

    script_.last->interfaces = {"0a0b0c0d0e0f"};
    ASSERT_EQ(TLUpdateInterfaceList(tl_, nullptr, 1), 0);
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), 0);
    EXPECT_EQ(count, 1u) << "a null pbChanged still replaces the list";

    // A failed listing must not touch the list: the single ID from the update above is still there
    // afterwards.
    script_.last->listRc = GC_ERR_IO;
    bool8_t changed = 0;
    EXPECT_EQ(TLUpdateInterfaceList(tl_, &changed, 1), GC_ERR_IO);
    ExpectChained(GC_ERR_IO, "GenTL::TLUpdateInterfaceList", "GenTL::System::UpdateInterfaceList",
                  ErrorCodeToName(GC_ERR_IO));
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(InterfaceId(tl_, 0), "0a0b0c0d0e0f");
}

// The system answers these queries itself for an interface that nobody has opened, as far as the
// ID alone allows; the subnet address has to wait for the open interface.
TEST_F(TlFunctions, InterfaceInfoBeforeOpening) {
    Open();
    INFO_DATATYPE type = 0;
    char buffer[64] = {};
    size_t size = sizeof buffer;
    ASSERT_EQ(TLGetInterfaceInfo(tl_, "aabbccddeeff", INTERFACE_INFO_DISPLAYNAME, &type, buffer, &size), 0);
    EXPECT_STREQ(buffer, "GigE Interface ( MAC:aabbccddeeff )");
    EXPECT_EQ(size, std::strlen(buffer) + 1);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    // The size is both input and output. The display name left 36 in it, 35 characters and the
    // terminator, so it is set back to the full buffer before each query.
    size = sizeof buffer;
    ASSERT_EQ(TLGetInterfaceInfo(tl_, "aabbccddeeff:1", INTERFACE_INFO_ID, &type, buffer, &size), 0);
    EXPECT_STREQ(buffer, "aabbccddeeff:1");
    size = sizeof buffer;
    ASSERT_EQ(TLGetInterfaceInfo(tl_, "112233445566", INTERFACE_INFO_TLTYPE, &type, buffer, &size), 0);
    EXPECT_STREQ(buffer, "GEV");

    size = sizeof buffer;
    EXPECT_EQ(TLGetInterfaceInfo(tl_, "aabbccddeeff", INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, &type, buffer, &size),
              GC_ERR_NOT_AVAILABLE);
    ExpectChained(GC_ERR_NOT_AVAILABLE, "GenTL::TLGetInterfaceInfo", "GenTL::System::GetInterfaceInfo",
                  "the info is not available until the interface is open via GenTL::TLOpenInterface()");
    // The ID is judged before the command: even 3, which is refused as an unknown command for a
    // listed interface below, gives the ID error here.
    for (INTERFACE_INFO_CMD cmd : {0, 1002, 3}) {
        EXPECT_EQ(TLGetInterfaceInfo(tl_, "aabbccddeeff:2", cmd, &type, buffer, &size), GC_ERR_INVALID_ID) << cmd;
        ExpectChained(GC_ERR_INVALID_ID, "GenTL::TLGetInterfaceInfo", "GenTL::System::GetInterfaceInfo",
                      "aabbccddeeff:2 not found in the list of interfaces");
    }
    EXPECT_EQ(TLGetInterfaceInfo(tl_, "aabbccddeeff", 3, &type, buffer, &size), GC_ERR_INVALID_INDEX);
    const std::string listing =
        "iInfoCmd must be one of :\nGenTL::INTERFACE_INFO_ID, GenTL::INTERFACE_INFO_DISPLAYNAME, "
        "\nGenTL::INTERFACE_INFO_TLTYPE, GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS, "
        "\nGenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, GenTL::INTERFACE_INFO_GEV_SUBNET_MASK";
    EXPECT_EQ(listing.size(), 240u);
    ExpectChained(GC_ERR_INVALID_INDEX, "GenTL::TLGetInterfaceInfo", "GenTL::System::GetInterfaceInfo", listing);
    EXPECT_EQ(TLGetInterfaceInfo(tl_, nullptr, 0, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
}

// The error text is built from the current list, one ID to a line, and has a wording of its own
// for an empty list.
TEST_F(TlFunctions, OpeningAnUnlistedInterfaceNamesTheList) {
    script_.interfaces = {"aabbccddeeff", "112233445566"};
    Open();
    IF_HANDLE hIface = nullptr;
    EXPECT_EQ(TLOpenInterface(tl_, "000000000000", &hIface), GC_ERR_INVALID_ID);
    ExpectChained(GC_ERR_INVALID_ID, "GenTL::TLOpenInterface", "GenTL::System::OpenInterface",
                  "interface ID=000000000000 not found in the list of interfaces.\n"
                  "\t\t\t\t\t  The list of interfaces has the following interface(s):\n"
                  "\t\t\t\t\t\taabbccddeeff\n"
                  "\t\t\t\t\t\t112233445566\n");
    EXPECT_EQ(hIface, nullptr);

    // Goes through the live channel and an update, as the system keeps the list it read when it
    // was opened.
    script_.last->interfaces = {};
    ASSERT_EQ(TLUpdateInterfaceList(tl_, nullptr, 1), 0);
    EXPECT_EQ(TLOpenInterface(tl_, "aabbccddeeff", &hIface), GC_ERR_INVALID_ID);
    ExpectChained(GC_ERR_INVALID_ID, "GenTL::TLOpenInterface", "GenTL::System::OpenInterface",
                  "interface ID=aabbccddeeff not found in the list of interfaces.\n"
                  "\t\t\t\t\t  The list of interfaces is empty. No interfaces is connected this machine.");
    // Both refusals come before any adapter is opened, so there is nothing to give back.
    EXPECT_EQ(script_.last->openAdapters, 0);
}

TEST_F(TlFunctions, AnInterfaceOpensOnceAndKnowsItsParent) {
    Open();
    IF_HANDLE first = nullptr;
    ASSERT_EQ(TLOpenInterface(tl_, "aabbccddeeff:1", &first), 0);
    auto* module = dynamic_cast<IInterface*>(HandleModule(first));
    ASSERT_NE(module, nullptr);
    TL_HANDLE parent = nullptr;
    ASSERT_EQ(module->GetParentTL(&parent), 0);
    EXPECT_EQ(parent, tl_);
    // Opening registers the module under its ID, and this entry is what makes the second attempt
    // below fail.
    EXPECT_EQ(ProtectedDeviceRegistry::Instance().FindInterfaceEntry("aabbccddeeff:1").handle, first);

    IF_HANDLE second = nullptr;
    EXPECT_EQ(TLOpenInterface(tl_, "aabbccddeeff:1", &second), GC_ERR_RESOURCE_IN_USE);
    const auto entries = StoredEntries();
    // The error passes through three levels, newest first: the TL function, the system, and at the
    // bottom the registry, whose line gives the reason.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TLOpenInterface", ErrorCodeToName(GC_ERR_RESOURCE_IN_USE)));
    EXPECT_TRUE(
        IsErrorLine(entries[1].message, "GenTL::System::OpenInterface", ErrorCodeToName(GC_ERR_RESOURCE_IN_USE)));
    EXPECT_NE(entries[2].message.find("interface ID=aabbccddeeff:1 is already open"), std::string::npos);
    EXPECT_EQ(ValidateHandle(second), GC_ERR_INVALID_HANDLE) << "the second handle was released";
    // The count stays at the one adapter of the first interface. The refusal comes from the
    // registry, so whatever was set up for the second module by then has to be undone.
    EXPECT_EQ(script_.last->openAdapters, 1) << "the refused interface gave its adapter back";

    // The first stays usable.
    char buffer[32] = {};
    size_t size = sizeof buffer;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(module->GetInfo(INTERFACE_INFO_ID, &type, buffer, &size), 0);
    EXPECT_STREQ(buffer, "aabbccddeeff:1");
    // Closing the interface also takes it out of the registry; a leftover entry would block the ID
    // from being opened again.
    ASSERT_EQ(IFClose(first), 0);
    EXPECT_TRUE(ProtectedDeviceRegistry::Instance().GetOpenInterfaceIDs().empty());
}

TEST_F(TlFunctions, OpenRefusesNullAndASecondSystem) {
    // Without the library the same null argument gives the initialisation error, so that check
    // comes before the one on the argument.
    ASSERT_EQ(GCCloseLib(), 0);
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_NOT_INITIALIZED);
    ASSERT_EQ(GCInitLib(), 0);
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_INVALID_PARAMETER);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TLOpen", "received phTL=nullptr"));

    Open();
    EXPECT_EQ(TLOpen(nullptr), GC_ERR_INVALID_PARAMETER) << "null judged before the open system";
    // An arbitrary value that is never used as a handle; it shows that the refusal leaves the
    // caller's variable alone.
    TL_HANDLE other = reinterpret_cast<TL_HANDLE>(0x77);
    EXPECT_EQ(TLOpen(&other), GC_ERR_RESOURCE_IN_USE);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TLOpen",
                            "every call to GenTL::TLOpen() must be matched with a call to GenTL::TLClose() before "
                            "calling GenTL::TLOpen() again"));
    EXPECT_EQ(other, reinterpret_cast<TL_HANDLE>(0x77));
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(tl_, &count), 0) << "the first handle keeps working";

    ASSERT_EQ(TLClose(tl_), 0);
    // Opened into tl_ so that TearDown closes it.
    EXPECT_EQ(TLOpen(&tl_), 0) << "open again after a close";
}

TEST_F(TlFunctions, FailedListingLeavesNoSystemAndNullHandle) {
    // Set before opening, since the listing happens inside TLOpen on a channel made from this
    // script.
    script_.listRc = GC_ERR_IO;
    // Starts out non-null so that the null afterwards must have been written by the failing call.
    // This differs from the refusal of a second system, which leaves the variable untouched.
    TL_HANDLE tl = reinterpret_cast<TL_HANDLE>(0x77);
    EXPECT_EQ(TLOpen(&tl), GC_ERR_IO);
    EXPECT_EQ(tl, nullptr) << "no released record left in *phTL";
    const auto entries = StoredEntries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TLOpen", ErrorCodeToName(GC_ERR_IO)));
    EXPECT_TRUE(IsErrorLine(entries[1].message, "GenTL::System::Open", ErrorCodeToName(GC_ERR_IO)));
    {
        // The flag is read under its mutex, and the block lets the mutex go before TLOpen is
        // called again.
        std::lock_guard<std::mutex> lock(SystemMutex());
        EXPECT_FALSE(SystemOpenFlag());
    }
    // Changed in the script and not through last: the next TLOpen makes a new channel, and the one
    // of the failed attempt must not be used any more.
    script_.listRc = 0;
    Open();
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), 0);
    EXPECT_EQ(count, 3u);
}

TEST_F(TlFunctions, CloseRefusesForeignAndStaleHandles) {
    Open();
    IF_HANDLE hIface = nullptr;
    ASSERT_EQ(TLOpenInterface(tl_, "112233445566", &hIface), 0);
    // The handle is valid but belongs to an interface, so it is the cast to the system type that
    // fails. TLClose stores the bare text, while TLGetNumInterfaces below puts its own name in
    // front.
    EXPECT_EQ(TLClose(hIface), GC_ERR_INVALID_HANDLE);
    auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "failed to cast hTL to ISystem*");
    // The count pointer is null as well, but the handle is judged first.
    EXPECT_EQ(TLGetNumInterfaces(hIface, nullptr), GC_ERR_INVALID_HANDLE);
    entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TLGetNumInterfaces", "failed to cast hTL to ISystem*"));
    EXPECT_EQ(ValidateHandle(hIface), 0) << "the interface stays open";

    // GCCloseLib closes the system too: a handle from before a library restart is gone,
    // and the new session may open a system of its own.
    ASSERT_EQ(GCCloseLib(), 0);
    ASSERT_EQ(GCInitLib(), 0);
    uint32_t count = 0;
    EXPECT_EQ(TLGetNumInterfaces(tl_, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(TLClose(tl_), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(ValidateHandle(hIface), GC_ERR_INVALID_HANDLE) << "the interface went with it";
    // A separate variable, as tl_ still holds the stale handle from before the restart.
    TL_HANDLE fresh = nullptr;
    ASSERT_EQ(TLOpen(&fresh), 0);
    EXPECT_EQ(TLGetNumInterfaces(fresh, &count), 0);
    ASSERT_EQ(TLClose(fresh), 0);
    tl_ = nullptr;
}

// The fakes note in the journal when they are closed and deleted. They are put straight into the
// process-wide registry, which is where closing the system finds the modules it has to close.
TEST_F(TlFunctions, CloseClosesEveryRegisteredModuleAndReturnsTheLastFailure) {
    Open();
    Journal journal;
    ProtectedDeviceRegistry& registry = ProtectedDeviceRegistry::Instance();
    ASSERT_EQ(registry.AddInterfaceEntry("if1", HandleFor(new FakeInterface(journal, "if1"))), 0);
    // The failing interface stands between two that close properly, to show that closing goes on
    // after it and that the later successes do not hide its error.
    ASSERT_EQ(registry.AddInterfaceEntry("if2", HandleFor(new FakeInterface(journal, "if2", GC_ERR_IO))), 0);
    ASSERT_EQ(registry.AddInterfaceEntry("if3", HandleFor(new FakeInterface(journal, "if3"))), 0);
    // Devices are closed after all interfaces, from their own entries, so dev1 comes last in the
    // journal although its interface if1 went first.
    ASSERT_EQ(registry.AddDeviceEntry("if1", "DEV1", HandleFor(new FakeDevice(journal, "dev1"))), 0);

    EXPECT_EQ(TLClose(tl_), GC_ERR_IO);
    tl_ = nullptr;
    // A module is deleted even when its close failed, as if2 shows. The test deletes none of the
    // fakes itself.
    EXPECT_EQ(journal, (Journal{"close if1", "delete if1", "close if2", "delete if2", "close if3", "delete if3",
                                "close dev1", "delete dev1"}));
    const auto entries = StoredEntries();
    // The newest line is the advice to reinitialise, which pushes the usual chain down by one: TL
    // function, system, and then the system's line naming the interface that failed.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].code, GC_ERR_IO);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::TLClose",
                            "The system became in unknown state; call GenTL::GCInitLib() to reinitialize the library"));
    EXPECT_TRUE(IsErrorLine(entries[1].message, "GenTL::TLClose", ErrorCodeToName(GC_ERR_IO)));
    EXPECT_TRUE(IsErrorLine(entries[2].message, "GenTL::System::Close", ErrorCodeToName(GC_ERR_IO)));
    EXPECT_TRUE(IsErrorLine(entries[3].message, "GenTL::System::Close",
                            "while closing the system, the interface if2 failed to close."));
    {
        // The open flag is cleared in spite of the error; otherwise the TLOpen below would be
        // refused.
        std::lock_guard<std::mutex> lock(SystemMutex());
        EXPECT_FALSE(SystemOpenFlag());
    }
    EXPECT_EQ(TLOpen(&tl_), 0);
}

// The real control channel over a fixed adapter list: three addresses on two
// adapters give the MAC IDs with ":1" for the second address of one adapter.
TEST_F(TlFunctions, RealChannelFormsTheIdsFromTheAdapters) {
    // Takes the place of the fixture's factory for this test, so script_.last stays null here.
    // TearDown still restores the factory from before the fixture.
    System::SetChannelFactory([]() -> std::unique_ptr<IHALGev> {
        return std::make_unique<HALGev>([](std::vector<tavric::platform::HostAdapter>* adapters) -> uint32_t {
            tavric::platform::HostAdapter first;
            first.name = "eth0";
            first.index = 2;
            // The six bytes become the twelve lower-case hex digits of the ID, here aabbccddeeff.
            first.hardwareAddress = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
            // Two addresses on one adapter, in network byte order, give two interfaces: the first
            // has the plain ID and the second has ":1" appended.
            first.ipv4 = {{htonl(0xC0A8010A), htonl(0xFFFFFF00)}, {htonl(0xC0A8020A), htonl(0xFFFFFF00)}};
            first.up = true;
            tavric::platform::HostAdapter second;
            second.name = "eth1";
            second.index = 3;
            second.hardwareAddress = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
            second.ipv4 = {{htonl(0x0A000001), htonl(0xFF000000)}};
            second.up = true;
            *adapters = {first, second};
            return 0;
        });
    });
    Open();
    uint32_t count = 0;
    ASSERT_EQ(TLGetNumInterfaces(tl_, &count), 0);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(InterfaceId(tl_, i), kThree[i]);
}

// The list is replaced while another thread reads it: every read sees a whole list.
TEST_F(TlFunctions, QueriesRacingAnUpdateReadWholeLists) {
    Open();
    const std::vector<std::string> other = {"0a0b0c0d0e0f"};
    // The update and the queries share only the system's list. The channel's list is written by
    // this thread and read by the update call on the same thread, so it needs no lock.
    std::thread updater([&] {
        for (int i = 0; i < 500; ++i) {
            // Even rounds install the single ID and odd rounds the three, so the length changes
            // each time and a query that mixed two lists would show.
            script_.last->interfaces = (i % 2) ? kThree : other;
            bool8_t changed = 0;
            EXPECT_EQ(TLUpdateInterfaceList(tl_, &changed, 1), 0);
        }
    });
    for (int i = 0; i < 500; ++i) {
        char buffer[32] = {};
        size_t size = sizeof buffer;
        const GC_ERROR rc = TLGetInterfaceID(tl_, 0, buffer, &size);
        // Both lists have an index 0, so this query has no reason to fail whichever list is
        // current.
        ASSERT_EQ(rc, 0);
        const std::string id = buffer;
        EXPECT_TRUE(id == kThree[0] || id == other[0]) << id;
        INFO_DATATYPE type = 0;
        size = sizeof buffer;
        // This ID is in only one of the two lists, so found and not found are both right; any
        // other code is a failure.
        const GC_ERROR info = TLGetInterfaceInfo(tl_, "0a0b0c0d0e0f", INTERFACE_INFO_ID, &type, buffer, &size);
        EXPECT_TRUE(info == 0 || info == GC_ERR_INVALID_ID) << info;
    }
    updater.join();
}

// Covers the numeric answer, the fixed texts and the refusal of unknown commands.
TEST_F(TlFunctions, SystemInfoAnswers) {
    Open();
    INFO_DATATYPE type = 0;
    uint32_t minor = 0;
    size_t size = sizeof minor;
    ASSERT_EQ(TLGetInfo(tl_, TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_UINT32);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(minor, 5u);
    char buffer[128] = {};
    const std::pair<TL_INFO_CMD, std::string> texts[] = {{TL_INFO_ID, "TAVRIC_GenTL_1_5"},
                                                         {TL_INFO_DISPLAYNAME, "Tavric Optics GenTL Module"},
                                                         {TL_INFO_TLTYPE, "GEV"},
                                                         {TL_INFO_VERSION, "1.0.65.17"}};
    for (const auto& [cmd, text] : texts) {
        size = sizeof buffer;
        ASSERT_EQ(TLGetInfo(tl_, cmd, &type, buffer, &size), 0);
        EXPECT_EQ(buffer, text);
    }
    size = sizeof buffer;
    // The path depends on where the library is built or installed, so the test asks only that it
    // is not empty.
    ASSERT_EQ(TLGetInfo(tl_, TL_INFO_PATHNAME, &type, buffer, &size), 0);
    EXPECT_NE(std::strlen(buffer), 0u);
    EXPECT_EQ(TLGetInfo(tl_, 11, &type, buffer, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(TLGetInfo(tl_, -1, &type, buffer, &size), GC_ERR_INVALID_INDEX);
    // Entry 0 is the line of TLGetInfo, so the system's own line is at index 1.
    EXPECT_EQ(StoredEntries()[1].message.find("GenTL::System::GetInfo():"), 0u);
}

// Records every ReadPort the stacked access makes.
class CountingSystem : public System {
public:
    std::vector<uint64_t> reads;
    // The stacked read goes through this virtual function for each entry, which is what makes the
    // override see them. The address is noted before the read, so a failing one is recorded too.
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override {
        reads.push_back(iAddress);
        return System::ReadPort(iAddress, pBuffer, piSize);
    }
};

// The system is used directly, without the TL functions, so stored errors carry no line from that
// level.
TEST(SystemModule, PortUrlAndStackedReads) {
    System system;
    size_t need = 0;
    ASSERT_EQ(system.GetPortURL(nullptr, &need), 0);
    // Two bytes longer than the answer and filled with x, so that a write beyond the reported size
    // shows at url[need].
    std::vector<char> url(need + 2, 'x');
    size_t size = need - 1;
    EXPECT_EQ(system.GetPortURL(url.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(IsErrorLine(
        StoredEntries()[0].message, "GenTL::System::GetPortURL",
        "*piSize=" + std::to_string(need - 1) + " < len=" + std::to_string(need) + ". iSize must be >= len"));
    size = need;
    ASSERT_EQ(system.GetPortURL(url.data(), &size), 0);
    // The reported size counts two zero bytes after the text, so the text is two shorter than
    // need.
    EXPECT_EQ(std::strlen(url.data()), need - 2);
    EXPECT_EQ(url[need - 2], '\0');
    EXPECT_EQ(url[need - 1], '\0');
    EXPECT_EQ(url[need], 'x');
    // The address in the URL, F0F00000, is the one from which the stacked read below fetches the
    // document.
    EXPECT_EQ(std::string(url.data()).find("local:SFNC_GenTLSystem_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;"),
              0u);
    uint32_t urls = 0;
    ASSERT_EQ(system.GetNumPortURLs(&urls), 0);
    EXPECT_EQ(urls, 1u);
    EXPECT_EQ(system.RegisterEvent(0, nullptr), GC_ERR_NOT_IMPLEMENTED);

    CountingSystem counting;
    std::vector<char> document(kSystemDocument.size());
    char other[4] = {};
    // The third entry repeats the first, which is readable, so its absence from the record can
    // only mean that the stack stops at the first failure.
    PORT_REGISTER_STACK_ENTRY entries[3] = {{0xF0F00000, document.data(), document.size()},
                                            {0x12345678, other, 4},
                                            {0xF0F00000, document.data(), document.size()}};
    size_t n = 3;
    EXPECT_EQ(counting.ReadPortStacked(entries, &n), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(counting.reads, (std::vector<uint64_t>{0xF0F00000, 0x12345678})) << "the third is not tried";
    // The count is left at 3 and does not tell how many entries were read before the failure.
    EXPECT_EQ(n, 3u);
    const auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(stored[0].message, "Address is invalid") << "the bare code";
    // An empty stack succeeds, but a null entry array is refused even with a count of 0.
    n = 0;
    EXPECT_EQ(counting.ReadPortStacked(entries, &n), 0);
    EXPECT_EQ(counting.ReadPortStacked(nullptr, &n), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(counting.WritePortStacked(entries, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST(SystemModule, DriverLogPathAndActionValues) {
    System system;
    char buffer[300] = {};
    ASSERT_EQ(system.GetDriverLogPath(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "tavriclwf.log");

    // The longest path accepted: 259 characters and the terminator fill 260 bytes. One character
    // more is refused, and so is an empty path.
    const std::string longest(259, 'p');
    ASSERT_EQ(system.SetDriverLogPath(longest.c_str()), 0);
    for (const std::string& refused : {std::string(260, 'q'), std::string(400, 'q'), std::string()}) {
        tavric::testing::StoreMarker();
        EXPECT_EQ(system.SetDriverLogPath(refused.c_str()), GC_ERR_INVALID_PARAMETER) << refused.size();
        const auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].code, GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(stored[0].message.find("GenTL::"), std::string::npos) << "bare code, no line";
    }
    // A null path gives a different code from a path of bad length.
    EXPECT_EQ(system.SetDriverLogPath(nullptr), GC_ERR_INVALID_HANDLE);
    std::memset(buffer, 'x', sizeof buffer);
    tavric::testing::StoreMarker();
    // One byte short for the 259 characters and the terminator. The buffer stays untouched and,
    // unlike the refusals above, no error is stored; 260 is then just enough.
    EXPECT_EQ(system.GetDriverLogPath(buffer, 259), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(StoredEntries()[0].message, "marker") << "nothing stored";
    ASSERT_EQ(system.GetDriverLogPath(buffer, 260), 0);
    EXPECT_EQ(buffer, longest) << "the path kept through the refusals";

    uint32_t value = 0;
    // A value that was never set reads as 0.
    EXPECT_EQ(system.GetActionDeviceKey(&value), 0);
    EXPECT_EQ(value, 0u);
    const uint32_t key = 0xDEADBEEF;
    ASSERT_EQ(system.SetActionGroupMask(&key), 0);
    ASSERT_EQ(system.GetActionGroupMask(&value), 0);
    EXPECT_EQ(value, key);
    // Bit 40 lies beyond 32 bits, so a time cut to 32 bits on the way in or out would come back as
    // 0.
    const uint64_t when = 1ull << 40;
    uint64_t got = 0;
    ASSERT_EQ(system.SetActionExecuteTime(&when), 0);
    ASSERT_EQ(system.GetActionExecuteTime(&got), 0);
    EXPECT_EQ(got, when);
    // Setters take a pointer as the getters do, and both answer null with the handle error.
    EXPECT_EQ(system.SetActionTargetIP(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(system.GetActionGroupKey(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(StoredEntries()[0].code, GC_ERR_INVALID_HANDLE);
}

}  // namespace
