#include "bgrx_kernels.h"

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#include <immintrin.h>

#include "imageprim/gray_avx512.h"

namespace imageprim::detail {
namespace {

// Both widths do the same steps on a pixel held as a 32-bit lane B | G << 8 |
// R << 16 | x << 24 (R and B exchanged for RGB):
//   first  = lane & 0x00FF00FF, the 16-bit pair (B, R)
//   second = lane >> 8 in 16-bit halves, the pair (G, x)
// and a weighted sum of a channel pair is one multiply-add of 16-bit pairs
// into a 32-bit lane, the weight of x being 0. The sums are those of the plain
// loops, so are the results:
//   gray  (9798 R + 19235 G + 3736 B + 16384) >> 15
//   luma  floor((257 R + 504 G + 98 B + 500) / 1000) + 16
//   Cb    floor((-148 R - 291 G + 439 B + 1000) / 2000) + 128, over a pair's sums
//   Cr    floor((439 R - 368 G - 71 B + 1000) / 2000) + 128
// The divisions: with n >= 0, floor(n / 1000) = floor(floor(n / 8) / 125) and
// floor(n / 2000) = floor(floor(n / 16) / 125), and floor(t / 125) =
// (t * 33555) >> 22 for every t below 59124; here t stays below 28100 (the
// chroma sums are lifted by 112 * 2000 to be positive, and 112 taken off again
// with the + 128). Every result is within 0..255 before the clamp, so the
// saturating packs that narrow the lanes change nothing.
constexpr int kLumaBias = 500, kChromaBias = 1000 + 112 * 2000, kDiv125 = 33555;
constexpr int kPlus16Twice = 0x1010;  // + 16 on both bytes of a (chroma, luma) pair

constexpr int Pair16(int low, int high) { return int(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16); }
constexpr long long Pair32(int low, int high) {
    return (long long)(uint64_t(uint32_t(low)) | uint64_t(uint32_t(high)) << 32);
}
// The gray weights of (first, second): (B, R) and (G, x), or (R, B) for RGB.
constexpr int GrayFirst(bool bgr) { return bgr ? Pair16(3736, 9798) : Pair16(9798, 3736); }
constexpr int kGraySecond = Pair16(19235, 0);
constexpr int kLumaFirst = Pair16(98, 257), kLumaSecond = Pair16(504, 0);
// A pair's chroma: Cb in its first pixel's lane, Cr in its second's.
constexpr long long kChromaFirst = Pair32(Pair16(439, -148), Pair16(-71, 439));
constexpr long long kChromaSecond = Pair32(Pair16(-291, 0), Pair16(-368, 0));

// How far ahead the source is fetched into the cache.
constexpr size_t kAhead = 1024;

// ---- AVX2: 8 pixels a register ----
#define PELLIX_AVX2 __attribute__((target("avx2")))

PELLIX_AVX2 inline __m256i GraySums8(const uint8_t* p, __m256i first) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i a = _mm256_and_si256(w, _mm256_set1_epi32(0x00FF00FF)), b = _mm256_srli_epi16(w, 8);
    const __m256i s =
        _mm256_add_epi32(_mm256_madd_epi16(a, first), _mm256_madd_epi16(b, _mm256_set1_epi32(kGraySecond)));
    return _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(16384)), 15);
}

// The (chroma, luma) 16-bit pair of each pixel's output in its lane, low byte first.
template <bool ChromaFirst>
PELLIX_AVX2 inline __m256i Ycbcr8(const uint8_t* p) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i a = _mm256_and_si256(w, _mm256_set1_epi32(0x00FF00FF)), b = _mm256_srli_epi16(w, 8);
    const __m256i luma = _mm256_add_epi32(_mm256_madd_epi16(a, _mm256_set1_epi32(kLumaFirst)),
                                          _mm256_madd_epi16(b, _mm256_set1_epi32(kLumaSecond)));
    // Each pixel's channels plus its pair partner's, in both lanes of the pair.
    const __m256i pa = _mm256_add_epi16(a, _mm256_shuffle_epi32(a, 0xB1));
    const __m256i pb = _mm256_add_epi16(b, _mm256_shuffle_epi32(b, 0xB1));
    const __m256i chroma = _mm256_add_epi32(_mm256_madd_epi16(pa, _mm256_set1_epi64x(kChromaFirst)),
                                            _mm256_madd_epi16(pb, _mm256_set1_epi64x(kChromaSecond)));
    const __m256i div = _mm256_set1_epi32(kDiv125);
    const __m256i y = _mm256_srli_epi32(
        _mm256_mullo_epi32(_mm256_srli_epi32(_mm256_add_epi32(luma, _mm256_set1_epi32(kLumaBias)), 3), div), 22);
    const __m256i c = _mm256_srli_epi32(
        _mm256_mullo_epi32(_mm256_srli_epi32(_mm256_add_epi32(chroma, _mm256_set1_epi32(kChromaBias)), 4), div), 22);
    const __m256i both =
        ChromaFirst ? _mm256_or_si256(c, _mm256_slli_epi32(y, 8)) : _mm256_or_si256(y, _mm256_slli_epi32(c, 8));
    return _mm256_add_epi32(both, _mm256_set1_epi32(kPlus16Twice));
}

// ---- AVX-512: 16 pixels a register ----
#define PELLIX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

template <bool ChromaFirst>
PELLIX_AVX512 inline __m512i Ycbcr16(const uint8_t* p) {
    const __m512i w = _mm512_loadu_si512(p);
    const __m512i a = _mm512_and_si512(w, _mm512_set1_epi32(0x00FF00FF)), b = _mm512_srli_epi16(w, 8);
    const __m512i luma = _mm512_add_epi32(_mm512_madd_epi16(a, _mm512_set1_epi32(kLumaFirst)),
                                          _mm512_madd_epi16(b, _mm512_set1_epi32(kLumaSecond)));
    const __m512i pa = _mm512_add_epi16(a, _mm512_shuffle_epi32(a, _MM_PERM_CDAB));
    const __m512i pb = _mm512_add_epi16(b, _mm512_shuffle_epi32(b, _MM_PERM_CDAB));
    const __m512i chroma = _mm512_add_epi32(_mm512_madd_epi16(pa, _mm512_set1_epi64(kChromaFirst)),
                                            _mm512_madd_epi16(pb, _mm512_set1_epi64(kChromaSecond)));
    const __m512i div = _mm512_set1_epi32(kDiv125);
    const __m512i y = _mm512_srli_epi32(
        _mm512_mullo_epi32(_mm512_srli_epi32(_mm512_add_epi32(luma, _mm512_set1_epi32(kLumaBias)), 3), div), 22);
    const __m512i c = _mm512_srli_epi32(
        _mm512_mullo_epi32(_mm512_srli_epi32(_mm512_add_epi32(chroma, _mm512_set1_epi32(kChromaBias)), 4), div), 22);
    const __m512i both =
        ChromaFirst ? _mm512_or_si512(c, _mm512_slli_epi32(y, 8)) : _mm512_or_si512(y, _mm512_slli_epi32(c, 8));
    return _mm512_add_epi32(both, _mm512_set1_epi32(kPlus16Twice));
}

}  // namespace

// 32 pixels a step: four registers of sums narrowed to bytes by two packs, whose
// 4-pixel groups come out lane-interleaved and are put back in order.
PELLIX_AVX2 size_t GrayFromQuadsAvx2(const uint8_t* src, bool bgr, uint8_t* dst, size_t n) {
    const __m256i first = _mm256_set1_epi32(GrayFirst(bgr)), order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint8_t* p = src + 4 * i;
        for (size_t k = 0; k < 128; k += 64) _mm_prefetch(reinterpret_cast<const char*>(p + kAhead + k), _MM_HINT_T0);
        const __m256i g01 = _mm256_packus_epi32(GraySums8(p, first), GraySums8(p + 32, first));
        const __m256i g23 = _mm256_packus_epi32(GraySums8(p + 64, first), GraySums8(p + 96, first));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(g01, g23), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
    }
    return i;
}

PELLIX_AVX512 size_t GrayFromQuadsAvx512(const uint8_t* src, bool bgr, uint8_t* dst, size_t n) {
    const __m512i weights = avx512::GrayWeights(bgr);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const uint8_t* p = src + 4 * i;
        for (size_t k = 0; k < 256; k += 64) _mm_prefetch(reinterpret_cast<const char*>(p + kAhead + k), _MM_HINT_T0);
        _mm512_storeu_si512(dst + i, avx512::Gray64(p, weights));
    }
    return i;
}

// 8 pairs a step: two registers' (chroma, luma) pairs narrowed to 16 bits, their
// 4-pixel groups put back in order.
template <bool ChromaFirst>
PELLIX_AVX2 size_t Ycbcr422Avx2(const uint8_t* src, uint8_t* dst, size_t pairs) {
    size_t i = 0;
    for (; i + 8 <= pairs; i += 8) {
        const uint8_t* p = src + 8 * i;
        _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0);
        const __m256i packed = _mm256_packus_epi32(Ycbcr8<ChromaFirst>(p), Ycbcr8<ChromaFirst>(p + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    return i;
}

template <bool ChromaFirst>
PELLIX_AVX512 size_t Ycbcr422Avx512(const uint8_t* src, uint8_t* dst, size_t pairs) {
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const uint8_t* p = src + 8 * i;
        _mm_prefetch(reinterpret_cast<const char*>(p + kAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(p + kAhead + 64), _MM_HINT_T0);
        const __m512i packed = _mm512_packus_epi32(Ycbcr16<ChromaFirst>(p), Ycbcr16<ChromaFirst>(p + 64));
        _mm512_storeu_si512(dst + 4 * i, _mm512_permutexvar_epi64(order, packed));
    }
    return i;
}

// 4:2:2 to B, G, R: each colour floor((sum + 500) / 1000) clamped to 0..255 with
//   R = 1164 (Y - 16) + 1596 (Cr - 128)
//   G = 1164 (Y - 16) -  813 (Cr - 128) - 392 (Cb - 128)
//   B = 1164 (Y - 16) + 2017 (Cb - 128)
// as the plain loop has it. Clamping sum + 500 to 0..255999 first gives the same
// colour (the floor is monotonic, and 0 and 255999 fall to 0 and 255), and leaves
// a division t / 125 with t = n >> 3 below 32000, the multiply above.
// A pixel's 32-bit lane holds the 16-bit pairs (Y - 16, Cr - 128) and
// (Y - 16, Cb - 128), so each sum is one or two multiply-adds.
constexpr int kYcrRed = Pair16(1164, 1596), kYcrGreen = Pair16(1164, -813);
constexpr int kYcbGreen = Pair16(0, -392), kYcbBlue = Pair16(1164, 2017);
constexpr int kCentre = Pair16(16, 128);

// Byte k of lane i, for the 16 pixels of half `half` of 16 pairs: Y of pixel i,
// 0, the chroma byte at `chroma` of its pair, 0 (-1 for the zeros).
struct Ycbcr422Picks {
    alignas(64) int8_t withCr[2][64], withCb[2][64];
};
constexpr Ycbcr422Picks MakePicks(bool chromaFirst) {
    const int cb = chromaFirst ? 0 : 1, y0 = chromaFirst ? 1 : 0, cr = chromaFirst ? 2 : 3, y1 = chromaFirst ? 3 : 2;
    Ycbcr422Picks p{};
    for (int half = 0; half < 2; ++half)
        for (int i = 0; i < 16; ++i) {
            const int pair = 8 * half + i / 2, y = 4 * pair + (i % 2 ? y1 : y0);
            const int8_t lane[2][4] = {{int8_t(y), -1, int8_t(4 * pair + cr), -1},
                                       {int8_t(y), -1, int8_t(4 * pair + cb), -1}};
            for (int k = 0; k < 4; ++k) p.withCr[half][4 * i + k] = lane[0][k], p.withCb[half][4 * i + k] = lane[1][k];
        }
    return p;
}
constexpr Ycbcr422Picks kChromaFirstPicks = MakePicks(true), kLumaFirstPicks = MakePicks(false);
constexpr __mmask64 kEvenBytesOfWords = 0x5555555555555555ull;

PELLIX_AVX512 inline __m512i Colour(__m512i sum) {
    const __m512i n =
        _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(500)), _mm512_setzero_si512()),
                         _mm512_set1_epi32(255999));
    return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(n, 3), _mm512_set1_epi32(kDiv125)), 22);
}

// 16 pixels (8 pairs) of `in`'s half into B, G, R, fourth words.
PELLIX_AVX512 inline __m512i Bgrx16(__m512i in, __m512i withCr, __m512i withCb, __m512i fourth) {
    const __m512i centre = _mm512_set1_epi32(kCentre);
    const __m512i ycr = _mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(kEvenBytesOfWords, withCr, in), centre);
    const __m512i ycb = _mm512_sub_epi16(_mm512_maskz_permutexvar_epi8(kEvenBytesOfWords, withCb, in), centre);
    const __m512i r = Colour(_mm512_madd_epi16(ycr, _mm512_set1_epi32(kYcrRed)));
    const __m512i g = Colour(_mm512_add_epi32(_mm512_madd_epi16(ycr, _mm512_set1_epi32(kYcrGreen)),
                                              _mm512_madd_epi16(ycb, _mm512_set1_epi32(kYcbGreen))));
    const __m512i b = Colour(_mm512_madd_epi16(ycb, _mm512_set1_epi32(kYcbBlue)));
    return _mm512_or_si512(_mm512_or_si512(b, _mm512_slli_epi32(g, 8)),
                           _mm512_or_si512(_mm512_slli_epi32(r, 16), fourth));
}

// 16 pairs a step.
PELLIX_AVX512 size_t Ycbcr422ToBgrxAvx512(const uint8_t* src, bool chromaFirst, uint8_t* dst, size_t pairs,
                                          uint8_t fourth) {
    const Ycbcr422Picks& picks = chromaFirst ? kChromaFirstPicks : kLumaFirstPicks;
    const __m512i cr0 = _mm512_load_si512(picks.withCr[0]), cr1 = _mm512_load_si512(picks.withCr[1]);
    const __m512i cb0 = _mm512_load_si512(picks.withCb[0]), cb1 = _mm512_load_si512(picks.withCb[1]);
    const __m512i high = _mm512_set1_epi32(int(uint32_t(fourth) << 24));
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m512i in = _mm512_loadu_si512(src + 4 * i);
        _mm_prefetch(reinterpret_cast<const char*>(src + 4 * i + kAhead), _MM_HINT_T0);
        _mm512_storeu_si512(dst + 8 * i, Bgrx16(in, cr0, cb0, high));
        _mm512_storeu_si512(dst + 8 * i + 64, Bgrx16(in, cr1, cb1, high));
    }
    return i;
}

// The same steps in AVX2, 4 pairs a step: the 16 bytes in both 128-bit halves,
// the low half's lanes picking pixels 0 to 3, the high half's pixels 4 to 7.
struct Ycbcr422Picks8 {
    alignas(32) int8_t withCr[32], withCb[32];
};
constexpr Ycbcr422Picks8 MakePicks8(bool chromaFirst) {
    const int cb = chromaFirst ? 0 : 1, y0 = chromaFirst ? 1 : 0, cr = chromaFirst ? 2 : 3, y1 = chromaFirst ? 3 : 2;
    Ycbcr422Picks8 p{};
    for (int i = 0; i < 8; ++i) {
        const int pair = i / 2, y = 4 * pair + (i % 2 ? y1 : y0);
        const int8_t withCr[4] = {int8_t(y), -1, int8_t(4 * pair + cr), -1};
        const int8_t withCb[4] = {int8_t(y), -1, int8_t(4 * pair + cb), -1};
        for (int k = 0; k < 4; ++k) p.withCr[4 * i + k] = withCr[k], p.withCb[4 * i + k] = withCb[k];
    }
    return p;
}
constexpr Ycbcr422Picks8 kChromaFirstPicks8 = MakePicks8(true), kLumaFirstPicks8 = MakePicks8(false);

PELLIX_AVX2 inline __m256i Colour8(__m256i sum) {
    const __m256i n =
        _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(500)), _mm256_setzero_si256()),
                         _mm256_set1_epi32(255999));
    return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(n, 3), _mm256_set1_epi32(kDiv125)), 22);
}

PELLIX_AVX2 size_t Ycbcr422ToBgrxAvx2(const uint8_t* src, bool chromaFirst, uint8_t* dst, size_t pairs,
                                      uint8_t fourth) {
    const Ycbcr422Picks8& picks = chromaFirst ? kChromaFirstPicks8 : kLumaFirstPicks8;
    const __m256i withCr = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks.withCr));
    const __m256i withCb = _mm256_load_si256(reinterpret_cast<const __m256i*>(picks.withCb));
    const __m256i high = _mm256_set1_epi32(int(uint32_t(fourth) << 24)), centre = _mm256_set1_epi32(kCentre);
    size_t i = 0;
    for (; i + 4 <= pairs; i += 4) {
        _mm_prefetch(reinterpret_cast<const char*>(src + 4 * i + kAhead), _MM_HINT_T0);
        const __m256i in = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i)));
        const __m256i ycr = _mm256_sub_epi16(_mm256_shuffle_epi8(in, withCr), centre);
        const __m256i ycb = _mm256_sub_epi16(_mm256_shuffle_epi8(in, withCb), centre);
        const __m256i r = Colour8(_mm256_madd_epi16(ycr, _mm256_set1_epi32(kYcrRed)));
        const __m256i g = Colour8(_mm256_add_epi32(_mm256_madd_epi16(ycr, _mm256_set1_epi32(kYcrGreen)),
                                                   _mm256_madd_epi16(ycb, _mm256_set1_epi32(kYcbGreen))));
        const __m256i b = Colour8(_mm256_madd_epi16(ycb, _mm256_set1_epi32(kYcbBlue)));
        const __m256i out = _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(g, 8)),
                                            _mm256_or_si256(_mm256_slli_epi32(r, 16), high));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * i), out);
    }
    return i;
}

// round(s * 255 / 65535) = (((s * 0xFF01) >> 16) + 128) >> 8 for every 16-bit s
// (checked over all of them by the tests), in 16-bit lanes.
PELLIX_AVX2 inline __m256i Scaled16(const uint16_t* p) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mulhi_epu16(s, _mm256_set1_epi16(short(0xFF01))), _mm256_set1_epi16(128)), 8);
}
PELLIX_AVX2 size_t Scale16To8Avx2(const uint16_t* src, uint8_t* dst, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i bytes = _mm256_packus_epi16(Scaled16(src + i), Scaled16(src + i + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(bytes, 0xD8));
    }
    return i;
}

// Eight pixels a step, four in each 128-bit half: a half's 24 bytes are read as
// bytes 0..15 (`a`) and 8..23 (`b`), and each channel's four samples gathered
// into 32-bit lanes from both. Each product and sum is one single-precision
// operation in the plain loop's order (no fused multiply-add), so the results
// are the plain loop's.
PELLIX_AVX2 size_t Gray16FromRgb16Avx2(const uint16_t* src, uint16_t* dst, size_t n) {
    constexpr char Z = char(0x80);
    // Pixel k of a half: R at byte 6k, G at 6k + 2, B at 6k + 4 of its 24 bytes.
    const __m256i ra = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, Z, Z, 6, 7, Z, Z, 12, 13, Z, Z, Z, Z, Z, Z));
    const __m256i rb = _mm256_broadcastsi128_si256(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 10, 11, Z, Z));
    const __m256i ga = _mm256_broadcastsi128_si256(_mm_setr_epi8(2, 3, Z, Z, 8, 9, Z, Z, 14, 15, Z, Z, Z, Z, Z, Z));
    const __m256i gb = _mm256_broadcastsi128_si256(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 12, 13, Z, Z));
    const __m256i ba = _mm256_broadcastsi128_si256(_mm_setr_epi8(4, 5, Z, Z, 10, 11, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z));
    const __m256i bb = _mm256_broadcastsi128_si256(_mm_setr_epi8(Z, Z, Z, Z, Z, Z, Z, Z, 8, 9, Z, Z, 14, 15, Z, Z));
    const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i most = _mm256_set1_epi32(65535);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(src);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* p = bytes + 6 * i;
        _mm_prefetch(reinterpret_cast<const char*>(p) + kAhead, _MM_HINT_T0);
        const __m256i a =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24), reinterpret_cast<const __m128i*>(p));
        const __m256i b =
            _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 32), reinterpret_cast<const __m128i*>(p + 8));
        const __m256 r = _mm256_cvtepi32_ps(_mm256_or_si256(_mm256_shuffle_epi8(a, ra), _mm256_shuffle_epi8(b, rb)));
        const __m256 g = _mm256_cvtepi32_ps(_mm256_or_si256(_mm256_shuffle_epi8(a, ga), _mm256_shuffle_epi8(b, gb)));
        const __m256 bl = _mm256_cvtepi32_ps(_mm256_or_si256(_mm256_shuffle_epi8(a, ba), _mm256_shuffle_epi8(b, bb)));
        const __m256 v =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)), _mm256_mul_ps(wb, bl));
        // Below 65535 the truncation is the plain loop's; from there on both give 65535.
        const __m256i t = _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_add_ps(v, half)), most);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(t, t), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(words));
    }
    return i;
}

PELLIX_AVX512 inline __m512i Scaled32(const uint16_t* p) {
    const __m512i s = _mm512_loadu_si512(p);
    return _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_mulhi_epu16(s, _mm512_set1_epi16(short(0xFF01))), _mm512_set1_epi16(128)), 8);
}
PELLIX_AVX512 size_t Scale16To8Avx512(const uint16_t* src, uint8_t* dst, size_t n) {
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + kAhead, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + kAhead + 64, _MM_HINT_T0);
        const __m512i bytes = _mm512_packus_epi16(Scaled32(src + i), Scaled32(src + i + 32));
        _mm512_storeu_si512(dst + i, _mm512_permutexvar_epi64(order, bytes));
    }
    return i;
}

// 32 samples from p, each in a 16-bit lane.
PELLIX_AVX512 inline __m512i Samples32(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// 32 pixels a step in 16-bit lanes. A green site takes its own sample as green
// and the means of its line and column neighbours, (a + b + 1) >> 1, for the
// colour along its line and the other; a colour site keeps its own sample and
// takes the means of its four line and column neighbours and of its four
// diagonal ones, (a + b + c + d + 2) >> 2, for green and the other colour.
template <bool RedLine>
PELLIX_AVX512 size_t CfaLine(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out, size_t n,
                             __mmask32 green, uint8_t fourth) {
    // Words k of the two outputs: (B | G << 8) of pixel k / 2 for even k, (R | x << 8) for odd k.
    alignas(64) uint16_t first[32], second[32];
    for (int k = 0; k < 32; ++k) {
        first[k] = uint16_t((k % 2 ? 32 : 0) + k / 2);
        second[k] = uint16_t((k % 2 ? 32 : 0) + 16 + k / 2);
    }
    const __m512i lowHalf = _mm512_load_si512(first), highHalf = _mm512_load_si512(second);
    const __m512i high = _mm512_set1_epi16(short(uint16_t(fourth) << 8)), two = _mm512_set1_epi16(2);
    size_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m512i left = Samples32(line + j - 1), here = Samples32(line + j), right = Samples32(line + j + 1);
        const __m512i above = Samples32(up + j), below = Samples32(down + j);
        const __m512i diagonal = _mm512_add_epi16(_mm512_add_epi16(Samples32(up + j - 1), Samples32(up + j + 1)),
                                                  _mm512_add_epi16(Samples32(down + j - 1), Samples32(down + j + 1)));
        const __m512i along = _mm512_avg_epu16(left, right), across = _mm512_avg_epu16(above, below);
        const __m512i cross = _mm512_srli_epi16(
            _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(left, right), _mm512_add_epi16(above, below)), two), 2);
        const __m512i other = _mm512_srli_epi16(_mm512_add_epi16(diagonal, two), 2);
        // Where `green` is set: the green site's values, else the colour site's.
        const __m512i g = _mm512_mask_blend_epi16(green, cross, here);
        const __m512i own = _mm512_mask_blend_epi16(green, here, along);    // the line's colour
        const __m512i far = _mm512_mask_blend_epi16(green, other, across);  // the other colour
        const __m512i r = RedLine ? own : far, b = RedLine ? far : own;
        const __m512i bg = _mm512_or_si512(b, _mm512_slli_epi16(g, 8)), rx = _mm512_or_si512(r, high);
        _mm512_storeu_si512(out + 4 * j, _mm512_permutex2var_epi16(bg, lowHalf, rx));
        _mm512_storeu_si512(out + 4 * j + 64, _mm512_permutex2var_epi16(bg, highHalf, rx));
    }
    return j;
}

// The same steps in AVX2, 16 pixels a step; the words of B | G << 8 and R | x << 8
// interleaved per 128-bit half, then the halves put in pixel order.
PELLIX_AVX2 inline __m256i Samples16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
template <bool RedLine>
PELLIX_AVX2 size_t CfaLine16(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out, size_t n,
                             __m256i green, uint8_t fourth) {
    const __m256i high = _mm256_set1_epi16(short(uint16_t(fourth) << 8)), two = _mm256_set1_epi16(2);
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m256i left = Samples16(line + j - 1), here = Samples16(line + j), right = Samples16(line + j + 1);
        const __m256i above = Samples16(up + j), below = Samples16(down + j);
        const __m256i diagonal = _mm256_add_epi16(_mm256_add_epi16(Samples16(up + j - 1), Samples16(up + j + 1)),
                                                  _mm256_add_epi16(Samples16(down + j - 1), Samples16(down + j + 1)));
        const __m256i along = _mm256_avg_epu16(left, right), across = _mm256_avg_epu16(above, below);
        const __m256i cross = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(left, right), _mm256_add_epi16(above, below)), two), 2);
        const __m256i other = _mm256_srli_epi16(_mm256_add_epi16(diagonal, two), 2);
        // Where `green` is set: the green site's values, else the colour site's.
        const __m256i g = _mm256_blendv_epi8(cross, here, green);
        const __m256i own = _mm256_blendv_epi8(here, along, green);    // the line's colour
        const __m256i far = _mm256_blendv_epi8(other, across, green);  // the other colour
        const __m256i r = RedLine ? own : far, b = RedLine ? far : own;
        const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8)), rx = _mm256_or_si256(r, high);
        const __m256i low = _mm256_unpacklo_epi16(bg, rx), upper = _mm256_unpackhi_epi16(bg, rx);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), _mm256_permute2x128_si256(low, upper, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j + 32), _mm256_permute2x128_si256(low, upper, 0x31));
    }
    return j;
}

PELLIX_AVX2 size_t CfaLineToBgrxAvx2(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out,
                                     size_t n, bool redLine, bool firstGreen, uint8_t fourth) {
    const __m256i green = firstGreen ? _mm256_set1_epi32(0x0000FFFF) : _mm256_set1_epi32(int(0xFFFF0000u));
    return redLine ? CfaLine16<true>(up, line, down, out, n, green, fourth)
                   : CfaLine16<false>(up, line, down, out, n, green, fourth);
}

size_t CfaLineToBgrxAvx512(const uint8_t* up, const uint8_t* line, const uint8_t* down, uint8_t* out, size_t n,
                           bool redLine, bool firstGreen, uint8_t fourth) {
    const __mmask32 green = firstGreen ? 0x55555555u : 0xAAAAAAAAu;
    return redLine ? CfaLine<true>(up, line, down, out, n, green, fourth)
                   : CfaLine<false>(up, line, down, out, n, green, fourth);
}

size_t BgrxToYcbcr422Avx2(const uint8_t* src, uint8_t* dst, bool chromaFirst, size_t pairs) {
    return chromaFirst ? Ycbcr422Avx2<true>(src, dst, pairs) : Ycbcr422Avx2<false>(src, dst, pairs);
}
size_t BgrxToYcbcr422Avx512(const uint8_t* src, uint8_t* dst, bool chromaFirst, size_t pairs) {
    return chromaFirst ? Ycbcr422Avx512<true>(src, dst, pairs) : Ycbcr422Avx512<false>(src, dst, pairs);
}

}  // namespace imageprim::detail

#else  // no kernels: the plain loops do everything

namespace imageprim::detail {
size_t GrayFromQuadsAvx2(const uint8_t*, bool, uint8_t*, size_t) { return 0; }
size_t GrayFromQuadsAvx512(const uint8_t*, bool, uint8_t*, size_t) { return 0; }
size_t BgrxToYcbcr422Avx2(const uint8_t*, uint8_t*, bool, size_t) { return 0; }
size_t BgrxToYcbcr422Avx512(const uint8_t*, uint8_t*, bool, size_t) { return 0; }
size_t Ycbcr422ToBgrxAvx512(const uint8_t*, bool, uint8_t*, size_t, uint8_t) { return 0; }
size_t Ycbcr422ToBgrxAvx2(const uint8_t*, bool, uint8_t*, size_t, uint8_t) { return 0; }
size_t Scale16To8Avx2(const uint16_t*, uint8_t*, size_t) { return 0; }
size_t Gray16FromRgb16Avx2(const uint16_t*, uint16_t*, size_t) { return 0; }
size_t Scale16To8Avx512(const uint16_t*, uint8_t*, size_t) { return 0; }
size_t CfaLineToBgrxAvx2(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t, bool, bool, uint8_t) {
    return 0;
}
size_t CfaLineToBgrxAvx512(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t, bool, bool, uint8_t) {
    return 0;
}
}  // namespace imageprim::detail

#endif
