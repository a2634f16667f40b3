/*
 * Decides which vector instruction set is active: the lower of what the processor runs and a
 * process-wide limit. The limit starts at AVX-512, so it holds nothing back until LimitVectorCode
 * lowers it, and it can never raise the result above what Runs reports.
 */
#include "imageprim/vector_code.h"

#include <atomic>

namespace imageprim {
namespace {

std::atomic<VectorCode> gLimit{VectorCode::kAvx512};

}  // namespace

bool Runs(VectorCode code) {
    switch (code) {
        case VectorCode::kBaseline:
            return true;
#if defined(__SANITIZE_THREAD__) || !defined(__x86_64__)
        default:
            return false;
#else
        case VectorCode::kAvx2:
            __builtin_cpu_init();  // for a caller before the runtime's own start-up
            return __builtin_cpu_supports("avx2");
        case VectorCode::kAvx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#endif
    }
    return false;
}

VectorCode ActiveVectorCode() {
    // What the processor runs, found once; the limit is read on every call.
    static const VectorCode widest = Runs(VectorCode::kAvx512) ? VectorCode::kAvx512
                                     : Runs(VectorCode::kAvx2) ? VectorCode::kAvx2
                                                               : VectorCode::kBaseline;
    const VectorCode limit = gLimit.load(std::memory_order_relaxed);
    // The comparison needs the enumerators to ascend from baseline to AVX-512. With AVX2 as the
    // widest, a limit of AVX-512 still gives AVX2.
    return limit < widest ? limit : widest;
}

void LimitVectorCode(VectorCode widest) { gLimit.store(widest, std::memory_order_relaxed); }

}  // namespace imageprim
