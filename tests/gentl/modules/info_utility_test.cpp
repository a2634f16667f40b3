// Typed answers: every query of the producer answers, refuses short buffers and
// records its errors through InfoUtility, so its rules are checked here as a table
// of (value, buffer, size) cases and what the caller sees afterwards.

#include "gentl/modules/info_utility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "stored_error.h"

using namespace GenTL;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;

namespace {

using Answer = std::function<GC_ERROR(InfoUtility&, INFO_DATATYPE*, void*, size_t*)>;

// One row of the table. bufferBytes is the memory really there and givenSize is what *piSize
// claims, so a row can offer 4 bytes, claim 3, and still show in owned memory whether a refused
// call wrote something.
struct Case {
    const char* what;
    Answer answer;
    size_t bufferBytes;  // 0: null buffer (size query)
    size_t givenSize;
    GC_ERROR rc;
    INFO_DATATYPE type;
    // On success the bytes the value needs, such as 4 for an int32 put into 100 bytes; on a
    // refusal the caller's own number, unchanged.
    size_t sizeAfter;
    std::vector<uint8_t> written;  // expected start of the buffer; the rest is checked below
    const char* text;              // recorded text after the line prefix, or null
};

// Binds only the value; the loop supplies type, buffer and size. The declared parameter type picks
// the SetInfo overload, which is why there is a helper for each type.
Answer Int32(int32_t v) {
    return [v](InfoUtility& u, INFO_DATATYPE* t, void* b, size_t* s) { return u.SetInfo(v, t, b, s); };
}
Answer Bool8(bool8_t v) {
    return [v](InfoUtility& u, INFO_DATATYPE* t, void* b, size_t* s) { return u.SetInfo(v, t, b, s); };
}
Answer Text(std::string v) {
    return [v](InfoUtility& u, INFO_DATATYPE* t, void* b, size_t* s) { return u.SetInfo(v, t, b, s); };
}
// Rows name T explicitly, since a plain 5 would be deduced as int and reach the int32 answer
// instead of the uint64 one.
template <typename T>
Answer Number(T v) {
    return [v](InfoUtility& u, INFO_DATATYPE* t, void* b, size_t* s) { return u.SetInfo(v, t, b, s); };
}

TEST(InfoUtility, AnswersRefusesAndRecordsAsTheConventionSays) {
    // Number bytes are listed least significant first, so 0x01020304 is {4, 3, 2, 1}. String sizes
    // include the terminator: "GEV" needs 4. The refusal text says "size=" for fixed-size values
    // but "len=" for strings.
    const std::vector<Case> cases = {
        {"int32 exact", Int32(0x01020304), 4, 4, 0, INFO_DATATYPE_INT32, 4, {4, 3, 2, 1}, nullptr},
        {"int32 one short",
         Int32(7),
         4,
         3,
         GC_ERR_BUFFER_TOO_SMALL,
         INFO_DATATYPE_INT32,
         3,
         {0xEE, 0xEE, 0xEE, 0xEE},
         "*piSize=3 < size=4. iSize must be >= len"},
        {"int32 into 100 bytes",
         Int32(-2),
         100,
         100,
         0,
         INFO_DATATYPE_INT32,
         4,
         {0xFE, 0xFF, 0xFF, 0xFF, 0xEE, 0xEE},
         nullptr},
        {"bool8 size 0",
         Bool8(true),
         4,
         0,
         GC_ERR_BUFFER_TOO_SMALL,
         INFO_DATATYPE_BOOL8,
         0,
         {0xEE},
         "*piSize=0 < size=1. iSize must be >= len"},
        {"bool8 one byte", Bool8(true), 4, 4, 0, INFO_DATATYPE_BOOL8, 1, {1, 0xEE}, nullptr},
        {"string size query", Text("GEV"), 0, 77, 0, INFO_DATATYPE_STRING, 4, {}, nullptr},
        {"string exact", Text("GEV"), 4, 4, 0, INFO_DATATYPE_STRING, 4, {'G', 'E', 'V', 0}, nullptr},
        {"string one short",
         Text("GEV"),
         4,
         3,
         GC_ERR_BUFFER_TOO_SMALL,
         INFO_DATATYPE_STRING,
         3,
         {0xEE, 0xEE, 0xEE, 0xEE},
         "*piSize=3 < len=4. iSize must be >= len"},
        {"empty string", Text(""), 4, 4, 0, INFO_DATATYPE_STRING, 1, {0, 0, 0, 0}, nullptr},
        {"int64", Number<int64_t>(-1), 8, 8, 0, INFO_DATATYPE_INT64, 8, std::vector<uint8_t>(8, 0xFF), nullptr},
        {"uint64 query", Number<uint64_t>(5), 0, 0, 0, INFO_DATATYPE_UINT64, 8, {}, nullptr},
        {"uint32",
         Number<uint32_t>(0xA0B0C0D0),
         8,
         8,
         0,
         INFO_DATATYPE_UINT32,
         4,
         {0xD0, 0xC0, 0xB0, 0xA0, 0xEE},
         nullptr},
        {"float64 short",
         Number<double>(1.5),
         8,
         7,
         GC_ERR_BUFFER_TOO_SMALL,
         INFO_DATATYPE_FLOAT64,
         7,
         {0xEE},
         "*piSize=7 < size=8. iSize must be >= len"},
        {"pointer",
         Number<void*>(reinterpret_cast<void*>(0x1122334455667788)),
         8,
         8,
         0,
         INFO_DATATYPE_PTR,
         8,
         {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
         nullptr},
    };
    InfoUtility info;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With a known entry stored first, both outcomes leave exactly one entry: the marker after
        // a success, the new error in its place after a refusal.
        tavric::testing::StoreMarker();
        std::vector<uint8_t> buffer(c.bufferBytes, 0xEE);
        // Starts at a value no row expects, so a type that was never written fails the comparison.
        INFO_DATATYPE type = -1;
        size_t size = c.givenSize;
        EXPECT_EQ(c.answer(info, &type, c.bufferBytes ? buffer.data() : nullptr, &size), c.rc);
        EXPECT_EQ(type, c.type);  // written before the size is judged
        EXPECT_EQ(size, c.sizeAfter);
        // Guards the next line, where an iterator beyond the end of the buffer would be undefined
        // behaviour. For size queries both vectors are empty.
        ASSERT_LE(c.written.size(), buffer.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.written.size()), c.written);
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        if (c.text) {
            EXPECT_EQ(stored[0].code, c.rc);
            EXPECT_TRUE(IsErrorLine(stored[0].message, "GenTL::InfoUtility::SetInfo", c.text)) << stored[0].message;
        } else {
            EXPECT_EQ(stored[0].message, "marker") << "a success records nothing";
        }
    }
}

// A string answer writes up to the size the caller gave, not just up to the terminator. Of 512
// bytes, 3 hold text and 509 become zero, while *piSize comes back as 4. The given size must
// therefore never exceed the real buffer.
TEST(InfoUtility, StringFillsTheWholeBufferWithZerosAfterTheText) {
    InfoUtility info;
    std::vector<uint8_t> buffer(512, 0xAA);
    INFO_DATATYPE type = 0;
    size_t size = buffer.size();
    ASSERT_EQ(info.SetInfo(std::string("GEV"), &type, buffer.data(), &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(buffer.data(), "GEV", 3), 0);
    for (size_t i = 3; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
}

// A literal converts to bool by a standard conversion, which C++ ranks above the user-defined one
// to std::string. Without care in the overloads, "GEV" could be answered as a one-byte flag
// instead of a string of 4 bytes.
TEST(InfoUtility, TextLiteralIsAnsweredAsAStringNotAsAFlag) {
    InfoUtility info;
    INFO_DATATYPE type = 0;
    size_t size = 0;
    ASSERT_EQ(info.SetInfo("GEV", &type, nullptr, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(size, 4u);
}

TEST(InfoUtility, NullTypeOrSizePointerIsRefusedAndRecordedUnlessSilent) {
    InfoUtility info;
    uint8_t buffer[8] = {};
    size_t size = sizeof buffer;
    INFO_DATATYPE type = 0;
    // Each call leaves silent open so that the loop can run it both ways. Together they cover a
    // null type, a null size, and everything null at once.
    const std::vector<std::function<GC_ERROR(bool)>> calls = {
        [&](bool silent) { return info.SetInfo(int32_t{1}, nullptr, buffer, &size, silent); },
        [&](bool silent) { return info.SetInfo(std::string("x"), nullptr, buffer, &size, silent); },
        [&](bool silent) { return info.SetInfo(uint64_t{1}, &type, buffer, nullptr, silent); },
        [&](bool silent) { return info.SetInfo(true, nullptr, nullptr, nullptr, silent); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        tavric::testing::StoreMarker();
        // The silent call has to come first: the call that records replaces the marker, and
        // afterwards nothing would show that silent had kept it.
        EXPECT_EQ(calls[i](true), GC_ERR_INVALID_PARAMETER);
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].message, "marker") << "silent keeps the stored error";

        EXPECT_EQ(calls[i](false), GC_ERR_INVALID_PARAMETER);
        stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].code, GC_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(
            IsErrorLine(stored[0].message, "GenTL::InfoUtility::SetInfo", "either piSize=nullptr or piType=nullptr"))
            << stored[0].message;
    }
    // The first two calls pass &size and run twice each; a refusal for a null type must leave the
    // size as it was.
    EXPECT_EQ(size, sizeof buffer);
}

// Silent suppresses the record but not the return code. "No Error" needs 9 bytes with its
// terminator and only 2 are offered.
TEST(InfoUtility, SilentShortBufferKeepsTheStoredError) {
    InfoUtility info;
    tavric::testing::StoreMarker();
    char buffer[2];
    size_t size = sizeof buffer;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(info.SetInfo(std::string("No Error"), &type, buffer, &size, true), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].message, "marker");
}

}  // namespace
