// The register-map scheme on a test module: the URL carries the length of the
// document actually served, the document is reached only whole at 0xF0F00000, the
// dispatch matches exact addresses, and the bare errors replace the thread's error.

#include "gentl/xml/register_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stored_error.h"
#include "test_module.h"

using namespace GenTL;
using tavric::testing::SchemeModule;
using tavric::testing::StoredEntries;

namespace {

// The length field of a module URL: between ";F0F00000;" and "?SchemaVersion".
size_t UrlLength(const std::string& url) {
    // Both checks use EXPECT because ASSERT needs a function that returns void. The text
    // ";F0F00000;" is 10 characters long, so the length field starts at at + 10 and runs up to
    // end: from ";F0F00000;8CCF?SchemaVersion=1.0.0" the piece cut out is "8CCF".
    const size_t at = url.find(";F0F00000;");
    const size_t end = url.find("?SchemaVersion=1.0.0");
    EXPECT_NE(at, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    const std::string hex = url.substr(at + 10, end - at - 10);
    // strtoull would also take lower-case digits or a "0x" prefix, and would stop without
    // complaint at the first bad character, so the digits are checked before the conversion.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    return std::strtoull(hex.c_str(), nullptr, 16);
}

// Requires exactly one stored entry, which proves replacement: an error pushed onto older ones
// would leave more. Tests also call it with -10000 and "marker" after StoreMarker() to show that a
// call recorded nothing. The ASSERT guards stored[0] and leaves only this helper, so the calling
// test carries on.
void ExpectBare(GC_ERROR code, const char* text) {
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    EXPECT_EQ(stored[0].message, text);
}

TEST(ModuleUrl, NamesTheDocumentAndItsLengthInUpperCaseHex) {
    // 36047 is 8*4096 + 12*256 + 12*16 + 15, hence 8CCF. Comparing the whole string pins the
    // separators and the order of the fields as well as the number.
    const std::string url = ModuleDocumentUrl("Device", 36047);
    EXPECT_EQ(url, "local:SFNC_GenTLDevice_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;8CCF?SchemaVersion=1.0.0");
    EXPECT_EQ(url.size(), 95u);
    EXPECT_NE(ModuleDocumentUrl("System", 44959).find(";F0F00000;AF9F?"), std::string::npos);
    EXPECT_NE(ModuleDocumentUrl("DataStream", 49169).find(";C011?"), std::string::npos);
    EXPECT_NE(ModuleDocumentUrl("Interface", 0x10).find(";10?"), std::string::npos) << "no leading zeros";
}

TEST(ModuleUrl, AnswerFollowsTheStringRules) {
    const std::string url = ModuleDocumentUrl("Device", 36047);
    size_t size = 0;
    // With a null buffer the call only reports the size needed: 95 characters plus the terminating
    // zero.
    ASSERT_EQ(AnswerModuleUrl(url, nullptr, &size, "GenTL::Test::GetPortURL", 1), 0);
    EXPECT_EQ(size, 96u);
    std::vector<char> buffer(96, 'x');
    // One byte short is refused as a whole: the size keeps the caller's 95 and the buffer its
    // filler. The function name and the 12 passed in come back in the message as
    // "GenTL::Test::GetPortURL():12:".
    size = 95;
    EXPECT_EQ(AnswerModuleUrl(url, buffer.data(), &size, "GenTL::Test::GetPortURL", 12), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 95u);
    EXPECT_EQ(buffer[0], 'x');
    ExpectBare(GC_ERR_BUFFER_TOO_SMALL, "GenTL::Test::GetPortURL():12: *piSize=95 < len=96. iSize must be >= len");
    size = 96;
    ASSERT_EQ(AnswerModuleUrl(url, buffer.data(), &size, "GenTL::Test::GetPortURL", 1), 0);
    EXPECT_EQ(std::string(buffer.data()), url);
    EXPECT_EQ(AnswerModuleUrl(url, buffer.data(), nullptr, "GenTL::Test::GetPortURL", 3), GC_ERR_INVALID_PARAMETER);
}

TEST(RegisterMapScheme, UrlLengthIsExactlyWhatADocumentReadDelivers) {
    SchemeModule m;
    size_t size = 0;
    ASSERT_EQ(m.GetPortURL(nullptr, &size), 0);
    // The string is made one shorter than the answer because size counts the terminating zero,
    // which lands on the string's own terminator. size itself keeps the full value, so the second
    // call sees a buffer that is just large enough.
    std::string url(size - 1, '\0');
    ASSERT_EQ(m.GetPortURL(url.data(), &size), 0);
    const size_t length = UrlLength(url);
    ASSERT_EQ(length, tavric::testing::kTestDocument.size());

    // The 16 spare '#' bytes make a write past the document visible. The marker stored before the
    // read must still be there afterwards, since a successful read leaves the thread's error
    // alone.
    std::vector<char> doc(length + 16, '#');
    size = length;
    tavric::testing::StoreMarker();
    ASSERT_EQ(m.ReadPort(kModuleDocumentAddress, doc.data(), &size), 0);
    EXPECT_EQ(size, length) << "the size is left as it was";
    EXPECT_EQ(std::string(doc.data(), length), tavric::testing::kTestDocument);
    EXPECT_EQ(doc[length], '#') << "nothing after the document, no terminating zero";
    ExpectBare(-10000, "marker");

    // One byte short: refused, nothing copied, nothing recorded.
    std::vector<char> shortDoc(length, '#');
    size = length - 1;
    EXPECT_EQ(m.ReadPort(kModuleDocumentAddress, shortDoc.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, length - 1);
    EXPECT_EQ(std::string(shortDoc.begin(), shortDoc.end()), std::string(length, '#'));
    ExpectBare(-10000, "marker");
}

TEST(RegisterMapScheme, DocumentHasTheCommonForm) {
    const std::string_view doc = tavric::testing::kTestDocument;
    EXPECT_EQ(doc.substr(0, 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // The document is one line without a zero byte, so its size() covers all of the text and no
    // reader can take an embedded zero for the end.
    EXPECT_EQ(doc.find('\n'), std::string_view::npos);
    EXPECT_EQ(doc.find('\0'), std::string_view::npos);
}

TEST(RegisterMapScheme, DispatchRefusalsAreBareErrorsThatReplaceTheStoredOne) {
    SchemeModule m;
    uint8_t bytes[16] = {};
    // All the calls below share this size by reference, so the check at the end of the test covers
    // every refusal at once.
    size_t size = sizeof bytes;
    struct Refusal {
        const char* what;
        std::function<GC_ERROR()> call;
        GC_ERROR code;
        const char* text;
    };
    // Each row gives a call, its code and its text. The rows with a null size also fix the order
    // of the checks: address 0x9999 is unknown, yet a null size there gives
    // GC_ERR_INVALID_PARAMETER and not GC_ERR_INVALID_ADDRESS.
    const std::vector<Refusal> refusals = {
        {"document by offset 1", [&] { return m.ReadPort(0xF0F00001, bytes, &size); }, GC_ERR_INVALID_ADDRESS,
         "Address is invalid"},
        {"document by offset 4", [&] { return m.ReadPort(0xF0F00004, bytes, &size); }, GC_ERR_INVALID_ADDRESS,
         "Address is invalid"},
        {"inside a register", [&] { return m.ReadPort(0x0004, bytes, &size); }, GC_ERR_INVALID_ADDRESS,
         "Address is invalid"},
        {"write unknown", [&] { return m.WritePort(0x9999, bytes, &size); }, GC_ERR_INVALID_ADDRESS,
         "Address is invalid"},
        {"write the document", [&] { return m.WritePort(kModuleDocumentAddress, bytes, &size); }, GC_ERR_ACCESS_DENIED,
         "Access denied"},
        {"write read-only", [&] { return m.WritePort(0x0210, bytes, &size); }, GC_ERR_ACCESS_DENIED, "Access denied"},
        {"read write-only", [&] { return m.ReadPort(0x0218, bytes, &size); }, GC_ERR_ACCESS_DENIED, "Access denied"},
        {"read null size, document", [&] { return m.ReadPort(kModuleDocumentAddress, bytes, nullptr); },
         GC_ERR_INVALID_PARAMETER, "Invalid Parameter"},
        {"read null size, register", [&] { return m.ReadPort(0x0000, bytes, nullptr); }, GC_ERR_INVALID_PARAMETER,
         "Invalid Parameter"},
        {"read null size, unknown", [&] { return m.ReadPort(0x9999, bytes, nullptr); }, GC_ERR_INVALID_PARAMETER,
         "Invalid Parameter"},
        {"read null buffer", [&] { return m.ReadPort(0x0008, nullptr, &size); }, GC_ERR_INVALID_PARAMETER,
         "Invalid Parameter"},
        {"write null size", [&] { return m.WritePort(0x0008, bytes, nullptr); }, GC_ERR_INVALID_PARAMETER,
         "Invalid Parameter"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // Two entries are stored before each call, so a refusal that was pushed on top would leave
        // three and fail ExpectBare.
        GenTL::Error two(-1001, "older");
        two.Push(-1002, "newer");
        ErrorCache::GetInstance()->SetError(two);
        EXPECT_EQ(r.call(), r.code);
        ExpectBare(r.code, r.text);
    }
    // None of the refusals may run the trigger's setter, not even the read of the write-only
    // register 0x0218.
    EXPECT_EQ(m.triggers.load(), 0);
    EXPECT_EQ(size, sizeof bytes);
}

TEST(RegisterMapScheme, GettersAndSettersApplyTheirOwnSizeRules) {
    SchemeModule m;
    // An 8-byte register answered with 4 bytes keeps the caller's bytes 4 to 7.
    uint8_t bytes[8];
    // The 0xFF filler tells bytes that were written from bytes left alone. The answer is
    // 0x11223344 with its lowest byte first, and size drops from 8 to the 4 bytes delivered.
    std::memset(bytes, 0xFF, sizeof bytes);
    size_t size = 8;
    ASSERT_EQ(m.ReadPort(0x0000, bytes, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 8)),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Field register: below its width -1016 with nothing recorded; otherwise exactly
    // its width, size left as passed.
    tavric::testing::StoreMarker();
    // Only the first four bytes reach the 4-byte field, lowest first, so 1, 2, 3, 4 become
    // 0x04030201 and 5 to 8 are ignored.
    const uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    size = 3;
    EXPECT_EQ(m.WritePort(0x0008, value, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(m.field.load(), 0u);
    size = 3;
    EXPECT_EQ(m.ReadPort(0x0008, bytes, &size), GC_ERR_BUFFER_TOO_SMALL);
    ExpectBare(-10000, "marker");
    size = 8;
    ASSERT_EQ(m.WritePort(0x0008, value, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(m.field.load(), 0x04030201u);
    std::memset(bytes, 0xFF, sizeof bytes);
    ASSERT_EQ(m.ReadPort(0x0008, bytes, &size), 0);
    // Unlike the answered register at 0x0000, a field register leaves size at 8 although it copied
    // 4 bytes; a caller can't learn the field's width from it.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 8)), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Answered getter below its size: the typed answer's own error.
    size = 2;
    // The code is the same as for a short field access, but here the refusal is recorded and
    // replaces the marker.
    EXPECT_EQ(m.ReadPort(0x0000, bytes, &size), GC_ERR_BUFFER_TOO_SMALL);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(tavric::testing::IsErrorLine(stored[0].message, "GenTL::InfoUtility::SetInfo",
                                             "*piSize=2 < size=4. iSize must be >= len"));

    // A writable register's setter runs once per write.
    size = 8;
    ASSERT_EQ(m.WritePort(0x0218, value, &size), 0);
    EXPECT_EQ(m.triggers.load(), 1);
}

TEST(RegisterMapScheme, FieldHelpersRefuseNullPointersWithoutRecording) {
    // A two-byte field shows that the helpers follow the width of the atomic's type: 0x0102 is
    // read as 02 01. Null pointers give GC_ERR_INVALID_HANDLE here, whereas a null pointer passed
    // to ReadPort gives GC_ERR_INVALID_PARAMETER.
    std::atomic<uint16_t> field{0x0102};
    uint8_t bytes[2];
    size_t size = 2;
    tavric::testing::StoreMarker();
    EXPECT_EQ(ReadField(field, nullptr, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(ReadField(field, bytes, nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(WriteField(field, nullptr, &size), GC_ERR_INVALID_HANDLE);
    ExpectBare(-10000, "marker");
    ASSERT_EQ(ReadField(field, bytes, &size), 0);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[1], 0x01);
}

}  // namespace

TEST(RegisterMapScheme, EmptyDocumentReadsAsNoBytes) {
    // A map made before its module has a document (a default string view, no data).
    const RegisterMap map(std::string_view(), {});
    // A size of 0 equals the document's length, so the read isn't too small and succeeds without
    // touching the buffer.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    size_t size = 0;
    EXPECT_EQ(map.Read(0xF0F00000, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(buffer[0], 'x');
}
