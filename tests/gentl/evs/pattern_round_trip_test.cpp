// The emulator's event pattern decoded back: 1,000 blocks, decoded as one word
// sequence and block by block, give the pattern's events and triggers in order, from
// time 0 and across the 24-bit wrap of the event time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camemu/event_pattern.h"
#include "gentl/evs/evt3_decoder.h"

namespace GenTL {
namespace {

using tavric::camemu::EventPatternConfig;
using tavric::camemu::MakePatternBlock;
using tavric::camemu::PatternBlock;

constexpr uint64_t kBlocks = 1000;

// What a decoder hands over, kept.
struct RecordingSink {
    std::vector<tavric::camemu::PatternEvent> events;
    std::vector<tavric::camemu::PatternTrigger> triggers;
    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) { events.push_back({x, y, p, t}); }
    void OnTrigger(uint16_t word, uint64_t t) { triggers.push_back({word, t}); }
};

// Compares what the decoder hands over with the pattern's blocks, taking the next
// block's expectations when one is used up, so that no more than one block is held.
class ComparingSink {
public:
    explicit ComparingSink(const EventPatternConfig& config) : config_(config) {}
    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) {
        while (event_ == expected_.events.size() && Next()) {
        }
        if (event_ == expected_.events.size()) {
            ++mismatches_;
            return;
        }
        const auto& e = expected_.events[event_++];
        if (e.x != x || e.y != y || e.p != p || e.t != t) {
            if (mismatches_++ == 0)
                first_ = "block " + std::to_string(k_) + " event " + std::to_string(event_ - 1) + ": got (" +
                         std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(p) + "," +
                         std::to_string(t) + ") expected t " + std::to_string(e.t);
        }
        ++events_;
    }
    void OnTrigger(uint16_t word, uint64_t t) { triggers_.push_back({word, t}); }

    // After the last block: every event matched and none is missing.
    void ExpectComplete() {
        EXPECT_EQ(mismatches_, 0u) << first_;
        EXPECT_EQ(k_, kBlocks);
        EXPECT_EQ(event_, expected_.events.size());
    }
    uint64_t events() const { return events_; }
    std::vector<tavric::camemu::PatternTrigger> triggers_;

private:
    bool Next() {
        if (k_ == kBlocks) return false;
        expected_ = MakePatternBlock(config_, ++k_);
        event_ = 0;
        return true;
    }
    EventPatternConfig config_;
    PatternBlock expected_;
    uint64_t k_ = 0;
    size_t event_ = 0;
    uint64_t events_ = 0;
    uint64_t mismatches_ = 0;
    std::string first_;
};

class PatternRoundTrip : public ::testing::TestWithParam<uint64_t> {};

TEST_P(PatternRoundTrip, DecodesToThePatternsEventsAndTriggers) {
    EventPatternConfig config;
    config.start_time_us = GetParam();
    std::vector<uint8_t> whole;
    std::vector<tavric::camemu::PatternTrigger> expected_triggers;
    Evt3Decoder byBlock;
    for (uint64_t k = 1; k <= kBlocks; ++k) {
        const PatternBlock b = MakePatternBlock(config, k);
        whole.insert(whole.end(), b.bytes.begin(), b.bytes.end());
        expected_triggers.insert(expected_triggers.end(), b.triggers.begin(), b.triggers.end());
        RecordingSink sink;
        const auto r = byBlock.Decode(b.bytes.data(), b.bytes.size(), sink);
        ASSERT_EQ(r.verdict, Evt3Decoder::Verdict::Done);
        ASSERT_EQ(r.words, b.bytes.size() / 2);
        ASSERT_EQ(sink.events.size(), config.events_per_block) << "block " << k;
        ASSERT_TRUE(sink.events == b.events) << "block " << k;
        ASSERT_TRUE(sink.triggers == b.triggers) << "block " << k;
    }
    EXPECT_EQ(expected_triggers.size(), kBlocks * config.events_per_block / config.trigger_every);

    Evt3Decoder oneSequence(config.width, config.height);  // also passes the checked mode
    ComparingSink wholeSink(config);
    const auto r = oneSequence.Decode(whole.data(), whole.size(), wholeSink);
    EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Done);
    wholeSink.ExpectComplete();
    EXPECT_EQ(wholeSink.triggers_, expected_triggers);
    EXPECT_EQ(oneSequence.Time(), byBlock.Time());
    // The second start crosses 2^24 us four blocks in.
    if (config.start_time_us > 0) {
        EXPECT_EQ(oneSequence.Wraps(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, PatternRoundTrip, ::testing::Values(uint64_t(0), uint64_t(0xFFF000 - 30000)));

}  // namespace
}  // namespace GenTL
