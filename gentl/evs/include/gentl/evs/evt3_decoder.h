#pragma once
// GenTL::Evt3Decoder: the EVT 3.0 word decoder of the event-sensor decoder threads.
//
// An event camera sends 16-bit little-endian words; a word's type is its bits 12 to
// 15. The decoder keeps its state across calls, so the event buffers of one
// acquisition decode as one continuous word sequence; a new acquisition uses a new
// decoder. It does no I/O: it hands each event (x, y, polarity, t) and each
// external-trigger word (with t) to the caller's sink.
//
//   type  word           what it does
//   0x0   EVT_ADDR_Y     row y = w & 0x7FF
//   0x2   EVT_ADDR_X     event (w & 0x7FF, y, bit 11, t)
//   0x3   VECT_BASE_X    vector base column = w & 0x7FF, vector polarity = bit 11
//   0x4   VECT_12        an event (base + i, y, vector polarity, t) for each set bit i
//                        of bits 0-11; then base += 12
//   0x5   VECT_8         the same over bits 0-7; then base += 8
//   0x6   EVT_TIME_LOW   t = time base + (w & 0xFFF)
//   0x8   EVT_TIME_HIGH  new = (wraps * 4096 + (w & 0xFFF)) * 4096; when the time base
//                        exceeds new by 0xFF5000 or more the 24-bit time wrapped:
//                        new += 0x1000000 and wraps += 1; time base = t = new
//   0xA   EXT_TRIGGER    handed to the sink with t
//   other                ignored
//
// Words before the first EVT_TIME_HIGH of the sequence are skipped (also whole
// buffers); at that word the decoder becomes synchronised and decodes it. A buffer
// is read over its size rounded down to an even number of bytes.
//
// Checked mode (the CD decoders) compares with the sensor size: the first row not
// below the height, EVT_ADDR_X column not below the width or trigger word with any
// of bits 9 to 11 set stops the call with that fault and the offending value (the
// row, the column, or the trigger word's bits 8 to 11); vector events at or past the
// width are never handed on (dropped). Unchecked mode hands everything on as it is.
//
// The sink is any type with
//   void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t);
//   void OnTrigger(uint16_t word, uint64_t t);
// and optionally
//   bool StopRequested();   // asked after every word; true ends the call (Stopped)
// A sink whose OnEvent takes a fifth argument gets the word type that emitted the
// event (0x2 EVT_ADDR_X, 0x4 VECT_12, 0x5 VECT_8).
//
// A sink may also let the decoder write the records into its batch itself, with
//   tavric::evs::EventCD* RecordSpace(size_t& room);  // where the next records go,
//                                                     // and how many fit there (>= 1)
//   void RecordsWritten(size_t count);  // the first count records there are written
// Its events then come as records there (the decoder may also write past them,
// within the room, before it says how many count), and through OnEvent only where
// the room ends within a few words. Every record is counted before the next trigger
// word goes to OnTrigger and before the call returns. Such a sink is asked
// StopRequested before each run of at most 256 words and after it, not after every
// word; when it says stop before a run, one word is decoded. So its answer must not
// depend on the events of the call (a flag that another thread sets is fine).
//
// Threads: one decoder belongs to one thread.

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "evscore/event_cd.h"
#include "gentl/evs/evt3_in_place.h"

namespace GenTL {

class Evt3Decoder {
public:
    enum class Verdict {
        Done,     // every word of the buffer was decoded
        Invalid,  // checked mode: the word at `words` failed its range test
        Stopped,  // the sink asked to stop after the word before `words`
    };
    enum class Fault { None, Row, Column, TriggerWord };
    struct Result {
        Verdict verdict = Verdict::Done;
        Fault fault = Fault::None;
        uint16_t value = 0;  // the offending row, column or trigger channel id
        size_t words = 0;    // words decoded, the failing one included
    };

    Evt3Decoder() = default;
    // Checked mode against a width x height sensor.
    Evt3Decoder(uint32_t width, uint32_t height) : checked_(true), width_(width), height_(height) {}

    template <class Sink>
    Result Decode(const uint8_t* data, size_t size, Sink& sink);

    bool Synchronised() const { return synchronised_; }
    uint64_t Time() const { return t_; }
    uint64_t TimeBase() const { return time_base_; }
    uint32_t Wraps() const { return wraps_; }
    uint16_t Row() const { return y_; }

    // Bits of an EXT_TRIGGER word.
    static uint16_t TriggerValue(uint16_t word) { return word & 1; }
    static uint16_t TriggerChannel(uint16_t word) { return (word >> 8) & 0xF; }

private:
    // The decoding state while a call runs, in locals.
    struct Regs {
        uint64_t base, t;
        uint32_t wraps;
        uint16_t y, vectorBase;
        int16_t vectorPolarity;
    };
    enum class Step { Next, Trigger, Invalid };
    // Decodes one word of a synchronised sequence; events go to emit(x, p, type). A
    // good trigger word is left to the caller (Trigger); a fault fills `fault`.
    template <class Emit>
    Step Word(uint16_t w, Regs& r, Emit&& emit, Result& fault) const;
    template <class Sink>
    Result DecodeInPlace(const uint8_t* data, size_t n, size_t i, Sink& sink);
    Regs Load() const { return {time_base_, t_, wraps_, y_, vector_base_, vector_polarity_}; }
    void Store(const Regs& r) {
        time_base_ = r.base;
        t_ = r.t;
        wraps_ = r.wraps;
        y_ = r.y;
        vector_base_ = r.vectorBase;
        vector_polarity_ = r.vectorPolarity;
    }

    bool checked_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;

    bool synchronised_ = false;
    uint64_t time_base_ = 0;
    uint32_t wraps_ = 0;
    uint64_t t_ = 0;
    uint16_t y_ = 0;
    uint16_t vector_base_ = 0;
    int16_t vector_polarity_ = 0;
};

template <class Emit>
Evt3Decoder::Step Evt3Decoder::Word(uint16_t w, Regs& r, Emit&& emit, Result& fault) const {
    const auto vector = [&](uint32_t mask, uint16_t span, uint16_t type) {
        const uint16_t from = r.vectorBase;
        r.vectorBase = uint16_t(from + span);
        if (checked_) {
            // Columns at or past the width are dropped.
            const uint32_t room = width_ > from ? width_ - from : 0;
            if (room < span) mask &= (uint32_t(1) << room) - 1;
        }
        for (; mask; mask &= mask - 1) emit(uint16_t(from + std::countr_zero(mask)), r.vectorPolarity, type);
    };
    switch (w >> 12) {
        case 0x0: {
            const uint16_t row = w & 0x7FF;
            if (checked_ && row >= height_) {
                fault = {Verdict::Invalid, Fault::Row, row, 0};
                return Step::Invalid;
            }
            r.y = row;
            break;
        }
        case 0x2: {
            const uint16_t x = w & 0x7FF;
            if (checked_ && x >= width_) {
                fault = {Verdict::Invalid, Fault::Column, x, 0};
                return Step::Invalid;
            }
            emit(x, int16_t((w >> 11) & 1), 0x2);
            break;
        }
        case 0x3:
            r.vectorBase = w & 0x7FF;
            r.vectorPolarity = int16_t((w >> 11) & 1);
            break;
        case 0x4:
            vector(w & 0xFFF, 12, 0x4);
            break;
        case 0x5:
            vector(w & 0xFF, 8, 0x5);
            break;
        case 0x6:
            r.t = r.base + (w & 0xFFF);
            break;
        case 0x8: {
            uint64_t high = (uint64_t(r.wraps) * 4096 + (w & 0xFFF)) * 4096;
            if (r.base >= high + 0xFF5000) {
                high += 0x1000000;
                ++r.wraps;
            }
            r.base = r.t = high;
            break;
        }
        case 0xA:
            if (checked_ && (w & 0x0E00)) {
                fault = {Verdict::Invalid, Fault::TriggerWord, TriggerChannel(w), 0};
                return Step::Invalid;
            }
            return Step::Trigger;
        default:
            break;
    }
    return Step::Next;
}

template <class Sink>
Evt3Decoder::Result Evt3Decoder::Decode(const uint8_t* data, size_t size, Sink& sink) {
    constexpr bool kStoppable = requires(Sink & s) {
        { s.StopRequested() } -> std::convertible_to<bool>;
    };
    const size_t n = size / 2;
    size_t i = 0;
    if (!synchronised_) {
        while (i < n && (data[2 * i + 1] >> 4) != 0x8) ++i;
        if (i == n) return {Verdict::Done, Fault::None, 0, n};
        synchronised_ = true;
        time_base_ = uint64_t(((uint16_t(data[2 * i + 1]) << 8) | data[2 * i]) & 0xFFF) << 12;
    }
    if constexpr (requires(Sink & s, size_t & room) {
                      { s.RecordSpace(room) } -> std::same_as<tavric::evs::EventCD*>;
                      s.RecordsWritten(room);
                  })
        return DecodeInPlace(data, n, i, sink);
    // The state lives in locals while the loop runs (the sink's stores cannot alias
    // them) and is written back on every way out.
    Regs r = Load();
    const auto emit = [&](uint16_t x, int16_t p, uint16_t type) {
        if constexpr (requires(Sink & s) { s.OnEvent(x, r.y, p, r.t, type); })
            sink.OnEvent(x, r.y, p, r.t, type);
        else
            sink.OnEvent(x, r.y, p, r.t);
    };
    Result fault;
    for (; i < n; ++i) {
        const uint16_t w = uint16_t(data[2 * i] | (uint16_t(data[2 * i + 1]) << 8));
        const Step step = Word(w, r, emit, fault);
        if (step == Step::Invalid) {
            Store(r);
            fault.words = i + 1;
            return fault;
        }
        if (step == Step::Trigger) sink.OnTrigger(w, r.t);
        if constexpr (kStoppable) {
            if (sink.StopRequested()) {
                Store(r);
                return {Verdict::Stopped, Fault::None, 0, i + 1};
            }
        }
    }
    Store(r);
    return {Verdict::Done, Fault::None, 0, n};
}

template <class Sink>
Evt3Decoder::Result Evt3Decoder::DecodeInPlace(const uint8_t* data, size_t n, size_t i, Sink& sink) {
    using evt3_detail::kChunkWords;
    using evt3_detail::kRecordsPerWord;
    using tavric::evs::EventCD;
    constexpr bool kStoppable = requires(Sink & s) {
        { s.StopRequested() } -> std::convertible_to<bool>;
    };
    Regs r = Load();
    // Right after synchronising the time is not yet set; the EVT_TIME_HIGH word at i
    // sets it before anything uses it.
    if (r.t - r.base > 0xFFF) r.t = r.base;
    const evt3_detail::BlockLimits limits = evt3_detail::MakeBlockLimits(checked_, width_, height_);
    const bool avx2 = evt3_detail::Avx2Runs();
    evt3_detail::Descriptor descriptors[kChunkWords + 9];
    Result fault;
    const auto word = [&](size_t at) { return uint16_t(data[2 * at] | (uint16_t(data[2 * at + 1]) << 8)); };
    while (i < n) {
        if constexpr (kStoppable) {
            // Asked before the run as well, so that a stop already wanted ends the
            // call after one word.
            if (sink.StopRequested()) {
                size_t room = 0;
                EventCD* out = sink.RecordSpace(room);
                size_t written = 0;
                const auto emit = [&](uint16_t x, int16_t p, uint16_t) {
                    if (written < room) {
                        out[written++] = {x, r.y, p, int64_t(r.t)};
                    } else {
                        sink.RecordsWritten(written);
                        out = sink.RecordSpace(room);
                        written = 0;
                        out[written++] = {x, r.y, p, int64_t(r.t)};
                    }
                };
                const uint16_t w = word(i);
                const Step step = Word(w, r, emit, fault);
                sink.RecordsWritten(written);
                Store(r);
                if (step == Step::Invalid) {
                    fault.words = i + 1;
                    return fault;
                }
                if (step == Step::Trigger) sink.OnTrigger(w, r.t);
                return {Verdict::Stopped, Fault::None, 0, i + 1};
            }
        }
        size_t room = 0;
        EventCD* const space = sink.RecordSpace(room);
        const size_t words = std::min({n - i, kChunkWords, room / kRecordsPerWord});
        if (words == 0) {
            // The batch ends within a word: this word's events go one by one.
            const uint16_t w = word(i);
            const auto emit = [&](uint16_t x, int16_t p, uint16_t) { sink.OnEvent(x, r.y, p, r.t); };
            const Step step = Word(w, r, emit, fault);
            ++i;
            if (step == Step::Invalid) {
                Store(r);
                fault.words = i;
                return fault;
            }
            if (step == Step::Trigger) sink.OnTrigger(w, r.t);
            if constexpr (kStoppable) {
                if (sink.StopRequested()) {
                    Store(r);
                    return {Verdict::Stopped, Fault::None, 0, i};
                }
            }
            continue;
        }
        // One run: blocks of eight the branch-free way, other words one by one with
        // their records written directly; a trigger word ends the run.
        const size_t end = i + words;
        EventCD* out = space;
        size_t count = 0;
        evt3_detail::BlockState block{r.base, uint32_t(r.t - r.base), r.y, r.vectorBase, uint16_t(r.vectorPolarity)};
        const auto flush = [&] {
            out = avx2 ? evt3_detail::WriteRecordsAvx2(out, descriptors, count)
                       : evt3_detail::WriteRecords(out, descriptors, count);
            count = 0;
        };
        const auto emit = [&](uint16_t x, int16_t p, uint16_t) { *out++ = {x, r.y, p, int64_t(r.t)}; };
        Step step = Step::Next;
        uint16_t last = 0;
        // The batch's lines this run will write are fetched while its blocks decode.
        const char* ahead = reinterpret_cast<const char*>(space);
        const char* const aheadEnd = ahead + std::min(room, 2 * words) * sizeof(EventCD);
        while (i < end) {
            if (i + 8 <= end && evt3_detail::DecodeBlock(data + 2 * i, block, limits, descriptors, count)) {
                i += 8;
                if (ahead < aheadEnd) {
                    __builtin_prefetch(ahead, 1);
                    __builtin_prefetch(ahead + 64, 1);
                    __builtin_prefetch(ahead + 128, 1);
                    __builtin_prefetch(ahead + 192, 1);
                    ahead += 256;
                }
                continue;
            }
            // Up to eight words one by one, with the block state handed over.
            flush();
            r.t = block.base + block.low;
            r.y = uint16_t(block.y);
            r.vectorBase = uint16_t(block.vectorBase);
            r.vectorPolarity = int16_t(block.vectorPolarity);
            for (const size_t stop = std::min(end, i + 8); i < stop;) {
                last = word(i++);
                step = Word(last, r, emit, fault);
                if (step != Step::Next) break;
            }
            block = {r.base, uint32_t(r.t - r.base), r.y, r.vectorBase, uint16_t(r.vectorPolarity)};
            if (step != Step::Next) break;
        }
        flush();
        r.t = block.base + block.low;
        r.y = uint16_t(block.y);
        r.vectorBase = uint16_t(block.vectorBase);
        r.vectorPolarity = int16_t(block.vectorPolarity);
        sink.RecordsWritten(size_t(out - space));
        if (step == Step::Invalid) {
            Store(r);
            fault.words = i;
            return fault;
        }
        if (step == Step::Trigger) sink.OnTrigger(last, r.t);
        if constexpr (kStoppable) {
            if (sink.StopRequested()) {
                Store(r);
                return {Verdict::Stopped, Fault::None, 0, i};
            }
        }
    }
    Store(r);
    return {Verdict::Done, Fault::None, 0, n};
}

}  // namespace GenTL
