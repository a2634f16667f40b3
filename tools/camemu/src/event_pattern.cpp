/*
 * Builds numbered blocks of EVT 3.0 words together with the events and triggers those words stand
 * for. A generator seeded from the pattern's seed and the block number picks rows, columns and
 * masks, and a small writer turns each choice into 16-bit words. Position in time and in the
 * trigger sequence follows from the block number alone, so a block can be made without those
 * before it. Bytes and lists grow side by side in the same order, and after the opening words a
 * time word is written only when the decoder's time must change.
 */
#include "camemu/event_pattern.h"

#include <algorithm>
#include <bit>

namespace tavric::camemu {
namespace {

// EVT 3.0 word types.
constexpr uint16_t kAddrY = 0x0000;
constexpr uint16_t kAddrX = 0x2000;
constexpr uint16_t kVectBaseX = 0x3000;
constexpr uint16_t kVect12 = 0x4000;
constexpr uint16_t kVect8 = 0x5000;
constexpr uint16_t kTimeLow = 0x6000;
constexpr uint16_t kTimeHigh = 0x8000;
constexpr uint16_t kExtTrigger = 0xA000;
constexpr uint16_t kIgnoredTypes[] = {0x7000, 0xE000};

// Runs start this far from the right edge at least: three vector words of 12.
constexpr uint32_t kRunReach = 36;

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    Random(uint64_t seed, uint64_t k) : state_(seed * 0x9E3779B97F4A7C15ull ^ (k + 0x632BE59BD9B4E019ull)) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Below(0) returns 0 without drawing a number, so it does not advance the sequence.
    uint32_t Below(uint32_t n) { return n ? uint32_t(Next() % n) : 0; }
    bool Chance(uint32_t in) { return Below(in) == 0; }  // 1 in `in`

private:
    uint64_t state_;
};

class BlockWriter {
public:
    explicit BlockWriter(PatternBlock* out) : out_(out) {}
    // Low byte first, as the word stream is little-endian.
    void Word(uint16_t w) {
        out_->bytes.push_back(uint8_t(w));
        out_->bytes.push_back(uint8_t(w >> 8));
    }
    // The time words that bring a decoder's time to t (the decoder's time after
    // EVT_TIME_HIGH has low bits 0).
    void Time(uint64_t t, bool force) {
        // Only 24 bits of the time are sent, 12 per word, so it wraps after about 16.8 s. For
        // example t = 5000 gives high 1 and low 904.
        const uint16_t high = uint16_t((t >> 12) & 0xFFF), low = uint16_t(t & 0xFFF);
        if (force || !have_high_ || high != high_) {
            Word(kTimeHigh | high);
            high_ = high;
            have_high_ = true;
            low_ = 0;
        }
        if (force || low != low_) {
            Word(kTimeLow | low);
            low_ = low;
        }
    }

private:
    PatternBlock* out_;
    bool have_high_ = false;
    uint16_t high_ = 0, low_ = 0;
};

}  // namespace

size_t MaxPatternBlockBytes(const EventPatternConfig& c) {
    // Opening words, then per group of at least one event: two time words, a row,
    // an ignored word and a run of four words; and the triggers.
    const size_t n = c.events_per_block;
    // The extra 1 covers a block that starts just before a multiple: 250 events with a trigger
    // every 100 can hold 3.
    const size_t triggers = c.trigger_every ? n / c.trigger_every + 1 : 0;
    return 2 * (3 + 8 * n + triggers);
}

PatternBlock MakePatternBlock(const EventPatternConfig& c, uint64_t k) {
    PatternBlock block;
    const uint32_t width = std::clamp<uint32_t>(c.width, 1, 2048);
    const uint32_t height = std::clamp<uint32_t>(c.height, 1, 2048);
    const uint64_t n = c.events_per_block;
    const uint64_t first = k > 0 ? (k - 1) * n : 0;  // events before this block
    const uint64_t t0 = c.start_time_us + (k > 0 ? k - 1 : 0) * c.block_duration_us;
    block.bytes.reserve(MaxPatternBlockBytes(c) / 4);
    block.events.reserve(n);
    Random rng(c.seed, k);
    BlockWriter w(&block);

    uint16_t y = uint16_t(rng.Below(height));
    w.Time(t0, true);
    w.Word(kAddrY | y);
    // The first multiple of trigger_every above the events already sent: 250 before this block and
    // one trigger per 100 give 300. 0 means no triggers.
    uint64_t next_trigger = c.trigger_every ? (first / c.trigger_every + 1) * c.trigger_every : 0;
    uint64_t emitted = 0;
    while (emitted < n) {
        // Spreads the block's duration over its events; as emitted < n, t stays below the start of
        // the next block.
        const uint64_t t = t0 + emitted * c.block_duration_us / n;
        w.Time(t, false);
        if (rng.Chance(4) && height > 1) {
            // Adds 1 to height - 1 rows modulo height, so the row really changes: row 479 of 480
            // with a draw of 0 becomes row 0.
            y = uint16_t((y + 1 + rng.Below(height - 1)) % height);
            w.Word(kAddrY | y);
        }
        if (rng.Chance(16)) w.Word(kIgnoredTypes[rng.Below(2)] | uint16_t(rng.Below(0x1000)));
        const int16_t p = int16_t(rng.Below(2));
        if (width > kRunReach && rng.Chance(2)) {
            // Keeps the longest run inside the sensor: at width 64 the base is at most 27 and the
            // last pixel 27 + 35 = 62.
            uint16_t column = uint16_t(rng.Below(width - kRunReach));
            w.Word(uint16_t(kVectBaseX | p << 11 | column));
            const uint32_t words = 1 + rng.Below(3);
            for (uint32_t i = 0; i < words && emitted < n; ++i) {
                const bool twelve = rng.Chance(2);
                const uint16_t span = twelve ? 12 : 8;
                uint32_t mask = uint32_t(rng.Next()) & ((1u << span) - 1);
                // Each vector word carries at least one event, which the bound in
                // MaxPatternBlockBytes relies on. The loop after this drops the highest bits until
                // the mask fits the events left: 0b1011 with two left becomes 0b0011.
                if (mask == 0) mask = 1;
                while (uint64_t(std::popcount(mask)) > n - emitted) mask &= ~(1u << (31 - std::countl_zero(mask)));
                w.Word(uint16_t((twelve ? kVect12 : kVect8) | mask));
                for (uint32_t bits = mask; bits; bits &= bits - 1)
                    block.events.push_back({uint16_t(column + std::countr_zero(bits)), y, p, t});
                emitted += uint64_t(std::popcount(mask));
                // A vector word moves the decoder's base by its full span, whichever bits are set.
                column = uint16_t(column + span);
            }
        } else {
            const uint16_t x = uint16_t(rng.Below(width));
            w.Word(uint16_t(kAddrX | p << 11 | x));
            block.events.push_back({x, y, p, t});
            ++emitted;
        }
        // A loop, since one run can pass several multiples when trigger_every is small. The
        // trigger follows the group that reached it and takes that group's time.
        while (next_trigger && first + emitted >= next_trigger) {
            const uint64_t m = next_trigger / c.trigger_every;
            // Without the channel 2 option, triggers 1 to 4 get channels 0, 1, 0, 1 and low bits
            // 0, 0, 1, 1, so each channel sees both values.
            const uint16_t channel = c.triggers_on_channel_2 ? 2 : uint16_t((m - 1) % 2);
            const uint16_t word = uint16_t(kExtTrigger | channel << 8 | ((m - 1) / 2) % 2);
            w.Word(word);
            block.triggers.push_back({word, t});
            next_trigger += c.trigger_every;
        }
    }
    return block;
}

}  // namespace tavric::camemu
