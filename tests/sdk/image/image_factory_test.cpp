// The image factory's creating, copying and destroying exports: their checks in
// order, the values of what they make, who owns which bytes, and the objects they
// refuse (delivered ones, and images of classes the SDK did not write).
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/Pellix.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/image/user_images.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace tavric::testing;
using Pellix::ImageFactory;

constexpr uint64_t kMono10p = 0x010A0046;
// Messages are compared as whole strings, so these endings have to match to the character,
// including the backquote and the apostrophe. They name the helper that threw, while the text
// before them names the public call that was made.
constexpr const char* kParam = " (ImageFactory, `anonymous-namespace'::CheckParam)";
constexpr const char* kLen = " (ImageFactory, `anonymous-namespace'::CheckLen)";

using Factory = FactoryImages;

// Every value of an image, in one comparable list.
std::vector<uint64_t> ValuesOf(Pellix::IImage* i) {
    // The order matters, because one test compares the result with a literal list of 21 numbers.
    // The data address is left out, so an image and its copy can be equal. The endianness goes
    // through uint32_t so that a negative value would not be widened to 64 one-bits.
    return {i->GetSizeFilled(),     i->GetDataSize(),    i->GetBufferSize(),
            i->GetFrameId(),        i->GetPayloadType(), i->IsImagePresent(),
            i->ContainsChunkData(), i->IsIncomplete(),   i->IsDataLargerThanBuffer(),
            i->IsCompressed(),      i->GetWidth(),       i->GetHeight(),
            i->GetOffsetX(),        i->GetOffsetY(),     i->GetPaddingX(),
            i->GetPaddingY(),       i->GetPixelFormat(), uint64_t(uint32_t(i->GetPixelEndianness())),
            i->GetTimestampNs(),    i->GetTimestamp(),   i->GetCustomBufferInfo()};
}

// Before the system is opened and after it is closed nothing is made and nothing
// freed; in between the same calls work.
TEST(FactoryState, RefusesEverythingWhileNoSystemIsOpen) {
    ScopedWorkDir dir;
    FakeProducer fake;
    // 16 bytes fit a 4 x 4 image with one byte per pixel, so the length check has nothing to
    // object to and only the missing system can cause a refusal.
    const std::vector<uint8_t> bytes(16, 7);
    const std::string createText =
        "RuntimeException: Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize "
        "(Pellix::ImageFactory::Create) (ImageFactory, `anonymous-namespace'::CheckInit)";
    const std::string destroyText =
        "RuntimeException: Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize "
        "(ImageFactory, Pellix::ImageFactory::Destroy)";
    EXPECT_EQ(MessageOf([&] { ImageFactory::Create(bytes.data(), 16, 4, 4, kMono8); }), createText);

    Pellix::ISystem* system = Pellix::OpenSystem();
    Pellix::IImage* image = ImageFactory::Create(bytes.data(), 16, 4, 4, kMono8);
    // This image is deliberately left alive when the system closes. It serves to show that Destroy
    // refuses it afterwards, and it is also the source of the refused Copy below.
    Pellix::IImage* kept = ImageFactory::Create(bytes.data(), 16, 4, 4, kMono8);
    ImageFactory::Destroy(image);
    Pellix::CloseSystem(system);

    EXPECT_EQ(MessageOf([&] { ImageFactory::Create(bytes.data(), 16, 4, 4, kMono8); }), createText);
    // The refusal comes before anything is freed, so kept remains a valid image and can be
    // released at the end of the test.
    EXPECT_EQ(MessageOf([&] { ImageFactory::Destroy(kept); }), destroyText);
    // The null pointer would be an error of its own, but the message is the one about the SDK. The
    // state is checked before the argument.
    EXPECT_EQ(MessageOf([&] { ImageFactory::DestroyCompressedImage(nullptr); }),
              "RuntimeException: Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize "
              "(ImageFactory, Pellix::ImageFactory::DestroyCompressedImage)");
    const struct {
        const char* name;
        std::function<void()> call;
    } others[] = {
        {"CreateEmpty", [&] { ImageFactory::CreateEmpty(16, 4, 4, kMono8); }},
        {"Shallow", [&] { ImageFactory::Shallow(bytes.data(), 16, 4, 4, kMono8); }},
        {"CreateCompressedImage", [&] { ImageFactory::CreateCompressedImage(bytes.data(), 16, kQoiMono8); }},
        {"Copy", [&] { ImageFactory::Copy(kept); }},
        {"CopyCompressedImage", [&] { ImageFactory::CopyCompressedImage(nullptr); }},
        {"DecompressImage", [&] { ImageFactory::DecompressImage(nullptr); }},
    };
    // These calls share one helper for the state check, so their messages differ only in the
    // function name. The destroying calls above name themselves at the end of the text instead.
    for (const auto& o : others)
        EXPECT_EQ(MessageOf(o.call), std::string("RuntimeException: Pellix SDK never initialized, open system "
                                                 "(Pellix::OpenSystem) to initialize (Pellix::ImageFactory::") +
                                         o.name + ") (ImageFactory, `anonymous-namespace'::CheckInit)");
    // The image that outlived the system can no longer go back through the factory.
    Pellix::SetSdkInitialized();
    ImageFactory::Destroy(kept);
    Pellix::ClearSdkInitialized();
}

// Each refused call with its whole message; the argument checks run in their order
// (the pointer before the sizes, the sizes before the length).
TEST_F(Factory, RefusesBadArgumentsInOrder) {
    // 640 x 480 bytes, the 307200 that the length check expects for Mono8. Cases that pass this
    // pointer with a wrong size or length are refused before any byte is read.
    std::vector<uint8_t> bytes(640 * 480);
    const uint8_t* d = bytes.data();
    // These two implement the public interfaces without being SDK classes. The copy cases reject
    // them by payload type and the destroy cases because the factory did not make them.
    UserImage user;
    UserCompressedImage userCompressed;
    std::vector<uint8_t> chunkBytes(32);
    Pellix::Image chunkPayload(stream_.get(), AddBuffer(chunkBytes, kPayloadChunkData));
    // The expected length is width * height * bits per pixel / 8, rounded down: 3 x 1 pixels of 10
    // bits are 30 bits, hence 3 bytes. A width of 2^61 + 1 with height 8 and 8 bits comes to 2^67
    // + 64 bits, which wraps to 64 bits or 8 bytes in 64-bit arithmetic. The factory must not
    // accept 8 there, and it reports the largest 64-bit value as the expected length.
    const struct {
        const char* name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"null data before a zero width", [&] { ImageFactory::Create(nullptr, 0, 0, 480, kMono8); },
         std::string("InvalidArgumentException: Data is null (Pellix::ImageFactory::Create)") + kParam},
        {"zero length", [&] { ImageFactory::Create(d, 0, 0, 480, kMono8); },
         std::string("InvalidArgumentException: Param is 0 (Pellix::ImageFactory::Create)") + kParam},
        {"zero width", [&] { ImageFactory::Create(d, 307200, 0, 480, kMono8); },
         std::string("InvalidArgumentException: Param is 0 (Pellix::ImageFactory::Create)") + kParam},
        {"zero height", [&] { ImageFactory::Create(d, 307200, 640, 0, kMono8); },
         std::string("InvalidArgumentException: Param is 0 (Pellix::ImageFactory::Create)") + kParam},
        {"one byte short", [&] { ImageFactory::Create(d, 307199, 640, 480, kMono8); },
         std::string("InvalidArgumentException: Buffer length 307199 does not match expected 307200 "
                     "(Pellix::ImageFactory::Create)") +
             kLen},
        {"10-bit packed 3 x 1 is 3 bytes", [&] { ImageFactory::Create(d, 4, 3, 1, kMono10p); },
         std::string("InvalidArgumentException: Buffer length 4 does not match expected 3 "
                     "(Pellix::ImageFactory::Create)") +
             kLen},
        {"a size whose bit count wraps to 8 bytes", [&] { ImageFactory::Create(d, 8, (1ull << 61) + 1, 8, kMono8); },
         std::string("InvalidArgumentException: Buffer length 8 does not match expected 18446744073709551615 "
                     "(Pellix::ImageFactory::Create)") +
             kLen},
        {"empty of zero length", [&] { ImageFactory::CreateEmpty(0, 640, 480, kMono8); },
         std::string("InvalidArgumentException: Param is 0 (Pellix::ImageFactory::CreateEmpty)") + kParam},
        {"empty of a wrong length", [&] { ImageFactory::CreateEmpty(10, 640, 480, kMono8); },
         std::string("InvalidArgumentException: Buffer length 10 does not match expected 307200 "
                     "(Pellix::ImageFactory::CreateEmpty)") +
             kLen},
        {"shallow of null", [&] { ImageFactory::Shallow(nullptr, 307200, 640, 480, kMono8); },
         std::string("InvalidArgumentException: Data is null (Pellix::ImageFactory::Shallow)") + kParam},
        {"shallow that wraps", [&] { ImageFactory::Shallow(d, 8, 8, (1ull << 61) + 1, kMono8); },
         std::string("InvalidArgumentException: Buffer length 8 does not match expected 18446744073709551615 "
                     "(Pellix::ImageFactory::Shallow)") +
             kLen},
        {"compressed of null", [&] { ImageFactory::CreateCompressedImage(nullptr, 10, kQoiMono8); },
         std::string("InvalidArgumentException: Data is null (Pellix::ImageFactory::CreateCompressedImage)") + kParam},
        {"compressed of zero length", [&] { ImageFactory::CreateCompressedImage(d, 0, kQoiMono8); },
         std::string("InvalidArgumentException: Param is 0 (Pellix::ImageFactory::CreateCompressedImage)") + kParam},
        {"compressed as Mono8", [&] { ImageFactory::CreateCompressedImage(d, 10, kMono8); },
         "InvalidArgumentException: Param is not a compressed pixel format (Mono8) (ImageFactory, "
         "Pellix::ImageFactory::CreateCompressedImage)"},
        {"compressed as 0", [&] { ImageFactory::CreateCompressedImage(d, 10, 0); },
         "InvalidArgumentException: Param is not a compressed pixel format (InvalidPixelFormat) (ImageFactory, "
         "Pellix::ImageFactory::CreateCompressedImage)"},
        {"compressed with bit 32 set", [&] { ImageFactory::CreateCompressedImage(d, 10, kQoiMono8 | 1ull << 32); },
         "InvalidArgumentException: Param is not a compressed pixel format (QOI_Mono8) (ImageFactory, "
         "Pellix::ImageFactory::CreateCompressedImage)"},
        {"copy of null", [&] { ImageFactory::Copy(nullptr); },
         std::string("InvalidArgumentException: Image is null (Pellix::ImageFactory::Copy)") + kParam},
        {"copy of chunk data", [&] { ImageFactory::Copy(&chunkPayload); },
         "InvalidArgumentException: Chunk data copy not implemented (ImageFactory, Pellix::ImageFactory::Copy)"},
        {"copy of a user's image", [&] { ImageFactory::Copy(&user); },
         "InvalidArgumentException: Unknown payload type (ImageFactory, Pellix::ImageFactory::Copy)"},
        {"compressed copy of null", [&] { ImageFactory::CopyCompressedImage(nullptr); },
         std::string("InvalidArgumentException: Image is null (Pellix::ImageFactory::CopyCompressedImage)") + kParam},
        {"compressed copy of a user's image", [&] { ImageFactory::CopyCompressedImage(&userCompressed); },
         "InvalidArgumentException: Unknown payload type (ImageFactory, Pellix::ImageFactory::CopyCompressedImage)"},
        {"destroy of null", [&] { ImageFactory::Destroy(nullptr); },
         "InvalidArgumentException: Image is null (ImageFactory, Pellix::ImageFactory::Destroy)"},
        {"destroy of a user's image", [&] { ImageFactory::Destroy(&user); },
         "InvalidArgumentException: Failure destroying image because image not from factory (probably due to "
         "image being from device) (ImageFactory, Pellix::ImageFactory::Destroy)"},
        {"compressed destroy of null", [&] { ImageFactory::DestroyCompressedImage(nullptr); },
         "InvalidArgumentException: Image is null (ImageFactory, Pellix::ImageFactory::DestroyCompressedImage)"},
        {"compressed destroy of a user's image", [&] { ImageFactory::DestroyCompressedImage(&userCompressed); },
         "InvalidArgumentException: Failure destroying compressed image because compressed image not from factory "
         "(probably due to compressed image being from device) (ImageFactory, "
         "Pellix::ImageFactory::DestroyCompressedImage)"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.name;
    // The object counts the calls made on it. Destroy has to recognize a foreign image without
    // calling any of its methods, so the single call comes from Copy.
    EXPECT_EQ(user.calls, 1) << "a user's image is asked its payload type by Copy, and nothing else";
}

TEST_F(Factory, CreatesImagesWithFixedValuesAndOwnBytes) {
    std::vector<uint8_t> bytes(640 * 480);
    // The factor 13 is odd, so any 256 neighbouring bytes are all different, starting with 5, 18,
    // 31. A shifted or partly copied image would not match.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
    const std::vector<uint8_t> original = bytes;
    // Forgets the producer calls made while the fixture was set up, so the count checked near the
    // end covers only the factory's work.
    fake_.ClearCalls();
    Pellix::IImage* image = ImageFactory::Create(bytes.data(), bytes.size(), 640, 480, kMono8);
    std::fill(bytes.begin(), bytes.end(), 0);  // the caller's memory is its own again at once
    // In the order of ValuesOf: three sizes of 307200, frame id 0, payload type 1 and image
    // present, then zeros up to the width and height. Offsets, padding, endianness and all times
    // are 0, because no device delivered this image.
    EXPECT_EQ(ValuesOf(image), (std::vector<uint64_t>{307200, 307200, 307200, 0, 1, 1,      0, 0, 0, 0, 640,
                                                      480,    0,      0,      0, 0, kMono8, 0, 0, 0, 0}));
    EXPECT_EQ(std::memcmp(image->GetData(), original.data(), original.size()), 0);
    // A factory image has no buffer in the producer, so there is no handle that could be queued.
    EXPECT_EQ(dynamic_cast<Pellix::Buffer*>(image)->GetBufferHandle(), nullptr);

    // Three pixels of 10 bits again count as 3 bytes. The new memory is expected to be zeroed, so
    // a caller does not see leftovers of earlier allocations.
    Pellix::IImage* empty = ImageFactory::CreateEmpty(3, 3, 1, kMono10p);
    EXPECT_EQ(empty->GetDataSize(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(empty->GetData(), empty->GetData() + 3), std::vector<uint8_t>(3, 0));
    EXPECT_EQ(empty->GetPixelFormat(), kMono10p);

    // The bytes begin with the QOI magic but are shorter than the 14-byte header of that format.
    // Creation still succeeds, which shows that the content is stored and not parsed.
    const uint8_t compressedBytes[] = {'q', 'o', 'i', 'f', 1, 2, 3};
    Pellix::ICompressedImage* compressed = ImageFactory::CreateCompressedImage(compressedBytes, 7, kQoiMono8);
    EXPECT_NE(compressed->GetData(), compressedBytes);
    EXPECT_EQ(std::memcmp(compressed->GetData(), compressedBytes, 7), 0);
    EXPECT_EQ(
        (std::vector<uint64_t>{compressed->GetSizeFilled(), compressed->GetDataSize(), compressed->GetBufferSize(),
                               compressed->GetPayloadType(), compressed->GetPixelFormat(), compressed->GetTimestamp(),
                               compressed->GetCustomBufferInfo(), compressed->GetFrameId(),
                               compressed->IsImagePresent(), compressed->IsIncomplete(), compressed->IsCompressed()}),
        (std::vector<uint64_t>{7, 7, 7, 1001, kQoiMono8, 0, 0, 0, 1, 0, 1}));
    // Making these images and reading their values must work without the producer. Delivered
    // images differ in that they are built on a stream and a buffer handle.
    EXPECT_EQ(ProducerCalls(), 0u);
    ImageFactory::Destroy(image);
    ImageFactory::Destroy(empty);
    ImageFactory::DestroyCompressedImage(compressed);
}

// A shallow image is a view of the caller's memory; its copy owns a snapshot.
TEST_F(Factory, ShallowImagesShowTheCallersMemoryAndLeaveIt) {
    std::vector<uint8_t> bytes(12, 1);
    Pellix::IImage* view = ImageFactory::Shallow(bytes.data(), 12, 4, 3, kMono8);
    EXPECT_EQ(view->GetData(), bytes.data());
    // Writing through the vector after the view exists must show up in the view. This would fail
    // if Shallow had copied the bytes.
    bytes[5] = 99;
    EXPECT_EQ(view->GetData()[5], 99);
    // The copy is taken while byte 5 is 99. The vector then changes to 7, so reading 99 from the
    // copy proves that it has its own memory, although its source was only a view.
    Pellix::IImage* copy = ImageFactory::Copy(view);
    bytes[5] = 7;
    ASSERT_NE(copy->GetData(), bytes.data());
    EXPECT_EQ(copy->GetData()[5], 99);
    EXPECT_EQ(ValuesOf(copy), ValuesOf(view));
    // Destroying the view removes the object but not the pixels. The vector is still read on the
    // next line and frees its memory itself, whereas the copy's bytes go with the copy.
    ImageFactory::Destroy(view);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 1, 1, 1, 7, 1, 1, 1, 1, 1, 1}));  // still there to read
    ImageFactory::Destroy(copy);  // owns its bytes (ASan: no leak, no double free)
}

// Copies of delivered images keep their class and every value, outlive the
// source, and go back through Destroy; the delivered objects themselves are
// refused and stay whole.
TEST_F(Factory, CopiesDeliveredObjectsAndRefusesToDestroyThem) {
    const uint64_t payloadTypes[] = {kPayloadImage, kPayloadImageExtendedChunk};
    for (uint64_t payloadType : payloadTypes) {
        SCOPED_TRACE(payloadType);
        std::vector<uint8_t> bytes(32);
        // The bytes run from 1 to 32, so none is zero. When the source is cleared further down,
        // index 31 must still read 32 in the copy.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i + 1);
        // Both branches of the conditional need one common pointer type, hence the cast to the
        // base class. The object really created decides what Copy produces, and the dynamic_cast
        // below checks that the extended chunk class is kept.
        std::unique_ptr<Pellix::Image> delivered(payloadType == kPayloadImage
                                                     ? new Pellix::Image(stream_.get(), AddBuffer(bytes, payloadType))
                                                     : static_cast<Pellix::Image*>(new Pellix::ImageExtendedChunk(
                                                           stream_.get(), AddBuffer(bytes, payloadType), nullptr)));
        Pellix::IImage* copy = ImageFactory::Copy(delivered.get());
        EXPECT_EQ(copy->GetPayloadType(), payloadType);
        EXPECT_EQ(dynamic_cast<Pellix::ImageExtendedChunk*>(copy) != nullptr, payloadType != kPayloadImage);
        // Taken while the delivered object still exists, since its values cannot be asked for
        // after the reset. The copy is compared with this list once its source is gone.
        const std::vector<uint64_t> values = ValuesOf(delivered.get());
        // The object belongs to the unique_ptr. If Destroy freed it instead of refusing, the reset
        // further down would delete it a second time.
        EXPECT_EQ(MessageOf([&] { ImageFactory::Destroy(delivered.get()); }),
                  "InvalidArgumentException: Failure destroying image because image not from factory (probably due "
                  "to image being from device) (ImageFactory, Pellix::ImageFactory::Destroy)");
        EXPECT_EQ(delivered->GetData(), bytes.data()) << "the refused object is untouched";
        delivered.reset();  // as a requeue does
        // Clearing the memory plays the part of a producer that fills a requeued buffer again. A
        // copy that still pointed into it would now read zeros.
        std::fill(bytes.begin(), bytes.end(), 0);
        EXPECT_EQ(ValuesOf(copy), values);
        EXPECT_EQ(copy->GetData()[31], 32);
        ImageFactory::Destroy(copy);
    }
    const uint64_t compressedTypes[] = {kPayloadCompressed, kPayloadCompressedExtendedChunk};
    for (uint64_t payloadType : compressedTypes) {
        SCOPED_TRACE(payloadType);
        std::vector<uint8_t> bytes(16, 3);
        // Compressed objects have a class hierarchy of their own and therefore their own copy and
        // destroy calls. The cast again gives both branches the type of the base class.
        std::unique_ptr<Pellix::CompressedImage> delivered(
            payloadType == kPayloadCompressed
                ? new Pellix::CompressedImage(stream_.get(), AddBuffer(bytes, payloadType, 8, 4, kQoiMono8))
                : static_cast<Pellix::CompressedImage*>(new Pellix::CompressedImageExtendedChunk(
                      stream_.get(), AddBuffer(bytes, payloadType, 8, 4, kQoiMono8), nullptr)));
        Pellix::ICompressedImage* copy = ImageFactory::CopyCompressedImage(delivered.get());
        EXPECT_EQ(copy->GetPayloadType(), payloadType);
        EXPECT_EQ(copy->GetPixelFormat(), kQoiMono8);
        // The refusal is checked while the copy already exists, so having been copied by the
        // factory does not make the source one of its own objects.
        EXPECT_EQ(MessageOf([&] { ImageFactory::DestroyCompressedImage(delivered.get()); }),
                  "InvalidArgumentException: Failure destroying compressed image because compressed image not from "
                  "factory (probably due to compressed image being from device) (ImageFactory, "
                  "Pellix::ImageFactory::DestroyCompressedImage)");
        delivered.reset();
        // Reads the copy after its source object has been deleted. The copy is then released
        // through the compressed variant of Destroy, the counterpart of the call that made it.
        EXPECT_EQ(copy->GetData()[0], 3);
        ImageFactory::DestroyCompressedImage(copy);
    }
}

}  // namespace
