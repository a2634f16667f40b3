// The class tree of the buffer objects: what each class answers to the three
// casts, to IsCompressed and to dynamic casts, through every IBuffer part it has
// (the one inside each of its interfaces and the one inside its Buffer part).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace {

using namespace tavric::testing;
using Pellix::Buffer;
using Pellix::IBuffer;
using Pellix::IChunkData;
using Pellix::ICompressedImage;
using Pellix::IImage;

using BufferCasts = DeliveredBuffers;

// Every IBuffer part of the object.
std::vector<IBuffer*> PartsOf(Buffer* b) {
    // IBuffer is not a virtual base, so one object holds several, each at its own address: an
    // Image has the one in its Buffer part and the one in IImage, which makes 2; an
    // ImageExtendedChunk adds the one in IChunkData, which makes 3. The Buffer part is first in
    // the list.
    std::vector<IBuffer*> parts{static_cast<IBuffer*>(b)};
    if (auto* i = dynamic_cast<IImage*>(b)) parts.push_back(i);
    if (auto* c = dynamic_cast<IChunkData*>(b)) parts.push_back(c);
    if (auto* z = dynamic_cast<ICompressedImage*>(b)) parts.push_back(z);
    return parts;
}

// Takes plain addresses. The parts of one object lie at different addresses, so callers first turn
// each pointer into that of the whole object with a dynamic_cast to void*.
bool SameObject(const void* a, const void* b) { return a == b; }

TEST_F(BufferCasts, EveryPartOfEveryClassAnswersAlike) {
    std::vector<uint8_t> bytes(32, 0);
    // One row per way to build an object: the builder, then what every part of the result must
    // answer. The builders are run in the loop, one at a time, and the caller owns the result.
    struct Case {
        const char* name;
        std::function<Buffer*()> make;
        bool image, chunk, compressed;
        bool delivered;  // with a payload type to ask
        size_t parts;
    };
    const Case cases[] = {
        {"Image", [&] { return new Pellix::Image(stream_.get(), AddBuffer(bytes, kPayloadImage)); }, true, false, false,
         true, 2},
        {"ChunkData",
         [&] { return new Pellix::ChunkData(stream_.get(), AddBuffer(bytes, kPayloadChunkData), nullptr); }, false,
         true, false, true, 2},
        {"ImageExtendedChunk",
         [&] {
             return new Pellix::ImageExtendedChunk(stream_.get(), AddBuffer(bytes, kPayloadImageExtendedChunk),
                                                   nullptr);
         },
         true, true, false, true, 3},
        {"CompressedImage",
         [&] { return new Pellix::CompressedImage(stream_.get(), AddBuffer(bytes, kPayloadCompressed)); }, false, false,
         true, true, 2},
        {"CompressedImageExtendedChunk",
         [&] {
             return new Pellix::CompressedImageExtendedChunk(
                 stream_.get(), AddBuffer(bytes, kPayloadCompressedExtendedChunk), nullptr);
         },
         false, true, true, true, 3},
        {"Image()", [] { return new Pellix::Image(); }, true, false, false, false, 2},
        {"CompressedImage()", [] { return new Pellix::CompressedImage(); }, false, false, true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer* object = c.make();
        const void* whole = dynamic_cast<void*>(object);
        const std::vector<IBuffer*> parts = PartsOf(object);
        EXPECT_EQ(parts.size(), c.parts);
        // Building the object and finding its parts are left out of the count; the questions asked
        // in the loop below are what InfoCalls reports.
        fake_.ClearCalls();
        for (IBuffer* p : parts) {
            IImage* image = p->ToImage();
            IChunkData* chunk = p->ToChunkData();
            ICompressedImage* compressed = p->ToCompressedImage();
            EXPECT_EQ(image != nullptr, c.image);
            EXPECT_EQ(chunk != nullptr, c.chunk);
            EXPECT_EQ(compressed != nullptr, c.compressed);
            // The casts lead to the object's own parts, never to something else.
            if (image) {
                EXPECT_TRUE(SameObject(dynamic_cast<void*>(image), whole));
            }
            if (chunk) {
                EXPECT_TRUE(SameObject(dynamic_cast<void*>(chunk), whole));
            }
            if (compressed) {
                EXPECT_TRUE(SameObject(dynamic_cast<void*>(compressed), whole));
            }
            // The virtual casts have to agree with the language's own, both in the pointer and in
            // null.
            EXPECT_EQ(image, dynamic_cast<IImage*>(p));
            EXPECT_EQ(chunk, dynamic_cast<IChunkData*>(p));
            EXPECT_EQ(compressed, dynamic_cast<ICompressedImage*>(p));
            // The route to the buffer handle: a dynamic cast from any part.
            EXPECT_EQ(dynamic_cast<Buffer*>(p), object);
            if (c.delivered) {
                EXPECT_EQ(p->IsCompressed(), c.compressed);
                EXPECT_EQ(dynamic_cast<Buffer*>(p)->GetBufferHandle(), object->GetBufferHandle());
            } else {
                // A default-built object has no stream, so the question fails before it reaches
                // the producer; hence the 0 calls expected below.
                EXPECT_EQ(MessageOf([&] { p->IsCompressed(); }),
                          "InvalidArgumentException: DataStream is null (Buffer, Pellix::GetInfo)");
                EXPECT_EQ(object->GetBufferHandle(), nullptr);
            }
        }
        // One shared cell answers every part.
        EXPECT_EQ(InfoCalls(), c.delivered ? 1u : 0u);
        // The test owns the object. With at least 2 parts in each row, the last one is an
        // interface part, so this relies on a virtual destructor in IBuffer.
        delete parts.back();  // through an interface part: the whole object goes
    }
}

TEST_F(BufferCasts, IsCompressedFollowsThePayloadTypeAlone) {
    std::vector<uint8_t> bytes(32, 0);
    for (uint64_t payload : {kPayloadImage, kPayloadChunkData, kPayloadImageExtendedChunk, kPayloadCompressed,
                             kPayloadCompressedExtendedChunk}) {
        // A plain Buffer has no image or chunk class to answer from, so the result follows from
        // the payload type: true for the two compressed payloads, false for the other three.
        Buffer buffer(stream_.get(), AddBuffer(bytes, payload));
        EXPECT_EQ(buffer.IsCompressed(), payload == kPayloadCompressed || payload == kPayloadCompressedExtendedChunk)
            << payload;
    }
}

}  // namespace
