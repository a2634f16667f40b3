#include "sdk/convert/ConversionMutex.h"

namespace Pellix::Conversion {
namespace {
// Constant-initialised, so it exists before any other static initialiser runs.
std::mutex g_conversionMutex;
}  // namespace

std::mutex& ConversionMutex() { return g_conversionMutex; }

}  // namespace Pellix::Conversion
