// The build's version text, kept in the SDK library where `strings` finds it. It is
// not part of the library's interface (Pellix::GetVersion is), so nothing exports it.
#include "tavric_version.h"

namespace {

[[gnu::used]] const char kPellixBuildVersion[] = "Pellix_v140 " TAVRIC_VERSION;

}  // namespace
