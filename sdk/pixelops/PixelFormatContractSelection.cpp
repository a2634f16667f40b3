/*
 * Runs one conversion by building a result image and passing it, with the source, to the virtual
 * handler for the source's format. Process and Shallow differ only in where the pixels live:
 * createImage allocates them, createShallow wraps the caller's buffer. Both ask the derived
 * contract for Len, Height, Width and PixelFormat before any handler runs, so a format the
 * contract rejects there fails with the contract's own exception. PendingResult holds the image
 * until the handler has returned.
 */
#include "sdk/pixelops/PixelFormatContractSelection.h"

#include <Pellix/PixelFormat.h>

#include <memory>
#include <string>
#include <utility>

#include "sdk/foundation/GenTLError.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/CopyImageProperties.h"

namespace Pellix {

namespace {

constexpr const char* kFile = "ImageFactoryInternal";

// A result that the run has not handed out yet: freed with its bytes (owned) or
// without them (the caller's destination) unless released.
struct PendingResult {
    Image* image;
    ~PendingResult() {
        if (!image) return;
        image->ReleaseOwnedData();
        delete image;
    }
    // Leaves null behind, which turns the destructor into a no-op once the caller owns the image.
    Image* Release() { return std::exchange(image, nullptr); }
};

}  // namespace

PixelFormatContractSelection::PixelFormatContractSelection(uint8_t* destination, size_t destinationLength)
    : destination_(destination), destinationLength_(destinationLength) {}

PixelFormatContractSelection::~PixelFormatContractSelection() = default;

bool PixelFormatContractSelection::RunHandler(uint64_t pixelFormat, IImage* source, IImage* result) {
    switch (pixelFormat) {
#define PELLIX_CONTRACT_CASE(name)  \
    case PixelFormatCode::name:     \
        impl##name(source, result); \
        return true;
        // The cases come from the same list that declares the handlers, so a format added to it
        // needs a handler in each contract. The calls are virtual and reach the derived class.
        PELLIX_CONTRACT_FORMATS(PELLIX_CONTRACT_CASE)
#undef PELLIX_CONTRACT_CASE
        default:
            return false;
    }
}

IImage* PixelFormatContractSelection::Process(IImage* source) {
    constexpr const char* kFunction = "PixelFormatContractSelection::Process";
    if (!source) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Image is null", kFile, kFunction, __LINE__);
    const uint64_t pixelFormat = source->GetPixelFormat();
    // The guard takes the image before the handler runs; if the handler throws or the format has
    // no case, the destructor frees it.
    PendingResult result{createImage(source)};
    if (!RunHandler(pixelFormat, source, result.image))
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Unexpected pixel format", kFile, kFunction, __LINE__);
    return result.Release();
}

IImage* PixelFormatContractSelection::Shallow(IImage* source) {
    constexpr const char* kFunction = "PixelFormatContractSelection::Shallow";
    const uint64_t pixelFormat = source->GetPixelFormat();
    // The source must not be null here, and the contract needs its destination constructor: a
    // default-built one has length 0 and fails for any non-zero Len.
    PendingResult result{createShallow(source, destination_, destinationLength_)};
    if (!RunHandler(pixelFormat, source, result.image))
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Unexpected pixel format", kFile, kFunction, __LINE__);
    return result.Release();
}

Image* PixelFormatContractSelection::createImage(IImage* source) {
    const uint64_t length = Len(source);
    const uint64_t height = Height(source);
    const uint64_t width = Width(source);
    const uint64_t pixelFormat = PixelFormat(source);
    // Zeroed, so that no byte a handler leaves alone reaches the caller undefined.
    auto data = std::make_unique<uint8_t[]>(length);
    auto image = std::make_unique<Image>();
    CopyImageProperties(source, image.get(), pixelFormat, data.get(), length, width, height);
    // Ownership is given up only after the properties are copied; an exception before this point
    // still frees the pixels and the image.
    data.release();
    return image.release();
}

Image* PixelFormatContractSelection::createShallow(IImage* source, uint8_t* buffer, uint64_t length) {
    // A longer destination is accepted: with a Len of 1000 and a buffer of 4096 the image is made
    // over all 4096 bytes.
    if (length < Len(source))
        ThrowOwnCheck(ExceptionClass::Access, "insufficient buffer", kFile,
                      "PixelFormatContractSelection::createShallow", __LINE__);
    const uint64_t height = Height(source);
    const uint64_t width = Width(source);
    const uint64_t pixelFormat = PixelFormat(source);
    auto image = std::make_unique<Image>();
    CopyImageProperties(source, image.get(), pixelFormat, buffer, length, width, height);
    image->SetShallow(true);
    return image.release();
}

void PixelFormatContractSelection::implNone(IImage* source, IImage*) {
    // AlgorithmName is virtual, so the text names the contract that refused, such as "select
    // bits". The result is left untouched for the caller's guard to free.
    ThrowOwnCheck(ExceptionClass::InvalidArgument,
                  std::string(AlgorithmName()) + " algorithm not available for pixel format " +
                      GetPixelFormatName(static_cast<uint32_t>(source->GetPixelFormat())),
                  kFile, "PixelFormatContractSelection::implNone", __LINE__);
}

}  // namespace Pellix
