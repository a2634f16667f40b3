#pragma once
// Argument checks and small helpers shared by the operations' sources.

#include <cstddef>
#include <cstdint>

#include "imageprim/status.h"
#include "imageprim/vector_code.h"

namespace imageprim::detail {

// kErrNullPointer for a null pointer, kErrSize for a width or height below `min`,
// kOk otherwise.
inline Status CheckImage(const void* src, const void* dst, int width, int height, int min = 1) {
    if (!src || !dst) return kErrNullPointer;
    if (width < min || height < min) return kErrSize;
    return kOk;
}

inline size_t PixelCount(int width, int height) { return size_t(width) * size_t(height); }

// What the widest kernel the level allows did (its count of pixels or pairs); 0
// at the baseline, where the plain loop does everything.
template <typename Avx2, typename Avx512>
size_t RunKernel(Avx2 avx2, Avx512 avx512) {
    switch (ActiveVectorCode()) {
        case VectorCode::kAvx512:
            return avx512();
        case VectorCode::kAvx2:
            return avx2();
        case VectorCode::kBaseline:
            break;
    }
    return 0;
}

// Processor clones of the hottest loops; ThreadSanitizer builds keep the baseline
// only (the loader picks a clone before the sanitizer's runtime starts).
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__)
#define IMAGEPRIM_CLONES
#else
#define IMAGEPRIM_CLONES __attribute__((target_clones("avx2", "default")))
#endif
// Loop bodies written once as templates are inlined into each clone.
#define IMAGEPRIM_INLINE __attribute__((always_inline)) inline

}  // namespace imageprim::detail
