// Pixel-format names and properties: every code the SDK lists, derived here
// from the families' own rules rather than read back from the SDK's list, the
// codes it does not list, and the whole messages of the refusals.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/PixelFormat.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "sdk/pixelformat/PixelFormatList.h"
#include "tests/sdk/pixelformat/pfnc_standard_codes.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counts every allocation of the test program, so the name lookup can be shown
// to allocate nothing. Kept out of line so the compiler pairs new and delete
// only through these definitions.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Codes = std::map<std::string, uint32_t>;

uint32_t Field(uint32_t code) { return (code >> 16) & 0xFF; }

Codes StandardCodes() {
    Codes codes;
    for (const auto& c : pfnc_fixture::kStandardCodes) codes.emplace(c.name, c.code);
    return codes;
}

// All 526 named codes, standard and the maker's, by the rule of each family.
Codes ExpectedCodes() {
    const Codes standard = StandardCodes();
    Codes codes = standard;
    const auto add = [&codes](const std::string& name, uint32_t code) {
        EXPECT_TRUE(codes.emplace(name, code).second) << "name twice: " << name;
    };

    // Colour filter arrays: 0x81000000 + bpp << 16 + depth base + pattern index.
    const char* patterns[] = {"CFA_RBGG",     "CFA_BRGG",   "CFA_GGRB",   "CFA_GGBR",   "CFA4by1_WBGR",
                              "CFA4by1_RGBW", "CFA1by2_RB", "CFA1by2_BR", "CFA2by1_WB", "CFA2by1_BW"};
    const struct {
        const char* suffix;
        uint32_t bpp, base;
    } depths[] = {{"8", 8, 0x0C},         {"10p", 10, 0x59}, {"10Packed", 12, 0x2E}, {"12p", 12, 0x5A},
                  {"12Packed", 12, 0x70}, {"10", 16, 0x14},  {"16", 16, 0x32},       {"12", 16, 0x40}};
    for (const auto& d : depths)
        for (uint32_t i = 0; i < 10; ++i)
            add(std::string(patterns[i]) + d.suffix, 0x81000000 + (d.bpp << 16) + d.base + i);

    // Dual and quad forms of 40 standard bases.
    for (const char* base :
         {"Mono8",           "BayerGR8",        "BayerRG8",        "BayerGB8",        "BayerBG8",
          "Mono10p",         "BayerBG10p",      "BayerGB10p",      "BayerGR10p",      "BayerRG10p",
          "Mono10Packed",    "Mono12Packed",    "BayerGR10Packed", "BayerRG10Packed", "BayerGB10Packed",
          "BayerBG10Packed", "BayerGR12Packed", "BayerRG12Packed", "BayerGB12Packed", "BayerBG12Packed",
          "Mono12p",         "BayerBG12p",      "BayerGB12p",      "BayerGR12p",      "BayerRG12p",
          "Mono10",          "Mono12",          "Mono16",          "BayerGR10",       "BayerRG10",
          "BayerGB10",       "BayerBG10",       "BayerGR12",       "BayerRG12",       "BayerGB12",
          "BayerBG12",       "BayerGR16",       "BayerRG16",       "BayerGB16",       "BayerBG16"}) {
        const uint32_t code = standard.at(base);
        add(std::string("Dual") + base, code + 0x80001000);
        add(std::string("Quad") + base, code + 0x80003000);
    }

    // Two- and four-channel forms: bits 24-30 and 0-15 kept, bit 31 and bit 12
    // (and 13) set, the bits per pixel doubled (quadrupled).
    for (const char* base : {"Mono8",     "BayerGR8",  "BayerRG8",  "BayerGB8",  "BayerBG8",  "Mono10",    "Mono12",
                             "Mono16",    "BayerGR10", "BayerRG10", "BayerGB10", "BayerBG10", "BayerGR12", "BayerRG12",
                             "BayerGB12", "BayerBG12", "BayerGR16", "BayerRG16", "BayerGB16", "BayerBG16"}) {
        const uint32_t code = standard.at(base);
        const uint32_t kept = code & 0x7F00FFFF;
        add(std::string("Dual") + base + "_2ch", kept | 0x80001000 | (2 * Field(code)) << 16);
        add(std::string("Quad") + base + "_4ch", kept | 0x80003000 | (4 * Field(code)) << 16);
    }

    // Polarisation: kind x variant, "-" where the kind has no such variant.
    const char* variants[] = {"Mono8",  "BayerRG8",  "Mono12Packed", "Mono12p",  "BayerRG12p",
                              "Mono12", "BayerRG12", "Mono16",       "BayerRG16"};
    const struct {
        const char* kind;
        uint32_t codes[9];
    } polarised[] = {
        {"Polarize", {0x81080001, 0, 0x810C0006, 0x810C0047, 0, 0x81100008, 0, 0x81100007, 0}},
        {"PolarizedDolp_",
         {0x810800BF, 0x810802BF, 0, 0x810C00CF, 0x810C02CF, 0x811000CF, 0x811002CF, 0xAA10AAAA, 0xBB10BBBB}},
        {"PolarizedAolp_", {0x810800DF, 0x810802DF, 0, 0x810C00EF, 0x810C02EF, 0x811000EF, 0x811002EF, 0, 0}},
        {"PolarizedDolpAolp_", {0x8210009F, 0x8210029F, 0, 0x821800AF, 0x821802AF, 0x822000AF, 0x822002AF, 0, 0}},
        {"PolarizedDolpAngle_", {0x821000FF, 0x821002FF, 0, 0x8218010F, 0x8218030F, 0, 0, 0x8220011F, 0x8220031F}},
        {"PolarizedStokes_S0_S1_S2_", {0x8218003F, 0x8218023F, 0, 0x8224004F, 0x8224024F, 0, 0, 0x8230005F, 0}},
        {"PolarizedStokes_S0_S1_S2_S3_",
         {0x8220006F, 0x8220026F, 0, 0x8230007F, 0x8230027F, 0x8240007F, 0x8240027F, 0x8240008F, 0}},
        {"PolarizedAngles_0d_45d_90d_135d_",
         {0x8220000F, 0x8220020F, 0, 0x8230001F, 0x8230021F, 0x8240001F, 0x8240021F, 0x8240002F, 0}},
    };
    for (const auto& row : polarised)
        for (int v = 0; v < 9; ++v)
            if (row.codes[v]) add(std::string(row.kind) + variants[v], row.codes[v]);

    const std::pair<const char*, uint32_t> others[] = {
        {"QOI_Mono8", 0x81080A00},
        {"QOI_BayerGR8", 0x81080B00},
        {"QOI_BayerRG8", 0x81080B01},
        {"QOI_BayerGB8", 0x81080B02},
        {"QOI_BayerBG8", 0x81080B03},
        {"QOI_RGB8", 0x82180A01},
        {"QOI_BGR8", 0x82180A02},
        {"QOI_YCbCr8", 0x82180A03},
        {"QOI_YCbCr8_CbYCr", 0x82180A04},
        {"Mono24", 0x81180500},
        {"BayerGR24", 0x81180501},
        {"BayerRG24", 0x81180502},
        {"BayerGB24", 0x81180503},
        {"BayerBG24", 0x81180504},
        {"Coord3D_C16s", 0x81100402},
        {"Coord3D_CY8", 0x82100404},
        {"Coord3D_Y16", 0x82100405},
        {"Coord3D_C16Y8", 0x82180404},
        {"Coord3D_ABCY8", 0x82200403},
        {"Coord3D_CY16", 0x82200405},
        {"Coord3D_ABC16s", 0x82300401},
        {"Coord3D_ABCY16s", 0x82400400},
        {"Coord3D_ABCY16", 0x82400403},
        {"YCbCr411_16_CbYYCrYY", 0x82180509},
        {"YCbCr422_16_CbYCrY", 0x82200507},
        {"YCbCr411_24_CbYYCrYY", 0x8224050A},
        {"YCbCr16_CbYCr", 0x82300507},
        {"YCbCr422_24_CbYCrY", 0x82300508},
        {"YCbCr24_CbYCr", 0x82480508},
        {"RGBY8", 0x82200001},
        {"BGRY8", 0x82200002},
        {"RGB24", 0x82480505},
        {"BGR24", 0x82480506},
        {"TavricXYTP128f", 0x82804556},
    };
    for (const auto& [name, code] : others) add(name, code);
    return codes;
}

struct ListedFormat {
    const char* name;
    uint32_t code;
};

// The SDK's own list, for the checks that it holds nothing beyond the families.
std::vector<ListedFormat> SdkList() {
#define LISTED(name, code, ...) {#name, code},
    return {PELLIX_PIXEL_FORMATS(LISTED)};
#undef LISTED
}

TEST(PixelFormatName, StandardCodesAreThoseOfTheNamingConvention) {
    ASSERT_EQ(StandardCodes().size(), 242u);
    for (const auto& c : pfnc_fixture::kStandardCodes)
        EXPECT_STREQ(Pellix::GetPixelFormatName(c.code), c.name) << std::hex << c.code;
}

TEST(PixelFormatName, EveryFamilyCodeNamesItsFormatAndTheListHoldsNothingElse) {
    const Codes expected = ExpectedCodes();
    ASSERT_EQ(expected.size(), 526u);
    std::set<uint32_t> distinct;
    for (const auto& [name, code] : expected) {
        EXPECT_STREQ(Pellix::GetPixelFormatName(code), name.c_str()) << std::hex << code;
        distinct.insert(code);
    }
    EXPECT_EQ(distinct.size(), 526u) << "two names share a code";

    const std::vector<ListedFormat> list = SdkList();
    EXPECT_EQ(list.size(), 526u);
    for (const ListedFormat& f : list) {
        const auto it = expected.find(f.name);
        ASSERT_NE(it, expected.end()) << "listed but in no family: " << f.name;
        EXPECT_EQ(it->second, f.code) << f.name;
    }
}

TEST(PixelFormatName, MatchesAllThirtyTwoBits) {
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0, "InvalidPixelFormat"},
        {0x01080001, "Mono8"},
        {0x81080001, "PolarizeMono8"},  // Mono8's identifier with bit 31
        {0x82100404, "Coord3D_CY8"},    // these two differ only in bits 16-23
        {0x82180404, "Coord3D_C16Y8"},
        {0xAA10AAAA, "PolarizedDolp_Mono16"},
        {0xBB10BBBB, "PolarizedDolp_BayerRG16"},
        {0x81100008, "PolarizeMono12"},
        {0x81100005, "UnknownPixelFormat"},  // Mono12 with bit 31 is not PolarizeMono12
        {0x82804556, "TavricXYTP128f"},
        {0x81201003, "DualMono10_2ch"},
        {0x81403031, "QuadBayerBG16_4ch"},
        {0x810C3059, "QuadBayerRG12p"},
        {0x8110003B, "CFA2by1_BW16"},
        {0x8108FFFF, "UnknownPixelFormat"},  // bit 31 on an identifier no maker code uses
        {0x0108FFFF, "UnknownPixelFormat"},  // standard-looking, not listed
        {0x01100001, "UnknownPixelFormat"},  // Mono8 with another bits-per-pixel field
        {0x82100A01, "UnknownPixelFormat"},  // QOI_RGB8 with another bits-per-pixel field
        {0xFFFFFFFF, "UnknownPixelFormat"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Pellix::GetPixelFormatName(c.code), c.name) << std::hex << c.code;

    // No listed code is found through a masked neighbour: bit 31 flipped, or a
    // neighbouring bits-per-pixel field, names another listed format or none.
    const Codes expected = ExpectedCodes();
    std::map<uint32_t, std::string> byCode;
    for (const auto& [name, code] : expected) byCode.emplace(code, name);
    for (const auto& [code, name] : byCode) {
        for (const uint32_t neighbour : {code ^ 0x80000000u, code ^ 0x00010000u, code ^ 0x00800000u}) {
            const auto it = byCode.find(neighbour);
            EXPECT_STREQ(Pellix::GetPixelFormatName(neighbour),
                         it == byCode.end() ? "UnknownPixelFormat" : it->second.c_str())
                << std::hex << neighbour;
        }
    }
}

TEST(PixelFormatName, AllocatesNothingAndNeverThrows) {
    static_assert(noexcept(Pellix::GetPixelFormatName(0)));
    const std::vector<ListedFormat> list = SdkList();
    const char* previous = nullptr;
    const long before = g_allocations.load();
    for (const ListedFormat& f : list) previous = Pellix::GetPixelFormatName(f.code);
    previous = Pellix::GetPixelFormatName(0x0108FFFF);
    previous = Pellix::GetPixelFormatName(0);
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_STREQ(previous, "InvalidPixelFormat");
}

struct Properties {
    uint64_t channels, bitsPerChannel, bytesPerStep, pixelsPerStep;
};

// The formats with all four properties, by row: bits per pixel (the code's own
// field), channels, bits per channel, bytes and pixels per step.
std::map<std::string, Properties> FullProperties() {
    const struct {
        uint64_t bpp;
        Properties p;
        std::vector<const char*> names;
    } rows[] = {
        {8,
         {1, 8, 1, 1},
         {"Mono8", "BayerGR8", "BayerRG8", "BayerGB8", "BayerBG8", "PolarizeMono8", "PolarizedDolp_Mono8",
          "PolarizedAolp_Mono8", "PolarizedDolp_BayerRG8", "PolarizedAolp_BayerRG8"}},
        {10, {1, 10, 5, 4}, {"Mono10p", "BayerGR10p", "BayerRG10p", "BayerGB10p", "BayerBG10p"}},
        {12,
         {1, 10, 3, 2},
         {"Mono10Packed", "BayerGR10Packed", "BayerRG10Packed", "BayerGB10Packed", "BayerBG10Packed"}},
        {12,
         {1, 12, 3, 2},
         {"Mono12Packed", "BayerGR12Packed", "BayerRG12Packed", "BayerGB12Packed", "BayerBG12Packed", "Mono12p",
          "BayerGR12p", "BayerRG12p", "BayerGB12p", "BayerBG12p", "PolarizeMono12Packed", "PolarizeMono12p",
          "PolarizedDolp_Mono12p", "PolarizedAolp_Mono12p", "PolarizedDolp_BayerRG12p", "PolarizedAolp_BayerRG12p"}},
        {12, {3, 8, 6, 4}, {"YUV411_8_UYYVYY", "YCbCr411_8_CbYYCrYY", "YCbCr411_8"}},
        {16, {1, 10, 2, 1}, {"Mono10", "BayerGR10", "BayerRG10", "BayerGB10", "BayerBG10"}},
        {16, {1, 12, 2, 1}, {"Mono12", "BayerGR12", "BayerRG12", "BayerGB12", "BayerBG12", "PolarizeMono12"}},
        {16,
         {1, 16, 2, 1},
         {"Mono16", "BayerGR16", "BayerRG16", "BayerGB16", "BayerBG16", "PolarizeMono16", "Coord3D_C16", "Coord3D_C16s",
          "Confidence16"}},
        {16, {2, 8, 2, 1}, {"PolarizedDolpAolp_Mono8", "PolarizedDolpAolp_BayerRG8"}},
        {16, {3, 8, 4, 2}, {"YUV422_8_UYVY", "YUV422_8", "YCbCr422_8", "YCbCr422_8_CbYCrY"}},
        {24, {1, 24, 3, 1}, {"Mono24", "BayerGR24", "BayerRG24", "BayerGB24", "BayerBG24"}},
        {24, {2, 12, 3, 1}, {"PolarizedDolpAolp_Mono12p", "PolarizedDolpAolp_BayerRG12p"}},
        {24,
         {3, 8, 3, 1},
         {"RGB8", "BGR8", "YUV8_UYV", "YCbCr8_CbYCr", "YCbCr8", "PolarizedStokes_S0_S1_S2_Mono8",
          "PolarizedStokes_S0_S1_S2_BayerRG8"}},
        {24, {3, 16, 12, 4}, {"YCbCr411_16_CbYYCrYY"}},
        {32, {3, 16, 8, 2}, {"YCbCr422_16_CbYCrY"}},
        {32,
         {4, 8, 4, 1},
         {"RGBa8", "BGRa8", "PolarizedAngles_0d_45d_90d_135d_Mono8", "PolarizedAngles_0d_45d_90d_135d_BayerRG8",
          "PolarizedStokes_S0_S1_S2_S3_Mono8", "PolarizedStokes_S0_S1_S2_S3_BayerRG8"}},
        {36,
         {3, 12, 9, 2},
         {"RGB12p", "BGR12p", "PolarizedStokes_S0_S1_S2_Mono12p", "PolarizedStokes_S0_S1_S2_BayerRG12p"}},
        {36, {3, 24, 18, 4}, {"YCbCr411_24_CbYYCrYY"}},
        {48, {3, 16, 6, 1}, {"RGB16", "BGR16", "Coord3D_ABC16", "Coord3D_ABC16s", "PolarizedStokes_S0_S1_S2_Mono16"}},
        {48, {3, 24, 12, 2}, {"YCbCr422_24_CbYCrY"}},
        {48,
         {4, 12, 6, 1},
         {"PolarizedAngles_0d_45d_90d_135d_Mono12p", "PolarizedAngles_0d_45d_90d_135d_BayerRG12p",
          "PolarizedStokes_S0_S1_S2_S3_Mono12p", "PolarizedStokes_S0_S1_S2_S3_BayerRG12p"}},
        {64,
         {4, 16, 8, 1},
         {"RGBa16", "BGRa16", "PolarizedStokes_S0_S1_S2_S3_Mono16", "Coord3D_ABCY16", "Coord3D_ABCY16s"}},
        {72, {3, 24, 9, 1}, {"RGB24", "BGR24"}},
    };
    const Codes codes = ExpectedCodes();
    std::map<std::string, Properties> full;
    for (const auto& row : rows)
        for (const char* name : row.names) {
            EXPECT_EQ(Field(codes.at(name)), row.bpp) << name;
            EXPECT_TRUE(full.emplace(name, row.p).second) << name;
        }
    return full;
}

// The formats with a channel count only.
std::map<std::string, uint64_t> ChannelsOnly() {
    std::map<std::string, uint64_t> channels;
    for (const auto& [name, code] : ExpectedCodes()) {
        const bool dualOrQuad = (name.rfind("Dual", 0) == 0 || name.rfind("Quad", 0) == 0) &&
                                name.find("_2ch") == std::string::npos && name.find("_4ch") == std::string::npos;
        if (dualOrQuad) channels[name] = name[0] == 'D' ? 2 : 4;
    }
    for (const char* name :
         {"PolarizedDolpAolp_Mono12", "PolarizedDolpAolp_BayerRG12", "PolarizedDolpAngle_Mono8",
          "PolarizedDolpAngle_BayerRG8", "PolarizedDolpAngle_Mono12p", "PolarizedDolpAngle_BayerRG12p",
          "PolarizedDolpAngle_Mono16", "PolarizedDolpAngle_BayerRG16"})
        channels[name] = 2;
    return channels;
}

// The whole message of the refusal, or "no refusal"; the source is checked too.
std::string Refusal(const std::function<uint64_t()>& query) {
    try {
        query();
    } catch (const GenICam::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetSourceFileName(), "PFNCCustom");
        return e.GetDescription();
    }
    return "no refusal";
}

TEST(PixelFormatProperties, AnswerExactlyForTheirFormatsOverEveryListedCode) {
    const std::map<std::string, Properties> full = FullProperties();
    const std::map<std::string, uint64_t> channelsOnly = ChannelsOnly();
    ASSERT_EQ(full.size(), 109u);
    ASSERT_EQ(channelsOnly.size(), 88u);

    int withChannels = 0, withStep = 0;
    for (const auto& [name, code] : ExpectedCodes()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Pellix::GetBitsPerPixel(code), Field(code));
        const auto f = full.find(name);
        const auto c = channelsOnly.find(name);
        if (f != full.end()) {
            ++withChannels;
            ++withStep;
            EXPECT_EQ(Pellix::GetNumChannels(code), f->second.channels);
            EXPECT_EQ(Pellix::GetBitsPerChannel(code), f->second.bitsPerChannel);
            EXPECT_EQ(Pellix::GetBytesPerStep(code), f->second.bytesPerStep);
            EXPECT_EQ(Pellix::GetPixelsPerStep(code), f->second.pixelsPerStep);
            EXPECT_EQ(f->second.bytesPerStep * 8, f->second.pixelsPerStep * Field(code)) << "a step is whole bytes";
            continue;
        }
        if (c != channelsOnly.end()) {
            ++withChannels;
            EXPECT_EQ(Pellix::GetNumChannels(code), c->second);
        } else {
            EXPECT_EQ(Refusal([code] { return Pellix::GetNumChannels(code); }),
                      "GetNumChannels not implemented for " + name);
        }
        EXPECT_EQ(Refusal([code] { return Pellix::GetBitsPerChannel(code); }),
                  "GetBitsPerChannel not implemented for " + name);
        EXPECT_EQ(Refusal([code] { return Pellix::GetBytesPerStep(code); }),
                  "GetBytesPerStep not implemented for " + name);
        EXPECT_EQ(Refusal([code] { return Pellix::GetPixelsPerStep(code); }),
                  "GetPixelsPerStep not implemented for " + name);
    }
    EXPECT_EQ(withChannels, 197);
    EXPECT_EQ(withStep, 109);
}

TEST(PixelFormatProperties, NamedCases) {
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x01080001), 8u);
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x82804556), 128u);
    EXPECT_EQ(Pellix::GetBitsPerPixel(0), 0u);
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x81100005), 16u);  // unlisted: still the field
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x0120FFFF), 32u);

    const Codes codes = ExpectedCodes();
    EXPECT_EQ(Pellix::GetNumChannels(codes.at("DualMono8")), 2u);
    EXPECT_EQ(Pellix::GetNumChannels(codes.at("QuadBayerRG12p")), 4u);
    EXPECT_EQ(Pellix::GetBitsPerChannel(codes.at("Mono10Packed")), 10u);
    EXPECT_EQ(Pellix::GetBitsPerChannel(codes.at("PolarizeMono12")), 12u);

    const struct {
        const char* name;
        uint64_t bytes, pixels;
    } steps[] = {
        {"Mono10p", 5, 4},
        {"Mono12p", 3, 2},
        {"YCbCr422_8", 4, 2},
        {"YCbCr411_8", 6, 4},
        {"RGB12p", 9, 2},
        {"PolarizedStokes_S0_S1_S2_Mono8", 3, 1},
        {"PolarizedStokes_S0_S1_S2_Mono12p", 9, 2},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(Pellix::GetBytesPerStep(codes.at(s.name)), s.bytes) << s.name;
        EXPECT_EQ(Pellix::GetPixelsPerStep(codes.at(s.name)), s.pixels) << s.name;
    }
}

TEST(PixelFormatProperties, RefuseWithTheWholeMessage) {
    const uint64_t mono8WithHighBits = (uint64_t{1} << 32) | 0x01080001;
    const uint64_t mono8WithTopBit = (uint64_t{1} << 63) | 0x01080001;
    const struct {
        std::function<uint64_t()> query;
        std::string message;
    } cases[] = {
        {[] { return Pellix::GetNumChannels(0); }, "GetNumChannels not implemented for InvalidPixelFormat"},
        {[] { return Pellix::GetNumChannels(0x01100025); }, "GetNumChannels not implemented for Mono14"},
        {[] { return Pellix::GetNumChannels(0x0108FFFF); }, "GetNumChannels not implemented for UnknownPixelFormat"},
        // All 64 bits are compared; the message names the low 32.
        {[=] { return Pellix::GetNumChannels(mono8WithHighBits); }, "GetNumChannels not implemented for Mono8"},
        {[=] { return Pellix::GetBitsPerChannel(mono8WithTopBit); }, "GetBitsPerChannel not implemented for Mono8"},
        {[] { return Pellix::GetBitsPerChannel(0x81081001); }, "GetBitsPerChannel not implemented for DualMono8"},
        {[] { return Pellix::GetBytesPerStep(0x810C3059); }, "GetBytesPerStep not implemented for QuadBayerRG12p"},
        {[] { return Pellix::GetPixelsPerStep(0); }, "GetPixelsPerStep not implemented for InvalidPixelFormat"},
        {[] { return Pellix::GetBitsPerChannel(0x82804556); }, "GetBitsPerChannel not implemented for TavricXYTP128f"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.query), c.message);
}

}  // namespace
