// The library's life cycle and producer information through the exported functions,
// in-process: initialisation checks, GCGetInfo, GCGetLastError, the export frames,
// IFClose and DevClose on fake modules, and GCCloseLib closing what was left open.
// Every test runs in a fresh working directory ("persist.json" is written there).

#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scoped_work_dir.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/gentl/modules/fake_modules.h"
#include "gentl/api/gentl.h"
#include "gentl/exports/export_frame.h"
#include "gentl/exports/module_path.h"
#include "gentl/modules/device_registry.h"

using namespace GenTL;
using tavric::testing::FakeDevice;
using tavric::testing::FakeInterface;
using tavric::testing::HandleFor;
using tavric::testing::IsErrorLine;
using tavric::testing::Journal;
using tavric::testing::StoredEntries;

namespace {

// Fixture for the tests that need a session. The library's initialised state, its stored errors
// and its device registry belong to the whole process, so whatever a test leaves behind would be
// seen by the next one.
class Library : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }
    void TearDown() override {
        // GCCloseLib is refused without a session, hence the check. dir_ is a member and is
        // destroyed after TearDown, so this close still runs while the test's directory is alive.
        if (IsLibInitialized()) GCCloseLib();
    }
    tavric::testing::ScopedWorkDir dir_;
};

// Checks that exactly one error is stored and that it is a library line naming the function. The
// ASSERT on the count leaves only this helper, which keeps stored[0] from being read on an empty
// list while the calling test goes on.
void ExpectOneLibraryLine(GC_ERROR code, const std::string& function, const std::string& text) {
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    EXPECT_TRUE(IsErrorLine(stored[0].message, function, text)) << stored[0].message;
}

// The text GCGetLastError hands out, and the size it reports for it.
std::string LastErrorText(GC_ERROR* code, size_t* reported) {
    // The first call passes no buffer and only learns the size, which keeps the error. The second
    // one copies the text and thereby removes it, so calling this helper uses up what was stored.
    size_t size = 0;
    EXPECT_EQ(GCGetLastError(code, nullptr, &size), 0);
    *reported = size;
    std::string text(size, '\0');
    EXPECT_EQ(GCGetLastError(code, text.data(), &size), 0);
    // The size counts the terminating null: "No Error" is reported as 9 and cut back to 8
    // characters. The test for 0 keeps size - 1 from wrapping around.
    text.resize(size ? size - 1 : 0);
    return text;
}

TEST_F(Library, EverythingBeforeInitialisationIsRefused) {
    // Holds only if each earlier test in this process has closed its session.
    ASSERT_FALSE(IsLibInitialized());
    // Each call is paired with the name its error line must carry. The null handles are
    // deliberate: with a session open they give GC_ERR_INVALID_HANDLE, so GC_ERR_NOT_INITIALIZED
    // here shows that the session is checked before the handle.
    const std::vector<std::pair<const char*, std::function<GC_ERROR()>>> calls = {
        {"GenTL::GCGetInfo",
         [] {
             size_t size = 0;
             INFO_DATATYPE type = 0;
             return GCGetInfo(TL_INFO_ID, &type, nullptr, &size);
         }},
        {"GenTL::GCCloseLib", [] { return GCCloseLib(); }},
        {"GenTL::IFClose", [] { return IFClose(nullptr); }},
        {"GenTL::DevClose", [] { return DevClose(nullptr); }},
    };
    for (const auto& [function, call] : calls) {
        SCOPED_TRACE(function);
        // The marker stands for an older error. Finding a single entry after the call shows that
        // the function replaced it instead of adding its line on top.
        tavric::testing::StoreMarker();
        EXPECT_EQ(call(), GC_ERR_NOT_INITIALIZED);
        ExpectOneLibraryLine(GC_ERR_NOT_INITIALIZED, function,
                             "GenTL::GCInitLib() must be called before any other function");
    }
    tavric::testing::StoreMarker();
    // The buffer and the pointers are all valid, so the missing session is the only ground for
    // refusal, and the 5 shows whether the code was written to.
    GC_ERROR code = 5;
    size_t size = 100;
    char text[100];
    EXPECT_EQ(GCGetLastError(&code, text, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_EQ(code, 5);
    EXPECT_EQ(StoredEntries()[0].message, "marker") << "GCGetLastError stores nothing";
}

TEST_F(Library, InitialisationIsMatchedByClose) {
    ASSERT_EQ(GCInitLib(), 0);
    EXPECT_TRUE(IsLibInitialized());
    // Initialisation is a flag, not a count. The second call is refused, and a single GCCloseLib
    // below is enough to end the session.
    EXPECT_EQ(GCInitLib(), GC_ERR_RESOURCE_IN_USE);
    ExpectOneLibraryLine(GC_ERR_RESOURCE_IN_USE, "GenTL::GCInitLib",
                         "every call to GenTL::GCInitLib() must be matched with a call to GenTL::GCCloseLib() before "
                         "calling GenTL::GCInitLib() again");
    EXPECT_TRUE(IsLibInitialized()) << "a refused GCInitLib changes nothing";
    EXPECT_EQ(GCCloseLib(), 0);
    EXPECT_FALSE(IsLibInitialized());
    // The error cache is asked directly because GCGetLastError itself is refused once the session
    // is over.
    Error none(Error::EmptyTag{});
    EXPECT_EQ(ErrorCache::GetInstance()->PeekError(none), GC_ERR_NO_DATA) << "close deletes the stored errors";
    // A closed library can be opened again in the same process.
    EXPECT_EQ(GCInitLib(), 0);
    EXPECT_EQ(GCCloseLib(), 0);
}

TEST_F(Library, GetInfoAnswersTheProducersInformation) {
    ASSERT_EQ(GCInitLib(), 0);
    // The expected path is the running executable with its symbolic links resolved.
    char self[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", self), nullptr);
    // One command and its expected answer. String rows are checked against text and the others
    // against number; the field that does not apply is left empty or 0.
    struct Row {
        TL_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text;
        uint32_t number;
    };
    const std::vector<Row> rows = {
        {TL_INFO_ID, INFO_DATATYPE_STRING, "TAVRIC_GenTL_1_5", 0},
        {TL_INFO_VENDOR, INFO_DATATYPE_STRING, "Tavric Optics", 0},
        {TL_INFO_MODEL, INFO_DATATYPE_STRING, "GenTL Producer", 0},
        {TL_INFO_VERSION, INFO_DATATYPE_STRING, "1.0.65.17", 0},
        {TL_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV", 0},
        // The code is linked into this test program, which is therefore the file.
        {TL_INFO_NAME, INFO_DATATYPE_STRING, GenTLFileNameOf(self), 0},
        {TL_INFO_PATHNAME, INFO_DATATYPE_STRING, self, 0},
        {TL_INFO_DISPLAYNAME, INFO_DATATYPE_STRING, "Tavric Optics GenTL Module", 0},
        {TL_INFO_CHAR_ENCODING, INFO_DATATYPE_INT32, "", 0},
        {TL_INFO_GENTL_VER_MAJOR, INFO_DATATYPE_UINT32, "", 1},
        {TL_INFO_GENTL_VER_MINOR, INFO_DATATYPE_UINT32, "", 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cmd);
        // No row expects -1, so the comparison after the size query shows that the type is filled
        // in even when no buffer is passed.
        INFO_DATATYPE type = -1;
        size_t size = 0;
        ASSERT_EQ(GCGetInfo(r.cmd, &type, nullptr, &size), 0);
        EXPECT_EQ(type, r.type);
        // The buffer is eight bytes larger than needed, and the size must come back as the bytes
        // written, not as the capacity. For "GEV" the query gives 4, the buffer holds 12, and the
        // second call must set size to 4 again. The '#' filling would show up in the text if the
        // terminator were missing.
        std::vector<char> buffer(size + 8, '#');
        size = buffer.size();
        ASSERT_EQ(GCGetInfo(r.cmd, &type, buffer.data(), &size), 0);
        if (r.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(std::string(buffer.data()), r.text);
            EXPECT_EQ(size, r.text.size() + 1);
        } else {
            // Copied out because a char buffer need not be aligned for a uint32_t. The 99 differs
            // from every expected number.
            uint32_t value = 99;
            std::memcpy(&value, buffer.data(), 4);
            EXPECT_EQ(value, r.number);
            EXPECT_EQ(size, 4u);
        }
    }
}

TEST_F(Library, GetInfoFailuresCarryTheirOwnLineAndOurs) {
    ASSERT_EQ(GCInitLib(), 0);
    INFO_DATATYPE type = 0;
    char version[9];
    size_t size = sizeof version;
    EXPECT_EQ(GCGetInfo(TL_INFO_VERSION, &type, version, &size), GC_ERR_BUFFER_TOO_SMALL);
    // On refusal the size stays as the caller passed it and is not raised to the needed length.
    // That length comes from a call with a null buffer.
    EXPECT_EQ(size, 9u);
    auto stored = StoredEntries();
    // Entries run from the outermost function inwards: the exported function's line with the error
    // code first, then the line of the helper that found the cause.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::GCGetInfo", "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)"));
    EXPECT_TRUE(
        IsErrorLine(stored[1].message, "GenTL::InfoUtility::SetInfo", "*piSize=9 < len=10. iSize must be >= len"));

    // Numbers follow the same rule as strings: three bytes cannot take a 4-byte value. The type is
    // still reported although the value is refused.
    uint32_t minor = 0;
    size = 3;
    EXPECT_EQ(GCGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(type, INFO_DATATYPE_UINT32);
    stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(
        IsErrorLine(stored[1].message, "GenTL::InfoUtility::SetInfo", "*piSize=3 < size=4. iSize must be >= len"));

    // The ID needs 17 bytes, so a size of 4 would be too small as well. The null type pointer is
    // what gets reported, so the pointers are checked before the size.
    size = 4;
    EXPECT_EQ(GCGetInfo(TL_INFO_ID, nullptr, version, &size), GC_ERR_INVALID_PARAMETER);
    stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::GCGetInfo", "GenTL::GC_ERR_INVALID_PARAMETER(-1009)"));
    EXPECT_TRUE(
        IsErrorLine(stored[1].message, "GenTL::InfoUtility::SetInfo", "either piSize=nullptr or piType=nullptr"));

    // The valid commands are 0 to 10, so 11 is the first one past the end. The exported function
    // refuses these itself, which is why one line is stored and not two as above.
    for (TL_INFO_CMD cmd : {11, -1, 1000}) {
        EXPECT_EQ(GCGetInfo(cmd, &type, version, &size), GC_ERR_INVALID_INDEX);
        stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        const std::string text =
            "iInfoCmd must be one of :\n"
            "GenTL::TL_INFO_ID, GenTL::TL_INFO_VENDOR, GenTL::TL_INFO_MODEL, \n"
            "GenTL::TL_INFO_VERSION, GenTL::TL_INFO_TLTYPE, GenTL::TL_INFO_NAME, \n"
            "GenTL::TL_INFO_PATHNAME, GenTL::TL_INFO_DISPLAYNAME, GenTL::TL_INFO_CHAR_ENCODING, \n"
            "GenTL::TL_INFO_GENTL_VER_MAJOR, GenTL::TL_INFO_GENTL_VER_MINOR";
        // Guards the expected literal, whose trailing spaces before the line breaks are easily
        // lost in editing.
        EXPECT_EQ(text.size(), 306u);
        EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::GCGetInfo", text));
    }
}

TEST_F(Library, GetLastErrorWithNothingStored) {
    ASSERT_EQ(GCInitLib(), 0);
    // Starts at a non-zero value so that the 0 expected below must have been written by the call.
    GC_ERROR code = 7;
    size_t size = 0;
    ASSERT_EQ(GCGetLastError(&code, nullptr, &size), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(size, 9u);
    char text[9];
    std::memset(text, '#', sizeof text);
    ASSERT_EQ(GCGetLastError(&code, text, &size), 0);
    // Both strings are built with an explicit length of 9, so the terminator is compared too.
    EXPECT_EQ(std::string(text, 9), std::string("No Error\0", 9));
    // One byte less than "No Error" needs with its terminator.
    size = 8;
    EXPECT_EQ(GCGetLastError(&code, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(GCGetLastError(nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GCGetLastError(&code, text, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(StoredEntries().empty()) << "none of these stores an error";
}

TEST_F(Library, GetLastErrorHandsOutTheStackOnceItIsCopied) {
    ASSERT_EQ(GCInitLib(), 0);
    // Refusing a null handle leaves two entries, the frame's line above the validation's, which
    // gives a stack to read back.
    EXPECT_EQ(DevClose(nullptr), GC_ERR_INVALID_HANDLE);
    GC_ERROR code = 0;
    size_t size = 0;
    ASSERT_EQ(GCGetLastError(&code, nullptr, &size), 0);
    EXPECT_EQ(code, GC_ERR_INVALID_HANDLE);
    // The size query keeps the error, and so does a buffer one byte short.
    std::string text(size, '#');
    size_t shortSize = size - 1;
    EXPECT_EQ(GCGetLastError(&code, text.data(), &shortSize), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortSize, size - 1);
    // A refused copy writes nothing at all, not even the part that would fit.
    EXPECT_EQ(text, std::string(size, '#'));
    // An unchanged size shows that the whole stack is still stored after the refusal.
    size_t again = 0;
    ASSERT_EQ(GCGetLastError(&code, nullptr, &again), 0);
    EXPECT_EQ(again, size);

    ASSERT_EQ(GCGetLastError(&code, text.data(), &size), 0);
    // Drops the terminator, since regex_match has to match the string to its very end.
    text.resize(size - 1);
    // The number after the function is matched as digits only because it moves whenever the source
    // is edited. The inner entry has no function and number in front, as handle validation stores
    // bare text.
    const std::regex fiveLines(
        "Error Stack:\n"
        "  -1006 GenTL::GC_ERR_INVALID_HANDLE\\(-1006\\) :\n"
        "      GenTL::DevClose\\(\\):[0-9]+: GenTL::GC_ERR_INVALID_HANDLE\\(-1006\\)\n"
        "  -1006 GenTL::GC_ERR_INVALID_HANDLE\\(-1006\\) :\n"
        "      failed to cast handle to a GenTLHandle\\*\n");
    EXPECT_TRUE(std::regex_match(text, fiveLines)) << text;

    size_t reported = 0;
    EXPECT_EQ(LastErrorText(&code, &reported), "No Error") << "the copy removed it";
    EXPECT_EQ(code, 0);
}

TEST_F(Library, ForeignPointersAreRefusedUnread) {
    ASSERT_EQ(GCInitLib(), 0);
    // A default-made record already holds the right tag, so a check of the contents alone would
    // accept it.
    auto lookalike = std::make_unique<GenTLHandle>();
    Journal journal;
    auto* device = new FakeDevice(journal, "dev");
    GenTLHandle* freed = HandleFor(device);
    // Freeing a handle leaves its module alone, so the test deletes the device itself.
    ASSERT_EQ(DeleteHandle(freed), 0);
    delete device;
    void* random = reinterpret_cast<void*>(uintptr_t{0xdead0000});
    for (void* h : {static_cast<void*>(lookalike.get()), static_cast<void*>(freed), random}) {
        for (const auto& [function, call] : std::vector<std::pair<const char*, std::function<GC_ERROR()>>>{
                 {"GenTL::DevClose", [h] { return DevClose(h); }}, {"GenTL::IFClose", [h] { return IFClose(h); }}}) {
            SCOPED_TRACE(function);
            EXPECT_EQ(call(), GC_ERR_INVALID_HANDLE);
            auto stored = StoredEntries();
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_TRUE(IsErrorLine(stored[0].message, function, "GenTL::GC_ERR_INVALID_HANDLE(-1006)"));
            // The validation's own entry is compared whole, because it carries no function name.
            EXPECT_EQ(stored[1].message, "received a non-GenTL handle");
        }
    }
}

TEST_F(Library, CloseFunctionsRefuseModulesOfTheOtherKind) {
    ASSERT_EQ(GCInitLib(), 0);
    Journal journal;
    // No delete is needed in this test: IFClose and DevClose free the module together with its
    // handle.
    auto* iface = new FakeInterface(journal, "if");
    auto* device = new FakeDevice(journal, "dev");
    GenTLHandle* hIface = HandleFor(iface);
    GenTLHandle* hDevice = HandleFor(device);

    // Both handles are live and pass validation; it is the cast to the wanted kind that fails. The
    // two functions report this differently: IFClose stores a line with its name, DevClose the
    // bare text "Invalid Handle".
    EXPECT_EQ(IFClose(hDevice), GC_ERR_INVALID_HANDLE);
    ExpectOneLibraryLine(GC_ERR_INVALID_HANDLE, "GenTL::IFClose", "failed to cast hIface to IInterface*");
    EXPECT_EQ(DevClose(hIface), GC_ERR_INVALID_HANDLE);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].message, "Invalid Handle");
    EXPECT_TRUE(journal.empty()) << "nothing was closed";
    // A refusal for the wrong kind must leave the handle usable, as the proper closes below rely
    // on it.
    EXPECT_EQ(ValidateHandle(hIface), 0);
    EXPECT_EQ(ValidateHandle(hDevice), 0);

    EXPECT_EQ(IFClose(hIface), 0);
    EXPECT_EQ(DevClose(hDevice), 0);
    EXPECT_EQ(journal, (Journal{"close if", "delete if", "close dev", "delete dev"}));
}

TEST_F(Library, FailingInterfaceCloseStillReleasesHandleAndModule) {
    ASSERT_EQ(GCInitLib(), 0);
    Journal journal;
    // The last argument is the result the fake's Close will give.
    GenTLHandle* h = HandleFor(new FakeInterface(journal, "if", GC_ERR_IO));
    EXPECT_EQ(IFClose(h), GC_ERR_IO);
    auto stored = StoredEntries();
    // Three entries, outermost first: the advice to reopen, the frame's line with the code, and
    // the module's own cause.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].code, GC_ERR_IO);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::IFClose",
                            "The interface became in unknown state; call GenTL::TLOpenInterface() to reinitialize "
                            "the interface"));
    EXPECT_TRUE(IsErrorLine(stored[1].message, "GenTL::IFClose", "GenTL::GC_ERR_IO(-1010)"));
    EXPECT_TRUE(IsErrorLine(stored[2].message, "GenTL::FakeInterface::Close", "socket close failed"));
    EXPECT_EQ(journal, (Journal{"close if", "delete if"}));
    // The error does not invite a second try: handle and module are freed already, so another
    // IFClose on this handle would be refused.
    EXPECT_EQ(ValidateHandle(h), GC_ERR_INVALID_HANDLE) << "the handle is gone";
}

TEST_F(Library, FailingDeviceCloseStillSucceeds) {
    ASSERT_EQ(GCInitLib(), 0);
    Journal journal;
    GenTLHandle* h = HandleFor(new FakeDevice(journal, "dev", GC_ERR_TIMEOUT));
    // Unlike IFClose, DevClose answers 0 when the module fails to close. The failure is only
    // visible as the stored error, to which the frame adds no line of its own.
    EXPECT_EQ(DevClose(h), 0);
    ExpectOneLibraryLine(GC_ERR_TIMEOUT, "GenTL::FakeDevice::Close", "camera gone");
    EXPECT_EQ(journal, (Journal{"close dev", "delete dev"}));
    EXPECT_EQ(ValidateHandle(h), GC_ERR_INVALID_HANDLE);
}

TEST_F(Library, CloseLibClosesDevicesThenInterfacesAndEmptiesTheRegistry) {
    ASSERT_EQ(GCInitLib(), 0);
    Journal journal;
    GenTLHandle* hIface = HandleFor(new FakeInterface(journal, "if"));
    GenTLHandle* hDevice = HandleFor(new FakeDevice(journal, "dev"));
    ProtectedDeviceRegistry& registry = ProtectedDeviceRegistry::Instance();
    // The interface is registered before the device, yet the journal expects the device to be
    // closed first. The order goes by kind, not by registration, and the modules are deleted too.
    ASSERT_EQ(registry.AddInterfaceEntry("0a1b2c3d4e5f", hIface), 0);
    ASSERT_EQ(registry.AddDeviceEntry("0a1b2c3d4e5f", "EMU0001", hDevice), 0);
    EXPECT_EQ(GCCloseLib(), 0);
    EXPECT_EQ(journal, (Journal{"close dev", "delete dev", "close if", "delete if"}));
    EXPECT_TRUE(registry.GetOpenInterfaceIDs().empty());
    EXPECT_TRUE(registry.GetOpenDeviceIDs().empty());
    EXPECT_FALSE(IsLibInitialized());
}

TEST_F(Library, InitialisationDropsStaleInterfaceEntriesButNotDevices) {
    ProtectedDeviceRegistry& registry = ProtectedDeviceRegistry::Instance();
    // The registry accepts entries before the library is initialised. The null handles stand for
    // leftovers with nothing behind them, which the close has to cope with.
    ASSERT_EQ(registry.AddInterfaceEntry("stale", nullptr), 0);
    ASSERT_EQ(registry.AddDeviceEntry("stale", "STALE1", nullptr), 0);
    ASSERT_EQ(GCInitLib(), 0);
    EXPECT_TRUE(registry.GetOpenInterfaceIDs().empty());
    EXPECT_EQ(registry.GetOpenDeviceIDs(), std::vector<std::string>{"STALE1"});
    EXPECT_EQ(GCCloseLib(), 0);
    EXPECT_TRUE(registry.GetOpenDeviceIDs().empty()) << "the close removes entries without handles too";
}

TEST_F(Library, PersistedSettingsSurviveASession) {
    const std::string persisted = R"({"EMU0001":{"StreamSelector":3}})";
    // The file must be in place before GCInitLib. It is compared as exact text afterwards, so a
    // session that changes no setting may not even reformat it.
    tavric::testing::WriteFile("persist.json", persisted);
    ASSERT_EQ(GCInitLib(), 0);
    ASSERT_EQ(GCCloseLib(), 0);
    EXPECT_EQ(tavric::testing::ReadFile("persist.json"), persisted);
}

TEST(ModulePath, FileNameStartsAtTheProducersName) {
    // The name starts at "GenTL_TAVRIC_" within the last path component, which drops a leading
    // "lib". Without that text the whole component is the name, so "/build/bin/gentl_capi_test"
    // gives "gentl_capi_test". The marker may also end the path, and an empty path gives an empty
    // name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/lib/libGenTL_TAVRIC_v140.so", "GenTL_TAVRIC_v140.so"},
        {"C:/Program Files/GenTL_TAVRIC_v140.dll", "GenTL_TAVRIC_v140.dll"},
        {"/opt/GenTL_TAVRIC_sdk/lib/libother.so", "libother.so"},  // the directory does not count
        {"/build/bin/gentl_capi_test", "gentl_capi_test"},
        {"libGenTL_TAVRIC_", "GenTL_TAVRIC_"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(GenTLFileNameOf(path), name) << path;
}

TEST(ModulePath, PathIsTheFileHoldingTheCode) {
    char self[PATH_MAX];
    ASSERT_NE(::realpath("/proc/self/exe", self), nullptr);
    EXPECT_EQ(GetGenTLFilePath(), self);
}

// The frames themselves, on the fake modules: a module result chained or passed on,
// and an exception kept inside the exported function.
TEST_F(Library, FramesChainOrPassOnAndKeepExceptionsInside) {
    ASSERT_EQ(GCInitLib(), 0);
    Journal journal;
    auto* iface = new FakeInterface(journal, "if");
    GenTLHandle* h = HandleFor(iface);
    // Acts as a module method that stores its own error and returns the code.
    const auto failing = [](IInterface&) {
        return GENTL_RAISE("GenTL::FakeInterface::GetInfo", GC_ERR_INVALID_INDEX, "bad");
    };
    // The chained frame puts a line with the exported function's name above the module's error, so
    // two entries remain.
    EXPECT_EQ(ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetInfo"), h, "failed to cast hIface to IInterface*",
                                       failing),
              GC_ERR_INVALID_INDEX);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::IFGetInfo", "GenTL::GC_ERR_INVALID_INDEX(-1017)"));

    // The pass-through frame returns the same code but leaves the module's entry as the only one.
    EXPECT_EQ(PassThroughFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetInfo"), h, failing), GC_ERR_INVALID_INDEX);
    ASSERT_EQ(StoredEntries().size(), 1u) << "the module's error only";

    // The handle is live but holds an interface, so the cast fails before the body runs; had it
    // run, the result would have been 0.
    EXPECT_EQ(PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevGetInfo"), h, [](IDevice&) { return 0; }),
              GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(StoredEntries()[0].message, "Invalid Handle");

    // Callers come through a C interface and cannot catch C++ exceptions, so the frame turns them
    // into codes: bad_alloc below becomes GC_ERR_OUT_OF_MEMORY, while this one becomes
    // GC_ERR_ERROR with its text stored.
    EXPECT_EQ(PassThroughFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetInfo"), h,
                                           [](IInterface&) -> GC_ERROR { throw std::runtime_error("boom"); }),
              GC_ERR_ERROR);
    ExpectOneLibraryLine(GC_ERR_ERROR, "GenTL::IFGetInfo", "unexpected exception: boom");
    EXPECT_EQ(ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetInfo"), h, "x",
                                       [](IInterface&) -> GC_ERROR { throw std::bad_alloc(); }),
              GC_ERR_OUT_OF_MEMORY);
    // None of the failures above cost the handle its validity, and this close frees the interface.
    EXPECT_EQ(IFClose(h), 0);
}

}  // namespace
