// The translation of producer results into GenICam exceptions: class and name
// word per code, the exact message forms, and the fallback when the producer's
// last-error text cannot be had.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <string>
#include <typeinfo>

#include "gentl/api/raise.h"
#include "sdk/foundation/GenTLError.h"
#include "tests/sdk/support/fake_producer.h"

namespace {

using namespace GenTL;
using Pellix::ExceptionClass;
using tavric::testing::FakeProducer;

// Checks how Pellix turns a producer's result code into a GenICam exception, comparing both the
// description text and the dynamic class of what is thrown. The fixture initialises a fake
// producer before each test, so that the last-error query can be answered. A test seeds the stored
// error with GenTL::RaiseError or provokes it through the fake's API, then calls a Pellix throw
// helper inside Caught, which reduces the exception to a pair of strings. The stored error is
// shared state that a query uses up, so it has to be raised again before each throw or
// LastErrorText call that should see it.
class Translation : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a producer
    // that did not initialise.
    void SetUp() override { ASSERT_EQ(fake_.Api().GCInitLib(), 0); }
    FakeProducer fake_;
};

// The message and dynamic class of what fn throws, caught as GenericException.
template <class Fn>
std::pair<std::string, std::string> Caught(Fn fn) {
    // Only GenICam exceptions are turned into a result. Any other type leaves Caught and fails the
    // test as an unexpected exception.
    try {
        fn();
    } catch (const GenICam::GenericException& e) {
        // typeid on a reference to a polymorphic object names the class actually thrown; catching
        // by value would slice it to GenericException. Both texts are copied into strings because
        // the exception is gone once the handler ends.
        return {e.GetDescription(), typeid(e).name()};
    }
    // Reached when fn returns normally. The text equals no expected message, so the comparison in
    // the test fails and says why.
    return {"(nothing thrown)", ""};
}

TEST_F(Translation, EveryCodeGetsItsClassAndNameWord) {
    struct Row {
        GC_ERROR code;
        const char* cls;
        const char* word;
        // A reference, because std::type_info cannot be copied; the object it refers to lives
        // until the program ends.
        const std::type_info& type;
    };
    // The class appears twice per row because two things are checked: the name spelt in the
    // message and the type thrown. The last three rows are codes without a word of their own,
    // -10001, -1023 (one past the last named code) and the positive 5; they fall back to
    // GenericException and GC_ERR_ERROR.
    const Row rows[] = {
        {-1001, "GenericException", "GC_ERR_ERROR", typeid(GenICam::GenericException)},
        {-1002, "LogicalErrorException", "GC_ERR_NOT_INITIALIZED", typeid(GenICam::LogicalErrorException)},
        {-1003, "LogicalErrorException", "GC_ERR_NOT_IMPLEMENTED", typeid(GenICam::LogicalErrorException)},
        {-1004, "LogicalErrorException", "GC_ERR_RESOURCE_IN_USE", typeid(GenICam::LogicalErrorException)},
        {-1005, "AccessException", "GC_ERR_ACCESS_DENIED", typeid(GenICam::AccessException)},
        {-1006, "InvalidArgumentException", "GC_ERR_INVALID_HANDLE", typeid(GenICam::InvalidArgumentException)},
        {-1007, "InvalidArgumentException", "GC_ERR_INVALID_ID", typeid(GenICam::InvalidArgumentException)},
        {-1008, "RuntimeException", "GC_ERR_NO_DATA", typeid(GenICam::RuntimeException)},
        {-1009, "InvalidArgumentException", "GC_ERR_INVALID_PARAMETER", typeid(GenICam::InvalidArgumentException)},
        {-1010, "RuntimeException", "GC_ERR_IO", typeid(GenICam::RuntimeException)},
        {-1011, "TimeoutException", "GC_ERR_TIMEOUT", typeid(GenICam::TimeoutException)},
        {-1012, "RuntimeException", "GC_ERR_ABORT", typeid(GenICam::RuntimeException)},
        {-1013, "InvalidArgumentException", "GC_ERR_INVALID_BUFFER", typeid(GenICam::InvalidArgumentException)},
        {-1014, "LogicalErrorException", "GC_ERR_NOT_AVAILABLE", typeid(GenICam::LogicalErrorException)},
        {-1015, "InvalidArgumentException", "GC_ERR_INVALID_ADDRESS", typeid(GenICam::InvalidArgumentException)},
        {-1016, "InvalidArgumentException", "GC_ERR_BUFFER_TOO_SMALL", typeid(GenICam::InvalidArgumentException)},
        {-1017, "OutOfRangeException", "GC_ERR_INVALID_INDEX", typeid(GenICam::OutOfRangeException)},
        {-1018, "RuntimeException", "GC_ERR_PARSING_CHUNK_DATA", typeid(GenICam::RuntimeException)},
        {-1019, "InvalidArgumentException", "GC_ERR_INVALID_VALUE", typeid(GenICam::InvalidArgumentException)},
        {-1020, "RuntimeException", "GC_ERR_RESOURCE_EXHAUSTED", typeid(GenICam::RuntimeException)},
        {-1021, "RuntimeException", "GC_ERR_OUT_OF_MEMORY", typeid(GenICam::RuntimeException)},
        {-1022, "RuntimeException", "GC_ERR_BUSY", typeid(GenICam::RuntimeException)},
        {-10001, "GenericException", "GC_ERR_ERROR", typeid(GenICam::GenericException)},
        {-1023, "GenericException", "GC_ERR_ERROR", typeid(GenICam::GenericException)},
        {5, "GenericException", "GC_ERR_ERROR", typeid(GenICam::GenericException)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        // The text is handed in by the caller here, so the rows need no stored error.
        const auto [message, type] =
            Caught([&] { Pellix::ThrowGenTLErrorWithText(r.code, "text", "what", "File", "Ns::Fn", "Call", 7); });
        // For -1005 this gives "AccessException (GC_ERR_ACCESS_DENIED): what (File, Ns::Fn;
        // GenTL::Call); text". The line number 7 has no place in the message.
        EXPECT_EQ(message, std::string(r.cls) + " (" + r.word + "): what (File, Ns::Fn; GenTL::Call); text");
        EXPECT_EQ(type, r.type.name());
        // The code itself never shows as a number.
        EXPECT_EQ(message.find(std::to_string(r.code)), std::string::npos);
    }
}

TEST_F(Translation, FullFormEndsWithTheProducersErrorStackOfThisThread) {
    TL_HANDLE second = nullptr, first = nullptr;
    // The first system stays open, which is what makes the second TLOpen fail with -1004 and leave
    // an error stack behind.
    ASSERT_EQ(fake_.Api().TLOpen(&first), 0);
    const GC_ERROR rc = fake_.Api().TLOpen(&second);
    ASSERT_EQ(rc, -1004);
    try {
        Pellix::ThrowGenTLError(rc, "Unable to open system", "Pellix", "Pellix::OpenSystem", "TLOpen", __LINE__);
        FAIL();
    } catch (const GenICam::LogicalErrorException& e) {
        const std::string m = e.GetDescription();
        // The compared head stops just before the line number that follows "GenTL::TLOpen():",
        // since that number moves with edits to the producer's source.
        const std::string head =
            "LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to open system (Pellix, Pellix::OpenSystem; "
            "GenTL::TLOpen); Error Stack:\n  -1004 GenTL::GC_ERR_RESOURCE_IN_USE(-1004) :\n      GenTL::TLOpen():";
        EXPECT_EQ(m.substr(0, head.size()), head) << m;
        EXPECT_NE(m.find("must be matched with a call to GenTL::TLClose()"), std::string::npos);
        // The source file name is the string passed to the throw helper, not the path of this
        // test.
        EXPECT_STREQ(e.GetSourceFileName(), "Pellix");
    }
    // The query consumed the stored error.
    EXPECT_EQ(Pellix::LastErrorText(), "No Error");
}

TEST_F(Translation, RuntimeFormExample) {
    GenTL::RaiseError(GC_ERR_IO, "GenTL::TLOpen", 12, "socket");
    const auto [message, type] = Caught([] {
        Pellix::ThrowGenTLError(GC_ERR_IO, "Unable to open system", "Pellix", "Pellix::OpenSystem", "TLOpen", 1);
    });
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text. The stack entries after it are left unchecked.
    EXPECT_EQ(message.rfind("RuntimeException (GC_ERR_IO): Unable to open system (Pellix, Pellix::OpenSystem; "
                            "GenTL::TLOpen); Error Stack:\n",
                            0),
              0u)
        << message;
}

TEST_F(Translation, ATextThatDoesNotFitIn2048BytesGivesTheFallback) {
    // 2048 characters of stack text would need 2049 bytes with its NUL.
    const std::string stackHead = "Error Stack:\n  -1010 GenTL::GC_ERR_IO(-1010) :\n      ";
    const std::string stackTail = "\n";
    const std::string functionLine = "GenTL::X():1: ";
    // The fixed parts take 53, 1 and 14 characters, so fill is 1980 and the whole stack text comes
    // to exactly 2048.
    const size_t fill = 2048 - stackHead.size() - stackTail.size() - functionLine.size();
    GenTL::RaiseError(GC_ERR_IO, "GenTL::X", 1, std::string(fill, 'x'));
    const auto [message, type] = Caught([] { Pellix::ThrowGenTLError(GC_ERR_IO, "w", "F", "f", "C", 1); });
    // Only the stack text is replaced by the fallback; class and name word come from the code and
    // stay as they are.
    EXPECT_EQ(message, "RuntimeException (GC_ERR_IO): w (F, f; GenTL::C); Unable to get error from GenTL layer.");

    // One character less fits.
    GenTL::RaiseError(GC_ERR_IO, "GenTL::X", 1, std::string(fill - 1, 'x'));
    // 1979 fill characters give 2047, which with the NUL fills the 2048 bytes exactly. The exact
    // size also leaves no room for remains of the oversized error raised before.
    EXPECT_EQ(Pellix::LastErrorText().size(), 2047u);
}

TEST_F(Translation, QueryFailureBeforeInitialisationGivesTheFallback) {
    // Undoes the GCInitLib of SetUp, so the query itself fails. LastErrorText then returns the
    // fallback as its result instead of throwing.
    ASSERT_EQ(fake_.Api().GCCloseLib(), 0);
    EXPECT_EQ(Pellix::LastErrorText(), "Unable to get error from GenTL layer.");
}

TEST_F(Translation, ShortFormFetchesButDoesNotShowTheText) {
    GenTL::RaiseError(GC_ERR_BUFFER_TOO_SMALL, "GenTL::GCGetPortURL", 3, "small");
    const auto [message, type] = Caught([] {
        Pellix::ThrowGenTLErrorShort(GC_ERR_BUFFER_TOO_SMALL, "Unable to get port URL", "NodeMapUtility",
                                     PELLIX_ANONYMOUS_FUNCTION("GetUrl"), 1);
    });
    // The short form ends after the function name: neither the GenTL call nor the producer's text
    // "small" appears.
    EXPECT_EQ(message,
              "InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): Unable to get port URL (NodeMapUtility, "
              "`anonymous-namespace'::GetUrl)");
    // "No Error" is the proof that the text was fetched all the same, as the stored error is gone.
    EXPECT_EQ(Pellix::LastErrorText(), "No Error");
}

TEST_F(Translation, PrefixedFormShowsTheTextTwice) {
    GenTL::RaiseError(GC_ERR_TIMEOUT, "GenTL::GCReadPort", 9, "late");
    const auto [message, type] = Caught([] {
        Pellix::ThrowGenTLErrorPrefixed(GC_ERR_TIMEOUT, "Unable to read port: ", "Port", "P::R", "GCReadPort", 1);
    });
    const std::string text =
        "Error Stack:\n  -1011 GenTL::GC_ERR_TIMEOUT(-1011) :\n      GenTL::GCReadPort():9: late\n";
    // The text goes in once behind the prefix and once at the end. It ends in a newline, so the
    // bracketed location starts on a new line after the first copy.
    EXPECT_EQ(message, "TimeoutException (GC_ERR_TIMEOUT): Unable to read port: " + text +
                           " (Port, P::R; GenTL::GCReadPort); " + text);
}

TEST_F(Translation, OwnCheckFormAndBadAlloc) {
    // Not const, unlike in the other tests, because std::tie assigns to both names again below.
    auto [message, type] = Caught([] {
        Pellix::ThrowOwnCheck(ExceptionClass::InvalidArgument, "System is null", "Pellix", "Pellix::CloseSystem", 4);
    });
    // A check made by the SDK itself has no producer code behind it, so the message has no name
    // word, no GenTL call and no error text.
    EXPECT_EQ(message, "InvalidArgumentException: System is null (Pellix, Pellix::CloseSystem)");
    std::tie(message, type) = Caught([] { Pellix::ThrowOwnCheck(ExceptionClass::BadAlloc, "no memory", "F", "f", 4); });
    EXPECT_EQ(type, typeid(GenICam::BadAllocException).name());
}

}  // namespace
