#pragma once
// The gray step of ColorToGray8 (color.h) on 64 four-channel pixels at a time as
// one AVX-512 register of bytes, for loops that go on with the gray values in
// registers (a converter that packs them straight away). Only for code that runs
// where ActiveVectorCode() is VectorCode::kAvx512 (vector_code.h), and only in
// functions compiled for that level (IMAGEPRIM_AVX512_TARGET).
//
// A pixel is a 32-bit lane c0 | c1 << 8 | c2 << 16 | x << 24. lane & 0x00FF00FF
// holds the 16-bit pair (c0, c2) and lane >> 8 in 16-bit halves (c1, x), so the
// weighted sum is two 16-bit multiply-adds into the lane, the weight of x 0: the
// plain loop's (9798 R + 19235 G + 3736 B + 16384) >> 15, exactly.

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define IMAGEPRIM_GRAY_AVX512 1

#include <immintrin.h>

#include <cstdint>

#define IMAGEPRIM_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace imageprim::avx512 {

// The weights of (c0, c2) for B, G, R, x (bgr) or R, G, B, x.
IMAGEPRIM_AVX512_TARGET inline __m512i GrayWeights(bool bgr) {
    return _mm512_set1_epi32(bgr ? int(3736u | 9798u << 16) : int(9798u | 3736u << 16));
}

IMAGEPRIM_AVX512_TARGET inline __m512i GraySums16(const uint8_t* p, __m512i weights) {
    const __m512i w = _mm512_loadu_si512(p);
    const __m512i outer = _mm512_and_si512(w, _mm512_set1_epi32(0x00FF00FF)), inner = _mm512_srli_epi16(w, 8);
    const __m512i s =
        _mm512_add_epi32(_mm512_madd_epi16(outer, weights), _mm512_madd_epi16(inner, _mm512_set1_epi32(19235)));
    // (The shift as a vector operator: GCC 12's intrinsic for it draws a false
    // "may be used uninitialized" in every user.)
    using Lanes = uint32_t __attribute__((vector_size(64)));
    return __m512i(Lanes(_mm512_add_epi32(s, _mm512_set1_epi32(16384))) >> 15);
}

// The gray values of the 64 pixels at p (256 bytes), in order. Two packs narrow
// the sums to bytes with their 4-pixel groups interleaved; a permute puts them
// back.
IMAGEPRIM_AVX512_TARGET inline __m512i Gray64(const uint8_t* p, __m512i weights) {
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m512i g01 = _mm512_packus_epi32(GraySums16(p, weights), GraySums16(p + 64, weights));
    const __m512i g23 = _mm512_packus_epi32(GraySums16(p + 128, weights), GraySums16(p + 192, weights));
    const __m512i bytes = _mm512_packus_epi16(g01, g23);
    return _mm512_permutex2var_epi32(bytes, order, bytes);  // (the same warning with permutexvar)
}

}  // namespace imageprim::avx512

#endif
