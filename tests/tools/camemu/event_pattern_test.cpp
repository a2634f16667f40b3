// The event-sensor mode's pattern: pure, opening every block with its time and row,
// using every word type it promises and no other, within the largest block, with
// its events in the block's time span and its triggers on their channels.
#include <gtest/gtest.h>

#include <set>

#include "camemu/event_pattern.h"

namespace tavric::camemu {
namespace {

std::vector<uint16_t> Words(const PatternBlock& b) {
    std::vector<uint16_t> w(b.bytes.size() / 2);
    for (size_t i = 0; i < w.size(); ++i) w[i] = uint16_t(b.bytes[2 * i] | b.bytes[2 * i + 1] << 8);
    return w;
}

TEST(EventPattern, SameConfigurationSameBytes) {
    EventPatternConfig c;
    for (uint64_t k = 1; k <= 3; ++k) {
        const PatternBlock a = MakePatternBlock(c, k), b = MakePatternBlock(c, k);
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(a.events, b.events);
        EXPECT_EQ(a.triggers, b.triggers);
    }
    EventPatternConfig other = c;
    other.seed = 2;
    EXPECT_NE(MakePatternBlock(c, 1).bytes, MakePatternBlock(other, 1).bytes);
    EXPECT_NE(MakePatternBlock(c, 1).bytes, MakePatternBlock(c, 2).bytes);
}

TEST(EventPattern, BlocksOpenWithTimeAndRow) {
    EventPatternConfig c;
    c.start_time_us = 0xFFF000 - 30000;
    for (uint64_t k : {1u, 2u, 7u}) {
        const auto w = Words(MakePatternBlock(c, k));
        ASSERT_GE(w.size(), 3u);
        const uint64_t t0 = c.start_time_us + (k - 1) * c.block_duration_us;
        EXPECT_EQ(w[0], 0x8000 | ((t0 >> 12) & 0xFFF)) << k;
        EXPECT_EQ(w[1], 0x6000 | (t0 & 0xFFF)) << k;
        EXPECT_EQ(w[2] >> 12, 0x0) << k;
        EXPECT_LT(w[2] & 0x7FF, c.height);
    }
}

TEST(EventPattern, UsesEveryPromisedWordTypeAndNoOther) {
    EventPatternConfig c;
    std::set<int> types;
    for (uint64_t k = 1; k <= 4; ++k)
        for (uint16_t w : Words(MakePatternBlock(c, k))) types.insert(w >> 12);
    EXPECT_EQ(types, (std::set<int>{0x0, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0xA, 0xE}));
}

TEST(EventPattern, EventsFitTheBlockAndTheSensor) {
    EventPatternConfig c;
    EXPECT_LE(MaxPatternBlockBytes(c), 1048576u);
    std::set<int> polarities;
    for (uint64_t k = 1; k <= 3; ++k) {
        const PatternBlock b = MakePatternBlock(c, k);
        EXPECT_LE(b.bytes.size(), MaxPatternBlockBytes(c));
        EXPECT_EQ(b.bytes.size() % 2, 0u);
        ASSERT_EQ(b.events.size(), c.events_per_block);
        const uint64_t t0 = (k - 1) * c.block_duration_us;
        uint64_t last = t0;
        for (const PatternEvent& e : b.events) {
            ASSERT_LT(e.x, c.width);
            ASSERT_LT(e.y, c.height);
            ASSERT_GE(e.t, last);  // never falls
            ASSERT_LT(e.t, t0 + c.block_duration_us);
            last = e.t;
            polarities.insert(e.p);
        }
    }
    EXPECT_EQ(polarities, (std::set<int>{0, 1}));
}

// A trigger every 5,000 events: four a block, cycling through channels 0/1 and
// values 0/1; with the option, every trigger is on channel 2.
TEST(EventPattern, TriggersComeEvery5000Events) {
    EventPatternConfig c;
    const PatternBlock b = MakePatternBlock(c, 1);
    ASSERT_EQ(b.triggers.size(), 4u);
    const uint16_t words[] = {0xA000, 0xA100, 0xA001, 0xA101};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(b.triggers[i].word, words[i]) << i;
    EXPECT_EQ(MakePatternBlock(c, 2).triggers[0].word, 0xA000);
    c.triggers_on_channel_2 = true;
    for (const PatternTrigger& t : MakePatternBlock(c, 1).triggers) EXPECT_EQ(t.word & 0x0F00, 0x0200);
    c.trigger_every = 0;
    EXPECT_TRUE(MakePatternBlock(c, 1).triggers.empty());
}

}  // namespace
}  // namespace tavric::camemu
