// The image factory's creating, copying and destroying exports.
#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "gentl/api/gentl.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix {

namespace {

// CreateCompressedImage accepts just the pixel formats in this table, so a new compressed format
// stays refused until it is added here.
constexpr uint64_t kCompressedFormats[] = {0x81080A00, 0x81080B00, 0x81080B01, 0x81080B02, 0x81080B03,
                                           0x82180A01, 0x82180A02, 0x82180A03, 0x82180A04};

// The caller passes its own line, so the report points at the failed check and not at this helper.
// Being noreturn, it lets Copy and CopyCompressedImage end in a refusal without returning a value.
[[noreturn]] void Refuse(ExceptionClass cls, const std::string& text, const char* function, int line) {
    ThrowOwnCheck(cls, text, kImageFactoryFile, function, line);
}

// The checks of Create, CreateEmpty and Shallow after the data pointer.
void CheckImageArguments(size_t dataLength, size_t width, size_t height, uint64_t pixelFormat, const char* function) {
    CheckParam(dataLength, function);
    CheckParam(width, function);
    CheckParam(height, function);
    CheckImageLen(dataLength, width, height, pixelFormat, function);
}

// Wraps an Image around data without copying it; shallow records whether the bytes stay the user's
// (true) or belong to the image (false).
IImage* NewImage(const uint8_t* data, size_t dataLength, size_t width, size_t height, uint64_t pixelFormat,
                 bool shallow) {
    auto image = std::make_unique<Image>();
    // Fields not set below, such as offsets, paddings and time stamp, go into the image as
    // ImageValues constructs them.
    ImageValues values;
    values.data = data;
    values.length = dataLength;
    values.width = width;
    values.height = height;
    values.pixelFormat = pixelFormat;
    values.shallow = shallow;
    // The unique_ptr still holds the image here, so a failed allocation inside SetValues deletes
    // the half-filled object.
    image->SetValues(values);
    return image.release();
}

// The destroys' own checks: open SDK, an image, and none that a device delivered.
void CheckDestroy(Buffer* object, bool isNull, const char* notFromFactory, const char* function) {
    // The order decides the report: with the SDK closed, even a null image gets the Runtime error
    // and not InvalidArgument.
    if (!IsSdkInitialized())
        Refuse(ExceptionClass::Runtime, "Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize",
               function, __LINE__);
    // The callers' dynamic_cast gives null for a null image and for a foreign class alike; isNull
    // carries the difference, so that each gets its own message.
    if (isNull) Refuse(ExceptionClass::InvalidArgument, "Image is null", function, __LINE__);
    // A user's own implementation is no factory object either.
    if (!object || object->IsDelivered()) Refuse(ExceptionClass::InvalidArgument, notFromFactory, function, __LINE__);
}

// The data goes first, while the object that knows it still exists. The delete runs through
// Buffer*, so Buffer's destructor must be virtual for the derived parts to be destroyed.
void Release(Buffer* object) {
    object->ReleaseOwnedData();
    delete object;
}

}  // namespace

ImageFactory& ImageFactory::operator=(const ImageFactory&) { return *this; }
ImageFactory& ImageFactory::operator=(ImageFactory&&) { return *this; }

IImage* ImageFactory::Create(const uint8_t* data, size_t dataLength, size_t width, size_t height,
                             uint64_t pixelFormat) {
    constexpr const char* kFunction = "Pellix::ImageFactory::Create";
    CheckInit(kFunction);
    CheckParam(data, kFunction);
    CheckImageArguments(dataLength, width, height, pixelFormat, kFunction);
    // The arguments have passed by now, so a refused call allocates nothing. The unique_ptr frees
    // the array if NewImage throws.
    auto bytes = std::make_unique<uint8_t[]>(dataLength);
    std::memcpy(bytes.get(), data, dataLength);
    IImage* image = NewImage(bytes.get(), dataLength, width, height, pixelFormat, false);
    // The image holds the pointer now; without this release the array would be freed on return and
    // the image left with a dangling pointer.
    bytes.release();
    return image;
}

IImage* ImageFactory::CreateEmpty(size_t dataLength, size_t width, size_t height, uint64_t pixelFormat) {
    constexpr const char* kFunction = "Pellix::ImageFactory::CreateEmpty";
    CheckInit(kFunction);
    CheckImageArguments(dataLength, width, height, pixelFormat, kFunction);
    auto bytes = std::make_unique<uint8_t[]>(dataLength);  // value-initialised: zeros
    IImage* image = NewImage(bytes.get(), dataLength, width, height, pixelFormat, false);
    bytes.release();
    return image;
}

IImage* ImageFactory::Shallow(const uint8_t* data, size_t dataLength, size_t width, size_t height,
                              uint64_t pixelFormat) {
    constexpr const char* kFunction = "Pellix::ImageFactory::Shallow";
    CheckInit(kFunction);
    CheckParam(data, kFunction);
    CheckImageArguments(dataLength, width, height, pixelFormat, kFunction);
    // The image points straight into the user's memory, which must therefore stay valid as long as
    // the image's data is read.
    return NewImage(data, dataLength, width, height, pixelFormat, true);
}

ICompressedImage* ImageFactory::CreateCompressedImage(const uint8_t* data, size_t dataLength, uint64_t pixelFormat) {
    constexpr const char* kFunction = "Pellix::ImageFactory::CreateCompressedImage";
    CheckInit(kFunction);
    CheckParam(data, kFunction);
    CheckParam(dataLength, kFunction);
    // The search compares all 64 bits, and only the message narrows the format to 32: 0x181080A00
    // is refused although its low half, 0x81080A00, is listed.
    if (std::find(std::begin(kCompressedFormats), std::end(kCompressedFormats), pixelFormat) ==
        std::end(kCompressedFormats))
        Refuse(ExceptionClass::InvalidArgument,
               std::string("Param is not a compressed pixel format (") +
                   GetPixelFormatName(static_cast<uint32_t>(pixelFormat)) + ")",
               kFunction, __LINE__);
    auto bytes = std::make_unique<uint8_t[]>(dataLength);
    std::memcpy(bytes.get(), data, dataLength);
    auto image = std::make_unique<CompressedImage>();
    image->SetFactoryValues(bytes.release(), dataLength, pixelFormat);
    return image.release();
}

IImage* ImageFactory::Copy(IImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::Copy";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    // The payload type picks the branch and the cast then confirms the class; when they disagree,
    // control falls through to the last refusal.
    const uint64_t payloadType = image->GetPayloadType();
    if (payloadType == GenTL::PAYLOAD_TYPE_IMAGE) {
        // This copies the Image part alone, so an object with chunk data needs the branch below,
        // which builds the derived class.
        if (auto* source = dynamic_cast<Image*>(image)) return new Image(*source);
    } else if (payloadType == GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK) {
        if (auto* source = dynamic_cast<ImageExtendedChunk*>(image))
            return static_cast<Image*>(new ImageExtendedChunk(*source));
    } else if (payloadType == GenTL::PAYLOAD_TYPE_CHUNK_DATA) {
        Refuse(ExceptionClass::InvalidArgument, "Chunk data copy not implemented", kFunction, __LINE__);
    }
    // Also an image of a class the SDK did not write, whatever it says it carries.
    Refuse(ExceptionClass::InvalidArgument, "Unknown payload type", kFunction, __LINE__);
}

ICompressedImage* ImageFactory::CopyCompressedImage(ICompressedImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::CopyCompressedImage";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    // The same two-step choice as in Copy, but plain chunk data has no branch here and gets the
    // general refusal.
    const uint64_t payloadType = image->GetPayloadType();
    if (payloadType == GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE) {
        if (auto* source = dynamic_cast<CompressedImage*>(image)) return new CompressedImage(*source);
    } else if (payloadType == GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_CHUNK) {
        if (auto* source = dynamic_cast<CompressedImageExtendedChunk*>(image))
            return static_cast<CompressedImage*>(new CompressedImageExtendedChunk(*source));
    }
    Refuse(ExceptionClass::InvalidArgument, "Unknown payload type", kFunction, __LINE__);
}

void ImageFactory::Destroy(IImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::Destroy";
    constexpr const char* kNotFromFactory =
        "Failure destroying image because image not from factory (probably due to image being from device)";
    auto* object = dynamic_cast<Image*>(image);
    CheckDestroy(object, image == nullptr, kNotFromFactory, kFunction);
    // CheckDestroy has thrown if object is null, so it can be used from here on. A refusal below
    // leaves the image undeleted.
    const uint64_t payloadType = object->GetPayloadType();
    if (payloadType == GenTL::PAYLOAD_TYPE_IMAGE) return Release(object);
    if (payloadType == GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK) {
        // The payload type alone does not prove the class: an object that reports chunk data but
        // lacks the chunk part is refused.
        if (!dynamic_cast<ImageExtendedChunk*>(object))
            Refuse(ExceptionClass::InvalidArgument, kNotFromFactory, kFunction, __LINE__);
        return Release(object);
    }
    if (payloadType == GenTL::PAYLOAD_TYPE_CHUNK_DATA)
        Refuse(ExceptionClass::InvalidArgument, "Chunk data destroy not implemented", kFunction, __LINE__);
    Refuse(ExceptionClass::InvalidArgument, "Unknown payload type", kFunction, __LINE__);
}

void ImageFactory::DestroyCompressedImage(ICompressedImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::DestroyCompressedImage";
    constexpr const char* kNotFromFactory =
        "Failure destroying compressed image because compressed image not from factory (probably due to "
        "compressed image being from device)";
    auto* object = dynamic_cast<CompressedImage*>(image);
    CheckDestroy(object, image == nullptr, kNotFromFactory, kFunction);
    // Null, foreign and delivered frames are ruled out by now; what remains is to settle which
    // payload types may be deleted.
    const uint64_t payloadType = object->GetPayloadType();
    if (payloadType == GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE) return Release(object);
    if (payloadType == GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_CHUNK) {
        if (!dynamic_cast<CompressedImageExtendedChunk*>(object))
            Refuse(ExceptionClass::InvalidArgument, kNotFromFactory, kFunction, __LINE__);
        return Release(object);
    }
    Refuse(ExceptionClass::InvalidArgument, "Unknown payload type", kFunction, __LINE__);
}

}  // namespace Pellix
