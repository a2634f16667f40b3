#pragma once
// Unpacks a zipped camera description: an archive of one XML file.

#include <string>

namespace GenApi_3_3_TAVRIC::detail {

// True when the bytes begin like a zip archive.
bool LooksZipped(const std::string& bytes);
// The description inside the archive: its only entry, or its first ".xml"
// entry. Throws RuntimeException for a damaged archive, one without such an
// entry, or one that unpacks beyond kMaxDescriptionBytes.
std::string UnzipDescription(const std::string& bytes);

constexpr size_t kMaxDescriptionBytes = 64u << 20;

}  // namespace GenApi_3_3_TAVRIC::detail
