// Under ThreadSanitizer the drawing's parallel loops run on threads it can
// see (support/thread_parallel_backend.h), at several threads, so the bands
// and the strokes drawn beside them are checked as they run.
#if defined(__SANITIZE_THREAD__)
#include <gtest/gtest.h>

#include "support/thread_parallel_backend.h"

namespace {

class InstrumentedLoops : public ::testing::Environment {
public:
    void SetUp() override { tavric::testing::ThreadParallelBackend::Install(8); }
};

const ::testing::Environment* const kLoops = ::testing::AddGlobalTestEnvironment(new InstrumentedLoops);

}  // namespace
#endif
