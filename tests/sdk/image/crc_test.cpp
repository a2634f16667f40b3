// The CRC-32 against known values and zlib, and VerifyCRC of every class: the
// checks, their order and their whole messages.
#include <gtest/gtest.h>

#include <Pellix/CRC32.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/image/chunk_fixture.h"

namespace {

using namespace tavric::testing;
using namespace GenTL;

// The independent reference for the expected CRCs. Zero is zlib's starting value for a new
// checksum, and the cast drops the upper half of its result type where unsigned long has 64 bits.
uint32_t Zlib(const std::vector<uint8_t>& bytes) {
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(CalculateCRC32, GivesTheStandardCheckValues) {
    // The nine ASCII digits are the usual check input for CRC-32; size() leaves out the
    // terminating zero, which would change the result.
    const std::string digits = "123456789";
    EXPECT_EQ(Pellix::CalculateCRC32(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xCBF43926);
    // A CRC register that started at 0 would not react to a leading zero byte, so this value also
    // fixes the nonzero start.
    const uint8_t zero = 0;
    EXPECT_EQ(Pellix::CalculateCRC32(&zero, 1), 0xD202EF8D);
}

TEST(CalculateCRC32, EqualsZlibFromOneByteToTenMegabytes) {
    // The fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
    std::mt19937 random(41);
    // Odd lengths such as 255, 4097 and 65539 leave a remainder after any word-sized or
    // block-sized step, and the last size is 10485760 bytes.
    for (size_t size : {size_t{1}, size_t{2}, size_t{255}, size_t{4097}, size_t{65536 + 3}, size_t{10} << 20}) {
        std::vector<uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        const int64_t crc = Pellix::CalculateCRC32(bytes.data(), bytes.size());
        EXPECT_EQ(crc, Zlib(bytes)) << size;
        // The result is a signed 64-bit number that holds an unsigned 32-bit CRC. One with its top
        // bit set, like 0xCBF43926, must not come out negative.
        EXPECT_GE(crc, 0);
    }
}

TEST(CalculateCRC32, RefusesNullDataFirstThenAnEmptyRange) {
    const uint8_t byte = 1;
    // A null pointer with length 0 breaks both rules, and the pointer is the one reported.
    EXPECT_EQ(MessageOf([] { Pellix::CalculateCRC32(nullptr, 0); }),
              "InvalidArgumentException: pData is nullptr. (Buffer, Pellix::CalculateCRC32)");
    EXPECT_EQ(MessageOf([&] { Pellix::CalculateCRC32(&byte, 0); }),
              "InvalidArgumentException: nBytes must be > 0. (Buffer, Pellix::CalculateCRC32)");
}

using VerifyCrc = ChunkBuffers;

// The classes without both a payload and chunk data refuse, even when the camera
// sent a CRC, and ask nothing.
TEST_F(VerifyCrc, ClassesWithoutPayloadAndChunksRefuse) {
    // The stored CRC of 0 need not match the pixels, because each class below refuses before
    // comparing anything.
    std::vector<uint8_t> bytes = ChunkBuffer(std::vector<uint8_t>(32, 9), true, 0);
    struct Case {
        std::function<Pellix::IBuffer*()> make;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return new Pellix::Buffer(stream_.get(), AddBuffer(bytes, kPayloadImage)); },
         "LogicalErrorException: CRC not available. (Buffer, Pellix::Buffer::VerifyCRC)"},
        {[&] {
             // The cast chooses the base through which the object becomes an IBuffer, so the call
             // below enters through the interface its users hold.
             return static_cast<Pellix::IImage*>(new Pellix::Image(stream_.get(), AddBuffer(bytes, kPayloadImage)));
         },
         "LogicalErrorException: Chunk data was not enabled before grabbing Image (Image, Pellix::Image::VerifyCRC)"},
        {[&] {
             return static_cast<Pellix::ICompressedImage*>(
                 new Pellix::CompressedImage(stream_.get(), AddBuffer(bytes, kPayloadCompressed)));
         },
         "LogicalErrorException: Chunk data was not enabled before grabbing CompressedImage (CompressedImage, "
         "Pellix::CompressedImage::VerifyCRC)"},
        {[&] {
             return static_cast<Pellix::IChunkData*>(
                 new Pellix::ChunkData(stream_.get(), AddBuffer(bytes, kPayloadChunkData), ChunkNodeMap()));
         },
         "LogicalErrorException: Validating CRC for ChunkData is not supported (ChunkData, "
         "Pellix::ChunkData::VerifyCRC)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Pellix::IBuffer> buffer(c.make());
        // Clearing after construction makes the zero below a statement about VerifyCRC alone: the
        // refusal depends on the class and not on anything read from the buffer.
        fake_.ClearCalls();
        EXPECT_EQ(MessageOf([&] { buffer->VerifyCRC(); }), c.message);
        EXPECT_EQ(ProducerCalls(), 0u);
    }
    EXPECT_EQ(AdapterCount::made, 0);
}

TEST_F(VerifyCrc, AnImageWithChunksChecksItsPixelsAgainstTheCamerasCrc) {
    std::vector<uint8_t> pixels(8 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
    // The stored CRC covers the 32 pixel bytes only, not the 20 bytes of chunk data and trailers
    // that follow them.
    std::vector<uint8_t> bytes = ChunkBuffer(pixels, true, Zlib(pixels));
    Pellix::ImageExtendedChunk image(stream_.get(), AddBuffer(bytes, kPayloadImageExtendedChunk, 8, 4), ChunkNodeMap());
    EXPECT_TRUE(image.VerifyCRC());
    EXPECT_TRUE(static_cast<Pellix::IChunkData&>(image).VerifyCRC()) << "alike through every part";
    // The scripted base points into this vector, so the image sees the change at once. A false
    // result after two true ones also shows that the check is computed again on each call.
    bytes[17] ^= 0x01;  // one pixel byte changes after the camera's CRC
    EXPECT_FALSE(image.VerifyCRC());
}

// The byte count is width x height x bits per pixel / 8: a 12-bit format of
// 2 bytes per pixel covers all of it, nothing of the chunk trailer.
TEST_F(VerifyCrc, TheByteCountFollowsTheFormat) {
    // 4 x 2 pixels of 16 bits are 16 bytes. Counting only 12 bits per pixel would give 12 bytes
    // and leave out index 15, so the CRC would not match.
    std::vector<uint8_t> pixels(4 * 2 * 2, 0x5A);
    pixels[15] = 0x0F;  // the last byte counts
    std::vector<uint8_t> bytes = ChunkBuffer(pixels, true, Zlib(pixels));
    Pellix::ImageExtendedChunk image(stream_.get(), AddBuffer(bytes, kPayloadImageExtendedChunk, 4, 2, 0x01100005),
                                     ChunkNodeMap());
    EXPECT_TRUE(image.VerifyCRC());
}

TEST_F(VerifyCrc, AnImageWithChunksRefusesWhatItCannotCheck) {
    const std::string source = " (ImageExtendedChunk, Pellix::ImageExtendedChunk::VerifyCRC)";
    std::vector<uint8_t> pixels(8 * 4, 3);
    std::vector<uint8_t> withCrc = ChunkBuffer(pixels, true, Zlib(pixels));
    std::vector<uint8_t> withoutCrc = ChunkBuffer(pixels, false, 0);

    // The flag is changed in the script before the buffer is added; the bytes and their CRC are
    // good, so the flag alone causes the refusal.
    FakeProducer::BufferScript incomplete = Script(withCrc, kPayloadImageExtendedChunk);
    incomplete.info[BUFFER_INFO_IS_INCOMPLETE] = 1;
    Pellix::ImageExtendedChunk partial(stream_.get(), fake_.AddBuffer(incomplete), ChunkNodeMap());
    EXPECT_EQ(MessageOf([&] { partial.VerifyCRC(); }), "LogicalErrorException: Data received is incomplete" + source);
    EXPECT_EQ(AdapterCount::made, 0) << "no chunk is read for an incomplete buffer";

    // The buffer ends after the image chunk, so the node map still describes ChunkCRC but no data
    // stands behind it.
    Pellix::ImageExtendedChunk noCrc(stream_.get(), AddBuffer(withoutCrc, kPayloadImageExtendedChunk), ChunkNodeMap());
    EXPECT_EQ(MessageOf([&] { noCrc.VerifyCRC(); }), "LogicalErrorException: Cannot read 'ChunkCRC'" + source);

    Pellix::ImageExtendedChunk noWidth(stream_.get(), AddBuffer(withCrc, kPayloadImageExtendedChunk, 0, 4),
                                       ChunkNodeMap());
    // Zero width gives a count of 0 x 4 x 8 / 8 = 0 bytes. That passes the checks made before the
    // calculation and is refused by CalculateCRC32, whose own source is named in the message.
    EXPECT_EQ(MessageOf([&] { noWidth.VerifyCRC(); }),
              "InvalidArgumentException: nBytes must be > 0. (Buffer, Pellix::CalculateCRC32)");

    // A geometry that promises more than the buffer holds is never read past it.
    Pellix::ImageExtendedChunk tooLarge(stream_.get(), AddBuffer(withCrc, kPayloadImageExtendedChunk, 640, 480),
                                        ChunkNodeMap());
    // 640 x 480 Mono8 needs 307200 bytes while the buffer has 32 + 8 + 12 = 52. The message is the
    // one for an incomplete buffer, although the incomplete flag is 0 here.
    EXPECT_EQ(MessageOf([&] { tooLarge.VerifyCRC(); }), "LogicalErrorException: Data received is incomplete" + source);
}

// The x for which CRC-32(bytes with BE(x) at offset) == x, if there is one: the
// CRC is affine in x over GF(2), so this is a 32 x 32 linear system.
std::optional<uint32_t> SelfCrc(std::vector<uint8_t> bytes, size_t offset) {
    // Each call overwrites the same four bytes of the function's own copy, highest byte first as
    // PutBigEndian32 stores them, so trials do not build on each other and the caller's buffer is
    // untouched.
    const auto crcWith = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
        return Zlib(bytes);
    };
    const uint32_t c0 = crcWith(0);
    // Rows of (L + I) x = c0, L(x) = crc(x) ^ crc(0); row r holds bit r of each column.
    std::array<uint64_t, 32> rows{};
    for (int col = 0; col < 32; ++col) {
        // Removing c0 leaves the effect of this one input bit, and flipping bit col adds the
        // identity. This turns L(x) ^ c0 = x into (L + I) x = c0.
        const uint32_t column = (crcWith(1u << col) ^ c0) ^ (1u << col);
        for (int r = 0; r < 32; ++r)
            if (column >> r & 1) rows[r] |= uint64_t{1} << col;
    }
    // Bit 32 of a row holds the right-hand side, so every XOR of two rows carries it along with
    // the coefficients.
    for (int r = 0; r < 32; ++r)
        if (c0 >> r & 1) rows[r] |= uint64_t{1} << 32;
    // Gauss-Jordan; free unknowns stay 0, an inconsistent row means no solution.
    std::array<int, 32> pivotColumn{};
    int rank = 0;
    for (int col = 0; col < 32; ++col) {
        int found = -1;
        for (int r = rank; r < 32 && found < 0; ++r)
            if (rows[r] >> col & 1) found = r;
        // No remaining row has this column, so its unknown is free and rank stays where it is.
        if (found < 0) continue;
        std::swap(rows[rank], rows[found]);
        // The column is cleared above the pivot as well as below it, so with the free unknowns at
        // 0 each pivot row gives its unknown directly and needs no back substitution.
        for (int r = 0; r < 32; ++r)
            if (r != rank && (rows[r] >> col & 1)) rows[r] ^= rows[rank];
        pivotColumn[rank++] = col;
    }
    // Rows from rank on have no coefficients left, so a set right-hand side there would read 0 =
    // 1.
    for (int r = rank; r < 32; ++r)
        if (rows[r] >> 32 & 1) return std::nullopt;
    uint32_t x = 0;
    for (int r = 0; r < rank; ++r)
        if (rows[r] >> 32 & 1) x |= 1u << pivotColumn[r];
    return x;
}

// A compressed frame has no geometry: its check covers every filled byte, the
// chunk trailer included.
TEST_F(VerifyCrc, ACompressedImageWithChunksChecksItsFilledBytes) {
    std::optional<uint32_t> crc;
    std::vector<uint8_t> bytes;
    // Other seeds change c0 but not L, which depends only on the length and the offset. A seed
    // without a solution may therefore be followed by one that has it, and bytes keeps the frame
    // that was solved.
    for (uint8_t seed = 0; !crc && seed < 32; ++seed) {
        bytes = ChunkBuffer(std::vector<uint8_t>(24, seed), true, 0);
        // The CRC value starts after 24 data bytes and the 8 bytes of the image chunk's id and
        // length.
        crc = SelfCrc(bytes, 24 + 8);
    }
    ASSERT_TRUE(crc.has_value());
    bytes = ChunkBuffer(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 24), true, *crc);
    // Confirms with zlib that the frame contains its own CRC, so a failure below points to
    // VerifyCRC and not to the solver.
    ASSERT_EQ(Zlib(bytes), *crc);
    Pellix::CompressedImageExtendedChunk image(stream_.get(), AddBuffer(bytes, kPayloadCompressedExtendedChunk),
                                               ChunkNodeMap());
    EXPECT_TRUE(image.VerifyCRC());
    // A CRC-32 detects every single-bit change, and the stored value stays as it was, so the two
    // must now differ.
    bytes[3] ^= 0x80;
    EXPECT_FALSE(image.VerifyCRC());

    FakeProducer::BufferScript incomplete = Script(bytes, kPayloadCompressedExtendedChunk);
    incomplete.info[BUFFER_INFO_IS_INCOMPLETE] = 1;
    Pellix::CompressedImageExtendedChunk partial(stream_.get(), fake_.AddBuffer(incomplete), ChunkNodeMap());
    // These bytes no longer match their CRC, yet the call raises instead of returning false,
    // because the incomplete flag is checked before the comparison.
    EXPECT_EQ(MessageOf([&] { partial.VerifyCRC(); }),
              "LogicalErrorException: Data received is incomplete (CompressedImageExtendedChunk, "
              "Pellix::CompressedImageExtendedChunk::VerifyCRC)");
}

TEST_F(VerifyCrc, ACompressedImageHasNoChannelCount) {
    std::vector<uint8_t> bytes(16, 0);
    for (const auto& [format, name] : {std::pair<uint64_t, std::string>{0x81080A00, "QOI_Mono8"},
                                       std::pair<uint64_t, std::string>{0x82180A01, "QOI_RGB8"}}) {
        Pellix::CompressedImage image(stream_.get(), AddBuffer(bytes, kPayloadCompressed, 8, 4, format));
        // Both formats are known by name, and the message carries that name instead of
        // UnknownPixelFormat.
        EXPECT_EQ(MessageOf([&] { image.GetNumChannels(); }), "GetNumChannels not implemented for " + name);
    }
}

}  // namespace
