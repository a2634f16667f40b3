// Deep copies of delivered buffer objects: own bytes, equal values, no handle, no
// producer call afterwards, and still whole after the source is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace {

using namespace tavric::testing;
using namespace GenTL;
using Pellix::Buffer;
using Pellix::IBuffer;

using BufferCopies = DeliveredBuffers;

// Every value of the object through its interfaces, in one list.
std::vector<uint64_t> ValuesOf(Buffer& b) {
    // Ten values come from IBuffer; an Image adds twelve and a CompressedImage four, so lists of
    // 22 and 14 entries are compared. The data pointer is left out because a copy's must differ
    // from the source's.
    IBuffer& i = b;
    std::vector<uint64_t> v{i.GetSizeFilled(),          i.GetDataSize(),    i.GetBufferSize(),     i.GetFrameId(),
                            i.GetPayloadType(),         i.IsImagePresent(), i.ContainsChunkData(), i.IsIncomplete(),
                            i.IsDataLargerThanBuffer(), i.IsCompressed()};
    if (auto* image = dynamic_cast<Pellix::Image*>(&b)) {
        // The list takes its element type from its entries, which must all agree; the endianness
        // is of another type and needs the cast.
        for (uint64_t x : {image->GetWidth(), image->GetHeight(), image->GetOffsetX(), image->GetOffsetY(),
                           image->GetPaddingX(), image->GetPaddingY(), image->GetPixelFormat(),
                           image->GetBitsPerPixel(), static_cast<uint64_t>(image->GetPixelEndianness()),
                           image->GetTimestampNs(), image->GetTimestamp(), image->GetCustomBufferInfo()})
            v.push_back(x);
    }
    if (auto* compressed = dynamic_cast<Pellix::CompressedImage*>(&b)) {
        for (uint64_t x : {compressed->GetPixelFormat(), compressed->GetTimestampNs(), compressed->GetTimestamp(),
                           compressed->GetCustomBufferInfo()})
            v.push_back(x);
    }
    return v;
}

// Ties one delivered class to its payload type and to the two ways of making it: deliver builds it
// over a producer buffer, copy runs the copy constructor of the same concrete class. The caller
// owns both results.
struct CopyCase {
    const char* name;
    uint64_t payloadType;
    std::function<Buffer*(Pellix::TLDataStream*, BUFFER_HANDLE)> deliver;
    // Casts the Buffer down by reference, so a source of the wrong class throws std::bad_cast
    // rather than being copied in part.
    std::function<Buffer*(Buffer&)> copy;
    bool chunks;
};

// The order matters: the test of the read order picks rows 0 and 2 by index, for Image and
// CompressedImage.
const CopyCase kCopyCases[] = {
    {"Image", kPayloadImage, [](auto* s, auto h) { return new Pellix::Image(s, h); },
     [](Buffer& b) { return new Pellix::Image(dynamic_cast<Pellix::Image&>(b)); }, false},
    {"ImageExtendedChunk", kPayloadImageExtendedChunk,
     [](auto* s, auto h) { return new Pellix::ImageExtendedChunk(s, h, nullptr); },
     [](Buffer& b) { return new Pellix::ImageExtendedChunk(dynamic_cast<Pellix::ImageExtendedChunk&>(b)); }, true},
    {"CompressedImage", kPayloadCompressed, [](auto* s, auto h) { return new Pellix::CompressedImage(s, h); },
     [](Buffer& b) { return new Pellix::CompressedImage(dynamic_cast<Pellix::CompressedImage&>(b)); }, false},
    {"CompressedImageExtendedChunk", kPayloadCompressedExtendedChunk,
     [](auto* s, auto h) { return new Pellix::CompressedImageExtendedChunk(s, h, nullptr); },
     [](Buffer& b) {
         return new Pellix::CompressedImageExtendedChunk(dynamic_cast<Pellix::CompressedImageExtendedChunk&>(b));
     },
     true},
};

TEST_F(BufferCopies, ACopyOwnsItsBytesAndValuesAndNeverAsksTheProducer) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(96);
        // 7 and 256 share no factor, so all 96 values differ (1, 8, 15 and so on, 253 at index 36,
        // then 4 at 37); a shifted or shortened copy cannot match.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::vector<uint8_t> original = bytes;
        // Only the filled part of a buffer is the frame; the copy still takes all of it.
        FakeProducer::BufferScript script = Script(bytes, c.payloadType);
        // 64 of the 96 bytes count as filled, which keeps the two sizes apart: GetSizeFilled gives
        // 64, while GetBufferSize and the byte comparison cover 96.
        script.info[BUFFER_INFO_SIZE_FILLED] = 64;
        std::unique_ptr<Buffer> source(c.deliver(stream_.get(), fake_.AddBuffer(script)));
        std::unique_ptr<Buffer> copy(c.copy(*source));
        const std::vector<uint64_t> sourceValues = ValuesOf(*source);
        source.reset();  // as after its requeue: the copy stands alone
        EXPECT_EQ(bytes, original) << "deleting a delivered object leaves the producer's bytes alone";
        // A copy that still pointed into the buffer would now read zeros and fail the comparison
        // below.
        std::fill(bytes.begin(), bytes.end(), 0);  // the producer fills the buffer anew
        // From here to the end of the case no producer call may happen, not even for the values,
        // the missing chunk or the failed CRC check.
        fake_.ClearCalls();

        EXPECT_EQ(ValuesOf(*copy), sourceValues);
        EXPECT_EQ(copy->GetBufferSize(), 96u);
        EXPECT_EQ(copy->GetSizeFilled(), 64u);
        // Fatal, since the delete[] at the end of the case must never be given the vector's
        // storage.
        ASSERT_NE(copy->GetData(), bytes.data());
        EXPECT_EQ(std::memcmp(copy->GetData(), original.data(), original.size()), 0);
        EXPECT_EQ(copy->GetBufferHandle(), nullptr);
        if (c.chunks) {
            auto* chunk = dynamic_cast<Pellix::IChunkData*>(copy.get());
            ASSERT_NE(chunk, nullptr);
            // Chunks are not carried over: the copy still is an IChunkData, but it finds no
            // ChunkCRC, so VerifyCRC raises a logical error.
            EXPECT_EQ(chunk->GetChunk("ChunkCRC"), nullptr);
            const std::string m = MessageOf([&] { copy->VerifyCRC(); });
            EXPECT_NE(m.find("LogicalErrorException: Cannot read 'ChunkCRC'"), std::string::npos) << m;
        }
        EXPECT_EQ(ProducerCalls(), 0u);
        // Destroying the copy does not free these bytes, so they are released here while the
        // object can still tell where they are.
        delete[] copy->GetData();  // a copy's bytes go back as the image factory gives them back
    }
}

// A copy of a source never asked reads every value once, buffer part first, in a
// fixed order.
TEST_F(BufferCopies, ACopyReadsTheSourceInItsOrder) {
    // These ten commands fill the shared part; the rows below add ten for an Image, 20 in all, and
    // three for a CompressedImage, 13 in all.
    const std::vector<int32_t> bufferPart{BUFFER_INFO_SIZE_FILLED,
                                          BUFFER_INFO_DATA_SIZE,
                                          BUFFER_INFO_SIZE,
                                          BUFFER_INFO_BASE,
                                          BUFFER_INFO_CONTAINS_CHUNKDATA,
                                          BUFFER_INFO_PAYLOADTYPE,
                                          BUFFER_INFO_IS_INCOMPLETE,
                                          BUFFER_INFO_FRAMEID,
                                          BUFFER_INFO_IMAGEPRESENT,
                                          BUFFER_INFO_DATA_LARGER_THAN_BUFFER};
    const struct {
        size_t copyCase;
        std::vector<int32_t> ownPart;
    } cases[] = {
        {0,
         {BUFFER_INFO_WIDTH, BUFFER_INFO_HEIGHT, BUFFER_INFO_XOFFSET, BUFFER_INFO_YOFFSET, BUFFER_INFO_PIXELFORMAT,
          BUFFER_INFO_XPADDING, BUFFER_INFO_YPADDING, BUFFER_INFO_PIXEL_ENDIANNESS, BUFFER_INFO_TIMESTAMP_NS,
          BUFFER_INFO_HOST_RECEIVE_TIME}},
        {2, {BUFFER_INFO_PIXELFORMAT, BUFFER_INFO_TIMESTAMP_NS, BUFFER_INFO_HOST_RECEIVE_TIME}},
    };
    for (const auto& c : cases) {
        const CopyCase& kind = kCopyCases[c.copyCase];
        SCOPED_TRACE(kind.name);
        std::vector<uint8_t> bytes(32, 1);
        std::unique_ptr<Buffer> source(kind.deliver(stream_.get(), AddBuffer(bytes, kind.payloadType)));
        std::unique_ptr<Buffer> copy(kind.copy(*source));
        std::vector<int32_t> expected = bufferPart;
        expected.insert(expected.end(), c.ownPart.begin(), c.ownPart.end());
        // The record has not been cleared since the source was built, so equality also shows that
        // building it asked nothing and that no command came twice.
        EXPECT_EQ(fake_.BufferInfoCommands(), expected);
        fake_.ClearCalls();
        delete[] copy->GetData();
    }
}

// A copy whose last read fails raises and keeps nothing (no bytes, no cells:
// the leak check of the sanitizer build sees it); the source keeps what it read.
TEST_F(BufferCopies, AFailedCopyRaisesAndLeavesNothingBehind) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes(32, 5);
        FakeProducer::BufferScript script = Script(bytes, c.payloadType);
        // This command ends both read orders listed in the test above, so the other values have
        // been read by the time the copy fails.
        script.info.erase(BUFFER_INFO_HOST_RECEIVE_TIME);
        std::unique_ptr<Buffer> source(c.deliver(stream_.get(), fake_.AddBuffer(script)));
        EXPECT_THROW(std::unique_ptr<Buffer> copy(c.copy(*source)), GenICam::OutOfRangeException);
        fake_.ClearCalls();
        EXPECT_EQ(source->GetBufferSize(), 32u);
        EXPECT_EQ(source->GetPayloadType(), c.payloadType);
        EXPECT_EQ(ProducerCalls(), 0u) << "values read for the copy stay in the source";
    }
}

}  // namespace
