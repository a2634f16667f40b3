// Used only when a sanitizer runtime is linked.
//
// ThreadSanitizer: the viewer tests run
// Qt's thread pool and event queue, whose own bookkeeping goes through Qt's
// futex-based locks that TSan cannot see (Qt Core is not instrumented): what
// it reports inside Qt Core's allocations and wait conditions is not ours.
// Our side of every hand-off is instrumented (std::mutex, std::atomic).
// Beside the shared list for the libraries under OpenCV.
#include <array>
#include <cstddef>

#include "support/tsan_suppressions.h"

namespace {

constexpr const char* kQtCore = "called_from_lib:libQt5Core.so.5\n";

// Built at compile time: the runtime reads the list before anything of the
// program may run.
constexpr std::array<char, 1024> Joined() {
    std::array<char, 1024> list{};
    std::size_t n = 0;
    for (const char* part : {tavric::testing::kTsanSuppressions, kQtCore})
        for (const char* c = part; *c != '\0' && n + 1 < list.size(); ++c) list[n++] = *c;
    return list;
}

constexpr std::array<char, 1024> kList = Joined();

}  // namespace

extern "C" const char* __tsan_default_suppressions() { return kList.data(); }

// LeakSanitizer: Qt's offscreen platform keeps its screen objects, and Qt
// Quick the pointer device of every touch device, to the end of the process
// and never frees them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:QQuickPointerDevice::touchDevice\n";
}
