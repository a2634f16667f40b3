#pragma once
// Reading and writing samples of the stored layouts by index, inside fixed byte
// lengths: a read past the end reads 0, a write past the end is dropped, so the
// last partial group of a packed layout is always safe.
//
//   Bytes      one byte per sample
//   Words      16-bit little-endian words
//   Triples    24-bit little-endian groups of exactly three bytes
//   Pfnc10p    sample k at bits 10k..10k+9 of a little-endian bit stream
//   Pfnc12p    sample k at bits 12k..12k+11
//   Gev10Packed, Gev12Packed  two samples in three bytes, high bits in B0 and B2
//
// Threads: plain values over borrowed memory.

#include <cstdint>

namespace Pellix {

enum class SampleLayout { Bytes, Words, Triples, Pfnc10p, Pfnc12p, Gev10Packed, Gev12Packed };

struct SampleReader {
    SampleLayout layout;
    const uint8_t* data;
    uint64_t size;

    uint32_t Byte(uint64_t i) const { return i < size ? data[i] : 0; }
    uint32_t operator[](uint64_t k) const {
        switch (layout) {
            case SampleLayout::Bytes:
                return Byte(k);
            case SampleLayout::Words:
                return Byte(2 * k) | Byte(2 * k + 1) << 8;
            case SampleLayout::Triples:
                return Byte(3 * k) | Byte(3 * k + 1) << 8 | Byte(3 * k + 2) << 16;
            case SampleLayout::Pfnc10p:
            case SampleLayout::Pfnc12p: {
                const uint64_t bits = layout == SampleLayout::Pfnc10p ? 10 : 12, at = bits * k;
                return ((Byte(at / 8) | Byte(at / 8 + 1) << 8) >> (at % 8)) & ((1u << bits) - 1);
            }
            case SampleLayout::Gev10Packed:
            case SampleLayout::Gev12Packed: {
                const uint64_t g = 3 * (k / 2);
                const uint32_t middle = Byte(g + 1);
                if (layout == SampleLayout::Gev10Packed)
                    return k % 2 ? Byte(g + 2) << 2 | ((middle >> 4) & 3) : Byte(g) << 2 | (middle & 3);
                return k % 2 ? Byte(g + 2) << 4 | middle >> 4 : Byte(g) << 4 | (middle & 0x0F);
            }
        }
        return 0;
    }
};

// Writes into zeroed memory; packed samples are masked to their depth and OR-ed
// into their bit positions (Bytes, Words, Triples and the PFNC layouts only).
struct SampleWriter {
    SampleLayout layout;
    uint8_t* data;
    uint64_t size;

    void Byte(uint64_t i, uint32_t v) const {
        if (i < size) data[i] = uint8_t(v);
    }
    void OrByte(uint64_t i, uint32_t v) const {
        if (i < size) data[i] |= uint8_t(v);
    }
    void Put(uint64_t k, uint32_t v) const {
        switch (layout) {
            case SampleLayout::Bytes:
                return Byte(k, v);
            case SampleLayout::Words:
                return Byte(2 * k, v), Byte(2 * k + 1, v >> 8);
            case SampleLayout::Triples:
                return Byte(3 * k, v), Byte(3 * k + 1, v >> 8), Byte(3 * k + 2, v >> 16);
            case SampleLayout::Pfnc10p:
            case SampleLayout::Pfnc12p: {
                const uint64_t bits = layout == SampleLayout::Pfnc10p ? 10 : 12, at = bits * k;
                const uint32_t placed = (v & ((1u << bits) - 1)) << (at % 8);
                OrByte(at / 8, placed);
                OrByte(at / 8 + 1, placed >> 8);
                return;
            }
            default:
                return;
        }
    }
};

}  // namespace Pellix
