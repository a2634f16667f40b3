// The EVT 3.0 word decoder: synchronisation, the 24-bit time wrap, vectors, trigger
// words, the checked mode's range tests and the buffer's even size.
#include <gtest/gtest.h>

#include <vector>

#include "gentl/evs/evt3_decoder.h"

namespace GenTL {
namespace {

struct Event {
    uint16_t x, y;
    int16_t p;
    uint64_t t;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) { *os << "(" << e.x << "," << e.y << "," << e.p << "," << e.t << ")"; }

struct Trigger {
    uint16_t word;
    uint64_t t;
    bool operator==(const Trigger&) const = default;
};

struct RecordingSink {
    std::vector<Event> events;
    std::vector<Trigger> triggers;
    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) { events.push_back({x, y, p, t}); }
    void OnTrigger(uint16_t word, uint64_t t) { triggers.push_back({word, t}); }
};

std::vector<uint8_t> Bytes(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

Evt3Decoder::Result Feed(Evt3Decoder& d, const std::vector<uint8_t>& bytes, RecordingSink& sink) {
    return d.Decode(bytes.data(), bytes.size(), sink);
}

constexpr uint16_t TimeHigh(uint16_t v) { return 0x8000 | v; }
constexpr uint16_t TimeLow(uint16_t v) { return 0x6000 | v; }
constexpr uint16_t AddrY(uint16_t y) { return y; }
constexpr uint16_t AddrX(uint16_t x, int p = 0) { return uint16_t(0x2000 | p << 11 | x); }

// Words before the first EVT_TIME_HIGH are skipped, also when they make up whole
// buffers; the decoder synchronises on that word and decodes it.
TEST(Evt3Decoder, IgnoresWordsBeforeTheFirstTimeHigh) {
    Evt3Decoder d;
    RecordingSink sink;
    EXPECT_EQ(Feed(d, Bytes({AddrY(5), AddrX(3), TimeLow(7), 0xA101}), sink).verdict, Evt3Decoder::Verdict::Done);
    EXPECT_FALSE(d.Synchronised());
    EXPECT_EQ(Feed(d, Bytes({AddrX(4), TimeLow(9)}), sink).verdict, Evt3Decoder::Verdict::Done);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(sink.triggers.empty());
    Feed(d, Bytes({AddrX(4), TimeHigh(0x001), AddrY(2), AddrX(9, 1), TimeLow(0x005), AddrX(10)}), sink);
    EXPECT_TRUE(d.Synchronised());
    EXPECT_EQ(sink.events, (std::vector<Event>{{9, 2, 1, 0x1000}, {10, 2, 0, 0x1005}}));
}

struct TimeHighCase {
    uint16_t first, second;
    uint64_t base;
    uint32_t wraps;
};

class TimeHighSteps : public ::testing::TestWithParam<TimeHighCase> {};

// A step back of 0xFF5000 or more is a wrap of the 24-bit time; a smaller one is not.
TEST_P(TimeHighSteps, WrapOnlyOnALargeStepBack) {
    const TimeHighCase c = GetParam();
    Evt3Decoder d;
    RecordingSink sink;
    Feed(d, Bytes({TimeHigh(c.first), TimeHigh(c.second), AddrX(1)}), sink);
    EXPECT_EQ(d.TimeBase(), c.base);
    EXPECT_EQ(d.Wraps(), c.wraps);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].t, c.base);
}

INSTANTIATE_TEST_SUITE_P(Steps, TimeHighSteps,
                         ::testing::Values(TimeHighCase{0xFFF, 0x000, 0x1000000, 1},  // one wrap
                                           TimeHighCase{0xFFF, 0x00A, 0x100A000, 1},  // back exactly 0xFF5000
                                           TimeHighCase{0xFFF, 0x00B, 0xB000, 0},     // back 0xFF4000
                                           TimeHighCase{0x010, 0x011, 0x11000, 0}));

// The wrap count carries into later time words, and a second wrap adds another 2^24.
TEST(Evt3Decoder, WrapsAccumulate) {
    Evt3Decoder d;
    RecordingSink sink;
    Feed(d,
         Bytes({TimeHigh(0xFFF), TimeHigh(0x000), TimeHigh(0x800), TimeHigh(0xFFF), TimeHigh(0x001), TimeLow(0x123),
                AddrX(7)}),
         sink);
    EXPECT_EQ(d.Wraps(), 2u);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].t, 0x2001123u);
}

// VECT_BASE_X 100 then VECT_12 0x801: columns 100 and 111 with the vector's
// polarity, and the base moves on by 12 (then by 8 for VECT_8).
TEST(Evt3Decoder, VectorsEmitTheirSetBitsAndAdvanceTheBase) {
    Evt3Decoder d;
    RecordingSink sink;
    Feed(d, Bytes({TimeHigh(0), AddrY(3), uint16_t(0x3800 | 100), 0x4801, 0x5081, 0x4000, 0x5001}), sink);
    EXPECT_EQ(sink.events, (std::vector<Event>{{100, 3, 1, 0},
                                               {111, 3, 1, 0},
                                               {112, 3, 1, 0},
                                               {119, 3, 1, 0},
                                               {132, 3, 1, 0}}));  // 120 + 12: an empty VECT_12 still advances
}

// A trigger word goes to the sink with the time; unchecked, one with bits 9-11 set
// goes on too (channel 2).
TEST(Evt3Decoder, TriggerWordsCarryTheTime) {
    Evt3Decoder d;
    RecordingSink sink;
    const auto r = Feed(d, Bytes({TimeHigh(2), TimeLow(0x10), 0xA101, 0xA201, 0x1FFF, 0x7FFF, 0x9123, 0xEFFF}), sink);
    EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Done);
    EXPECT_EQ(sink.triggers, (std::vector<Trigger>{{0xA101, 0x2010}, {0xA201, 0x2010}}));
    EXPECT_EQ(Evt3Decoder::TriggerValue(0xA101), 1);
    EXPECT_EQ(Evt3Decoder::TriggerChannel(0xA101), 1);
    EXPECT_TRUE(sink.events.empty());  // the ignored types emit nothing
}

struct CheckedCase {
    const char* name;
    std::vector<uint16_t> words;
    Evt3Decoder::Fault fault;
    uint16_t value;
    size_t words_decoded;
    size_t events;
};

class CheckedMode : public ::testing::TestWithParam<CheckedCase> {};

// On a 640 x 480 sensor the checked decoder stops at the first bad row, column or
// trigger word, with its value; what came before it was handed on.
TEST_P(CheckedMode, StopsAtTheFirstOutOfRangeWord) {
    const CheckedCase& c = GetParam();
    Evt3Decoder d(640, 480);
    RecordingSink sink;
    std::vector<uint8_t> bytes;
    for (uint16_t w : c.words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    const auto r = d.Decode(bytes.data(), bytes.size(), sink);
    EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Invalid);
    EXPECT_EQ(r.fault, c.fault);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.words, c.words_decoded);
    EXPECT_EQ(sink.events.size(), c.events);
    EXPECT_TRUE(sink.triggers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckedMode,
    ::testing::Values(
        CheckedCase{
            "Row", {TimeHigh(0), AddrY(479), AddrX(1), AddrY(480), AddrX(2)}, Evt3Decoder::Fault::Row, 480, 4, 1},
        CheckedCase{
            "Column", {TimeHigh(0), AddrY(1), AddrX(639), AddrX(640), AddrX(3)}, Evt3Decoder::Fault::Column, 640, 4, 1},
        CheckedCase{"Trigger", {TimeHigh(0), AddrX(5), 0xA201, AddrX(6)}, Evt3Decoder::Fault::TriggerWord, 2, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Checked, a vector run reaching past the width hands on only its columns inside
// it; 0xA101 is a good trigger word.
TEST(Evt3Decoder, CheckedModeDropsVectorColumnsPastTheWidth) {
    Evt3Decoder d(640, 480);
    RecordingSink sink;
    const auto r = Feed(d, Bytes({TimeHigh(0), AddrY(1), uint16_t(0x3000 | 636), 0x4FFF, 0x50FF, 0xA101}), sink);
    EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Done);
    ASSERT_EQ(sink.events.size(), 4u);
    EXPECT_EQ(sink.events.front().x, 636);
    EXPECT_EQ(sink.events.back().x, 639);
    EXPECT_EQ(sink.triggers.size(), 1u);
}

// An odd size leaves the last byte: here it would have completed an EVT_ADDR_X.
TEST(Evt3Decoder, OddSizeLeavesTheLastByte) {
    Evt3Decoder d;
    RecordingSink sink;
    std::vector<uint8_t> bytes = Bytes({TimeHigh(0), AddrX(1), AddrX(5)});
    const auto r = d.Decode(bytes.data(), bytes.size() - 1, sink);
    EXPECT_EQ(r.words, 2u);
    EXPECT_EQ(sink.events.size(), 1u);
}

// A sink that asks to stop ends the call after the word it was asked at.
TEST(Evt3Decoder, StopsWhenTheSinkAsks) {
    struct StoppingSink : RecordingSink {
        bool StopRequested() { return events.size() == 2; }
    } sink;
    Evt3Decoder d;
    const auto bytes = Bytes({TimeHigh(0), AddrX(1), AddrX(2), AddrX(3)});
    const auto r = d.Decode(bytes.data(), bytes.size(), sink);
    EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Stopped);
    EXPECT_EQ(r.words, 3u);
    EXPECT_EQ(sink.events.size(), 2u);
}

}  // namespace
}  // namespace GenTL
