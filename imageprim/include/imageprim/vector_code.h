#pragma once
// The vector instruction sets the operations' hottest loops are written for, and
// which of them a call uses: the widest this processor runs, unless a test has
// set a lower limit to compare each level's code against the same reference.
//
//   kBaseline  the plain loops (the compiler's own vector code, in processor
//              clones where the loop is marked for them)
//   kAvx2      AVX2 kernels
//   kAvx512    AVX-512 kernels (F, BW, VL and VBMI)
//
// Every level gives the same bytes. ThreadSanitizer builds run the baseline only.

namespace imageprim {

enum class VectorCode { kBaseline, kAvx2, kAvx512 };

// Whether this processor (and this build) runs `code`.
bool Runs(VectorCode code);
// The widest level that runs and is within the limit.
VectorCode ActiveVectorCode();
// Calls after this use at most `widest` (the default limit is kAvx512). For tests;
// not to be changed while an operation runs on another thread.
void LimitVectorCode(VectorCode widest);

}  // namespace imageprim
