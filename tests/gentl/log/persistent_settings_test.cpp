#include "gentl/log/persistent_settings.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gentl/log/producer_logging.h"
#include "support/scoped_work_dir.h"

namespace {

using tavric::testing::ReadFile;
using tavric::testing::ScopedWorkDir;
using tavric::testing::WriteFile;
using GenTL::PersistentSettings;

// Stands in for the device register map: the size query answers 8, every write is
// recorded as the signed little-endian value it carries.
struct FakeSelectorRegister {
    std::vector<int64_t> writes;
    std::vector<size_t> sizes;
    int sizeQueries = 0;
    GenTL::StreamSelectorHandlers Handlers() {
        return {[this](void* buffer, size_t* size) {
                    EXPECT_EQ(buffer, nullptr);
                    ++sizeQueries;
                    *size = 8;
                },
                [this](const void* buffer, size_t size) {
                    int64_t v = 0;
                    std::memcpy(&v, buffer, std::min(size, sizeof v));
                    writes.push_back(v);
                    sizes.push_back(size);
                }};
    }
};

void WriteSelector(PersistentSettings& s, const char* key, int64_t v, uint64_t address = 0x1800) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    s.PersistStreamSelector(key, address, bytes, sizeof bytes);
}

class Persist : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ok()); }
    ScopedWorkDir dir_;
};

TEST_F(Persist, NewCameraGetsSelectorZeroAndTheMapIsNotWritten) {
    FakeSelectorRegister reg;
    {
        PersistentSettings s;
        s.RestorePersistedDeviceSettings("12345678", reg.Handlers());
    }
    EXPECT_EQ(ReadFile("persist.json"), R"({"12345678":{"StreamSelector":0}})");
    EXPECT_TRUE(reg.writes.empty());
    EXPECT_EQ(reg.sizeQueries, 0);
}

TEST_F(Persist, SelectionRoundTripsIntoTheNextSession) {
    {
        PersistentSettings s;
        FakeSelectorRegister reg;
        s.RestorePersistedDeviceSettings("12345678", reg.Handlers());
        WriteSelector(s, "12345678", 1);
    }
    EXPECT_EQ(ReadFile("persist.json"), R"({"12345678":{"StreamSelector":1}})");
    FakeSelectorRegister reg;
    {
        PersistentSettings s;
        s.RestorePersistedDeviceSettings("12345678", reg.Handlers());
    }
    EXPECT_EQ(reg.sizeQueries, 1);
    EXPECT_EQ(reg.writes, std::vector<int64_t>{1});
    EXPECT_EQ(reg.sizes, std::vector<size_t>{8});
    EXPECT_EQ(ReadFile("persist.json"), R"({"12345678":{"StreamSelector":1}})");
}

TEST_F(Persist, TwoCamerasAreWrittenInSerialOrderAndOtherMembersKept) {
    WriteFile("persist.json", "{\"B200\":{\"StreamSelector\":2,\"Extra\":[1,2]}\n}");
    {
        PersistentSettings s;
        WriteSelector(s, "A100", -1);
    }
    EXPECT_EQ(ReadFile("persist.json"), R"({"A100":{"StreamSelector":-1},"B200":{"Extra":[1,2],"StreamSelector":2}})");
}

TEST_F(Persist, OnlyTheSelectorAddressIsRecorded) {
    PersistentSettings s;
    WriteSelector(s, "1", 3, 0x1808);
    WriteSelector(s, "1", 3, 0x0);
    EXPECT_EQ(s.Serialize(), "{}");
}

TEST_F(Persist, ShortWriteIsReadOnlyAsFarAsItGoes) {
    PersistentSettings s;
    struct {
        uint8_t value[2] = {0x02, 0x01};
        uint8_t beyond[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    } buffer;
    s.PersistStreamSelector("1", 0x1800, buffer.value, 2);
    EXPECT_EQ(s.Serialize(), R"({"1":{"StreamSelector":258}})");
    s.PersistStreamSelector("1", 0x1800, nullptr, 8);  // nothing to read: ignored
    EXPECT_EQ(s.Serialize(), R"({"1":{"StreamSelector":258}})");
}

struct BadFileCase {
    const char* what;
    const char* content;
    const char* afterClose;  // with camera "7" opened during the session
};

// Files this code did not write: none may throw into device opening, and each is
// read as far as it makes sense.
TEST_F(Persist, MalformedOrMistypedFilesNeverThrowAndAreOverwritten) {
    const BadFileCase cases[] = {
        {"not JSON", "{\"7\":", R"({"7":{"StreamSelector":0}})"},
        {"empty", "", R"({"7":{"StreamSelector":0}})"},
        {"null", "null", R"({"7":{"StreamSelector":0}})"},
        {"top-level array", "[1,2]", R"({"7":{"StreamSelector":0}})"},
        {"entry not an object", R"({"7":5})", R"({"7":{"StreamSelector":0}})"},
        {"selector a string", R"({"7":{"StreamSelector":"1"}})", R"({"7":{"StreamSelector":"1"}})"},
        {"selector huge", R"({"7":{"StreamSelector":1e300}})", R"({"7":{"StreamSelector":1e+300}})"},
        {"not UTF-8", "{\"\xE9\":{}}", R"({"7":{"StreamSelector":0}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("persist.json", c.content);
        FakeSelectorRegister reg;
        {
            PersistentSettings s;
            EXPECT_NO_THROW(s.RestorePersistedDeviceSettings("7", reg.Handlers()));
        }
        EXPECT_TRUE(reg.writes.empty());
        EXPECT_EQ(ReadFile("persist.json"), c.afterClose);
    }
}

// Nested [ ... ] around inner, depth levels deep.
std::string Nested(int depth, const std::string& inner = "") {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// A file of valid JSON of exactly size bytes holding camera "7" with selector 1.
std::string FileOfSize(size_t size) {
    const std::string head = R"({"7":{"StreamSelector":1},"pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

struct LimitCase {
    const char* what;
    std::string content;
    bool refused;
};

// A file too deep or too large for this code to have written is refused before any
// of it is built: the session starts empty, nothing stored is applied, and the file
// is not touched at close. Up to the limits a file is read as always. The deep cases
// crash by stack overflow when they are copied or written out.
TEST_F(Persist, DeepOrOversizedFileIsRefusedAndKeptAsItIs) {
    using GenTL::kMaxPersistDepth;
    using GenTL::kMaxPersistFileBytes;
    const std::string selector1 = R"({"7":{"StreamSelector":1}})";
    const LimitCase cases[] = {
        {"80,000 nested arrays", Nested(80000), true},
        {"80,000 nested objects in a camera's entry",
         R"({"7":{"StreamSelector":1,"x":)" +
             [] {
                 std::string open, close;
                 for (int i = 0; i < 80000; ++i) open += R"({"a":)", close += "}";
                 return open + "0" + close;
             }() +
             "}}",
         true},
        {"deep and unterminated", std::string(80000, '['), true},
        // The camera's entry and its member sit at levels 1 and 2.
        {"at the depth limit", R"({"7":{"StreamSelector":1,"x":)" + Nested(kMaxPersistDepth - 2) + "}}", false},
        {"one level deeper", R"({"7":{"StreamSelector":1,"x":)" + Nested(kMaxPersistDepth - 1) + "}}", true},
        {"at the size limit", FileOfSize(kMaxPersistFileBytes), false},
        {"one byte larger", FileOfSize(kMaxPersistFileBytes + 1), true},
        {"size limit counts line breaks", FileOfSize(kMaxPersistFileBytes) + "\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("persist.json", c.content);
        FakeSelectorRegister reg;
        {
            PersistentSettings s;
            s.RestorePersistedDeviceSettings("7", reg.Handlers());
            WriteSelector(s, "8", 2);
            if (c.refused) {
                EXPECT_EQ(s.Serialize(), R"({"7":{"StreamSelector":0},"8":{"StreamSelector":2}})");
            }
        }
        if (c.refused) {
            EXPECT_TRUE(reg.writes.empty());
            EXPECT_TRUE(ReadFile("persist.json") == c.content) << "the refused file was changed";
        } else {
            EXPECT_EQ(reg.writes, std::vector<int64_t>{1});
            const auto written = nlohmann::json::parse(ReadFile("persist.json"));
            EXPECT_EQ(written.at("8").at("StreamSelector"), 2);
        }
    }
}

TEST_F(Persist, StoredFractionalSelectorIsAppliedTruncated) {
    WriteFile("persist.json", R"({"7":{"StreamSelector":2.7}})");
    FakeSelectorRegister reg;
    PersistentSettings s;
    s.RestorePersistedDeviceSettings("7", reg.Handlers());
    EXPECT_EQ(reg.writes, std::vector<int64_t>{2});
}

// A camera may report a serial number that is not UTF-8; closing the library must
// still succeed and write a readable file.
TEST_F(Persist, NonUtf8SerialDoesNotThrowAtClose) {
    EXPECT_NO_THROW({
        PersistentSettings s;
        FakeSelectorRegister reg;
        s.RestorePersistedDeviceSettings("SN\xE9\xFF", reg.Handlers());
        WriteSelector(s, "SN\xE9\xFF", 1);
    });
    const std::string file = ReadFile("persist.json");
    EXPECT_FALSE(file.empty());
    EXPECT_TRUE(nlohmann::json::accept(file));
}

TEST_F(Persist, UnwritableFileIsIgnoredAtClose) {
    std::filesystem::create_directory("persist.json");  // cannot be opened as a file
    EXPECT_NO_THROW({
        PersistentSettings s;
        WriteSelector(s, "1", 1);
    });
}

TEST_F(Persist, ProcessWideInstanceLivesBetweenStartAndStop) {
    FakeSelectorRegister reg;
    GenTL::RestorePersistedDeviceSettings("1", reg.Handlers());  // no session: nothing
    EXPECT_EQ(GenTL::CurrentPersistentSettings(), nullptr);
    GenTL::StartProducerLogging();  // no tavric_log.conf here: loggers stay off
    ASSERT_NE(GenTL::CurrentPersistentSettings(), nullptr);
    uint8_t one[8] = {1};
    GenTL::RestorePersistedDeviceSettings("12345678", reg.Handlers());
    GenTL::PersistStreamSelector("12345678", 0x1800, one, 8);
    GenTL::StopProducerLogging();
    EXPECT_EQ(GenTL::CurrentPersistentSettings(), nullptr);
    EXPECT_EQ(ReadFile("persist.json"), R"({"12345678":{"StreamSelector":1}})");
}

}  // namespace
