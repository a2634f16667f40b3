// Used only when the ThreadSanitizer runtime is linked (see tsan_suppressions.h).
// An object library: the runtime looks the function up weakly, which would not pull
// it out of a static archive.
#include "support/tsan_suppressions.h"

extern "C" const char* __tsan_default_suppressions() { return tavric::testing::kTsanSuppressions; }
