#include "pixel_layouts.h"

namespace tavric::camemu {

const std::vector<PixelLayout>& PixelLayouts() {
    using L = SampleLayout;
    static const std::vector<PixelLayout> table = {
        {"Mono8", kMono8, 8, 8, L::Byte},
        {"Mono12", kMono12, 12, 16, L::Word},
        {"Mono16", kMono16, 16, 16, L::Word},
        {"Mono10p", 0x010A0046, 10, 10, L::PfncPacked},
        {"Mono12p", 0x010C0047, 12, 12, L::PfncPacked},
        {"Mono10Packed", 0x010C0004, 10, 12, L::GevPacked},
        {"Mono12Packed", 0x010C0006, 12, 12, L::GevPacked},
        {"BayerRG8", 0x01080009, 8, 8, L::Byte},
        {"BayerGB8", 0x0108000A, 8, 8, L::Byte},
        {"BayerRG12", 0x01100011, 12, 16, L::Word},
        {"BayerRG12p", 0x010C0059, 12, 12, L::PfncPacked},
        {"BayerRG10Packed", 0x010C0027, 10, 12, L::GevPacked},
    };
    return table;
}

const PixelLayout* FindPixelLayout(int64_t code) {
    for (const PixelLayout& p : PixelLayouts())
        if (p.code == code) return &p;
    return nullptr;
}

std::vector<EnumEntry> PixelFormatEntries() {
    std::vector<EnumEntry> entries;
    for (const PixelLayout& p : PixelLayouts()) entries.push_back({p.name, p.code});
    return entries;
}

uint64_t PayloadBytes(int64_t code, uint64_t pixels) {
    const PixelLayout* p = FindPixelLayout(code);
    return p ? (pixels * p->bits + 7) / 8 : 0;
}

namespace {

uint32_t Value(const PixelLayout& p, uint16_t s12) {
    return p.depth >= 12 ? uint32_t(s12) << (p.depth - 12) : uint32_t(s12) >> (12 - p.depth);
}

// PFNC packed: each value's bits go into the stream from its least significant bit
// on, and every byte fills from its bit 0 up; a last byte is padded with zeros.
void PackPfnc(const PixelLayout& p, const std::vector<uint16_t>& s, std::vector<uint8_t>* out) {
    uint64_t stream = 0;
    unsigned held = 0;
    for (uint16_t v : s) {
        stream |= uint64_t(Value(p, v)) << held;
        held += p.depth;
        for (; held >= 8; held -= 8, stream >>= 8) out->push_back(uint8_t(stream));
    }
    if (held) out->push_back(uint8_t(stream));
}

// GigE Vision packed: byte 0 and byte 2 hold the high eight bits of the first and
// second pixel, the middle byte their low bits (Mono10Packed: bits 1..0 of each in
// bits 1..0 and 5..4; Mono12Packed: bits 3..0 of each in the low and high nibble).
// An odd last pixel takes two bytes.
void PackGev(const PixelLayout& p, const std::vector<uint16_t>& s, std::vector<uint8_t>* out) {
    const unsigned low = p.depth - 8;
    const uint32_t mask = (1u << low) - 1;
    for (size_t i = 0; i < s.size(); i += 2) {
        const uint32_t a = Value(p, s[i]);
        out->push_back(uint8_t(a >> low));
        if (i + 1 == s.size()) {
            out->push_back(uint8_t(a & mask));
            break;
        }
        const uint32_t b = Value(p, s[i + 1]);
        out->push_back(uint8_t((a & mask) | (b & mask) << 4));
        out->push_back(uint8_t(b >> low));
    }
}

}  // namespace

std::vector<uint8_t> PackSamples(int64_t code, const std::vector<uint16_t>& samples12) {
    const PixelLayout* p = FindPixelLayout(code);
    std::vector<uint8_t> out;
    if (!p) return out;
    out.reserve(size_t(PayloadBytes(code, samples12.size())));
    switch (p->layout) {
        case SampleLayout::Byte:
            for (uint16_t v : samples12) out.push_back(uint8_t(Value(*p, v)));
            break;
        case SampleLayout::Word:
            for (uint16_t v : samples12) {
                const uint32_t w = Value(*p, v);
                out.push_back(uint8_t(w));
                out.push_back(uint8_t(w >> 8));
            }
            break;
        case SampleLayout::PfncPacked:
            PackPfnc(*p, samples12, &out);
            break;
        case SampleLayout::GevPacked:
            PackGev(*p, samples12, &out);
            break;
    }
    return out;
}

}  // namespace tavric::camemu
