// The direct-converter tables. Each entry is an instance of one of two small
// templates for its (source, target) pair, which runs the shared body
// (DirectConverters.h) with the pair's codings, the source's Bayer grid and the
// converter's name, all worked out while compiling from the format names.

#include "sdk/convert/ConverterMaps.h"

#include <string_view>

#include "sdk/convert/DirectConverters.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix::Conversion {
namespace {

namespace Code = PixelFormatCode;
using enum SampleCoding;

// A converter's name: the source's format name with its letters before the first
// digit in lower case, "_", the target's treated the same way (mono12Packed_bgr16).
// The converters that carry a 10- or 12-bit mosaic into 10/12-bit mono or 16-bit
// colour, and the mono and colour converters between 16-bit colour and mono, give
// it plainly in their failures; the others behind the unnamed-namespace prefix.
enum class Naming { Prefixed, Plain };

struct ConverterName {
    char text[64] = {};
};

constexpr ConverterName NameOf(std::string_view source, std::string_view target, Naming naming) {
    ConverterName name;
    size_t at = 0;
    const auto put = [&](std::string_view part) {
        for (char c : part) name.text[at++] = c;
    };
    const auto lowered = [&](std::string_view format) {
        bool digits = false;
        for (char c : format) {
            digits = digits || (c >= '0' && c <= '9');
            name.text[at++] = !digits && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
    };
    if (naming == Naming::Prefixed) put("`anonymous-namespace'::");
    lowered(source);
    put("_");
    lowered(target);
    return name;
}
static_assert(std::string_view(NameOf("BayerGB10p", "Mono12Packed", Naming::Plain).text) == "bayergb10p_mono12Packed");

// What a converter needs of a format: its sample coding and, for a mosaic, the
// Bayer grid of its top-left tile.
struct DirectFormat {
    uint32_t code;
    SampleCoding coding;
    BayerGrid grid = BayerBG;
};

// clang-format off
#define PELLIX_MOSAICS(depth, coding)                                                            \
    {Code::BayerRG##depth, coding, BayerRG}, {Code::BayerGR##depth, coding, BayerGR},           \
    {Code::BayerGB##depth, coding, BayerGB}, {Code::BayerBG##depth, coding, BayerBG}
constexpr DirectFormat kFormats[] = {
    {Code::Mono8, k8},
    {Code::Mono10, k10}, {Code::Mono10p, k10p}, {Code::Mono10Packed, k10Packed},
    {Code::Mono12, k12}, {Code::Mono12p, k12p}, {Code::Mono12Packed, k12Packed},
    {Code::Mono16, k16},
    {Code::RGB16, kRgb16}, {Code::BGR16, kBgr16},
    PELLIX_MOSAICS(8, k8),
    PELLIX_MOSAICS(10, k10), PELLIX_MOSAICS(10p, k10p), PELLIX_MOSAICS(10Packed, k10Packed),
    PELLIX_MOSAICS(12, k12), PELLIX_MOSAICS(12p, k12p), PELLIX_MOSAICS(12Packed, k12Packed),
    PELLIX_MOSAICS(16, k16),
};
#undef PELLIX_MOSAICS
// clang-format on

constexpr DirectFormat FormatOf(uint32_t code) {
    for (const DirectFormat& f : kFormats)
        if (f.code == code) return f;
    throw "a format no direct converter serves";  // stops the build
}

template <uint32_t Source, uint32_t Target, ConverterName Name>
void MonoDirect(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    constexpr DirectFormat source = FormatOf(Source), target = FormatOf(Target);
    ConvertMonoDirect(source.coding, target.coding, Name.text, src, dst, width, height);
}

template <uint32_t Source, uint32_t Target, ConverterName Name>
void BayerDirect(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm) {
    constexpr DirectFormat source = FormatOf(Source), target = FormatOf(Target);
    ConvertBayerDirect(source.coding, target.coding, source.grid, Name.text, src, dst, width, height, algorithm);
}

template <typename Fn>
struct Entry {
    ConverterKey key;
    Fn converter;
};

// clang-format off
#define PELLIX_MONO(Source, Target, naming)                                        \
    Entry<MonoConverterFn>{MakeConverterKey(Code::Source, Code::Target),           \
                           &MonoDirect<Code::Source, Code::Target, NameOf(#Source, #Target, Naming::naming)>}
// Both directions between two mono formats.
#define PELLIX_REPACK(A, B) PELLIX_MONO(A, B, Prefixed), PELLIX_MONO(B, A, Prefixed)
// A mono format to and from both 16-bit colour formats.
#define PELLIX_COLOUR(Mono)                                                        \
    PELLIX_MONO(Mono, RGB16, Plain), PELLIX_MONO(Mono, BGR16, Plain),              \
    PELLIX_MONO(RGB16, Mono, Plain), PELLIX_MONO(BGR16, Mono, Plain)

#define PELLIX_BAYER_ONE(Source, Target, naming)                                   \
    Entry<BayerConverterFn>{MakeConverterKey(Code::Source, Code::Target),          \
                            &BayerDirect<Code::Source, Code::Target, NameOf(#Source, #Target, Naming::naming)>}
// One converter for each of the four Bayer orders of a depth.
#define PELLIX_BAYER(depth, Target, naming)                                        \
    PELLIX_BAYER_ONE(BayerRG##depth, Target, naming),                              \
    PELLIX_BAYER_ONE(BayerGR##depth, Target, naming),                              \
    PELLIX_BAYER_ONE(BayerGB##depth, Target, naming),                              \
    PELLIX_BAYER_ONE(BayerBG##depth, Target, naming)

// Every pair of distinct formats among the seven 10- to 16-bit mono codings,
// then each of them to and from RGB16 and BGR16 (which have no entry between
// each other). (Mono16, Mono10Packed) and (Mono16, Mono12Packed) are the packers
// Pack16To10Packed and Pack16To12Packed run straight from the source.
const Entry<MonoConverterFn> kMonoTable[] = {
    PELLIX_REPACK(Mono10, Mono10p),      PELLIX_REPACK(Mono10, Mono10Packed),
    PELLIX_REPACK(Mono10, Mono12),       PELLIX_REPACK(Mono10, Mono12p),
    PELLIX_REPACK(Mono10, Mono12Packed), PELLIX_REPACK(Mono10, Mono16),
    PELLIX_REPACK(Mono10p, Mono10Packed),
    PELLIX_REPACK(Mono10p, Mono12),      PELLIX_REPACK(Mono10p, Mono12p),
    PELLIX_REPACK(Mono10p, Mono12Packed), PELLIX_REPACK(Mono10p, Mono16),
    PELLIX_REPACK(Mono10Packed, Mono12), PELLIX_REPACK(Mono10Packed, Mono12p),
    PELLIX_REPACK(Mono10Packed, Mono12Packed), PELLIX_REPACK(Mono10Packed, Mono16),
    PELLIX_REPACK(Mono12, Mono12p),      PELLIX_REPACK(Mono12, Mono12Packed), PELLIX_REPACK(Mono12, Mono16),
    PELLIX_REPACK(Mono12p, Mono12Packed), PELLIX_REPACK(Mono12p, Mono16),
    PELLIX_REPACK(Mono12Packed, Mono16),
    PELLIX_COLOUR(Mono10), PELLIX_COLOUR(Mono10p), PELLIX_COLOUR(Mono10Packed),
    PELLIX_COLOUR(Mono12), PELLIX_COLOUR(Mono12p), PELLIX_COLOUR(Mono12Packed),
    PELLIX_COLOUR(Mono16),
};

const Entry<BayerConverterFn> kBayerTable[] = {
    // An 8-bit mosaic to every mono target.
    PELLIX_BAYER(8, Mono8, Prefixed),
    PELLIX_BAYER(8, Mono10, Prefixed), PELLIX_BAYER(8, Mono10p, Prefixed), PELLIX_BAYER(8, Mono10Packed, Prefixed),
    PELLIX_BAYER(8, Mono12, Prefixed), PELLIX_BAYER(8, Mono12p, Prefixed), PELLIX_BAYER(8, Mono12Packed, Prefixed),
    PELLIX_BAYER(8, Mono16, Prefixed),
    // Every deeper mosaic to Mono16.
    PELLIX_BAYER(10, Mono16, Prefixed), PELLIX_BAYER(10p, Mono16, Prefixed), PELLIX_BAYER(10Packed, Mono16, Prefixed),
    PELLIX_BAYER(12, Mono16, Prefixed), PELLIX_BAYER(12p, Mono16, Prefixed), PELLIX_BAYER(12Packed, Mono16, Prefixed),
    PELLIX_BAYER(16, Mono16, Prefixed),
    // A 16-bit mosaic to the narrower targets.
    PELLIX_BAYER(16, Mono10, Prefixed), PELLIX_BAYER(16, Mono10p, Prefixed), PELLIX_BAYER(16, Mono10Packed, Prefixed),
    PELLIX_BAYER(16, Mono12, Prefixed), PELLIX_BAYER(16, Mono12p, Prefixed), PELLIX_BAYER(16, Mono12Packed, Prefixed),
    // A 10- or 12-bit mosaic to the 10- and 12-bit targets at or after its own coding.
    PELLIX_BAYER(10, Mono10, Plain), PELLIX_BAYER(10, Mono10p, Plain), PELLIX_BAYER(10, Mono10Packed, Plain),
    PELLIX_BAYER(10, Mono12, Plain), PELLIX_BAYER(10, Mono12p, Plain), PELLIX_BAYER(10, Mono12Packed, Plain),
    PELLIX_BAYER(10p, Mono10p, Plain), PELLIX_BAYER(10p, Mono10Packed, Plain),
    PELLIX_BAYER(10p, Mono12, Plain), PELLIX_BAYER(10p, Mono12p, Plain), PELLIX_BAYER(10p, Mono12Packed, Plain),
    PELLIX_BAYER(10Packed, Mono10Packed, Plain),
    PELLIX_BAYER(10Packed, Mono12, Plain), PELLIX_BAYER(10Packed, Mono12p, Plain),
    PELLIX_BAYER(10Packed, Mono12Packed, Plain),
    PELLIX_BAYER(12, Mono12, Plain), PELLIX_BAYER(12, Mono12p, Plain), PELLIX_BAYER(12, Mono12Packed, Plain),
    PELLIX_BAYER(12p, Mono12p, Plain), PELLIX_BAYER(12p, Mono12Packed, Plain),
    PELLIX_BAYER(12Packed, Mono12Packed, Plain),
    // Every mosaic of more than 8 bits to 16-bit colour.
    PELLIX_BAYER(10, RGB16, Plain), PELLIX_BAYER(10p, RGB16, Plain), PELLIX_BAYER(10Packed, RGB16, Plain),
    PELLIX_BAYER(12, RGB16, Plain), PELLIX_BAYER(12p, RGB16, Plain), PELLIX_BAYER(12Packed, RGB16, Plain),
    PELLIX_BAYER(16, RGB16, Plain),
    PELLIX_BAYER(10, BGR16, Plain), PELLIX_BAYER(10p, BGR16, Plain), PELLIX_BAYER(10Packed, BGR16, Plain),
    PELLIX_BAYER(12, BGR16, Plain), PELLIX_BAYER(12p, BGR16, Plain), PELLIX_BAYER(12Packed, BGR16, Plain),
    PELLIX_BAYER(16, BGR16, Plain),
};
// clang-format on

template <typename Map, typename Table>
Map Build(const Table& table) {
    Map map;
    for (const auto& entry : table) map.emplace(entry.key, entry.converter);
    return map;
}

// Built while the library loads; read-only from then on.
const MonoConverterMap g_monoConverters = InitMonoConverterMap();
const BayerConverterMap g_bayerConverters = InitBayerConverterMap();

}  // namespace

MonoConverterMap InitMonoConverterMap() { return Build<MonoConverterMap>(kMonoTable); }
BayerConverterMap InitBayerConverterMap() { return Build<BayerConverterMap>(kBayerTable); }

const MonoConverterMap& MonoConverters() { return g_monoConverters; }
const BayerConverterMap& BayerConverters() { return g_bayerConverters; }

}  // namespace Pellix::Conversion
