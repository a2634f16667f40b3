#pragma once
// The image factory's shared argument checks, for its exports in sdk/image and in
// the folders above it (the pixel-format operations). Each takes the qualified name
// of the export that calls it and puts it at the end of its message; the message
// tail names the check itself as a file-local function of "ImageFactory".
//
// Failures: CheckInit raises RuntimeException "Pellix SDK never initialized, open
// system (Pellix::OpenSystem) to initialize (<function>)"; the others raise
// InvalidArgumentException: "Image is null (", "Data is null (" (source bytes),
// "Ddata is null (" (destination bytes), "Param is 0 (", "Buffer length <given>
// does not match expected <expected> (".
// Threads: any; CheckInit is one lock-free read.

#include <Pellix/ICompressedImage.h>
#include <Pellix/IImage.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Pellix {

inline constexpr const char* kImageFactoryFile = "ImageFactory";

void CheckInit(const char* function);
void CheckParam(IImage* image, const char* function);
void CheckParam(ICompressedImage* image, const char* function);
void CheckParam(const uint8_t* data, const char* function);
void CheckParam(uint8_t* destination, const char* function);
void CheckParam(size_t size, const char* function);
void CheckLen(size_t given, size_t expected, const char* function);

// width x bits per pixel x height / 8 of an uncompressed image, or nothing when
// the product does not fit in 64 bits.
std::optional<uint64_t> ExpectedImageLength(uint64_t width, uint64_t height, uint64_t pixelFormat);
// CheckLen against ExpectedImageLength; a product that does not fit is a mismatch
// with the all-ones expectation.
void CheckImageLen(size_t given, uint64_t width, uint64_t height, uint64_t pixelFormat, const char* function);

}  // namespace Pellix
