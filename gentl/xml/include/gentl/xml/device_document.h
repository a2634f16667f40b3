#pragma once
// The GenApi document of the producer's device module (the TL-device node map):
// categories DeviceInformation, DeviceControl, StreamEnumeration,
// ActionCommandControl and MultipartFeatures over the registers of the device
// register map, port node DevicePort. One line of ASCII, no terminating zero,
// exactly kDeviceDocumentLength bytes.
//
// Threads: a constant, built on first use; any thread.

#include <cstddef>
#include <string_view>

namespace GenTL {

inline constexpr size_t kDeviceDocumentLength = 36047;

std::string_view DeviceDocument();

}  // namespace GenTL
