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
// Threads: one decoder belongs to one thread.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>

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

template <class Sink>
Evt3Decoder::Result Evt3Decoder::Decode(const uint8_t* data, size_t size, Sink& sink) {
    constexpr bool kStoppable = requires(Sink& s) {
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
    // The state lives in locals while the loop runs (the sink's stores cannot alias
    // them) and is written back on every way out.
    uint64_t base = time_base_, t = t_;
    uint32_t wraps = wraps_;
    uint16_t y = y_, vectorBase = vector_base_;
    int16_t vectorPolarity = vector_polarity_;
    const auto finish = [&](Result r) {
        time_base_ = base;
        t_ = t;
        wraps_ = wraps;
        y_ = y;
        vector_base_ = vectorBase;
        vector_polarity_ = vectorPolarity;
        return r;
    };
    const auto emit = [&](uint16_t x, int16_t p, uint16_t type) {
        if constexpr (requires(Sink& s) { s.OnEvent(x, y, p, t, type); })
            sink.OnEvent(x, y, p, t, type);
        else
            sink.OnEvent(x, y, p, t);
    };
    const auto vector = [&](uint32_t mask, uint16_t span, uint16_t type) {
        const uint16_t from = vectorBase;
        vectorBase = uint16_t(from + span);
        if (checked_) {
            // Columns at or past the width are dropped.
            const uint32_t room = width_ > from ? width_ - from : 0;
            if (room < span) mask &= (uint32_t(1) << room) - 1;
        }
        for (; mask; mask &= mask - 1) emit(uint16_t(from + std::countr_zero(mask)), vectorPolarity, type);
    };
    for (; i < n; ++i) {
        const uint16_t w = uint16_t(data[2 * i] | (uint16_t(data[2 * i + 1]) << 8));
        switch (w >> 12) {
            case 0x0: {
                const uint16_t row = w & 0x7FF;
                if (checked_ && row >= height_) return finish({Verdict::Invalid, Fault::Row, row, i + 1});
                y = row;
                break;
            }
            case 0x2: {
                const uint16_t x = w & 0x7FF;
                if (checked_ && x >= width_) return finish({Verdict::Invalid, Fault::Column, x, i + 1});
                emit(x, int16_t((w >> 11) & 1), 0x2);
                break;
            }
            case 0x3:
                vectorBase = w & 0x7FF;
                vectorPolarity = int16_t((w >> 11) & 1);
                break;
            case 0x4:
                vector(w & 0xFFF, 12, 0x4);
                break;
            case 0x5:
                vector(w & 0xFF, 8, 0x5);
                break;
            case 0x6:
                t = base + (w & 0xFFF);
                break;
            case 0x8: {
                uint64_t high = (uint64_t(wraps) * 4096 + (w & 0xFFF)) * 4096;
                if (base >= high + 0xFF5000) {
                    high += 0x1000000;
                    ++wraps;
                }
                base = t = high;
                break;
            }
            case 0xA:
                if (checked_ && (w & 0x0E00))
                    return finish({Verdict::Invalid, Fault::TriggerWord, TriggerChannel(w), i + 1});
                sink.OnTrigger(w, t);
                break;
            default:
                break;
        }
        if constexpr (kStoppable) {
            if (sink.StopRequested()) return finish({Verdict::Stopped, Fault::None, 0, i + 1});
        }
    }
    return finish({Verdict::Done, Fault::None, 0, n});
}

}  // namespace GenTL
