#include "imageprim/status.h"

#include <atomic>

namespace imageprim {
namespace {
std::atomic<bool> g_failInit{false};
}  // namespace

// The loops are plain C++ that the compiler vectorises (with per-processor clones
// where it pays); there is nothing to select at run time, so starting only reports.
Status Init() { return g_failInit.load() ? kErrInit : kOk; }

void SetInitFailureForTesting(bool fail) { g_failInit.store(fail); }

}  // namespace imageprim
