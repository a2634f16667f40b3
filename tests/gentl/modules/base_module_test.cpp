// The module base: GetPortInfo and GetPortURLInfo answered from the two records, the
// -1003 defaults, and the composition rule (calls through the interface part and
// through the BaseModule part reach the same bodies).

#include "gentl/modules/base_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gentl/xml/register_map.h"
#include "stored_error.h"

using namespace GenTL;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;

namespace {

// Derives from IBaseModule without virtual inheritance, so a class that also derives from
// BaseModule holds two separate IBaseModule parts. The tests below call through both.
class ITestModule : public IBaseModule {};

// A module that keeps the base bodies except its own URL and URL count.
class TestModule final : public ITestModule, public BaseModule {
public:
    // 26 characters, 27 with the terminating zero; the expected size message of the short-buffer
    // test depends on this length.
    static constexpr const char* kUrl = "local:Test.xml;F0F00000;10";
    // Major and minor differ, so an answer that swapped them would be noticed.
    TestModule() {
        m_urlInfo.schemaVersionMajor = 3;
        m_urlInfo.schemaVersionMinor = 7;
    }
    // Counts the calls that reach GetPortURL, which shows whether the base goes through the
    // virtual function.
    int urlCalls = 0;

    // An override here is the final one for both IBaseModule parts, so a call through either part
    // ends in the same BaseModule body. The qualified name is essential: an unqualified call would
    // call this function again without end. The other forwarding overrides work the same way.
    GC_ERROR ReadPort(uint64_t a, void* b, size_t* s) override { return BaseModule::ReadPort(a, b, s); }
    GC_ERROR WritePort(uint64_t a, const void* b, size_t* s) override { return BaseModule::WritePort(a, b, s); }
    // Passes its own name and line on, so an error raised while answering names this function and
    // not the helper.
    GC_ERROR GetPortURL(char* url, size_t* s) override {
        ++urlCalls;
        return AnswerModuleUrl(kUrl, url, s, "GenTL::TestModule::GetPortURL", __LINE__);
    }
    GC_ERROR GetPortInfo(PORT_INFO_CMD c, INFO_DATATYPE* t, void* b, size_t* s) override {
        return BaseModule::GetPortInfo(c, t, b, s);
    }
    GC_ERROR RegisterEvent(EVENT_TYPE e, EVENT_HANDLE* h) override { return BaseModule::RegisterEvent(e, h); }
    GC_ERROR UnregisterEvent(EVENT_TYPE e) override { return BaseModule::UnregisterEvent(e); }
    GC_ERROR GetNumPortURLs(uint32_t* n) override {
        *n = 1;
        return 0;
    }
    // Only forwards: for URL_INFO_URL the base body calls back into GetPortURL above, which is how
    // the module's own URL gets into the answer.
    GC_ERROR GetPortURLInfo(uint32_t i, URL_INFO_CMD c, INFO_DATATYPE* t, void* b, size_t* s) override {
        return BaseModule::GetPortURLInfo(i, c, t, b, s);
    }
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::ReadPortStacked(e, n);
    }
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::WritePortStacked(e, n);
    }
};

// Both IBaseModule parts of a module, as a handle and the base would see them.
std::vector<IBaseModule*> BothParts(TestModule& m) {
    // The casts choose the path to each part. A direct conversion from TestModule to IBaseModule
    // would be ambiguous and would not compile.
    return {static_cast<ITestModule*>(&m), static_cast<BaseModule*>(&m)};
}

TEST(BaseModule, GetPortInfoAnswersEveryCommandFromThePortRecord) {
    // A row uses either text or flag, depending on its type; the other one is a filler.
    struct Row {
        PORT_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string text;  // strings
        uint8_t flag;      // flags
    };
    const std::vector<Row> rows = {
        {PORT_INFO_ID, INFO_DATATYPE_STRING, "Unknown ID", 0},
        {PORT_INFO_VENDOR, INFO_DATATYPE_STRING, "Tavric Optics", 0},
        {PORT_INFO_MODEL, INFO_DATATYPE_STRING, "GenTL Producer", 0},
        {PORT_INFO_TLTYPE, INFO_DATATYPE_STRING, "GEV", 0},
        {PORT_INFO_MODULE, INFO_DATATYPE_STRING, "Unknown Module", 0},
        {PORT_INFO_LITTLE_ENDIAN, INFO_DATATYPE_BOOL8, "", 1},
        {PORT_INFO_BIG_ENDIAN, INFO_DATATYPE_BOOL8, "", 0},
        {PORT_INFO_ACCESS_READ, INFO_DATATYPE_BOOL8, "", 1},
        {PORT_INFO_ACCESS_WRITE, INFO_DATATYPE_BOOL8, "", 1},
        {PORT_INFO_ACCESS_NA, INFO_DATATYPE_BOOL8, "", 0},
        {PORT_INFO_ACCESS_NI, INFO_DATATYPE_BOOL8, "", 0},
        {PORT_INFO_VERSION, INFO_DATATYPE_STRING, "1.0.65.17", 0},
        {PORT_INFO_PORTNAME, INFO_DATATYPE_STRING, "Unknown Port Name", 0},
    };
    TestModule m;
    for (IBaseModule* part : BothParts(m)) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.cmd);
            const bool isText = r.type == INFO_DATATYPE_STRING;
            // Starts at a value that no row expects, so a type that was never written is caught.
            INFO_DATATYPE type = -1;
            size_t size = 0;
            // With a null buffer the call only reports the size needed: "GEV" gives 4, counting
            // the terminating zero, and a flag gives 1.
            ASSERT_EQ(part->GetPortInfo(r.cmd, &type, nullptr, &size), 0);
            EXPECT_EQ(type, r.type);
            EXPECT_EQ(size, isText ? r.text.size() + 1 : 1u);
            char buffer[64];
            // The filler is neither 0 nor 1, so a flag of 0 has to be really written, and a string
            // has to bring its own terminating zero.
            std::memset(buffer, 0x55, sizeof buffer);
            size = sizeof buffer;
            ASSERT_EQ(part->GetPortInfo(r.cmd, &type, buffer, &size), 0);
            if (isText)
                EXPECT_EQ(std::string(buffer), r.text);
            else
                EXPECT_EQ(static_cast<uint8_t>(buffer[0]), r.flag);
        }
    }
}

TEST(BaseModule, GetPortInfoRefusesAnUnknownCommandWithTheCommandList) {
    TestModule m;
    INFO_DATATYPE type = 0;
    size_t size = 16;
    char buffer[16] = "untouched";
    // The commands run from 0 to 12, so 13 is the first number past them. A refusal must leave
    // both the size and the buffer as they were.
    EXPECT_EQ(m.GetPortInfo(13, &type, buffer, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(size, 16u);
    EXPECT_STREQ(buffer, "untouched");
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortInfo",
                    "PORT_INFO_CMD must be one of :\n"
                    "GenTL::PORT_INFO_ID, GenTL::PORT_INFO_VENDOR, GenTL::PORT_INFO_MODEL, \n"
                    "GenTL::PORT_INFO_TLTYPE, GenTL::PORT_INFO_MODULE, GenTL::PORT_INFO_LITTLE_ENDIAN, \n"
                    "GenTL::PORT_INFO_BIG_ENDIAN, GenTL::PORT_INFO_ACCESS_READ, GenTL::PORT_INFO_ACCESS_WRITE, \n"
                    "GenTL::PORT_INFO_ACCESS_NA, GenTL::PORT_INFO_ACCESS_NI, GenTL::PORT_INFO_VERSION , \n"
                    "GenTL::PORT_INFO_PORTNAME"))
        << stored[0].message;
}

TEST(BaseModule, GetPortInfoPassesTheTypedAnswersFailuresOn) {
    TestModule m;
    size_t size = 3;
    char buffer[3];
    INFO_DATATYPE type = 0;
    EXPECT_EQ(m.GetPortInfo(PORT_INFO_VERSION, &type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    auto stored = StoredEntries();
    // A single entry, written by InfoUtility::SetInfo: GetPortInfo returns the failure without
    // adding a line of its own, whereas GetPortURLInfo does add one, as a later test shows.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::InfoUtility::SetInfo", "*piSize=3 < len=10. iSize must be >= len"));
    // The type pointer is required even though the caller may only want the text.
    EXPECT_EQ(m.GetPortInfo(PORT_INFO_ID, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
}

TEST(BaseModule, GetPortURLInfoAnswersTheUrlThroughTheModulesOwnGetPortURL) {
    TestModule m;
    for (IBaseModule* part : BothParts(m)) {
        INFO_DATATYPE type = -1;
        size_t size = 0;
        // First pass: a null buffer asks for the size, which is then used to allocate exactly
        // enough for the second pass.
        ASSERT_EQ(part->GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        EXPECT_EQ(size, std::strlen(TestModule::kUrl) + 1);
        std::vector<char> url(size);
        ASSERT_EQ(part->GetPortURLInfo(0, URL_INFO_URL, &type, url.data(), &size), 0);
        EXPECT_STREQ(url.data(), TestModule::kUrl);
    }
    // Two parts with two calls each make 4, so every query reaches the module's GetPortURL once
    // and no earlier answer is reused.
    EXPECT_EQ(m.urlCalls, 4);
}

TEST(BaseModule, GetPortURLInfoShortBufferChainsItsLineAboveTheModulesError) {
    TestModule m;
    std::vector<char> url(std::strlen(TestModule::kUrl));  // one byte short of the terminating zero
    size_t size = url.size();
    INFO_DATATYPE type = -1;
    EXPECT_EQ(m.GetPortURLInfo(0, URL_INFO_URL, &type, url.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(type, -1) << "the type is written only on success";
    auto stored = StoredEntries();
    // The newest entry comes first: index 0 is the line that the base added on the way out, index
    // 1 the cause reported by the module.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortURLInfo", "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)"))
        << stored[0].message;
    // The buffer of 26 bytes holds the characters but not the zero, and a URL is not cut to fit.
    EXPECT_TRUE(
        IsErrorLine(stored[1].message, "GenTL::TestModule::GetPortURL", "*piSize=26 < len=27. iSize must be >= len"))
        << stored[1].message;
}

TEST(BaseModule, GetPortURLInfoChecksIndexFirstThenTheTypePointer) {
    TestModule m;
    size_t size = 0;
    INFO_DATATYPE type = 0;
    // Both the index and the type pointer are bad here; the answer names the index, which shows
    // that it is checked first.
    EXPECT_EQ(m.GetPortURLInfo(1, URL_INFO_URL, nullptr, nullptr, &size), GC_ERR_INVALID_INDEX);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortURLInfo", "iURLIndex is out of range"));
    // The index is checked for the version commands too, not only for the URL.
    EXPECT_EQ(m.GetPortURLInfo(1, URL_INFO_SCHEMA_VER_MAJOR, &type, nullptr, &size), GC_ERR_INVALID_INDEX);

    // Now the index is valid, so the missing type pointer is what gets reported.
    EXPECT_EQ(m.GetPortURLInfo(0, URL_INFO_URL, nullptr, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortURLInfo", "piType==nullptr"));
    // Both checks come before any work, so none of the three refused calls got as far as the
    // module.
    EXPECT_EQ(m.urlCalls, 0) << "GetPortURL is not called";
}

TEST(BaseModule, GetPortURLInfoAnswersTheSchemaVersionAsInt32) {
    TestModule m;
    for (auto [cmd, value] : {std::pair{URL_INFO_SCHEMA_VER_MAJOR, 3}, std::pair{URL_INFO_SCHEMA_VER_MINOR, 7}}) {
        int32_t answer = 0;
        // The size goes in as 8 and has to come back as the 4 bytes of an INT32, so leaving it
        // unchanged would fail.
        size_t size = 8;
        INFO_DATATYPE type = 0;
        ASSERT_EQ(m.GetPortURLInfo(0, cmd, &type, &answer, &size), 0);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(size, 4u);
        EXPECT_EQ(answer, value);
    }
}

TEST(BaseModule, GetPortURLInfoRefusesTheCommandsItDoesNotAnswer) {
    // These are commands that the base knows by name but does not answer. They get
    // GC_ERR_NOT_IMPLEMENTED with the name in the message, unlike an unknown number, which gets
    // GC_ERR_INVALID_INDEX and the whole list.
    const std::vector<std::pair<URL_INFO_CMD, const char*>> unanswered = {
        {3, "URL_INFO_CMD URL_INFO_FILE_VER_MAJOR is not implemented"},
        {4, "URL_INFO_CMD URL_INFO_FILE_VER_MINOR is not implemented"},
        {5, "URL_INFO_CMD URL_INFO_FILE_VER_SUBMINOR is not implemented"},
        {6, "URL_INFO_CMD URL_INFO_FILE_SHA1_HASH is not implemented"},
        {7, "URL_INFO_CMD URL_INFO_FILE_REGISTER_ADDRESS is not implemented"},
        {8, "URL_INFO_CMD URL_INFO_FILE_SIZE is not implemented"},
        {9, "URL_INFO_CMD URL_INFO_SCHEME is not implemented"},
        {10, "URL_INFO_CMD URL_INFO_FILENAME is not implemented"},
        {1000, "URL_INFO_CMD URL_INFO_CUSTOM_ID is not implemented"},
    };
    TestModule m;
    for (auto [cmd, text] : unanswered) {
        SCOPED_TRACE(cmd);
        uint64_t value = 0;
        size_t size = 8;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(m.GetPortURLInfo(0, cmd, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
        // The type keeps its starting value, as a refused command writes no answer.
        EXPECT_EQ(type, 0);
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortURLInfo", text)) << stored[0].message;
    }
    size_t size = 8;
    INFO_DATATYPE type = 0;
    // 11 lies just past the consecutive commands, which end at 10, and well below 1000, so it
    // tests the gap between them.
    EXPECT_EQ(m.GetPortURLInfo(0, 11, &type, nullptr, &size), GC_ERR_INVALID_INDEX);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(IsErrorLine(
        stored[0].message, "GenTL::BaseModule::GetPortURLInfo",
        "URL_INFO_CMD must be one of :\n"
        "GenTL::URL_INFO_URL, GenTL::URL_INFO_SCHEMA_VER_MAJOR, GenTL::URL_INFO_SCHEMA_VER_MINOR, \n"
        "GenTL::URL_INFO_FILE_VER_MAJOR, GenTL::URL_INFO_FILE_VER_MINOR, GenTL::URL_INFO_FILE_VER_SUBMINOR, \n"
        "GenTL::URL_INFO_FILE_SHA1_HASH, GenTL::URL_INFO_FILE_REGISTER_ADDRESS, GenTL::URL_INFO_FILE_SIZE, \n"
        "GenTL::URL_INFO_SCHEME, GenTL::URL_INFO_FILENAME, GenTL::URL_INFO_CUSTOM_ID"))
        << stored[0].message;
}

TEST(BaseModule, NotImplementedDefaultsReplaceTheStoredErrorAndTouchNothing) {
    TestModule m;
    // The name in op is also used to build the function name expected in the error line, so it has
    // to match the method called.
    struct Default {
        const char* op;
        std::function<GC_ERROR(IBaseModule*)> call;
    };
    // Markers that the refused calls must not change. The lambdas capture them by reference, so
    // all the calls share them and one check after the loops covers every call.
    uint8_t buffer[4] = {9, 9, 9, 9};
    size_t size = 4;
    // An invented handle value that the test only compares and does not follow.
    EVENT_HANDLE event = reinterpret_cast<EVENT_HANDLE>(0x1234);
    size_t count = 3;
    const std::vector<Default> defaults = {
        {"ReadPort", [&](IBaseModule* p) { return p->ReadPort(0, buffer, &size); }},
        {"WritePort", [&](IBaseModule* p) { return p->WritePort(0, buffer, &size); }},
        {"RegisterEvent", [&](IBaseModule* p) { return p->RegisterEvent(EVENT_NEW_BUFFER, &event); }},
        {"UnregisterEvent", [&](IBaseModule* p) { return p->UnregisterEvent(EVENT_NEW_BUFFER); }},
        {"ReadPortStacked", [&](IBaseModule* p) { return p->ReadPortStacked(nullptr, &count); }},
        {"WritePortStacked", [&](IBaseModule* p) { return p->WritePortStacked(nullptr, &count); }},
    };
    for (IBaseModule* part : BothParts(m)) {
        for (const Default& d : defaults) {
            SCOPED_TRACE(d.op);
            // A two-entry error beforehand: the default leaves exactly one.
            GenTL::Error two(-1001, "older");
            two.Push(-1002, "newer");
            ErrorCache::GetInstance()->SetError(two);
            EXPECT_EQ(d.call(part), GC_ERR_NOT_IMPLEMENTED);
            auto stored = StoredEntries();
            // One entry and not three: these defaults replace the stored error, where
            // GetPortURLInfo adds to the one below it.
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].code, GC_ERR_NOT_IMPLEMENTED);
            EXPECT_TRUE(IsErrorLine(stored[0].message, std::string("GenTL::BaseModule::") + d.op,
                                    "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"))
                << stored[0].message;
        }
    }
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(event, reinterpret_cast<EVENT_HANDLE>(0x1234));
    EXPECT_EQ(buffer[0], 9);
}

TEST(BaseModule, BaseGetNumPortURLsAndGetPortURLAreNotImplemented) {
    // A module that keeps even these defaults.
    struct Plain final : public BaseModule {};
    // Plain has only the BaseModule part and can be created without any override, so its calls
    // meet the defaults directly.
    Plain p;
    uint32_t n = 5;
    EXPECT_EQ(p.GetNumPortURLs(&n), GC_ERR_NOT_IMPLEMENTED);
    // The count must survive the refusal, so a caller cannot take it for an answer.
    EXPECT_EQ(n, 5u);
    size_t size = 0;
    EXPECT_EQ(p.GetPortURL(nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    auto stored = StoredEntries();
    // One entry, although GetNumPortURLs failed just before: the second refusal has replaced the
    // first.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortURL", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"));
    // URL_INFO_URL of such a module chains onto its GetPortURL's refusal.
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.GetPortURLInfo(0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    stored = StoredEntries();
    // The base's own line stands above the one from GetPortURL, and the code is passed through
    // unchanged. A module without a URL therefore fails in the same chained form as one whose
    // buffer is too short.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(
        IsErrorLine(stored[0].message, "GenTL::BaseModule::GetPortURLInfo", "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"));
}

}  // namespace
