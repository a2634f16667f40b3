/*
 * Guards the arguments of image functions and turns a failed check into an exception through
 * ThrowOwnCheck. A check takes the name of its caller as text, does nothing on valid input and
 * otherwise does not return. The length checks build on one another: CheckImageLen works out the
 * expected size with ExpectedImageLength and hands the comparison to CheckLen, which reports
 * through Mismatch and Refuse.
 */
#include "sdk/image/ImageFactoryChecks.h"

#include <limits>
#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix {

namespace {

// The line reported is the one inside this function, so the check name and the caller's name are
// what tell failures apart.
[[noreturn]] void Refuse(const char* check, const std::string& body, const char* function) {
    ThrowOwnCheck(ExceptionClass::InvalidArgument, body + " (" + function + ")", kImageFactoryFile, check, __LINE__);
}

constexpr const char* kCheckParam = PELLIX_ANONYMOUS_FUNCTION("CheckParam");

[[noreturn]] void Mismatch(uint64_t given, uint64_t expected, const char* function) {
    Refuse(PELLIX_ANONYMOUS_FUNCTION("CheckLen"),
           "Buffer length " + std::to_string(given) + " does not match expected " + std::to_string(expected), function);
}

}  // namespace

void CheckInit(const char* function) {
    if (IsSdkInitialized()) return;
    ThrowOwnCheck(
        ExceptionClass::Runtime,
        std::string("Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize (") + function + ")",
        kImageFactoryFile, PELLIX_ANONYMOUS_FUNCTION("CheckInit"), __LINE__);
}

void CheckParam(IImage* image, const char* function) {
    if (!image) Refuse(kCheckParam, "Image is null", function);
}

void CheckParam(ICompressedImage* image, const char* function) {
    if (!image) Refuse(kCheckParam, "Image is null", function);
}

void CheckParam(const uint8_t* data, const char* function) {
    if (!data) Refuse(kCheckParam, "Data is null", function);
}

void CheckParam(uint8_t* destination, const char* function) {
    if (!destination) Refuse(kCheckParam, "Ddata is null", function);
}

void CheckParam(size_t size, const char* function) {
    if (size == 0) Refuse(kCheckParam, "Param is 0", function);
}

void CheckLen(size_t given, size_t expected, const char* function) {
    if (given != expected) Mismatch(given, expected, function);
}

std::optional<uint64_t> ExpectedImageLength(uint64_t width, uint64_t height, uint64_t pixelFormat) {
    // Bits 16 to 23 of the format code hold the bits per pixel: 0x02180014 gives 0x18, 24 bits, so
    // 640 x 480 pixels need 921600 bytes.
    const uint64_t bitsPerPixel = (pixelFormat >> 16) & 0xFF;
    uint64_t bits = 0;
    if (__builtin_mul_overflow(width, bitsPerPixel, &bits) || __builtin_mul_overflow(bits, height, &bits))
        return std::nullopt;
    return bits / 8;
}

void CheckImageLen(size_t given, uint64_t width, uint64_t height, uint64_t pixelFormat, const char* function) {
    const std::optional<uint64_t> expected = ExpectedImageLength(width, height, pixelFormat);
    // No length can match an image of that size, not even the all-ones one.
    if (!expected) Mismatch(given, std::numeric_limits<uint64_t>::max(), function);
    // Mismatch does not return, so the optional holds a value here.
    CheckLen(given, *expected, function);
}

}  // namespace Pellix
