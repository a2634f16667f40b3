// Used only when the ThreadSanitizer runtime is linked (see tsan_suppressions.h).
#include "tests/app/analysis/tsan_suppressions.h"

extern "C" const char* __tsan_default_suppressions() { return analysis_test::kTsanSuppressions; }
