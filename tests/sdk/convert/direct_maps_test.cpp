// The two direct-converter maps: exactly the pairs the family rules give, written
// out here from the rules rather than the tables, and nothing else; a Bayer
// source only in the Bayer map; keys ordered by source, then target.

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "sdk/convert/ConverterMaps.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix::Conversion {
namespace {

namespace Code = PixelFormatCode;
using Keys = std::set<std::pair<uint32_t, uint32_t>>;

// The order matters as well as the contents: ExpectedBayerKeys pairs index i here with index i of
// its narrow list, so moving an entry changes which Bayer pairs are expected.
const uint32_t kMono[] = {Code::Mono10,  Code::Mono10p,      Code::Mono10Packed, Code::Mono12,
                          Code::Mono12p, Code::Mono12Packed, Code::Mono16};

// One Bayer tile's codes, by depth and coding. All fields share a type and are filled by position,
// so a code in the wrong column still compiles and shows up only as a wrong expected pair.
struct MosaicCodes {
    uint32_t depth8, depth10, depth10p, depth10Packed, depth12, depth12p, depth12Packed, depth16;
};
const MosaicCodes kMosaicCodes[] = {
    {Code::BayerRG8, Code::BayerRG10, Code::BayerRG10p, Code::BayerRG10Packed, Code::BayerRG12, Code::BayerRG12p,
     Code::BayerRG12Packed, Code::BayerRG16},
    {Code::BayerGR8, Code::BayerGR10, Code::BayerGR10p, Code::BayerGR10Packed, Code::BayerGR12, Code::BayerGR12p,
     Code::BayerGR12Packed, Code::BayerGR16},
    {Code::BayerGB8, Code::BayerGB10, Code::BayerGB10p, Code::BayerGB10Packed, Code::BayerGB12, Code::BayerGB12p,
     Code::BayerGB12Packed, Code::BayerGB16},
    {Code::BayerBG8, Code::BayerBG10, Code::BayerBG10p, Code::BayerBG10Packed, Code::BayerBG12, Code::BayerBG12p,
     Code::BayerBG12Packed, Code::BayerBG16},
};

// Gives 7 * 6 = 42 ordered mono pairs plus 7 * 2 * 2 = 28 between mono and colour, 70 in all.
Keys ExpectedMonoKeys() {
    Keys keys;
    for (uint32_t s : kMono) {
        // A coding is never paired with itself.
        for (uint32_t t : kMono)
            if (s != t) keys.insert({s, t});
        // Both directions go in for each colour format, but no pair joins RGB16 and BGR16.
        for (uint32_t colour : {Code::RGB16, Code::BGR16}) keys.insert({{s, colour}, {colour, s}});
    }
    return keys;
}

// Each tile adds 8 pairs from its 8-bit mosaic, 7 from the 16-bit one to mono, 27 from the six
// narrow codings and 14 to colour: 56, or 224 over four tiles.
Keys ExpectedBayerKeys() {
    Keys keys;
    for (const MosaicCodes& o : kMosaicCodes) {
        keys.insert({o.depth8, Code::Mono8});
        for (uint32_t t : kMono) {
            keys.insert({o.depth8, t});
            keys.insert({o.depth16, t});
        }
        // A 10- or 12-bit coding reaches the mono codings at or after its own
        // (kMono's order), and every deeper mosaic both colour formats.
        const uint32_t narrow[] = {o.depth10, o.depth10p, o.depth10Packed, o.depth12, o.depth12p, o.depth12Packed};
        // Starting j at i gives 7 + 6 + 5 + 4 + 3 + 2 = 27 pairs. For depth12p, i is 4, so it
        // reaches Mono12p, Mono12Packed and Mono16 but not Mono12, although the depth is equal.
        for (int i = 0; i < 6; ++i)
            for (int j = i; j < 7; ++j) keys.insert({narrow[i], kMono[j]});
        // The 8-bit mosaic is left out here, so it has no colour target.
        for (uint32_t s : {o.depth10, o.depth10p, o.depth10Packed, o.depth12, o.depth12p, o.depth12Packed, o.depth16})
            keys.insert({{s, Code::RGB16}, {s, Code::BGR16}});
    }
    return keys;
}

// A template because the two maps hold converters with different signatures; only the key half of
// an entry is read.
template <typename Map>
Keys KeysOf(const Map& map) {
    Keys keys;
    for (const auto& entry : map) keys.insert({SourceOf(entry.first), TargetOf(entry.first)});
    return keys;
}

TEST(DirectConverterMaps, HoldExactlyThePairsOfTheirFamilies) {
    EXPECT_EQ(KeysOf(MonoConverters()), ExpectedMonoKeys());
    EXPECT_EQ(KeysOf(BayerConverters()), ExpectedBayerKeys());
    // The literal counts check the maps apart from the lists above, which would shrink unnoticed
    // if two codes had the same value.
    EXPECT_EQ(MonoConverters().size(), 70u);
    EXPECT_EQ(BayerConverters().size(), 224u);
}

TEST(DirectConverterMaps, KeysCarryTheSourceLowAndTheTargetHigh) {
    // The target must be widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    EXPECT_EQ(MakeConverterKey(Code::Mono12p, Code::Mono10), uint64_t(Code::Mono10) << 32 | Code::Mono12p);
    // Looking up a key built by hand shows that the map's own entries use this layout, not just
    // MakeConverterKey.
    EXPECT_TRUE(MonoConverters().count(uint64_t(Code::Mono10) << 32 | Code::Mono12p));
    EXPECT_TRUE(MonoConverters().count(MakeConverterKey(Code::Mono16, Code::Mono10Packed)));
    EXPECT_TRUE(BayerConverters().count(MakeConverterKey(Code::BayerRG16, Code::Mono10)));
    EXPECT_TRUE(BayerConverters().count(MakeConverterKey(Code::BayerGR12p, Code::Mono16)));
    EXPECT_TRUE(MonoConverters().count(MakeConverterKey(Code::RGB16, Code::Mono16)));
    EXPECT_TRUE(BayerConverters().count(MakeConverterKey(Code::BayerGB10p, Code::BGR16)));
    EXPECT_TRUE(BayerConverters().count(MakeConverterKey(Code::BayerRG10, Code::Mono12)));
    // The first element spells out std::pair so that the list has a type to deduce; the bare
    // braces after it then convert to that type.
    for (const auto& [source, target] : {std::pair{Code::Mono8, Code::Mono16},
                                         {Code::RGB16, Code::BGR16},
                                         {Code::Mono16, Code::Mono16},
                                         {Code::Mono10, Code::Mono8}}) {
        EXPECT_FALSE(MonoConverters().count(MakeConverterKey(source, target))) << source << " " << target;
        EXPECT_FALSE(BayerConverters().count(MakeConverterKey(source, target))) << source << " " << target;
    }
    // In turn: a shallower target, an equal depth but earlier in kMono, colour from 8 bits, and
    // Mono8 from 16 bits.
    for (const auto& [source, target] : {std::pair{Code::BayerRG12, Code::Mono10},
                                         {Code::BayerRG10p, Code::Mono10},
                                         {Code::BayerRG8, Code::RGB16},
                                         {Code::BayerRG16, Code::Mono8}})
        EXPECT_FALSE(BayerConverters().count(MakeConverterKey(source, target))) << source << " " << target;
}

TEST(DirectConverterMaps, BayerSourcesAreOnlyInTheBayerMap) {
    std::set<uint32_t> mosaics;
    for (const MosaicCodes& o : kMosaicCodes)
        mosaics.insert(
            {o.depth8, o.depth10, o.depth10p, o.depth10Packed, o.depth12, o.depth12p, o.depth12Packed, o.depth16});
    // Four tiles of eight codes must all differ. A failure stops the test, as the membership
    // checks below rely on this set.
    ASSERT_EQ(mosaics.size(), 32u);
    for (const auto& [key, converter] : BayerConverters()) EXPECT_TRUE(mosaics.count(SourceOf(key))) << key;
    for (const auto& [key, converter] : MonoConverters()) EXPECT_FALSE(mosaics.count(SourceOf(key))) << key;
}

TEST(DirectConverterMaps, AreOrderedBySourceThenTarget) {
    // True when each key's source and target pair is strictly greater than the one before, so
    // equal neighbours fail too. Comparing raw keys would not do, because the target sits in the
    // high half and would dominate.
    const auto sorted = [](const auto& map) {
        std::pair<uint32_t, uint32_t> last{0, 0};
        // Keeps the first entry from being compared with the zero placeholder in last.
        bool first = true;
        for (const auto& entry : map) {
            const std::pair<uint32_t, uint32_t> at{SourceOf(entry.first), TargetOf(entry.first)};
            if (!first && !(last < at)) return false;
            last = at;
            first = false;
        }
        return true;
    };
    EXPECT_TRUE(sorted(MonoConverters()));
    EXPECT_TRUE(sorted(BayerConverters()));
    // Mono10 (0x01100003) after Mono10p (0x010A0046) by source, whatever the targets.
    EXPECT_TRUE(SourceThenTarget{}(MakeConverterKey(Code::Mono10p, Code::Mono16),
                                   MakeConverterKey(Code::Mono10, Code::Mono10p)));
}

}  // namespace
}  // namespace Pellix::Conversion
