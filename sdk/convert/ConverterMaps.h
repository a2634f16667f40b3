#pragma once
// The direct converters by their (source, target) pair: the mono map for every
// source but the 32 standard Bayer mosaics (orders RG, GR, GB, BG; depths 8, 10,
// 10p, 10Packed, 12, 12p, 12Packed, 16), the Bayer map for those. A pair in a map
// converts in one step (DirectConverters.h); any other pair goes through BGRa8.
//
// Keys: the source's pixel-format code in the low 32 bits, the target's in the
// high 32; the maps order them by source, then by target. Every converter is
// entered under the pair its name spells (mono12p_mono10 under (Mono12p, Mono10),
// bayergr12p_mono16 under (BayerGR12p, Mono16)), from the constant tables in
// ConverterMaps.cpp in table order.
//
// Lifetime: both maps are built while the library loads (InitMonoConverterMap,
// InitBayerConverterMap), before anything can convert, and destroyed at exit;
// nothing changes them in between, so reading them needs no lock. A failed
// allocation while building one destroys what was built and propagates.

#include <cstdint>
#include <map>

#include <Pellix/BayerAlgorithm.h>

namespace Pellix::Conversion {

using ConverterKey = uint64_t;
inline constexpr ConverterKey MakeConverterKey(uint32_t source, uint32_t target) {
    return uint64_t(target) << 32 | source;
}
inline constexpr uint32_t SourceOf(ConverterKey key) { return uint32_t(key); }
inline constexpr uint32_t TargetOf(ConverterKey key) { return uint32_t(key >> 32); }

// By source, then by target, both unsigned.
struct SourceThenTarget {
    constexpr bool operator()(ConverterKey a, ConverterKey b) const {
        return SourceOf(a) != SourceOf(b) ? SourceOf(a) < SourceOf(b) : TargetOf(a) < TargetOf(b);
    }
};

using MonoConverterFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
using BayerConverterFn = void (*)(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                                  _EBayerAlgorithm algorithm);
using MonoConverterMap = std::map<ConverterKey, MonoConverterFn, SourceThenTarget>;
using BayerConverterMap = std::map<ConverterKey, BayerConverterFn, SourceThenTarget>;

MonoConverterMap InitMonoConverterMap();
BayerConverterMap InitBayerConverterMap();

// The maps built at load.
const MonoConverterMap& MonoConverters();
const BayerConverterMap& BayerConverters();

}  // namespace Pellix::Conversion
