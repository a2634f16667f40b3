// The event provider: which sessions enable the dropped-packets event, and the
// event's fields and message.

#include <gtest/gtest.h>

#include "driver/filter/dropped_packets_event.h"
#include "driver_harness.h"

namespace lwf::testing {
namespace {

// Loads the driver for each test and closes the trace session before the harness unloads, so no
// test leaves one open for the next.
class DroppedPacketsEventTest : public DriverHarness {
protected:
    void SetUp() override {
        DriverHarness::SetUp();
        ASSERT_EQ(Load(), STATUS_SUCCESS);
    }
    void TearDown() override {
        rt::DisableTraceSession(kEventProviderGuid);
        DriverHarness::TearDown();
    }
};

TEST_F(DroppedPacketsEventTest, SessionsEnableTheEventByLevelAndKeywords) {
    struct Case {
        const char* what;
        uint8_t level;
        uint64_t any, all;
        bool written;
    };
    // The event has level 2 and only the top keyword bit. A session gets it when its level is 0 or
    // at least 2, its any-mask shares that bit and its all-mask asks for no other. Level 1
    // therefore fails, and so does an all-mask of 1, although its any-mask has every bit.
    const Case cases[] = {
        {"level 1 is above the event's", 1, 0x8000000000000000ULL, 0, false},
        {"level 0 takes every level", 0, 0x8000000000000000ULL, 0, true},
        {"level 2", 2, 0x8000000000000000ULL, 0, true},
        {"level 5", 5, 0x8000000000000000ULL, 0, true},
        {"no any-keyword bit of the event", 4, 0x0000000000000001ULL, 0, false},
        {"an all-keyword bit the event lacks", 4, ~0ULL, 1, false},
        {"every any-keyword bit", 4, ~0ULL, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the size below counts this one write.
        rt::ClearWrittenEvents();
        rt::EnableTraceSession(kEventProviderGuid, c.level, c.any, c.all);
        EtwWriteDroppedPackets(3, 7, 10, 7);
        EXPECT_EQ(rt::WrittenEvents().size(), c.written ? 1u : 0u);
        // Closed before the next case, so only one session's filter applies at a time.
        rt::DisableTraceSession(kEventProviderGuid);
    }
    rt::ClearWrittenEvents();
    EtwWriteDroppedPackets(3, 7, 10, 7);
    EXPECT_TRUE(rt::WrittenEvents().empty()) << "without a session";
}

TEST_F(DroppedPacketsEventTest, TheEventCarriesItsFourFieldsAndTheManifestMessage) {
    rt::EnableTraceSession(kEventProviderGuid, 0, ~0ULL, 0);
    // The second value needs more than 32 bits: cut to 32 it would read 591751049 in the message
    // instead of 4886718345.
    EtwWriteDroppedPackets(3, 0x123456789ULL, 10, 7);
    const auto written = rt::WrittenEvents();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].descriptor.id, 0);
    EXPECT_EQ(written[0].descriptor.channel, 16);
    EXPECT_EQ(written[0].descriptor.level, 2);
    EXPECT_EQ(written[0].descriptor.keyword, 0x8000000000000000ULL);
    EXPECT_EQ(written[0].values, (std::vector<uint64_t>{3, 0x123456789ULL, 10, 7}));
    EXPECT_EQ(written[0].text, "3 dropped packets detected: Bid: 4886718345, CurrPid: 10, ExpPid: 7");
}

TEST_F(DroppedPacketsEventTest, ATraceFileGetsALinePerEvent) {
    ASSERT_TRUE(rt::SetTraceFile(Path("trace.txt")));
    rt::EnableTraceSession(kEventProviderGuid, 0, ~0ULL, 0);
    // A count of 0 is written like any other; the writer does not filter it.
    EtwWriteDroppedPackets(0, 12, 40, 0);
    EtwWriteDroppedPackets(2, 13, 9, 7);
    rt::SetTraceFile("");
    // Each line is the event's message alone, without a prefix, in the order of writing.
    EXPECT_EQ(ReadLines(Path("trace.txt")),
              (std::vector<std::string>{"0 dropped packets detected: Bid: 12, CurrPid: 40, ExpPid: 0",
                                        "2 dropped packets detected: Bid: 13, CurrPid: 9, ExpPid: 7"}));
}

}  // namespace
}  // namespace lwf::testing
