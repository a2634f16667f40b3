// EVT 3.0 decoding into a sink that takes its records in place gives what the
// event-by-event decoding gives, record for record: the same events, the triggers
// at the same places among them, the same verdicts and the same state after each
// call, over random word streams cut into random buffers, small and odd batches,
// the checked mode's faults and edge columns, time wraps, and the sink's stop; and
// the two record writers against each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "camemu/event_pattern.h"
#include "evscore/event_cd.h"
#include "gentl/evs/evt3_decoder.h"

namespace GenTL {
namespace {

using tavric::evs::EventCD;

struct Event {
    uint16_t x, y;
    int16_t p;
    uint64_t t;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) { *os << "(" << e.x << "," << e.y << "," << e.p << "," << e.t << ")"; }

// A trigger and the number of events handed over before it.
struct Trigger {
    uint16_t word;
    uint64_t t;
    size_t after;
    bool operator==(const Trigger&) const = default;
};

struct OneByOne {
    std::vector<Event> events;
    std::vector<Trigger> triggers;
    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) { events.push_back({x, y, p, t}); }
    void OnTrigger(uint16_t word, uint64_t t) { triggers.push_back({word, t, events.size()}); }
};

// A batch of `size` records, handed over only when full (and by HandOn), with a
// guard after it that nothing may write.
struct InPlace {
    static constexpr size_t kGuard = 16;
    explicit InPlace(size_t size) : size(size), batch(size + kGuard, kUntouched) {}
    static constexpr EventCD kUntouched = {0xDEAD, 0xBEEF, 7, -7};
    const size_t size;
    std::vector<EventCD> batch;
    size_t used = 0;
    std::vector<Event> events;
    std::vector<Trigger> triggers;
    size_t handedFull = 0;

    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) {
        ASSERT_LT(used, size);
        batch[used++] = {x, y, p, int64_t(t)};
        if (used == size) HandOn();
    }
    void OnTrigger(uint16_t word, uint64_t t) { triggers.push_back({word, t, events.size() + used}); }
    EventCD* RecordSpace(size_t& room) {
        room = size - used;
        return batch.data() + used;
    }
    void RecordsWritten(size_t count) {
        ASSERT_LE(used + count, size);
        used += count;
        if (used == size) HandOn();
    }
    void HandOn() {
        for (size_t k = size; k < batch.size(); ++k) {
            const EventCD& g = batch[k];
            ASSERT_TRUE(g.x == kUntouched.x && g.y == kUntouched.y && g.p == kUntouched.p && g.t == kUntouched.t)
                << "written past the room";
        }
        if (used == size) ++handedFull;
        for (size_t k = 0; k < used; ++k) events.push_back({batch[k].x, batch[k].y, batch[k].p, uint64_t(batch[k].t)});
        used = 0;
    }
};

// Says stop from its question `stopAt` on (counted from 1 in each call).
struct StoppingInPlace : InPlace {
    using InPlace::InPlace;
    size_t stopAt = 1;
    size_t asked = 0;
    bool StopRequested() { return ++asked >= stopAt; }
};

// Random words of every type; most in range of a 640 x 480 sensor, some not.
std::vector<uint8_t> RandomWords(uint32_t seed, size_t n, bool nearLimits) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes;
    const auto put = [&](uint16_t w) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    };
    put(0x8000 | uint16_t(rng() & 0xFFF));
    for (size_t i = 1; i < n; ++i) {
        const uint32_t r = rng();
        const uint32_t kind = r % 100;
        const uint16_t bits = uint16_t(r >> 8);
        const bool far = nearLimits && (r >> 24) == 0;   // 1 in 256 of them past the limits
        const bool wide = nearLimits && (r >> 29) == 0;  // 1 in 8 bases anywhere
        if (kind < 10) {
            put(uint16_t(far ? 480 + bits % 0x180 : bits % 480));
        } else if (kind < 30) {
            put(uint16_t(0x2000 | (bits & 0x800) | (far ? 640 + bits % 0x180 : bits % 640)));
        } else if (kind < 42) {
            // Bases anywhere, also close to the right edge.
            put(uint16_t(0x3000 | (bits & 0x800) | (wide ? bits % 0x800 : 600 + bits % 40)));
        } else if (kind < 44) {
            put(uint16_t(0x3000 | (bits & 0x800) | bits % 600));
        } else if (kind < 60) {
            put(uint16_t(0x4000 | (bits & 0xFFF)));
        } else if (kind < 72) {
            put(uint16_t(0x5000 | (bits & 0xFF)));
        } else if (kind < 90) {
            put(uint16_t(0x6000 | (bits & 0xFFF)));
        } else if (kind < 93) {
            put(uint16_t(0x8000 | (bits & 0xFFF)));  // time high: forward, back and wrapping
        } else if (kind < 95) {
            put(uint16_t(0xA000 | (far ? (bits & 0xF01) : (bits & 0x101))));
        } else {
            static constexpr uint16_t kIgnored[] = {0x1, 0x7, 0x9, 0xB, 0xC, 0xD, 0xE, 0xF};
            put(uint16_t(kIgnored[bits % 8] << 12 | (bits & 0xFFF)));
        }
    }
    return bytes;
}

struct Outcome {
    std::vector<Event> events;
    std::vector<Trigger> triggers;
    std::vector<Evt3Decoder::Result> results;
    std::vector<uint64_t> states;
};

// Decodes `bytes` in buffers whose sizes come from `cuts` (one sequence), into
// `sink`; keeps every call's result and the decoder's state after it.
template <class Sink>
Outcome DecodeAll(Evt3Decoder d, const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts, Sink& sink) {
    Outcome o;
    size_t at = 0;
    for (size_t k = 0; at < bytes.size(); ++k) {
        const size_t size = std::min(cuts[k % cuts.size()], bytes.size() - at);
        const auto r = d.Decode(bytes.data() + at, size, sink);
        o.results.push_back(r);
        o.states.insert(o.states.end(), {d.Time(), d.TimeBase(), d.Wraps(), d.Row(), uint64_t(d.Synchronised())});
        if (r.verdict == Evt3Decoder::Verdict::Invalid) break;
        at += size;
    }
    return o;
}

void ExpectSame(const Outcome& a, const Outcome& b, const std::vector<Event>& eventsA,
                const std::vector<Event>& eventsB) {
    ASSERT_EQ(a.results.size(), b.results.size());
    for (size_t k = 0; k < a.results.size(); ++k) {
        EXPECT_EQ(a.results[k].verdict, b.results[k].verdict) << "call " << k;
        EXPECT_EQ(a.results[k].fault, b.results[k].fault) << "call " << k;
        EXPECT_EQ(a.results[k].value, b.results[k].value) << "call " << k;
        EXPECT_EQ(a.results[k].words, b.results[k].words) << "call " << k;
    }
    EXPECT_EQ(a.states, b.states);
    ASSERT_EQ(eventsA.size(), eventsB.size());
    for (size_t k = 0; k < eventsA.size(); ++k) ASSERT_EQ(eventsA[k], eventsB[k]) << "event " << k;
}

struct StreamCase {
    const char* name;
    bool checked;
    bool nearLimits;
    size_t batch;
    std::vector<size_t> cuts;  // buffer sizes in bytes, in turn
};

class InPlaceStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(InPlaceStreams, GiveWhatOneByOneGives) {
    const StreamCase& c = GetParam();
    size_t faults = 0, events = 0, triggers = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const std::vector<uint8_t> bytes = RandomWords(seed, 20000, c.nearLimits);
        const Evt3Decoder d = c.checked ? Evt3Decoder(640, 480) : Evt3Decoder();
        OneByOne one;
        InPlace in(c.batch);
        const Outcome a = DecodeAll(d, bytes, c.cuts, one);
        const Outcome b = DecodeAll(d, bytes, c.cuts, in);
        in.HandOn();
        SCOPED_TRACE(seed);
        ExpectSame(a, b, one.events, in.events);
        EXPECT_EQ(one.triggers, in.triggers);
        faults += a.results.back().verdict == Evt3Decoder::Verdict::Invalid;
        events += one.events.size();
        triggers += one.triggers.size();
    }
    // The streams did reach what they are meant to reach (an odd buffer size shifts
    // the words after it: they may fault).
    EXPECT_GT(events, 24u * 500);
    if (c.checked && c.nearLimits) {
        EXPECT_GT(faults, 12u);
    } else if (c.checked) {
        EXPECT_EQ(faults, 0u);
    } else {
        EXPECT_EQ(faults, 0u);
        EXPECT_GT(triggers, 24u * 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, InPlaceStreams,
                         ::testing::Values(StreamCase{"Unchecked", false, false, 1000000, {1 << 20}},
                                           StreamCase{
                                               "UncheckedPastTheLimits", false, true, 4096, {4096, 999, 1, 6000}},
                                           StreamCase{"Checked", true, false, 1000000, {3002, 64, 18}},
                                           StreamCase{"CheckedWithFaults", true, true, 777, {40000, 3}},
                                           StreamCase{"BatchOfOne", false, false, 1, {1 << 20}},
                                           StreamCase{"SmallBatches", true, false, 13, {256, 2, 8192}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Vector bases near 0xFFFF: the columns wrap within 16 bits and the rows stay as
// they are; EVT_TIME_HIGH wraps inside an otherwise common block.
TEST(Evt3InPlace, EdgeWordsInsideBlocks) {
    std::vector<uint16_t> words = {0x8FFF, 0x0005, 0x3FF3, 0x4FFF, 0x4FFF, 0x4FFF, 0x4FFF, 0x4FFF};
    for (int k = 0; k < 5460; ++k) words.push_back(0x4FFF);  // the base walks past 0xFFFF
    words.insert(words.end(), {0x0007, 0x2001, 0x8000, 0x2002, 0x6123, 0x2003, 0x3000 | 630, 0x4FFF, 0x50FF});
    for (int k = 0; k < 64; ++k) words.push_back(uint16_t(0x2000 | k));
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    // Unchecked, and checked on a sensor as wide as a record's columns go and on one
    // of 640 columns.
    for (const uint32_t width : {0u, 0x10005u, 640u}) {
        SCOPED_TRACE(width);
        const Evt3Decoder d = width ? Evt3Decoder(width, 480) : Evt3Decoder();
        OneByOne one;
        InPlace in(100000);
        const Outcome a = DecodeAll(d, bytes, {bytes.size()}, one);
        const Outcome b = DecodeAll(d, bytes, {bytes.size()}, in);
        in.HandOn();
        ExpectSame(a, b, one.events, in.events);
        EXPECT_EQ(a.states[2], 1u);  // one wrap
    }
}

// Vectors on sensors narrower than a vector word and wider than the columns a
// record holds: the dropped columns are dropped in place too.
TEST(Evt3InPlace, NarrowAndWideSensors) {
    std::vector<uint8_t> bytes;
    const auto put = [&](uint16_t w) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    };
    put(0x8000);
    std::mt19937 rng(3);
    for (int k = 0; k < 20000; ++k) {
        const uint32_t r = rng();
        switch (r % 6) {
            case 0:
                put(uint16_t(0x3000 | (r >> 8) % 24));
                break;
            case 1:
                put(uint16_t(0x3000 | 0x7F0 | (r >> 8) % 16));
                break;
            case 2:
                put(uint16_t(0x4000 | ((r >> 8) & 0xFFF)));
                break;
            case 3:
                put(uint16_t(0x5000 | ((r >> 8) & 0xFF)));
                break;
            case 4:
                put(uint16_t(0x6000 | ((r >> 8) & 0xFFF)));
                break;
            default:
                put(uint16_t(0x2000 | (r >> 8) % 4));
                break;
        }
    }
    for (const uint32_t width : {4u, 5u, 11u, 12u, 13u, 40u, 0xFFFFu, 0x10005u, 0x20000u}) {
        SCOPED_TRACE(width);
        OneByOne one;
        InPlace in(5000);
        const Outcome a = DecodeAll(Evt3Decoder(width, 480), bytes, {bytes.size()}, one);
        const Outcome b = DecodeAll(Evt3Decoder(width, 480), bytes, {bytes.size()}, in);
        in.HandOn();
        ExpectSame(a, b, one.events, in.events);
        EXPECT_GT(one.events.size(), 1000u);
    }
}

// The baseline record writer and the AVX2 one (where it runs) write each set bit's
// record and nothing else that counts, for every mask, also the empty one.
TEST(Evt3InPlace, RecordWritersAgree) {
    std::mt19937_64 rng(11);
    std::vector<evt3_detail::Descriptor> d;
    std::vector<Event> expected;
    for (uint32_t k = 0; k < 3 * 4096; ++k) {
        const uint32_t mask = k < 4096 ? k : uint32_t(rng() & 0xFFF);
        const uint64_t x = rng() % (0x10000 - 11), y = rng() & 0xFFFF, p = rng() & 1, t = rng();
        d.push_back({x | y << 16 | p << 32 | uint64_t(mask) << 48, t});
        for (uint32_t bit = 0; bit < 12; ++bit)
            if (mask >> bit & 1) expected.push_back({uint16_t(x + bit), uint16_t(y), int16_t(p), t});
    }
    const auto write = [&](bool avx2) {
        std::vector<EventCD> out(d.size() * evt3_detail::kRecordsPerWord + InPlace::kGuard, InPlace::kUntouched);
        const EventCD* end = avx2 ? evt3_detail::WriteRecordsAvx2(out.data(), d.data(), d.size())
                                  : evt3_detail::WriteRecords(out.data(), d.data(), d.size());
        out.resize(size_t(end - out.data()));
        return out;
    };
    const std::vector<EventCD> baseline = write(false);
    ASSERT_EQ(baseline.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        const EventCD& r = baseline[k];
        ASSERT_EQ((Event{r.x, r.y, r.p, uint64_t(r.t)}), expected[k]) << k;
    }
    if (!evt3_detail::Avx2Runs()) GTEST_SKIP() << "no AVX2 here: the baseline alone was checked";
    const std::vector<EventCD> wide = write(true);
    ASSERT_EQ(wide.size(), baseline.size());
    EXPECT_EQ(std::memcmp(wide.data(), baseline.data(), wide.size() * sizeof(EventCD)), 0);
}

// The emulator's pattern, decoded in place into the CD decoder's batch size, gives
// the pattern's events and triggers, from time 0 and across the 24-bit wrap.
TEST(Evt3InPlace, DecodesThePattern) {
    for (const uint64_t start : {uint64_t(0), uint64_t(0xFFF000 - 30000)}) {
        tavric::camemu::EventPatternConfig config;
        config.start_time_us = start;
        std::vector<uint8_t> whole;
        std::vector<Event> expected;
        std::vector<tavric::camemu::PatternTrigger> expectedTriggers;
        for (uint64_t k = 1; k <= 200; ++k) {
            const auto b = tavric::camemu::MakePatternBlock(config, k);
            whole.insert(whole.end(), b.bytes.begin(), b.bytes.end());
            for (const auto& e : b.events) expected.push_back({e.x, e.y, e.p, e.t});
            expectedTriggers.insert(expectedTriggers.end(), b.triggers.begin(), b.triggers.end());
        }
        Evt3Decoder d(config.width, config.height);
        InPlace in(1000000);
        const auto r = d.Decode(whole.data(), whole.size(), in);
        in.HandOn();
        EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Done);
        EXPECT_EQ(in.events.size(), 200u * config.events_per_block);
        EXPECT_TRUE(in.events == expected);
        ASSERT_EQ(in.triggers.size(), expectedTriggers.size());
        for (size_t k = 0; k < expectedTriggers.size(); ++k) {
            EXPECT_EQ(in.triggers[k].word, expectedTriggers[k].word);
            EXPECT_EQ(in.triggers[k].t, expectedTriggers[k].t);
        }
        if (start > 0) {
            EXPECT_EQ(d.Wraps(), 1u);
        }
        EXPECT_EQ(in.handedFull, 200u * config.events_per_block / 1000000);
    }
}

// A stop wanted before the call ends it after one word; one wanted later ends it at
// the end of a run, with every record of the words decoded counted.
TEST(Evt3InPlace, StopsWhenTheSinkAsks) {
    const std::vector<uint8_t> bytes = RandomWords(7, 4000, false);
    {
        StoppingInPlace sink(100000);
        Evt3Decoder d;
        const auto r = d.Decode(bytes.data(), bytes.size(), sink);
        EXPECT_EQ(r.verdict, Evt3Decoder::Verdict::Stopped);
        EXPECT_EQ(r.words, 1u);
    }
    StoppingInPlace sink(100000);
    sink.stopAt = 2;  // after the first run of each call
    Evt3Decoder d;
    std::vector<size_t> ends;
    size_t at = 0;
    for (int call = 0; call < 100 && at < bytes.size() / 2; ++call) {
        sink.asked = 0;
        const auto r = d.Decode(bytes.data() + 2 * at, bytes.size() - 2 * at, sink);
        ASSERT_GT(r.words, 1u);
        at += r.words;
        ends.push_back(at);
    }
    sink.HandOn();
    EXPECT_EQ(at, bytes.size() / 2);
    EXPECT_GT(ends.size(), 4u);
    // Decoded one by one in the same pieces: the same events.
    OneByOne one;
    Evt3Decoder e;
    size_t from = 0;
    for (size_t end : ends) {
        e.Decode(bytes.data() + 2 * from, 2 * (end - from), one);
        from = end;
    }
    EXPECT_TRUE(sink.events == one.events);
}

}  // namespace
}  // namespace GenTL
