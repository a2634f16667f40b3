#include "sdk/convert/MonoPacking.h"

#include <algorithm>

#include "imageprim/gray_avx512.h"
#include "imageprim/vector_code.h"
#if IMAGEPRIM_GRAY_AVX512
#define PELLIX_PACKING_AVX512 1
#endif
#include "sdk/convert/PackedGroups.h"

namespace Pellix::Conversion {
namespace {

using detail::PackGroups;
using detail::UnpackGroups;

// PFNC Mono10p: four 10-bit values in one 40-bit little-endian stream.
struct Mono10p {
    static constexpr int kPixels = 4, kBytes = 5, kBits = 10;
    static void Encode(const uint32_t* v, uint8_t* b) {
        const uint64_t s = uint64_t(v[0] & 0x3FF) | uint64_t(v[1] & 0x3FF) << 10 | uint64_t(v[2] & 0x3FF) << 20 |
                           uint64_t(v[3] & 0x3FF) << 30;
        for (int k = 0; k < kBytes; ++k) b[k] = uint8_t(s >> (8 * k));
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        uint64_t s = 0;
        for (int k = 0; k < kBytes; ++k) s |= uint64_t(b[k]) << (8 * k);
        for (int k = 0; k < kPixels; ++k) v[k] = uint32_t(s >> (10 * k)) & 0x3FF;
    }
};

// PFNC Mono12p: two 12-bit values in one 24-bit little-endian stream.
struct Mono12p {
    static constexpr int kPixels = 2, kBytes = 3, kBits = 12;
    static void Encode(const uint32_t* v, uint8_t* b) {
        b[0] = uint8_t(v[0]);
        b[1] = uint8_t((v[0] >> 8 & 0xF) | (v[1] & 0xF) << 4);
        b[2] = uint8_t(v[1] >> 4);
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        v[0] = b[0] | uint32_t(b[1] & 0xF) << 8;
        v[1] = uint32_t(b[1]) >> 4 | uint32_t(b[2]) << 4;
    }
};

// GigE Vision Mono10Packed: the high bits in the outer bytes, the two low bits of
// each pixel in bits 1..0 and 5..4 of the middle byte.
struct Mono10Packed {
    static constexpr int kPixels = 2, kBytes = 3, kBits = 12;
    static void Encode(const uint32_t* v, uint8_t* b) {
        b[0] = uint8_t(v[0] >> 2);
        b[1] = uint8_t((v[0] & 3) | (v[1] & 3) << 4);
        b[2] = uint8_t(v[1] >> 2);
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        v[0] = uint32_t(b[0]) << 2 | (b[1] & 3);
        v[1] = uint32_t(b[2]) << 2 | (b[1] >> 4 & 3);
    }
};

// GigE Vision Mono12Packed: the high bits in the outer bytes, the low nibbles in
// the middle one.
struct Mono12Packed {
    static constexpr int kPixels = 2, kBytes = 3, kBits = 12;
    static void Encode(const uint32_t* v, uint8_t* b) {
        b[0] = uint8_t(v[0] >> 4);
        b[1] = uint8_t((v[0] & 0xF) | (v[1] & 0xF) << 4);
        b[2] = uint8_t(v[1] >> 4);
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        v[0] = uint32_t(b[0]) << 4 | (b[1] & 0xF);
        v[1] = uint32_t(b[2]) << 4 | b[1] >> 4;
    }
};

uint64_t Count(uint32_t width, uint32_t height) { return uint64_t(width) * height; }

// Mono12p between 16-bit samples and its bytes, eight pixels (twelve bytes) a
// vector step when unpacking and sixteen (24 bytes) when packing, for as long as
// a whole load or store stays inside the image and, for a store, inside what the
// rest of the run rewrites; the caller finishes the run with the group walk. The
// processor clones pick the byte shuffles where the processor has them.
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__)
#define PELLIX_PACKING_CLONES
#else
#define PELLIX_PACKING_CLONES __attribute__((target_clones("avx2", "default")))
#endif
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words8 = uint16_t __attribute__((vector_size(16)));
using Longs4 = uint32_t __attribute__((vector_size(16)));
using Bytes32 = uint8_t __attribute__((vector_size(32)));
using Words16 = uint16_t __attribute__((vector_size(32)));
using Longs8 = uint32_t __attribute__((vector_size(32)));

// Pixels done; a multiple of 8, so the run goes on at a whole group.
PELLIX_PACKING_CLONES uint64_t Unpack12pTo16Vector(const uint8_t* src, uint64_t bytes, uint16_t* dst, uint64_t count) {
    // Lane k takes the two bytes that hold pixel k: an even pixel sits in the low
    // 12 bits of its pair and moves up by 4, an odd one in the high 12 bits.
    const Bytes16 pairs = {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11};
    const Words8 even = {0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0};
    uint64_t i = 0;
    for (; i + 8 <= count && i / 2 * 3 + 16 <= bytes; i += 8) {
        Bytes16 in;
        std::memcpy(&in, src + i / 2 * 3, 16);
        const Words8 w = Words8(__builtin_shuffle(in, pairs));
        const Words8 out = ((w << 4) & even) | (w & ~even & 0xFFF0);
        std::memcpy(dst + i, &out, 16);
    }
    return i;
}

// The samples of the step above at 8 bits, v >> 4: the high bytes of its 16-bit
// lanes (v << 4), 16 pixels a step.
PELLIX_PACKING_CLONES uint64_t Unpack12pTo8Vector(const uint8_t* src, uint64_t bytes, uint8_t* dst, uint64_t count) {
    const Bytes16 pairs = {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11};
    const Words8 even = {0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0, 0xFFFF, 0};
    const Bytes16 highBytes = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31};
    uint64_t i = 0;
    for (; i + 16 <= count && i / 2 * 3 + 12 + 16 <= bytes; i += 16) {
        Bytes16 first, second;
        std::memcpy(&first, src + i / 2 * 3, 16);
        std::memcpy(&second, src + i / 2 * 3 + 12, 16);
        const Words8 a = Words8(__builtin_shuffle(first, pairs)), b = Words8(__builtin_shuffle(second, pairs));
        const Words8 wa = ((a << 4) & even) | (a & ~even & 0xFFF0), wb = ((b << 4) & even) | (b & ~even & 0xFFF0);
        const Bytes16 out = __builtin_shuffle(Bytes16(wa), Bytes16(wb), highBytes);
        std::memcpy(dst + i, &out, 16);
    }
    return i;
}

// The low three bytes of each 32-bit lane side by side (the last eight bytes
// are filler).
constexpr Bytes32 kPack12pGather = {0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20,
                                    21, 22, 24, 25, 26, 28, 29, 30, 31, 31, 31, 31, 31, 31, 31, 31};

PELLIX_PACKING_CLONES uint64_t Pack16To12pVector(const uint16_t* src, uint8_t* dst, uint64_t bytes, uint64_t count) {
    // A pair's 24 bits in the low three bytes of a 32-bit lane, then the lanes'
    // three bytes side by side; the store's last eight bytes are the next step's
    // (or the walk's: at least 22 pixels remain at every step).
    uint64_t i = 0;
    for (; i + 22 <= count && i / 2 * 3 + 32 <= bytes; i += 16) {
        Words16 in;
        std::memcpy(&in, src + i, 32);
        const Longs8 x = Longs8(in);
        const Longs8 pair = ((x & 0xFFFF) >> 4) | (((x >> 16) & 0xFFF0) << 8);
        const Bytes32 out = __builtin_shuffle(Bytes32(pair), kPack12pGather);
        std::memcpy(dst + i / 2 * 3, &out, 32);
    }
    return i;
}

// The step above from 8-bit samples g, whose 12-bit samples are g << 4: a
// pair's 24 bits are (g0 << 4) | (g1 << 16).
PELLIX_PACKING_CLONES uint64_t Pack8To12pVector(const uint8_t* src, uint8_t* dst, uint64_t bytes, uint64_t count) {
    uint64_t i = 0;
    for (; i + 22 <= count && i / 2 * 3 + 32 <= bytes; i += 16) {
        Bytes16 in;
        std::memcpy(&in, src + i, 16);
        const Longs8 x = Longs8(__builtin_convertvector(in, Words16));
        const Longs8 pair = ((x & 0xFF) << 4) | (x & 0xFFFF0000u);
        const Bytes32 out = __builtin_shuffle(Bytes32(pair), kPack12pGather);
        std::memcpy(dst + i / 2 * 3, &out, 32);
    }
    return i;
}

#if PELLIX_PACKING_AVX512
// The step above with AVX-512 (VBMI byte permutes): 128 pixels into 192 bytes a
// step, every byte its own (no filler), while the step stays inside the image.
// Output byte j of a step belongs to pair j / 3: byte 3k is the low nibble of
// g[2k] moved up, byte 3k + 1 its high nibble moved down, byte 3k + 2 g[2k + 1].
// Each of the three output registers picks its source bytes from the step's two
// input registers, then keeps, byte by byte, the nibble form its place needs.
using Words32 = uint16_t __attribute__((vector_size(64)));

struct Pack12pStep {
    __m512i index[3];
    __mmask64 low[3], high[3];  // bytes 3k and 3k + 1
};

#define PELLIX_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

PELLIX_AVX512_VBMI Pack12pStep MakePack12pStep() {
    Pack12pStep step{};
    for (int z = 0; z < 3; ++z) {
        alignas(64) uint8_t index[64];
        for (int b = 0; b < 64; ++b) {
            const int j = 64 * z + b, k = j / 3, r = j % 3;
            index[b] = uint8_t(r == 2 ? 2 * k + 1 : 2 * k);
            if (r == 0) step.low[z] |= __mmask64(1) << b;
            if (r == 1) step.high[z] |= __mmask64(1) << b;
        }
        std::memcpy(&step.index[z], index, 64);
    }
    return step;
}

// The 192 bytes of the 128 samples in in0, in1.
PELLIX_AVX512_VBMI inline void Store12p(const Pack12pStep& step, __m512i in0, __m512i in1, uint8_t* dst) {
    for (int z = 0; z < 3; ++z) {
        const __m512i x = _mm512_permutex2var_epi8(in0, step.index[z], in1);
        const Words32 w = Words32(x);
        const __m512i up = __m512i((w & 0x0F0F) << 4), down = __m512i((w & 0xF0F0) >> 4);
        _mm512_storeu_si512(dst + 64 * z,
                            _mm512_mask_blend_epi8(step.low[z], _mm512_mask_blend_epi8(step.high[z], x, down), up));
    }
}

PELLIX_AVX512_VBMI uint64_t Pack8To12pAvx512(const uint8_t* src, uint8_t* dst, uint64_t bytes, uint64_t count) {
    static const Pack12pStep step = MakePack12pStep();
    uint64_t i = 0;
    for (; i + 128 <= count && i / 2 * 3 + 192 <= bytes; i += 128)
        Store12p(step, _mm512_loadu_si512(src + i), _mm512_loadu_si512(src + i + 64), dst + i / 2 * 3);
    return i;
}

// The same step fed by the gray values of 128 BGRa8 pixels, worked out in
// registers; the source is fetched 1 KB ahead into the cache.
PELLIX_AVX512_VBMI uint64_t PackGrayOfBgraTo12pAvx512(const uint8_t* bgra, uint8_t* dst, uint64_t bytes,
                                                      uint64_t count) {
    static const Pack12pStep step = MakePack12pStep();
    const __m512i weights = imageprim::avx512::GrayWeights(true);
    uint64_t i = 0;
    for (; i + 128 <= count && i / 2 * 3 + 192 <= bytes; i += 128) {
        const uint8_t* p = bgra + 4 * i;
        for (int k = 0; k < 512; k += 64) _mm_prefetch(reinterpret_cast<const char*>(p + 1024 + k), _MM_HINT_T0);
        Store12p(step, imageprim::avx512::Gray64(p, weights), imageprim::avx512::Gray64(p + 256, weights),
                 dst + i / 2 * 3);
    }
    return i;
}

// Mono12p to the top 8 bits of each pixel with AVX-512 (VBMI): 64 pixels from 96
// bytes a step, while the step's two 64-byte loads stay inside the image. Pixel
// 2k's top bits are the high nibble of byte 3k and the low nibble of byte 3k + 1,
// pixel 2k + 1's are byte 3k + 2: one permute gathers bytes 3k and 3k + 2 to the
// pixels' places, another byte 3k + 1 beside the even ones, and the nibbles are
// joined where the even pixels sit.
struct Unpack12pStep {
    __m512i first, second;
};

PELLIX_AVX512_VBMI Unpack12pStep MakeUnpack12pStep() {
    alignas(64) uint8_t first[64], second[64];
    for (int j = 0; j < 64; ++j) {
        const int k = j / 2;
        first[j] = uint8_t(j % 2 ? 3 * k + 2 : 3 * k);
        second[j] = uint8_t(3 * k + 1);
    }
    Unpack12pStep step;
    std::memcpy(&step.first, first, 64);
    std::memcpy(&step.second, second, 64);
    return step;
}

PELLIX_AVX512_VBMI uint64_t Unpack12pTo8Avx512(const uint8_t* src, uint64_t bytes, uint8_t* dst, uint64_t count) {
    static const Unpack12pStep step = MakeUnpack12pStep();
    constexpr __mmask64 kEven = 0x5555555555555555ull;
    uint64_t i = 0;
    for (; i + 64 <= count && i / 2 * 3 + 128 <= bytes; i += 64) {
        const uint8_t* p = src + i / 2 * 3;
        const __m512i in0 = _mm512_loadu_si512(p), in1 = _mm512_loadu_si512(p + 64);
        const __m512i outer = _mm512_permutex2var_epi8(in0, step.first, in1);
        const __m512i middle = _mm512_permutex2var_epi8(in0, step.second, in1);
        const __m512i joined = __m512i(((Words32(outer) & 0xF0F0) >> 4) | ((Words32(middle) & 0x0F0F) << 4));
        _mm512_storeu_si512(dst + i, _mm512_mask_blend_epi8(kEven, outer, joined));
    }
    return i;
}
#endif

}  // namespace

uint64_t PackedBytes(uint64_t count, unsigned bits) { return detail::CeilBytes(count, bits); }
uint64_t PackedBytesRoundedDown(uint64_t count, unsigned bits) { return count * bits / 8; }

void Unpack10pTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10p>(src, srcBytes, Count(width, height),
                          [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 2); });
}
void Unpack12pTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    uint64_t count = Count(width, height);
#if PELLIX_PACKING_AVX512
    if (imageprim::ActiveVectorCode() == imageprim::VectorCode::kAvx512) {
        const uint64_t wide = Unpack12pTo8Avx512(src, srcBytes, dst, count);
        src += wide / 2 * 3, srcBytes -= wide / 2 * 3, dst += wide, count -= wide;
    }
#endif
    const uint64_t done = Unpack12pTo8Vector(src, srcBytes, dst, count);
    src += done / 2 * 3, srcBytes -= done / 2 * 3, dst += done, count -= done;
    UnpackGroups<Mono12p>(src, srcBytes, count, [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 4); });
}
void Unpack10PackedTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 2); });
}
void Unpack12PackedTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono12Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 4); });
}
void Unpack10pTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10p>(src, srcBytes, Count(width, height),
                          [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 6); });
}
void Unpack12pTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    const uint64_t count = Count(width, height), done = Unpack12pTo16Vector(src, srcBytes, dst, count);
    uint16_t* rest = dst + done;
    UnpackGroups<Mono12p>(src + done / 2 * 3, srcBytes - done / 2 * 3, count - done,
                          [rest](uint64_t i, uint32_t v) { rest[i] = uint16_t(v << 4); });
}
void Unpack10PackedTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 6); });
}
void Unpack12PackedTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono12Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 4); });
}

void Pack8To10p(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono10p>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) << 2; });
}
void Pack16To10p(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono10p>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 6; });
}
void Pack8To12p(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    uint64_t count = Count(width, height);
#if PELLIX_PACKING_AVX512
    if (imageprim::ActiveVectorCode() == imageprim::VectorCode::kAvx512) {
        const uint64_t wide = Pack8To12pAvx512(src, dst, dstBytes, count);
        src += wide, dst += wide / 2 * 3, dstBytes -= wide / 2 * 3, count -= wide;
    }
#endif
    const uint64_t done = Pack8To12pVector(src, dst, dstBytes, count);
    const uint8_t* rest = src + done;
    PackGroups<Mono12p>(dst + done / 2 * 3, dstBytes - done / 2 * 3, count - done,
                        [rest](uint64_t i) { return uint32_t(rest[i]) << 4; });
}
uint64_t PackGrayOfBgraTo12p(const uint8_t* bgra, uint8_t* dst, uint64_t dstBytes, uint64_t count) {
#if PELLIX_PACKING_AVX512
    if (imageprim::ActiveVectorCode() == imageprim::VectorCode::kAvx512)
        return PackGrayOfBgraTo12pAvx512(bgra, dst, dstBytes, count);
#endif
    return 0;
}

void Pack16To12p(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    const uint64_t count = Count(width, height), done = Pack16To12pVector(src, dst, dstBytes, count);
    const uint16_t* rest = src + done;
    PackGroups<Mono12p>(dst + done / 2 * 3, dstBytes - done / 2 * 3, count - done,
                        [rest](uint64_t i) { return uint32_t(rest[i]) >> 4; });
}
void Pack8ToPacked(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    // v << 4 as Mono12Packed is v, 0, v', which is v << 2 as Mono10Packed as well.
    PackGroups<Mono12Packed>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) << 4; });
}
void Pack16To10Packed(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono10Packed>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 6; });
}
void Pack16To12Packed(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono12Packed>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 4; });
}

}  // namespace Pellix::Conversion
