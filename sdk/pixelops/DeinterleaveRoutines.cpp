/*
 * Converts samples between packed bit layouts and 16-bit words, and splits interleaved samples
 * into planes. All three routines reach memory through the same two bounded views, so their loops
 * can run over whole groups without testing lengths themselves. Unpacking and packing use mirrored
 * shifts per layout; a change to one needs the matching change in the other.
 */
#include "sdk/pixelops/DeinterleaveRoutines.h"

namespace Pellix {

namespace {

struct Bytes {
    const uint8_t* p;
    uint64_t size;
    uint32_t operator[](uint64_t i) const { return i < size ? p[i] : 0; }
};

// A write past the end is dropped silently, so a caller that needs every sample must check sizes
// first.
struct Out {
    uint8_t* p;
    uint64_t size;
    void Put(uint64_t i, uint32_t v) const {
        if (i < size) p[i] = uint8_t(v);
    }
    // The low byte goes first whatever the byte order of the machine.
    void PutWord(uint64_t i, uint32_t v) const {
        Put(2 * i, v);
        Put(2 * i + 1, v >> 8);
    }
};

// Group geometry of a packed layout.
constexpr uint64_t GroupBytes(PackedLayout layout) { return layout == PackedLayout::Pfnc10p ? 5 : 3; }
constexpr uint64_t GroupSamples(PackedLayout layout) { return layout == PackedLayout::Pfnc10p ? 4 : 2; }

}  // namespace

void UnpackSamples(PackedLayout layout, const uint8_t* packed, uint64_t packedLength, uint64_t samples, uint8_t* words,
                   uint64_t wordsLength) {
    const Bytes in{packed, packedLength};
    const Out out{words, wordsLength};
    // Rounds up so that a partial group is still visited: 5 samples in groups of 4 give (5 + 3) /
    // 4 = 2 groups.
    const uint64_t g = GroupSamples(layout), groups = (samples + g - 1) / g;
    for (uint64_t j = 0; j < groups; ++j) {
        const uint64_t b = j * GroupBytes(layout);
        uint32_t s[4] = {};
        switch (layout) {
            case PackedLayout::Pfnc10p:
                // Samples run on from the low bits up: bytes 0x34, 0x06, 0x00 give s0 = 0x234 and
                // s1 = 1.
                s[0] = in[b] | (in[b + 1] & 0x03) << 8;
                s[1] = in[b + 1] >> 2 | (in[b + 2] & 0x0F) << 6;
                s[2] = in[b + 2] >> 4 | (in[b + 3] & 0x3F) << 4;
                s[3] = in[b + 3] >> 6 | in[b + 4] << 2;
                break;
            case PackedLayout::Gev10Packed:
                // The middle byte holds the low two bits of both samples, in bits 0-1 and 4-5:
                // 0x80, 0x21, 0x40 give 0x201 and 0x102.
                s[0] = in[b] << 2 | (in[b + 1] & 0x03);
                s[1] = in[b + 2] << 2 | ((in[b + 1] >> 4) & 0x03);
                break;
            case PackedLayout::Pfnc12p:
                s[0] = in[b] | (in[b + 1] & 0x0F) << 8;
                s[1] = in[b + 1] >> 4 | in[b + 2] << 4;
                break;
            case PackedLayout::Gev12Packed:
                // Here the outer bytes hold the high eight bits: 0xAB, 0x3C, 0x12 give 0xABC and
                // 0x123.
                s[0] = in[b] << 4 | (in[b + 1] & 0x0F);
                s[1] = in[b + 2] << 4 | in[b + 1] >> 4;
                break;
        }
        // Stops at the requested count, so the unused slots of a partial last group are not
        // written as words.
        for (uint64_t m = 0; m < g && j * g + m < samples; ++m) out.PutWord(j * g + m, s[m]);
    }
}

void PackSamples(PackedLayout layout, const uint8_t* words, uint64_t wordsLength, uint64_t samples, uint8_t* packed,
                 uint64_t packedLength) {
    const Bytes in{words, wordsLength};
    const Out out{packed, packedLength};
    const uint64_t g = GroupSamples(layout), groups = (samples + g - 1) / g;
    for (uint64_t j = 0; j < groups; ++j) {
        // Slots without a sample stay 0 and fill the rest of a partial last group with zero bits.
        uint32_t s[4] = {};
        for (uint64_t m = 0; m < g && j * g + m < samples; ++m) {
            const uint64_t k = j * g + m;
            s[m] = in[2 * k] | in[2 * k + 1] << 8;
        }
        const uint64_t b = j * GroupBytes(layout);
        switch (layout) {
            case PackedLayout::Pfnc10p:
                out.Put(b, s[0] & 0xFF);
                out.Put(b + 1, ((s[0] >> 8) & 0x03) | ((s[1] << 2) & 0xFC));
                out.Put(b + 2, ((s[1] >> 6) & 0x0F) | ((s[2] << 4) & 0xF0));
                out.Put(b + 3, ((s[2] >> 4) & 0x3F) | ((s[3] << 6) & 0xC0));
                out.Put(b + 4, (s[3] >> 2) & 0xFF);
                break;
            case PackedLayout::Gev10Packed:
                out.Put(b, (s[0] >> 2) & 0xFF);
                out.Put(b + 1, (s[0] & 0x03) | (s[1] & 0x03) << 4);
                out.Put(b + 2, (s[1] >> 2) & 0xFF);
                break;
            case PackedLayout::Pfnc12p:
                out.Put(b, s[0] & 0xFF);
                out.Put(b + 1, ((s[0] >> 8) & 0x0F) | (s[1] & 0x0F) << 4);
                out.Put(b + 2, (s[1] >> 4) & 0xFF);
                break;
            case PackedLayout::Gev12Packed:
                out.Put(b, (s[0] >> 4) & 0xFF);
                out.Put(b + 1, (s[0] & 0x0F) | (s[1] & 0x0F) << 4);
                out.Put(b + 2, (s[1] >> 4) & 0xFF);
                break;
        }
    }
}

void SplitPlanes(const uint8_t* source, uint64_t sourceLength, unsigned sampleBytes, unsigned channels,
                 uint64_t samples, uint8_t* planes, uint64_t planesLength, bool stokes) {
    const Bytes in{source, sourceLength};
    const Out out{planes, planesLength};
    // The output length, not the sample count, sets the distance between planes. It divides by
    // channels, which must not be 0.
    const uint64_t plane = planesLength / channels;
    const uint64_t groups = (samples + channels - 1) / channels;
    for (uint64_t j = 0; j < groups; ++j)
        for (unsigned m = 0; m < channels && j * channels + m < samples; ++m) {
            // With 2 channels, 2-byte samples and 12 output bytes, sample 3 has j = 1 and m = 1:
            // it moves from byte 6 to 6 + 2 = 8.
            const uint64_t from = (j * channels + m) * sampleBytes, to = m * plane + j * sampleBytes;
            const uint32_t shift = stokes && (m == 1 || m == 2) ? 128 : 0;
            // Put keeps the low eight bits, so the shift wraps: 200 + 128 = 328 is stored as 72.
            out.Put(to, in[from] + shift);
            if (sampleBytes == 2) out.Put(to + 1, in[from + 1]);
        }
}

}  // namespace Pellix
