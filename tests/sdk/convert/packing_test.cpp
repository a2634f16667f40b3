// The packers and unpackers of the packed mono layouts against a reference written
// here from the layouts' bit positions, for every count 0 to 40 (one line and one
// column), the lengths rounded up and down, with guard bytes on both sides of both
// buffers and stale bytes in the destination; and the layouts' named cases.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sdk/convert/MonoPacking.h"
#include "tests/imageprim/vector_levels.h"
#include "tests/sdk/convert/layout_reference.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;

using Pack8 = void (*)(const uint8_t*, uint8_t*, uint64_t, uint32_t, uint32_t);
using Pack16 = void (*)(const uint16_t*, uint8_t*, uint64_t, uint32_t, uint32_t);
using Unpack8 = void (*)(const uint8_t*, uint64_t, uint8_t*, uint32_t, uint32_t);
using Unpack16 = void (*)(const uint8_t*, uint64_t, uint16_t*, uint32_t, uint32_t);

// One primitive: its layout, and how an intermediate sample maps to the layout's
// value (packing) or back (unpacking).
struct Primitive {
    const char* name;
    Layout layout;
    Pack8 pack8 = nullptr;
    Pack16 pack16 = nullptr;
    Unpack8 unpack8 = nullptr;
    Unpack16 unpack16 = nullptr;
};

const Primitive kPrimitives[] = {
    {"Pack8To10p", Layout::Mono10p, Pack8To10p},
    {"Pack16To10p", Layout::Mono10p, nullptr, Pack16To10p},
    {"Unpack10pTo8", Layout::Mono10p, nullptr, nullptr, Unpack10pTo8},
    {"Unpack10pTo16", Layout::Mono10p, nullptr, nullptr, nullptr, Unpack10pTo16},
    {"Pack8To12p", Layout::Mono12p, Pack8To12p},
    {"Pack16To12p", Layout::Mono12p, nullptr, Pack16To12p},
    {"Unpack12pTo8", Layout::Mono12p, nullptr, nullptr, Unpack12pTo8},
    {"Unpack12pTo16", Layout::Mono12p, nullptr, nullptr, nullptr, Unpack12pTo16},
    {"Pack8ToPacked as Mono10Packed", Layout::Mono10Packed, Pack8ToPacked},
    {"Pack8ToPacked as Mono12Packed", Layout::Mono12Packed, Pack8ToPacked},
    {"Pack16To10Packed", Layout::Mono10Packed, nullptr, Pack16To10Packed},
    {"Pack16To12Packed", Layout::Mono12Packed, nullptr, Pack16To12Packed},
    {"Unpack10PackedTo8", Layout::Mono10Packed, nullptr, nullptr, Unpack10PackedTo8},
    {"Unpack12PackedTo8", Layout::Mono12Packed, nullptr, nullptr, Unpack12PackedTo8},
    {"Unpack10PackedTo16", Layout::Mono10Packed, nullptr, nullptr, nullptr, Unpack10PackedTo16},
    {"Unpack12PackedTo16", Layout::Mono12Packed, nullptr, nullptr, nullptr, Unpack12PackedTo16},
};

// Runs one primitive on `count` pixels shaped width x height with the packed side
// `length` bytes long, and checks it against the reference.
void CheckPrimitive(const Primitive& p, uint32_t width, uint32_t height, uint64_t length, std::mt19937& gen) {
    const uint64_t count = uint64_t(width) * height;
    const unsigned depth = Depth(p.layout);
    const std::string where = std::string(p.name) + " " + std::to_string(width) + "x" + std::to_string(height) +
                              " into " + std::to_string(length) + " bytes";
    if (p.pack8 || p.pack16) {
        std::vector<uint8_t> s8(count);
        std::vector<uint16_t> s16(count);
        std::vector<uint32_t> values(count);
        for (uint64_t i = 0; i < count; ++i) {
            s8[i] = uint8_t(gen());
            s16[i] = uint16_t(gen());
            // 8-bit values widen with zero low bits; 16-bit samples keep their top bits.
            values[i] = p.pack8 ? uint32_t(s8[i]) << (depth - 8) : uint32_t(s16[i]) >> (16 - depth);
        }
        Guarded dst(length, 0x3C);  // stale bytes: every written bit must be set or cleared
        if (p.pack8)
            p.pack8(s8.data(), dst.data(), length, width, height);
        else
            p.pack16(s16.data(), dst.data(), length, width, height);
        const std::vector<uint8_t> expected = RefPack(p.layout, values, length);
        ASSERT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + length), expected) << where;
        ASSERT_TRUE(dst.GuardsIntact()) << where;
    } else {
        std::vector<uint32_t> values(count);
        for (auto& v : values) v = gen() & ((1u << depth) - 1);
        const std::vector<uint8_t> packed = RefPack(p.layout, values, length);
        Guarded src(length);
        std::copy(packed.begin(), packed.end(), src.data());
        const std::vector<uint32_t> expected = RefUnpack(p.layout, packed, count);  // cut bits read as 0
        if (p.unpack8) {
            Guarded dst(count);
            p.unpack8(src.data(), length, dst.data(), width, height);
            for (uint64_t i = 0; i < count; ++i)
                ASSERT_EQ(dst.data()[i], expected[i] >> (depth - 8)) << where << " pixel " << i;
            ASSERT_TRUE(dst.GuardsIntact()) << where;
        } else {
            Guarded dst(2 * count);
            p.unpack16(src.data(), length, reinterpret_cast<uint16_t*>(dst.data()), width, height);
            for (uint64_t i = 0; i < count; ++i)
                ASSERT_EQ(reinterpret_cast<const uint16_t*>(dst.data())[i], expected[i] << (16 - depth))
                    << where << " pixel " << i;
            ASSERT_TRUE(dst.GuardsIntact()) << where;
        }
        ASSERT_TRUE(src.GuardsIntact()) << where;
    }
}

// Every primitive, every count 0..40 as a line and as a column, with the packed
// side rounded up (the whole last byte) and rounded down (what an image holds).
TEST(MonoPacking, EveryPrimitiveAgainstTheLayoutsForCountsUpTo40) {
    std::mt19937 gen(17);
    for (const Primitive& p : kPrimitives)
        for (uint32_t count = 0; count <= 40; ++count)
            for (bool column : {false, true}) {
                const uint32_t w = column ? 1 : count, h = column ? count : 1;
                for (uint64_t length :
                     {PackedBytes(count, Bits(p.layout)), PackedBytesRoundedDown(count, Bits(p.layout))}) {
                    CheckPrimitive(p, w, h, length, gen);
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
}

// Lengths far short of the image, and a 2 x 3 shape of several lines; at every
// vector level (the widest packers take 128 pixels a step).
TEST(MonoPacking, ShortLengthsAndShapesStayInside) {
    std::mt19937 gen(18);
    for (imageprim::VectorCode level : imageprim::testing::RunnableLevels())
        for (const Primitive& p : kPrimitives) {
            SCOPED_TRACE(imageprim::testing::LevelName(level));
            const imageprim::testing::LevelLimit limit(level);
            for (uint64_t length : {uint64_t(0), uint64_t(1), uint64_t(4), uint64_t(7)}) {
                CheckPrimitive(p, 9, 1, length, gen);
                if (HasFatalFailure()) return;
            }
            CheckPrimitive(p, 2, 3, PackedBytes(6, Bits(p.layout)), gen);
            // Several blocks of whole groups, the last one partial and cut short.
            CheckPrimitive(p, 301, 1, PackedBytes(301, Bits(p.layout)), gen);
            CheckPrimitive(p, 301, 1, PackedBytesRoundedDown(301, Bits(p.layout)) - 40, gen);
            CheckPrimitive(p, 301, 1, 300, gen);  // ends inside the second block
            CheckPrimitive(p, 1, 1, PackedBytes(1, Bits(p.layout)), gen);
            if (HasFatalFailure()) return;
        }
}

// Mono10p of 4k + 1, + 2, + 3 pixels: 5k + 2, + 3, + 4 bytes when the length is
// rounded up, one less when it is rounded down; both unpack back, the dropped bits
// as 0.
TEST(MonoPacking, Mono10pPartialGroupsWriteTheirBytesOnly) {
    const uint32_t k = 3;
    for (uint32_t extra : {1u, 2u, 3u}) {
        const uint32_t count = 4 * k + extra;
        EXPECT_EQ(PackedBytes(count, 10), 5 * k + extra + 1);
        EXPECT_EQ(PackedBytesRoundedDown(count, 10), 5 * k + extra);
        std::vector<uint16_t> samples(count);
        for (uint32_t i = 0; i < count; ++i) samples[i] = uint16_t((0x3FF - 37 * i) << 6);
        for (uint64_t length : {PackedBytes(count, 10), PackedBytesRoundedDown(count, 10)}) {
            Guarded packed(length);
            Pack16To10p(samples.data(), packed.data(), length, count, 1);
            EXPECT_TRUE(packed.GuardsIntact()) << count << " pixels in " << length;
            std::vector<uint16_t> back(count, 0xFFFF);
            Unpack10pTo16(packed.data(), length, back.data(), count, 1);
            for (uint32_t i = 0; i < count; ++i) {
                // Pixel i's bits end at bit 10 i + 9; the ones past the length are lost.
                const uint64_t kept_bits = std::min<uint64_t>(10, std::max<int64_t>(0, int64_t(8 * length) - 10 * i));
                const uint16_t mask = uint16_t(((1u << kept_bits) - 1) << 6);
                EXPECT_EQ(back[i], samples[i] & mask) << count << " pixels in " << length << ", pixel " << i;
            }
        }
    }
}

TEST(MonoPacking, NamedBytes) {
    struct Case {
        const char* name;
        std::function<void(uint8_t*)> pack;
        std::vector<uint8_t> expected;
    };
    const uint16_t full_then_zero[2] = {0xFFFF, 0x0000}, below_ten[2] = {0x0000, 0x003C},
                   zero_then_full[2] = {0, 0xFFFF};
    const uint8_t bytes8[2] = {0x12, 0x34}, odd8[3] = {0x12, 0x34, 0xAB};
    const uint16_t odd16[3] = {0, 0, 0xFFC0};
    const Case cases[] = {
        {"Pack16To10Packed 0xFFFF 0",
         [&](uint8_t* d) { Pack16To10Packed(full_then_zero, d, 3, 2, 1); },
         {0xFF, 0x03, 0x00}},
        {"Pack16To10Packed 0 0x003C", [&](uint8_t* d) { Pack16To10Packed(below_ten, d, 3, 2, 1); }, {0x00, 0x00, 0x00}},
        {"Pack16To12Packed 0 0xFFFF",
         [&](uint8_t* d) { Pack16To12Packed(zero_then_full, d, 3, 2, 1); },
         {0x00, 0xF0, 0xFF}},
        {"Pack8ToPacked 0x12 0x34", [&](uint8_t* d) { Pack8ToPacked(bytes8, d, 3, 2, 1); }, {0x12, 0x00, 0x34}},
        {"Pack8ToPacked odd last",
         [&](uint8_t* d) { Pack8ToPacked(odd8, d, 5, 3, 1); },
         {0x12, 0x00, 0x34, 0xAB, 0x00}},
        {"Pack8To12p 0x12 0x34", [&](uint8_t* d) { Pack8To12p(bytes8, d, 3, 2, 1); }, {0x20, 0x01, 0x34}},
        {"Pack8To12p odd last", [&](uint8_t* d) { Pack8To12p(odd8, d, 5, 3, 1); }, {0x20, 0x01, 0x34, 0xB0, 0x0A}},
        {"Pack16To12Packed odd last", [&](uint8_t* d) { Pack16To12Packed(odd16, d, 5, 3, 1); }, {0, 0, 0, 0xFF, 0x0C}},
        {"Pack16To10Packed odd last", [&](uint8_t* d) { Pack16To10Packed(odd16, d, 5, 3, 1); }, {0, 0, 0, 0xFF, 0x03}},
        {"Pack16To12p odd last", [&](uint8_t* d) { Pack16To12p(odd16, d, 5, 3, 1); }, {0, 0, 0, 0xFC, 0x0F}},
    };
    for (const Case& c : cases) {
        Guarded d(c.expected.size(), 0xEE);  // over any old bytes
        c.pack(d.data());
        EXPECT_EQ(std::vector<uint8_t>(d.data(), d.data() + c.expected.size()), c.expected) << c.name;
        EXPECT_TRUE(d.GuardsIntact()) << c.name;
    }
    // Mono10Packed's unused middle-byte bits never reach the samples.
    const uint8_t noisy[3] = {0x80, 0xCC, 0x40};
    uint16_t s[2] = {};
    Unpack10PackedTo16(noisy, 3, s, 2, 1);
    EXPECT_EQ(s[0], 0x8000);
    EXPECT_EQ(s[1], 0x4000);
}

}  // namespace
}  // namespace Pellix::Conversion
