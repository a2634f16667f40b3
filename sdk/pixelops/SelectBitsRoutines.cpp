/*
 * Extracts an 8-bit window from each sample of a raw buffer, chosen by layout and offset.
 * SelectBits turns the runtime layout into a template argument, so Run's loops carry no layout
 * switch per sample. Run splits the work at the last complete group: samples before it are fetched
 * without bounds tests, the rest through a reader that yields 0 past the end. Sample holds the bit
 * arithmetic for both passes.
 */
#include "sdk/pixelops/SelectBitsRoutines.h"

#include <algorithm>
#include <climits>

namespace Pellix {

namespace {

using L = SelectBitsLayout;

// Group geometry: bytes and samples of the smallest run that repeats.
struct Group {
    uint64_t bytes;
    uint64_t samples;
};

// Four 10-bit samples fill 40 bits, hence 5 bytes; two 12-bit samples fill 3. Run relies on no
// sample reading beyond its own group, so a group given too few bytes would let the unchecked pass
// overrun the source.
constexpr Group GroupOf(L layout) {
    switch (layout) {
        case L::In16Of10:
        case L::In16Of12:
        case L::Bits16:
            return {2, 1};
        case L::Pfnc10p:
            return {5, 4};
        case L::Gev10Packed:
        case L::Pfnc12p:
        case L::Gev12Packed:
            return {3, 2};
        case L::Bits24:
            return {3, 1};
        default:
            return {1, 1};
    }
}

// Reads byte i of the source: Unchecked inside whole groups, Checked for the last
// partial one.
struct Unchecked {
    const uint8_t* p;
    uint32_t operator()(uint64_t i) const { return p[i]; }
};
struct Checked {
    const uint8_t* p;
    uint64_t size;
    uint32_t operator()(uint64_t i) const { return i < size ? p[i] : 0; }
};

// The cast to uint8_t discards bits above the window instead of saturating: a 10-bit sample 0x234
// gives 0x8D at n = 0 but 0x34 at n = 2.
template <L layout, class Byte>
uint8_t Sample(const Byte& b, uint64_t k, int n) {
    if constexpr (layout == L::Bits8) {
        return uint8_t(b(k) >> n);
    } else if constexpr (layout == L::Copy) {
        return uint8_t(b(k));
    } else if constexpr (layout == L::In16Of10 || layout == L::In16Of12 || layout == L::Bits16) {
        const uint32_t s = b(2 * k) | b(2 * k + 1) << 8;
        if constexpr (layout == L::In16Of10) return uint8_t((s & 0x3FF) >> (2 - n));
        if constexpr (layout == L::In16Of12) return uint8_t((s & 0xFFF0) >> (4 - n));
        return uint8_t(s >> (8 - n));
    } else if constexpr (layout == L::Pfnc10p || layout == L::Pfnc12p) {
        constexpr uint64_t kBits = layout == L::Pfnc10p ? 10 : 12;
        const uint64_t bit = kBits * k, at = bit / 8;
        // Two bytes always suffice, because a sample starts at most 6 bits into a byte at 10 bits
        // and 4 at 12, ending by bit 16. For 10 bits and k = 3, bit is 30, so bytes 3 and 4 are
        // joined and shifted right by 6.
        const uint32_t s = ((b(at) | b(at + 1) << 8) >> (bit % 8)) & ((1u << kBits) - 1);
        return uint8_t(s >> (kBits - 8 - n));
    } else if constexpr (layout == L::Gev10Packed || layout == L::Gev12Packed) {
        const uint64_t at = 3 * (k / 2);
        const bool second = k % 2;
        if constexpr (layout == L::Gev12Packed) return uint8_t(b(at + (second ? 2 : 0)) << n);
        // The middle byte carries the low two bits of both samples, the first's at bits 0-1 and
        // the second's at bits 4-5. With n = 1, B2 = 0x40 and B1 = 0x20, the second sample becomes
        // 0x80 | 1 = 0x81.
        const uint32_t low = b(at + 1);
        return second ? uint8_t(b(at + 2) << n | ((low & 0xF0) << n) >> 6)
                      : uint8_t(b(at) << n | ((low & 0x0F) << n) >> 2);
    } else {
        static_assert(layout == L::Bits24);
        const uint32_t s = b(3 * k) | b(3 * k + 1) << 8 | b(3 * k + 2) << 16;
        return uint8_t(s >> (16 - n));
    }
}

template <L layout>
void Run(const uint8_t* source, uint64_t sourceLength, uint8_t* result, uint64_t resultLength, int n) {
    constexpr Group g = GroupOf(layout);
    // Dividing first drops the partial group: 12 bytes of Pfnc10p hold 2 whole groups, so at most
    // 8 samples take the unchecked path and a ninth goes to the checked one.
    const uint64_t whole = std::min(resultLength, sourceLength / g.bytes * g.samples);
    const Unchecked inside{source};
    for (uint64_t k = 0; k < whole; ++k) result[k] = Sample<layout>(inside, k, n);
    const Checked tail{source, sourceLength};
    for (uint64_t k = whole; k < resultLength; ++k) result[k] = Sample<layout>(tail, k, n);
}

}  // namespace

// For the word, PFNC and 24-bit layouts the limit is the sample depth less eight; one step further
// makes Sample's right-shift count negative, which is undefined. SelectBits does not test the
// offset, so its caller has to respect this limit.
int MaxSelectBitsOffset(SelectBitsLayout layout) {
    switch (layout) {
        case L::Bits8:
            return 7;
        case L::In16Of10:
        case L::Pfnc10p:
        case L::Gev10Packed:
            return 2;
        case L::In16Of12:
        case L::Pfnc12p:
            return 4;
        case L::Gev12Packed:
            return 3;
        case L::Bits16:
            return 8;
        case L::Bits24:
            return 16;
        default:
            return INT_MAX;
    }
}

void SelectBits(SelectBitsLayout layout, const uint8_t* source, uint64_t sourceLength, uint8_t* result,
                uint64_t resultLength, int offset) {
    switch (layout) {
        case L::Bits8:
            return Run<L::Bits8>(source, sourceLength, result, resultLength, offset);
        case L::Copy:
            return Run<L::Copy>(source, sourceLength, result, resultLength, 0);
        case L::In16Of10:
            return Run<L::In16Of10>(source, sourceLength, result, resultLength, offset);
        case L::Pfnc10p:
            return Run<L::Pfnc10p>(source, sourceLength, result, resultLength, offset);
        case L::Gev10Packed:
            return Run<L::Gev10Packed>(source, sourceLength, result, resultLength, offset);
        case L::In16Of12:
            return Run<L::In16Of12>(source, sourceLength, result, resultLength, offset);
        case L::Pfnc12p:
            return Run<L::Pfnc12p>(source, sourceLength, result, resultLength, offset);
        case L::Gev12Packed:
            return Run<L::Gev12Packed>(source, sourceLength, result, resultLength, offset);
        case L::Bits16:
            return Run<L::Bits16>(source, sourceLength, result, resultLength, offset);
        case L::Bits24:
            return Run<L::Bits24>(source, sourceLength, result, resultLength, offset);
        // The result buffer is left untouched here, not zeroed.
        case L::None:
            return;
    }
}

}  // namespace Pellix
