// Where a module's description lies: the port's URL and versions as GetUrlInfo asks
// for them, and the text helpers that split a URL.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "sdk/device/UrlInfo.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using namespace GenTL;

// A port that answers the URL queries from its script and records them. A refusal
// stores its text for the thread, as the producer does.
class ScriptedPort : public Pellix::TLBase {
public:
    GC_ERROR GCGetNumPortURLs(uint32_t* count) override {
        calls.push_back("count");
        // A refusal leaves *count untouched, so a caller has to go by the return code. The query
        // is logged before this check, as in the other two methods, so refused calls show up in
        // the log too.
        if (countResult != GC_ERR_SUCCESS) return StoreError(countResult, "count refused");
        *count = urls;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR GCGetPortURL(char* buffer, size_t* size) override {
        calls.push_back("url");
        // Only this query serves the single text. Because it differs from the indexed texts, a
        // test can tell from the URL alone which query it came from.
        if (urlResult != GC_ERR_SUCCESS) return StoreError(urlResult, "url refused");
        return Text(single, buffer, size);
    }
    GC_ERROR GCGetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                              size_t* size) override {
        calls.push_back("info " + std::to_string(index) + " " + std::to_string(command));
        // Logged first, then refused: the refused command is the last entry of a caller that gives
        // up here. While the optional is empty the comparison is false for every command,
        // including URL_INFO_URL, whose value is 0.
        if (refused == command) return StoreError(GC_ERR_NOT_IMPLEMENTED, "command not answered");
        if (command == URL_INFO_URL) {
            *type = INFO_DATATYPE_STRING;
            // Index 0 and the other indexes answer with different texts, so asking for the wrong
            // index shows in the URL.
            return Text(index == 0 ? first : other, static_cast<char*>(buffer), size);
        }
        if (*size < 4) return StoreError(GC_ERR_BUFFER_TOO_SMALL, "too small");
        *type = INFO_DATATYPE_INT32;
        // Encodes both arguments in the answer, so a swapped field or a wrong index is visible.
        // Index 0 with command 3 gives 10 * 1 + 3 = 13; index 1 with the same command would give
        // 23.
        const int32_t value = static_cast<int32_t>(10 * (index + 1) + command);
        std::memcpy(buffer, &value, 4);
        *size = 4;
        return GC_ERR_SUCCESS;
    }

    GC_ERROR countResult = GC_ERR_SUCCESS;
    uint32_t urls = 1;
    GC_ERROR urlResult = GC_ERR_SUCCESS;
    std::string single = "local:single.xml;F0F00000;1A2";
    std::string first = "local:first.xml;10000;3e67";
    std::string other = "local:other.xml;20000;100";
    // An optional rather than a plain command, since 0 is itself a command and could not stand for
    // "refuse nothing".
    std::optional<URL_INFO_CMD> refused;
    size_t writtenSize = 0;  // 0: the text's length + 1
    std::vector<std::string> calls;

private:
    // Shared by the single and the indexed URL query. A refusal returns before anything is
    // written, so the caller's buffer and size stay as they came in.
    GC_ERROR Text(const std::string& text, char* buffer, size_t* size) {
        if (*size < text.size() + 2) return StoreError(GC_ERR_BUFFER_TOO_SMALL, "too small");
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        *size = writtenSize ? writtenSize : text.size() + 2;
        return GC_ERR_SUCCESS;
    }
};

// gtest builds a new fixture for each test, so port_ starts with its default script and an empty
// call log every time.
class UrlInfoOfAPort : public ::testing::Test {
protected:
    // The library is opened before any port call, because the refusals' texts are fetched through
    // the fake producer. A fatal failure here skips the test body, yet TearDown still runs.
    void SetUp() override { ASSERT_EQ(fake_.Api().GCInitLib(), GC_ERR_SUCCESS); }
    void TearDown() override { fake_.Api().GCCloseLib(); }

    tavric::testing::FakeProducer fake_;  // hands out the thread's error texts
    ScriptedPort port_;
};

TEST_F(UrlInfoOfAPort, WithoutCountedUrlsTheSingleUrlAndZeros) {
    struct Case {
        const char* name;
        GC_ERROR countResult;
        uint32_t urls;
    };
    // The refused case scripts three URLs on purpose: the fallback to the single URL must follow
    // from the failed count call, not from a count of zero.
    for (const Case& c :
         {Case{"no URL counted", GC_ERR_SUCCESS, 0}, Case{"count refused", GC_ERR_NOT_IMPLEMENTED, 3}}) {
        SCOPED_TRACE(c.name);
        // A port for each case, so the log compared at the end holds this case's calls only.
        ScriptedPort port;
        port.countResult = c.countResult;
        port.urls = c.urls;
        const Pellix::UrlInfo info = Pellix::GetUrlInfo(&port);
        EXPECT_EQ(info.url, "local:single.xml;F0F00000;1A2");
        EXPECT_EQ(info.schemaVersionMajor, 0);
        EXPECT_EQ(info.schemaVersionMinor, 0);
        EXPECT_EQ(info.fileVersionMajor, 0);
        EXPECT_EQ(info.fileVersionMinor, 0);
        EXPECT_EQ(info.fileVersionSubminor, 0);
        EXPECT_EQ(port.calls, (std::vector<std::string>{"count", "url"}));
    }
}

TEST_F(UrlInfoOfAPort, CountedUrlsGiveIndexZeroWithItsVersions) {
    port_.urls = 2;
    // The URL is 26 characters long. Taking 300 as its length would drag in whatever follows the
    // terminator, and the comparison below would fail.
    port_.writtenSize = 300;  // what the port writes back as the size is not used
    const Pellix::UrlInfo info = Pellix::GetUrlInfo(&port_);
    EXPECT_EQ(info.url, "local:first.xml;10000;3e67");
    // The versions are the scripted port's 10 * (0 + 1) + command, for commands 1 to 5 in order:
    // 11 to 15.
    EXPECT_EQ(info.schemaVersionMajor, 11);
    EXPECT_EQ(info.schemaVersionMinor, 12);
    EXPECT_EQ(info.fileVersionMajor, 13);
    EXPECT_EQ(info.fileVersionMinor, 14);
    EXPECT_EQ(info.fileVersionSubminor, 15);
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"count", "info 0 0", "info 0 1", "info 0 2", "info 0 3",
                                                     "info 0 4", "info 0 5"}));
}

TEST_F(UrlInfoOfAPort, ARefusedQueryEndsItWithTheTranslation) {
    // Command 3 sits in the middle of the sequence: the URL and both schema versions are answered,
    // and commands 4 and 5 must not be asked afterwards.
    port_.refused = URL_INFO_FILE_VER_MAJOR;
    const std::string outcome = Outcome([&] { Pellix::GetUrlInfo(&port_); });
    // rfind with position 0 can match only at the start, so a result of 0 means the outcome begins
    // with this text. The port's own error text, which follows it, is checked separately.
    EXPECT_EQ(outcome.rfind("LogicalErrorException|LogicalErrorException (GC_ERR_NOT_IMPLEMENTED): Unable to get port "
                            "URL file version major (Device, `anonymous-namespace'::GetUrlInfo; "
                            "GenTL::GCGetPortURLInfo, URL_INFO_FILE_VER_MAJOR); ",
                            0),
              0u)
        << outcome;
    EXPECT_NE(outcome.find("command not answered"), std::string::npos) << outcome;
    EXPECT_EQ(port_.calls, (std::vector<std::string>{"count", "info 0 0", "info 0 1", "info 0 2", "info 0 3"}));

    ScriptedPort single;
    single.urls = 0;
    single.urlResult = GC_ERR_IO;
    EXPECT_EQ(Outcome([&] { Pellix::GetUrlInfo(&single); })
                  .rfind("RuntimeException|RuntimeException (GC_ERR_IO): Unable to get port (Device, "
                         "`anonymous-namespace'::GetUrlInfo; GenTL::GCGetPortURL); ",
                         0),
              0u);
    ScriptedPort tooLong;
    // 600 characters do not fit the buffer that GetUrlInfo passes in, so the port's refusal has to
    // surface as an exception instead of a shortened URL.
    tooLong.first = std::string(600, 'u');
    EXPECT_NE(Outcome([&] { Pellix::GetUrlInfo(&tooLong); })
                  .find("(GC_ERR_BUFFER_TOO_SMALL): Unable to get port URL (Device, `anonymous-namespace'::GetUrlInfo; "
                        "GenTL::GCGetPortURLInfo, URL_INFO_URL); "),
              std::string::npos);
}

// Each row splits one text with the delimiters in order and lists the tokens and
// the positions after each call.
TEST(GetToken, SplitsAsTheDescriptionUrlNeedsIt) {
    constexpr size_t npos = std::string::npos;
    // Tokens and positions run parallel to the delimiters: entry i is what call i returns and
    // where it leaves pos. A new row needs all three lists equally long, as the loop indexes them
    // by the delimiter count.
    struct Case {
        const char* text;
        std::vector<std::string> delimiters;
        std::vector<std::string> tokens;
        std::vector<size_t> positions;
    };
    const Case cases[] = {
        {"A:B;C;D", {":", ";", ";", ";"}, {"A", "B", "C", "D"}, {1, 3, 5, npos}},
        // No ":" in it: the whole text, then a fresh start at position 0.
        {"B;C;D", {":", ";", ";", ";"}, {"B;C;D", "B", "C", "D"}, {npos, 1, 3, npos}},
        // Leading delimiter: an empty token and pos 0, so the next call skips nothing.
        {";x", {";", ";", ":"}, {"", "", ";x"}, {0, 0, npos}},
        {"a;;b", {";", ";", ";"}, {"a", "", "b"}, {1, 2, npos}},
        {"local:f.xml;F0F00000;1A?SchemaVersion=1.0.0",
         {":", ";", ";", ";"},
         {"local", "f.xml", "F0F00000", "1A?SchemaVersion=1.0.0"},
         {5, 11, 20, npos}},
        {"", {";", ";"}, {"", ""}, {npos, npos}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at 0 for each row and is then carried from call to call. In "A:B;C;D" the first
        // call leaves it on the ":" at 1, the second searches from 2 and stops on the ";" at 3.
        size_t pos = 0;
        for (size_t i = 0; i < c.delimiters.size(); ++i) {
            EXPECT_EQ(Pellix::GetToken(c.text, c.delimiters[i], pos), c.tokens[i]) << i;
            EXPECT_EQ(pos, c.positions[i]) << i;
        }
    }
    // Position 10 lies past the end of the three-character text. Unlike npos, which restarts at
    // the beginning, such a position throws.
    size_t beyond = 10;
    EXPECT_THROW(Pellix::GetToken("abc", ";", beyond), std::out_of_range);
}

TEST(HexStringToUInt, ReadsTheAddressAndLengthPieces) {
    struct Case {
        const char* text;
        uint32_t value;
    };
    // Reading stops at the first character that is no hex digit, so "3A2B?SchemaVersion=1.0.0"
    // gives 0x3A2B = 14891. The limit is on the value, not the digit count: "00000000FF" has ten
    // digits and reads as 255, while "100000000" is 2^32, one more than fits, and gives 0. A
    // result of 0 therefore does not tell a real zero from unreadable text.
    const Case cases[] = {
        {"F0F00000", 4042260480u},
        {"1a2b", 6699},
        {"1A2B", 6699},
        {"3A2B?SchemaVersion=1.0.0", 14891},
        {"0x1A2B", 6699},
        {"0X1a2b", 6699},
        {"  \t10", 16},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"00000000FF", 255},
        {"3e67", 0x3E67},
        // No digit where the number should start, or more than 32 bits: 0.
        {"", 0},
        {"   ", 0},
        {"?1A", 0},
        {"zz", 0},
        {"-1", 0},
        {"100000000", 0},
        {"0x", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Pellix::HexStringToUInt(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
