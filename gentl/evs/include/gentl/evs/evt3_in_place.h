#pragma once
// The pieces of Evt3Decoder's in-place decoding (evt3_decoder.h), for a sink that
// lets the decoder write its EventCD records straight into its batch.
//
// Words go in blocks of eight. A block whose words are all of the common kinds
// (EVT_ADDR_Y, EVT_ADDR_X, VECT_BASE_X, VECT_12, VECT_8, EVT_TIME_LOW and the
// ignored types, each inside the checked range, and every vector clear of the
// right edge) is decoded without a branch on the word types: its rows, times and
// vector bases come from running-maximum scans over the eight lanes, and each event
// word leaves one descriptor, its first record with its column mask. The descriptors
// then become records by writing all twelve columns a mask can hold and moving on
// by its set bits, so no branch depends on a mask either (two records a store where
// the processor runs AVX2). Any other block is left to the word-by-word step.
//
// Private to Evt3Decoder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "evscore/event_cd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace GenTL::evt3_detail {

// The words one chunk decodes at most: its descriptors stay in the first-level cache.
inline constexpr size_t kChunkWords = 256;
// The most records one word can hand on.
inline constexpr size_t kRecordsPerWord = 12;

// One event word's records: the first one's low half (column, row and polarity as
// the record holds them, and in bits 48 to 63, the record's padding, the column
// mask: bit i is the record at column + i) and time.
struct Descriptor {
    uint64_t low;
    uint64_t t;
};

// The state between words, as the blocks use it: the time is base + low.
struct BlockState {
    uint64_t base;
    uint32_t low;  // t - base, at most 0xFFF
    uint32_t y;
    uint32_t vectorBase;  // 16 bits
    uint32_t vectorPolarity;
};

// For each 4-bit group g of a mask and each value m of it: what to add to the first
// record's low half for the 4 records the group writes (the set bits' columns, then
// anything), and how many of them count (16 bytes each).
struct SlotTable {
    alignas(16) uint64_t add[3][16][4][2];
    uint32_t bytes[16];
};

constexpr SlotTable MakeSlotTable() {
    SlotTable table{};
    for (uint32_t m = 0; m < 16; ++m) {
        uint32_t set = 0;
        uint64_t column[4] = {0, 0, 0, 0};
        for (uint32_t bit = 0; bit < 4; ++bit)
            if (m >> bit & 1) column[set++] = bit;
        for (uint32_t g = 0; g < 3; ++g)
            for (uint32_t s = 0; s < 4; ++s) {
                table.add[g][m][s][0] = column[s] + 4 * g;
                table.add[g][m][s][1] = 0;
            }
        table.bytes[m] = 16 * set;
    }
    return table;
}

inline constexpr SlotTable kSlots = MakeSlotTable();

// Writes the records of descriptors [0, count) from `out` on; the caller has room
// for kRecordsPerWord records per descriptor. Returns the end of what counts. This
// is the baseline; WriteRecordsAvx2 writes the same, two records a store.
inline tavric::evs::EventCD* WriteRecords(tavric::evs::EventCD* out, const Descriptor* d, size_t count) {
#if defined(__SSE2__)
    char* at = reinterpret_cast<char*>(out);
    const __m128i keep = _mm_set_epi64x(-1, 0x0000FFFFFFFFFFFF);
    for (size_t e = 0; e < count; ++e) {
        const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&d[e]));
        const __m128i first = _mm_and_si128(both, keep);
        uint32_t mask = uint32_t(_mm_extract_epi16(both, 3));
        for (uint32_t g = 0; g < 3; ++g, mask >>= 4) {
            const uint32_t m = mask & 0xF;
            const __m128i* add = reinterpret_cast<const __m128i*>(kSlots.add[g][m]);
            __m128i* to = reinterpret_cast<__m128i*>(at);
            _mm_storeu_si128(to, _mm_add_epi64(first, _mm_load_si128(add)));
            _mm_storeu_si128(to + 1, _mm_add_epi64(first, _mm_load_si128(add + 1)));
            _mm_storeu_si128(to + 2, _mm_add_epi64(first, _mm_load_si128(add + 2)));
            _mm_storeu_si128(to + 3, _mm_add_epi64(first, _mm_load_si128(add + 3)));
            at += kSlots.bytes[m];
        }
    }
    return reinterpret_cast<tavric::evs::EventCD*>(at);
#else
    for (size_t e = 0; e < count; ++e)
        for (uint32_t mask = uint32_t(d[e].low >> 48); mask; mask &= mask - 1) {
            const uint64_t low = d[e].low + uint64_t(__builtin_ctz(mask));
            out->x = uint16_t(low);
            out->y = uint16_t(low >> 16);
            out->p = int16_t(low >> 32);
            out->t = int64_t(d[e].t);
            ++out;
        }
    return out;
#endif
}

#if defined(__x86_64__)
inline constexpr bool kAvx2Code = true;

// kSlots two records a row.
struct SlotPairTable {
    alignas(32) uint64_t add[3][16][2][4];
};

constexpr SlotPairTable MakeSlotPairTable() {
    SlotPairTable table{};
    for (uint32_t g = 0; g < 3; ++g)
        for (uint32_t m = 0; m < 16; ++m)
            for (uint32_t s = 0; s < 4; ++s) {
                table.add[g][m][s / 2][(s % 2) * 2] = kSlots.add[g][m][s][0];
                table.add[g][m][s / 2][(s % 2) * 2 + 1] = kSlots.add[g][m][s][1];
            }
    return table;
}

inline constexpr SlotPairTable kSlotPairs = MakeSlotPairTable();

[[gnu::target("avx2")]] inline tavric::evs::EventCD* WriteRecordsAvx2(tavric::evs::EventCD* out, const Descriptor* d,
                                                                      size_t count) {
    char* at = reinterpret_cast<char*>(out);
    const __m256i keep = _mm256_set_epi64x(-1, 0x0000FFFFFFFFFFFF, -1, 0x0000FFFFFFFFFFFF);
    for (size_t e = 0; e < count; ++e) {
        const __m256i first = _mm256_and_si256(
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&d[e]))), keep);
        uint32_t mask = uint32_t(d[e].low >> 48);
        for (uint32_t g = 0; g < 3; ++g, mask >>= 4) {
            const uint32_t m = mask & 0xF;
            const __m256i* add = reinterpret_cast<const __m256i*>(kSlotPairs.add[g][m]);
            __m256i* to = reinterpret_cast<__m256i*>(at);
            _mm256_storeu_si256(to, _mm256_add_epi64(first, _mm256_load_si256(add)));
            _mm256_storeu_si256(to + 1, _mm256_add_epi64(first, _mm256_load_si256(add + 1)));
            at += kSlots.bytes[m];
        }
    }
    return reinterpret_cast<tavric::evs::EventCD*>(at);
}

// Whether this processor runs WriteRecordsAvx2; found once.
inline bool Avx2Runs() {
    static const bool runs = [] {
        __builtin_cpu_init();
        return bool(__builtin_cpu_supports("avx2"));
    }();
    return runs;
}
#else
inline constexpr bool kAvx2Code = false;
inline tavric::evs::EventCD* WriteRecordsAvx2(tavric::evs::EventCD* out, const Descriptor* d, size_t count) {
    return WriteRecords(out, d, count);
}
inline bool Avx2Runs() { return false; }
#endif

// What a block may hold and still go the branch-free way.
struct BlockLimits {
    int16_t lastRow;          // rows above it go word by word (-1: every row)
    int16_t lastColumn;       // EVT_ADDR_X columns above it too
    uint16_t lastVectorBase;  // vector words from a base above it too
    bool vectorsByWord;       // every vector word goes word by word
};

inline BlockLimits MakeBlockLimits(bool checked, uint32_t width, uint32_t height) {
    BlockLimits limits{};
    if (!checked) {
        limits.lastRow = 0x7FF;
        limits.lastColumn = 0x7FF;
        limits.lastVectorBase = 0xFFF4;  // base + 11 stays within 16 bits
        return limits;
    }
    limits.lastRow = int16_t((height < 0x800 ? int32_t(height) : 0x800) - 1);
    limits.lastColumn = int16_t((width < 0x800 ? int32_t(width) : 0x800) - 1);
    // Every column of a vector word from a base at most width - 12 lies inside the
    // width, so none is dropped.
    limits.vectorsByWord = width < kRecordsPerWord;
    const uint32_t last = width - uint32_t(kRecordsPerWord);
    limits.lastVectorBase = uint16_t(limits.vectorsByWord ? 0 : last < 0xFFF4 ? last : 0xFFF4);
    return limits;
}

#if defined(__SSE2__)
inline constexpr bool kBlocks = true;

// The running maximum of the eight 16-bit lanes, lowest lane first; lanes shifted in
// hold INT16_MIN.
inline __m128i RunningMax(__m128i key) {
    constexpr short kMin = short(0x8000);
    key = _mm_max_epi16(key, _mm_or_si128(_mm_slli_si128(key, 2), _mm_setr_epi16(kMin, 0, 0, 0, 0, 0, 0, 0)));
    key = _mm_max_epi16(key, _mm_or_si128(_mm_slli_si128(key, 4), _mm_setr_epi16(kMin, kMin, 0, 0, 0, 0, 0, 0)));
    key = _mm_max_epi16(key, _mm_or_si128(_mm_slli_si128(key, 8), _mm_setr_epi16(kMin, kMin, kMin, kMin, 0, 0, 0, 0)));
    return key;
}

// The same for keys of at least 0: zeros are shifted in.
inline __m128i RunningMaxOfPositive(__m128i key) {
    key = _mm_max_epi16(key, _mm_slli_si128(key, 2));
    key = _mm_max_epi16(key, _mm_slli_si128(key, 4));
    key = _mm_max_epi16(key, _mm_slli_si128(key, 8));
    return key;
}

// Decodes the eight words at `words` when they make a common block: appends a
// descriptor per event word at d + count (room for nine more), advances the state
// and returns true. Otherwise changes nothing and returns false.
[[gnu::always_inline]] inline bool DecodeBlock(const uint8_t* words, BlockState& s, const BlockLimits& limits,
                                               Descriptor* d, size_t& count) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128i type = _mm_srli_epi16(w, 12);
    const __m128i low11 = _mm_and_si128(w, _mm_set1_epi16(0x7FF));
    const __m128i low12 = _mm_and_si128(w, _mm_set1_epi16(0xFFF));
    const __m128i bit11 = _mm_and_si128(_mm_srli_epi16(w, 11), _mm_set1_epi16(1));
    const __m128i isRow = _mm_cmpeq_epi16(type, _mm_setzero_si128());
    const __m128i isColumn = _mm_cmpeq_epi16(type, _mm_set1_epi16(2));
    const __m128i isBase = _mm_cmpeq_epi16(type, _mm_set1_epi16(3));
    const __m128i is12 = _mm_cmpeq_epi16(type, _mm_set1_epi16(4));
    const __m128i is8 = _mm_cmpeq_epi16(type, _mm_set1_epi16(5));
    const __m128i isLow = _mm_cmpeq_epi16(type, _mm_set1_epi16(6));
    const __m128i isVector = _mm_or_si128(is12, is8);
    __m128i rare = _mm_or_si128(_mm_cmpeq_epi16(type, _mm_set1_epi16(8)), _mm_cmpeq_epi16(type, _mm_set1_epi16(0xA)));
    rare = _mm_or_si128(rare, _mm_and_si128(isRow, _mm_cmpgt_epi16(low11, _mm_set1_epi16(limits.lastRow))));
    rare = _mm_or_si128(rare, _mm_and_si128(isColumn, _mm_cmpgt_epi16(low11, _mm_set1_epi16(limits.lastColumn))));

    // Vector spans, summed over the lanes before each lane.
    const __m128i span = _mm_or_si128(_mm_and_si128(is12, _mm_set1_epi16(12)), _mm_and_si128(is8, _mm_set1_epi16(8)));
    __m128i through = _mm_add_epi16(span, _mm_slli_si128(span, 2));
    through = _mm_add_epi16(through, _mm_slli_si128(through, 4));
    through = _mm_add_epi16(through, _mm_slli_si128(through, 8));
    const __m128i before = _mm_sub_epi16(through, span);

    // Running maxima of lane-tagged values pick each lane's latest writer; lanes
    // without one take the value the block started with (the INT16_MIN tag).
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i none = _mm_set1_epi16(int16_t(0x8000));
    const auto tagged = [&](__m128i is, __m128i key) {
        return _mm_or_si128(_mm_and_si128(is, key), _mm_andnot_si128(is, none));
    };
    // Rows and polarities fit with tags from 1: untagged lanes hold 0, below the
    // value the block started with.
    const __m128i lane1 = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    const __m128i y = _mm_and_si128(
        _mm_max_epi16(RunningMaxOfPositive(_mm_and_si128(isRow, _mm_or_si128(_mm_slli_epi16(lane1, 11), low11))),
                      _mm_set1_epi16(int16_t(s.y))),
        _mm_set1_epi16(0x7FF));
    const __m128i tLow =
        _mm_and_si128(_mm_max_epi16(RunningMax(tagged(isLow, _mm_or_si128(_mm_slli_epi16(lane, 12), low12))),
                                    _mm_set1_epi16(int16_t(0x8000 | s.low))),
                      _mm_set1_epi16(0xFFF));
    const __m128i polarity = _mm_and_si128(
        _mm_max_epi16(RunningMaxOfPositive(_mm_and_si128(isBase, _mm_or_si128(_mm_slli_epi16(lane1, 1), bit11))),
                      _mm_set1_epi16(int16_t(s.vectorPolarity))),
        _mm_set1_epi16(1));
    // A base word's column less the spans before it (plus 96, so that it stays
    // positive in 12 bits); a lane's vector base is its latest one plus the spans
    // before the lane.
    const __m128i offset = _mm_add_epi16(_mm_sub_epi16(low11, before), _mm_set1_epi16(96));
    const __m128i baseKey = RunningMax(tagged(isBase, _mm_or_si128(_mm_slli_epi16(lane, 12), offset)));
    const __m128i hasBase = _mm_cmpgt_epi16(baseKey, _mm_set1_epi16(-1));
    const __m128i start = _mm_or_si128(
        _mm_and_si128(hasBase, _mm_sub_epi16(_mm_and_si128(baseKey, _mm_set1_epi16(0xFFF)), _mm_set1_epi16(96))),
        _mm_andnot_si128(hasBase, _mm_set1_epi16(int16_t(s.vectorBase))));
    const __m128i vectorBase = _mm_add_epi16(start, before);
    // A vector base above the limit (unsigned) goes word by word.
    const __m128i inside = _mm_cmpeq_epi16(_mm_subs_epu16(vectorBase, _mm_set1_epi16(int16_t(limits.lastVectorBase))),
                                           _mm_setzero_si128());
    rare = _mm_or_si128(rare, _mm_andnot_si128(limits.vectorsByWord ? _mm_setzero_si128() : inside, isVector));
    if (_mm_movemask_epi8(rare)) return false;

    const __m128i x = _mm_or_si128(_mm_and_si128(isColumn, low11), _mm_andnot_si128(isColumn, vectorBase));
    const __m128i p = _mm_or_si128(_mm_and_si128(isColumn, bit11), _mm_andnot_si128(isColumn, polarity));
    const __m128i mask = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(is12, low12), _mm_and_si128(is8, _mm_and_si128(w, _mm_set1_epi16(0xFF)))),
        _mm_and_si128(isColumn, _mm_set1_epi16(1)));
    // Each lane's place among the block's event words.
    const __m128i event = _mm_and_si128(_mm_or_si128(isColumn, isVector), _mm_set1_epi16(1));
    __m128i place = _mm_add_epi16(event, _mm_slli_si128(event, 2));
    place = _mm_add_epi16(place, _mm_slli_si128(place, 4));
    place = _mm_add_epi16(place, _mm_slli_si128(place, 8));
    const uint32_t events = uint32_t(_mm_extract_epi16(place, 7));
    place = _mm_sub_epi16(place, event);

    // The descriptors, two lanes a vector: (x, y, p, mask) and base + low. Lanes
    // without events are written where the next event lane goes, and overwritten by
    // it (or left past the end).
    const __m128i zero = _mm_setzero_si128();
    const __m128i xyLow = _mm_unpacklo_epi16(x, y), xyHigh = _mm_unpackhi_epi16(x, y);
    const __m128i pmLow = _mm_unpacklo_epi16(p, mask), pmHigh = _mm_unpackhi_epi16(p, mask);
    const __m128i tLowLanes = _mm_unpacklo_epi16(tLow, zero), tHighLanes = _mm_unpackhi_epi16(tLow, zero);
    const __m128i base = _mm_set1_epi64x(int64_t(s.base));
    Descriptor* to = d + count;
    const int at[8] = {_mm_extract_epi16(place, 0), _mm_extract_epi16(place, 1), _mm_extract_epi16(place, 2),
                       _mm_extract_epi16(place, 3), _mm_extract_epi16(place, 4), _mm_extract_epi16(place, 5),
                       _mm_extract_epi16(place, 6), _mm_extract_epi16(place, 7)};
    const auto put = [&](__m128i record, __m128i times, int lane) {
        const __m128i t = _mm_add_epi64(times, base);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at[lane]), _mm_unpacklo_epi64(record, t));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at[lane + 1]), _mm_unpackhi_epi64(record, t));
    };
    put(_mm_unpacklo_epi32(xyLow, pmLow), _mm_unpacklo_epi32(tLowLanes, zero), 0);
    put(_mm_unpackhi_epi32(xyLow, pmLow), _mm_unpackhi_epi32(tLowLanes, zero), 2);
    put(_mm_unpacklo_epi32(xyHigh, pmHigh), _mm_unpacklo_epi32(tHighLanes, zero), 4);
    put(_mm_unpackhi_epi32(xyHigh, pmHigh), _mm_unpackhi_epi32(tHighLanes, zero), 6);
    count += events;

    s.y = uint32_t(_mm_extract_epi16(y, 7));
    s.low = uint32_t(_mm_extract_epi16(tLow, 7));
    s.vectorPolarity = uint32_t(_mm_extract_epi16(polarity, 7));
    s.vectorBase = uint32_t(uint16_t(_mm_extract_epi16(vectorBase, 7) + _mm_extract_epi16(span, 7)));
    return true;
}
#else
inline constexpr bool kBlocks = false;
inline bool DecodeBlock(const uint8_t*, BlockState&, const BlockLimits&, Descriptor*, size_t&) { return false; }
#endif

}  // namespace GenTL::evt3_detail
