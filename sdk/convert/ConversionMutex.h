#pragma once
// The mutex that serialises whole conversions of the process: the conversion entry
// holds it from start to end, so at most one converter runs at a time. A plain,
// non-recursive mutex that exists from library load to unload.
//
// Lock order: ConversionMutex, then ScratchMutex (sdk/image/SdkInitialized.h);
// nothing takes ConversionMutex while holding ScratchMutex.

#include <mutex>

namespace Pellix::Conversion {

std::mutex& ConversionMutex();

}  // namespace Pellix::Conversion
