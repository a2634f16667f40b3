// GenTL::Error, the ignorable marker, the raising patterns and the error-stack text.
#include <gtest/gtest.h>

#include "gentl/api/error.h"
#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"

namespace GenTL {
namespace {

// Checks error stacks, first as plain values and then in the store kept for the calling thread. An
// Error holds entries of code, name and message; its getters read the newest entry and Pop removes
// from that end. In the Raising tests RaiseError replaces the stored stack and ChainError adds to
// it, and the outcome is read back as a copy. The store outlives a single test, so the fixture
// empties it before and after each one.
TEST(Error, ConstructorsMakeOneEntry) {
    Error none;
    EXPECT_EQ(none.GetSize(), 1);
    EXPECT_EQ(none.GetCode(), 0);
    EXPECT_EQ(none.GetMessage(), "No Error");

    Error timeout(GC_ERR_TIMEOUT);
    EXPECT_EQ(timeout.GetMessage(), "Operation Timed Out");
    EXPECT_EQ(timeout.GetCodeName(), "GenTL::GC_ERR_TIMEOUT(-1011)");
    EXPECT_EQ(timeout.GetErrorName(), timeout.GetCodeName());

    Error empty{Error::EmptyTag{}};
    EXPECT_EQ(empty.GetSize(), 0);
}

TEST(Error, PushAndPopKeepTheStacksInStep) {
    Error e(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    e.Push(GC_ERR_INVALID_HANDLE, "GenTL::GCReadPort():12: GenTL::GC_ERR_INVALID_HANDLE(-1006)");
    e.Push(GC_ERR_IO);
    ASSERT_EQ(e.GetSize(), 3);
    EXPECT_EQ(e.GetMessage(), "I//O Error occurred");

    Error copy = e;  // a copy holds the whole stack
    GC_ERROR code = 0;
    std::string name, message;
    // Entries leave newest first: the bare GC_ERR_IO, then the GCReadPort line, then the message
    // given to the constructor.
    ASSERT_EQ(e.Pop(code, name, message), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_IO);
    EXPECT_EQ(name, "GenTL::GC_ERR_IO(-1010)");
    ASSERT_EQ(e.Pop(code, name, message), GC_ERR_SUCCESS);
    ASSERT_EQ(e.Pop(code, name, message), GC_ERR_SUCCESS);
    EXPECT_EQ(message, "received a non-GenTL handle");

    // Marker values: a Pop from an empty stack must report GC_ERR_NO_DATA and write to none of its
    // outputs.
    code = 7;
    name = message = "unchanged";
    EXPECT_EQ(e.Pop(code, name, message), GC_ERR_NO_DATA);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(name, "unchanged");
    // The original is empty by now, so three entries here show that the copy has storage of its
    // own.
    EXPECT_EQ(copy.GetSize(), 3);

    copy = copy;  // self-assignment changes nothing
    EXPECT_EQ(copy.GetSize(), 3);
}

// The marker counts only at the very start, in upper case and with both colons: 1 + 9 + 1 = 11
// characters. The text ":IGNORABLE" has ten and is an ordinary message.
TEST(Error, IgnorableNeedsTheExactElevenCharacterMarker) {
    const struct {
        const char* text;
        bool ignorable;
    } cases[] = {
        {":IGNORABLE: failed to set timeout", true},
        {":IGNORABLE:failed to read Timestamp Tick Frequency (0x0940) register", true},
        {":IGNORABLE:", true},
        {":IGNORABLE", false},
        {"IGNORABLE: field to get tick frequency", false},
        {":ignorable: lower case", false},
        {" :IGNORABLE: leading blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsIgnorable(c.text), c.ignorable) << c.text;
}

TEST(ErrorStackText, ListsEntriesNewestFirst) {
    Error e(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    e.Push(GC_ERR_INVALID_HANDLE, "GenTL::GCReadPort():42: GenTL::GC_ERR_INVALID_HANDLE(-1006)");
    // One heading line and two lines per entry, so two entries give 1 + 2 * 2 = 5 lines.
    EXPECT_EQ(ErrorStackText(e),
              "Error Stack:\n"
              "  -1006 GenTL::GC_ERR_INVALID_HANDLE(-1006) :\n"
              "      GenTL::GCReadPort():42: GenTL::GC_ERR_INVALID_HANDLE(-1006)\n"
              "  -1006 GenTL::GC_ERR_INVALID_HANDLE(-1006) :\n"
              "      received a non-GenTL handle\n");
    EXPECT_EQ(e.GetSize(), 2);  // built from a copy
}

// The raising patterns work on the calling thread's stored error.
class Raising : public ::testing::Test {
protected:
    void SetUp() override { ErrorCache::Destroy(); }
    void TearDown() override { ErrorCache::Destroy(); }
    static Error Stored() {
        // Starting from an empty Error makes "nothing stored" visible as size 0, because PeekError
        // leaves its argument alone when it finds no entry.
        Error e{Error::EmptyTag{}};
        ErrorCache::GetInstance()->PeekError(e);
        return e;
    }
};

TEST_F(Raising, FreshRaiseReplacesTheStoredStack) {
    // Three entries tell replacing from adding: a push would leave four, a replacement leaves one.
    Error three(GC_ERR_IO);
    three.Push(GC_ERR_IO);
    three.Push(GC_ERR_IO);
    ErrorCache::GetInstance()->SetError(three);

    EXPECT_EQ(RaiseError(GC_ERR_TIMEOUT, "GenTL::CommSocket::Receive", 77, "it timed out"), GC_ERR_TIMEOUT);
    Error e = Stored();
    ASSERT_EQ(e.GetSize(), 1);
    EXPECT_EQ(e.GetCode(), GC_ERR_TIMEOUT);
    EXPECT_EQ(e.GetMessage(), "GenTL::CommSocket::Receive():77: it timed out");
}

TEST_F(Raising, IgnorableFreshRaiseStoresNothingAndSucceeds) {
    EXPECT_EQ(RaiseError(GC_ERR_IO, "GenTL::X::Y", 1, ":IGNORABLE: failed to set timeout"), GC_ERR_SUCCESS);
    EXPECT_EQ(ErrorCache::GetInstance()->Count(), 0);

    // The same text without the leading colon is a real error.
    EXPECT_EQ(RaiseError(GC_ERR_IO, "GenTL::X::Y", 2, "IGNORABLE: field to get tick frequency"), GC_ERR_IO);
    EXPECT_EQ(ErrorCache::GetInstance()->Count(), 1);
}

TEST_F(Raising, IgnorableChainStartsNothingButIsPushedOntoAStoredError) {
    // Unlike a fresh raise, a chained one returns its code even when the marker keeps it from
    // storing anything.
    EXPECT_EQ(ChainError(GC_ERR_IO, "GenTL::X::Y", 3, ":IGNORABLE: nothing stored yet"), GC_ERR_IO);
    EXPECT_EQ(ErrorCache::GetInstance()->Count(), 0);

    RaiseError(GC_ERR_TIMEOUT, "GenTL::A::B", 10, "callee failed");
    ChainError(GC_ERR_TIMEOUT, "GenTL::C::D", 20, ":IGNORABLE: on top");
    Error e = Stored();
    ASSERT_EQ(e.GetSize(), 2);
    EXPECT_EQ(e.GetMessage(), "GenTL::C::D():20: :IGNORABLE: on top");
}

TEST_F(Raising, ChainAddsTheCalleeNameOnTop) {
    RaiseError(GC_ERR_INVALID_INDEX, "GenTL::System::GetInfo", 5, "unknown info command");
    ChainError(GC_ERR_INVALID_INDEX, "GenTL::TLGetInfo", 9, ErrorCodeToName(GC_ERR_INVALID_INDEX));
    Error e = Stored();
    ASSERT_EQ(e.GetSize(), 2);
    EXPECT_EQ(e.GetMessage(), "GenTL::TLGetInfo():9: GenTL::GC_ERR_INVALID_INDEX(-1017)");

    // With nothing stored, a chained raise starts a one-entry error.
    Error taken;
    // Taking removes the thread's entry, so the next chained raise finds no stack to add to.
    ErrorCache::GetInstance()->TakeError(taken);
    ChainError(GC_ERR_IO, "GenTL::E::F", 30, "first");
    EXPECT_EQ(Stored().GetSize(), 1);
}

TEST_F(Raising, StoreErrorKeepsTheTextAsItStands) {
    // No "function():line: " prefix is put in front, as RaiseError and ChainError would do.
    StoreError(GC_ERR_ERROR, "GenTL::DriverCommSocket::Send Failed : 31");
    EXPECT_EQ(Stored().GetMessage(), "GenTL::DriverCommSocket::Send Failed : 31");
}

}  // namespace
}  // namespace GenTL
