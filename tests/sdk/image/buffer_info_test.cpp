// Delivered buffer objects read each value from the producer once, when first
// asked, through the one buffer-information read; failures leave it unread.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/image/Buffer.h"
#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/Image.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace {

using namespace GenTL;
using tavric::testing::kMono8;
using tavric::testing::kPayloadCompressed;
using tavric::testing::kPayloadImage;
using tavric::testing::kQoiMono8;
using tavric::testing::MessageOf;

using BufferInfo = tavric::testing::DeliveredBuffers;

// Three hundred reads must cost three producer calls, listed in the order of first asking: base,
// width, height. The zero count after construction also covers AddBuffer, because ProducerCalls
// counts every recorded call since SetUp cleared the log.
TEST_F(BufferInfo, AFrameReadOverAndOverCostsOneQueryPerValue) {
    std::vector<uint8_t> bytes(640 * 480, 7);
    Pellix::Image image(stream_.get(), AddBuffer(bytes, kPayloadImage, 640, 480));
    EXPECT_EQ(ProducerCalls(), 0u) << "construction reads nothing";
    // ASSERT ends the test at the first wrong answer, which would otherwise be reported on every
    // later pass as well.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(image.GetData(), bytes.data());
        ASSERT_EQ(image.GetWidth(), 640u);
        ASSERT_EQ(image.GetHeight(), 480u);
    }
    EXPECT_EQ(InfoCalls(), 3u);
    EXPECT_EQ(fake_.BufferInfoCommands(),
              (std::vector<int32_t>{BUFFER_INFO_BASE, BUFFER_INFO_WIDTH, BUFFER_INFO_HEIGHT}));
}

// Each operation asks its own command once (asked twice here) and answers the
// producer's value; the scripted values differ, so a wrong command shows.
TEST_F(BufferInfo, EveryValueComesFromItsOwnCommand) {
    std::vector<uint8_t> bytes(32, 1);
    struct Case {
        const char* operation;
        std::function<uint64_t(Pellix::Image&)> read;
        BUFFER_INFO_CMD command;
        uint64_t value;
    };
    // The lambdas' results are converted to uint64_t by std::function, so a bool compares as 0 or
    // 1. Endianness is cast by hand: the script holds the 32-bit pattern 0xFFFFFFFF, and the
    // expected value is -1 widened to 64 bits, so the answer has to be a negative number and not
    // 4294967295.
    const Case cases[] = {
        {"GetSizeFilled", [](auto& i) { return i.GetSizeFilled(); }, BUFFER_INFO_SIZE_FILLED, 32},
        {"GetDataSize", [](auto& i) { return i.GetDataSize(); }, BUFFER_INFO_DATA_SIZE, 32},
        {"GetBufferSize", [](auto& i) { return i.GetBufferSize(); }, BUFFER_INFO_SIZE, 32},
        {"GetFrameId", [](auto& i) { return i.GetFrameId(); }, BUFFER_INFO_FRAMEID, 4711},
        {"GetPayloadType", [](auto& i) { return i.GetPayloadType(); }, BUFFER_INFO_PAYLOADTYPE, kPayloadImage},
        {"IsImagePresent", [](auto& i) { return i.IsImagePresent(); }, BUFFER_INFO_IMAGEPRESENT, 1},
        {"ContainsChunkData", [](auto& i) { return i.ContainsChunkData(); }, BUFFER_INFO_CONTAINS_CHUNKDATA, 0},
        {"IsIncomplete", [](auto& i) { return i.IsIncomplete(); }, BUFFER_INFO_IS_INCOMPLETE, 0},
        {"IsDataLargerThanBuffer", [](auto& i) { return i.IsDataLargerThanBuffer(); },
         BUFFER_INFO_DATA_LARGER_THAN_BUFFER, 0},
        {"GetWidth", [](auto& i) { return i.GetWidth(); }, BUFFER_INFO_WIDTH, 8},
        {"GetHeight", [](auto& i) { return i.GetHeight(); }, BUFFER_INFO_HEIGHT, 4},
        {"GetOffsetX", [](auto& i) { return i.GetOffsetX(); }, BUFFER_INFO_XOFFSET, 16},
        {"GetOffsetY", [](auto& i) { return i.GetOffsetY(); }, BUFFER_INFO_YOFFSET, 32},
        {"GetPaddingX", [](auto& i) { return i.GetPaddingX(); }, BUFFER_INFO_XPADDING, 2},
        {"GetPaddingY", [](auto& i) { return i.GetPaddingY(); }, BUFFER_INFO_YPADDING, 3},
        {"GetPixelFormat", [](auto& i) { return i.GetPixelFormat(); }, BUFFER_INFO_PIXELFORMAT, kMono8},
        {"GetPixelEndianness", [](auto& i) { return static_cast<uint64_t>(i.GetPixelEndianness()); },
         BUFFER_INFO_PIXEL_ENDIANNESS, static_cast<uint64_t>(-1)},
        {"GetTimestampNs", [](auto& i) { return i.GetTimestampNs(); }, BUFFER_INFO_TIMESTAMP_NS, 123456789},
        {"GetTimestamp", [](auto& i) { return i.GetTimestamp(); }, BUFFER_INFO_TIMESTAMP_NS, 123456789},
        {"GetCustomBufferInfo", [](auto& i) { return i.GetCustomBufferInfo(); }, BUFFER_INFO_HOST_RECEIVE_TIME,
         133000000000000000ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Each case needs a fresh image, since a value kept from an earlier case would hide its
        // query. The log is cleared after the buffer is added and the image built, so it holds
        // this case's commands alone.
        Pellix::Image image(stream_.get(), AddBuffer(bytes, kPayloadImage));
        fake_.ClearCalls();
        EXPECT_EQ(c.read(image), c.value);
        EXPECT_EQ(c.read(image), c.value);
        // The list must match exactly. One entry after two reads shows that the second read was
        // answered without a query, and the command itself separates cases whose values agree,
        // such as the three sizes that are all 32 or the flags that are all 0.
        EXPECT_EQ(fake_.BufferInfoCommands(), std::vector<int32_t>{c.command});
    }
}

TEST_F(BufferInfo, ACompressedImageReadsItsThreeValuesOnce) {
    std::vector<uint8_t> bytes(16, 2);
    Pellix::CompressedImage image(stream_.get(), AddBuffer(bytes, kPayloadCompressed, 8, 4, kQoiMono8));
    // The second pass must add nothing to the log: four calls, two commands, pixel format first
    // because it is asked first.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(image.GetPixelFormat(), kQoiMono8);
        EXPECT_EQ(image.GetCustomBufferInfo(), 133000000000000000ull);
    }
    EXPECT_EQ(fake_.BufferInfoCommands(),
              (std::vector<int32_t>{BUFFER_INFO_PIXELFORMAT, BUFFER_INFO_HOST_RECEIVE_TIME}));
}

// One time-stamp cell behind both operations, filled from the nanosecond
// command, whichever is asked first.
TEST_F(BufferInfo, BothTimestampsShareOneQueryInEitherOrder) {
    std::vector<uint8_t> bytes(32, 0);
    // The script gives BUFFER_INFO_TIMESTAMP the value 111 and the nanosecond command 123456789,
    // so an operation that used the other command would fail on its value as well as on this list.
    const std::vector<int32_t> once{BUFFER_INFO_TIMESTAMP_NS};
    for (bool nsFirst : {true, false}) {
        SCOPED_TRACE(nsFirst ? "GetTimestampNs first" : "GetTimestamp first");
        Pellix::Image image(stream_.get(), AddBuffer(bytes, kPayloadImage));
        Pellix::CompressedImage compressed(stream_.get(), AddBuffer(bytes, kPayloadCompressed, 8, 4, kQoiMono8));
        fake_.ClearCalls();
        // The flag swaps which operation fills the value. When nsFirst is true, GetTimestampNs
        // makes the query and GetTimestamp must reuse its result; when it is false, the roles are
        // reversed.
        const uint64_t a = nsFirst ? image.GetTimestampNs() : image.GetTimestamp();
        const uint64_t b = nsFirst ? image.GetTimestamp() : image.GetTimestampNs();
        EXPECT_EQ(a, 123456789u);
        EXPECT_EQ(b, a);
        EXPECT_EQ(fake_.BufferInfoCommands(), once);
        // The compressed image has to make a query of its own, so the image's entry is removed
        // before the same exact list is expected again.
        fake_.ClearCalls();
        const uint64_t c = nsFirst ? compressed.GetTimestampNs() : compressed.GetTimestamp();
        EXPECT_EQ(nsFirst ? compressed.GetTimestamp() : compressed.GetTimestampNs(), c);
        EXPECT_EQ(c, 123456789u);
        EXPECT_EQ(fake_.BufferInfoCommands(), once);
    }
}

TEST_F(BufferInfo, AFailedQueryRaisesAndTheNextCallAsksAgain) {
    std::vector<uint8_t> bytes(32, 0);
    Pellix::Image image(stream_.get(), AddBuffer(bytes, kPayloadImage));
    // An armed failure is used up by one DSGetBufferInfo call: the test arms it again for the
    // second throw, and the third read succeeds without anything being reset.
    fake_.Fail("DSGetBufferInfo", GC_ERR_NOT_AVAILABLE, "width not delivered");
    const std::string m = MessageOf([&] { image.GetWidth(); });
    // The message is checked from both ends. The head fixes the exception class, the source and
    // the error code, the tail fixes the producer's own text, and whatever stands between them is
    // left open.
    const std::string head =
        "LogicalErrorException (GC_ERR_NOT_AVAILABLE): Unable to get buffer information (Buffer, Pellix::GetInfo; "
        "GenTL::DSGetBufferInfo); Error Stack:\n  -1014 GenTL::GC_ERR_NOT_AVAILABLE(-1014) :\n      "
        "GenTL::DSGetBufferInfo():";
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with head.
    EXPECT_EQ(m.rfind(head, 0), 0u) << m;
    EXPECT_EQ(m.substr(m.size() - std::string(": width not delivered\n").size()), ": width not delivered\n") << m;
    EXPECT_THROW(
        {
            fake_.Fail("DSGetBufferInfo", GC_ERR_NOT_AVAILABLE, "again");
            image.GetWidth();
        },
        GenICam::LogicalErrorException);
    EXPECT_EQ(image.GetWidth(), 8u);
    // Two failed queries and one successful one. A failure that was kept as a value would have
    // left the count at one.
    EXPECT_EQ(InfoCalls(), 3u);
}

TEST_F(BufferInfo, AValueChangedAfterItsFirstReadIsNotSeen) {
    std::vector<uint8_t> bytes(32, 0);
    const BUFFER_HANDLE buffer = AddBuffer(bytes, kPayloadImage);
    Pellix::Image image(stream_.get(), buffer);
    EXPECT_EQ(image.GetWidth(), 8u);
    EXPECT_EQ(image.GetPayloadType(), kPayloadImage);
    // Both values have been read by now, so these changes reach the script but not the image: the
    // width stays 8 and 99 never shows.
    fake_.SetBufferInfo(buffer, BUFFER_INFO_WIDTH, 99);
    fake_.SetBufferInfo(buffer, BUFFER_INFO_PAYLOADTYPE, kPayloadCompressed);
    EXPECT_EQ(image.GetWidth(), 8u);
    // IsCompressed makes no query of its own here. It answers from the payload type read before
    // the change, which keeps the count at two: width and payload type.
    EXPECT_FALSE(image.IsCompressed());
    EXPECT_EQ(InfoCalls(), 2u);
}

TEST_F(BufferInfo, RefusesAMissingStreamOrHandleBeforeAnyProducerCall) {
    std::vector<uint8_t> bytes(32, 0);
    const BUFFER_HANDLE buffer = AddBuffer(bytes, kPayloadImage);
    const std::string noStream = "InvalidArgumentException: DataStream is null (Buffer, Pellix::GetInfo)";
    // With both arguments null the stream is reported, which fixes the order of the two checks.
    EXPECT_EQ(MessageOf([] { Pellix::GetInfo<uint64_t>(nullptr, nullptr, BUFFER_INFO_WIDTH); }), noStream);
    EXPECT_EQ(MessageOf([&] { Pellix::GetInfo<uint64_t>(nullptr, buffer, BUFFER_INFO_WIDTH); }), noStream);
    EXPECT_EQ(MessageOf([&] { Pellix::GetInfo<bool>(stream_.get(), nullptr, BUFFER_INFO_IS_INCOMPLETE); }),
              "InvalidArgumentException: Buffer is null (Buffer, Pellix::GetInfo)");
    // An image built without arguments has no stream yet. Construction succeeds, and the refusal
    // comes at the first read with the same message as a direct GetInfo call.
    Pellix::Image factoryImage;
    EXPECT_EQ(MessageOf([&] { factoryImage.GetWidth(); }), noStream);
    EXPECT_EQ(ProducerCalls(), 0u);
}

TEST_F(BufferInfo, TheProducersRefusalsKeepTheirExceptionClass) {
    std::vector<uint8_t> bytes(32, 0);
    const BUFFER_HANDLE buffer = AddBuffer(bytes, kPayloadImage);
    // A stream handle where a buffer handle belongs.
    Pellix::Image wrongHandle(stream_.get(), stream_->GetHandle());
    // The handle is not null, so it passes the check made before the call, and the refusal comes
    // from the producer. Its error code selects the exception class and appears in brackets after
    // it.
    const std::string m = MessageOf([&] { wrongHandle.GetFrameId(); });
    EXPECT_EQ(m.rfind("InvalidArgumentException (GC_ERR_INVALID_HANDLE): Unable to get buffer information", 0), 0u)
        << m;
    // The producer's text stands somewhere inside the error stack, so it is searched for anywhere
    // in the message.
    EXPECT_NE(m.find("failed to cast hBuffer to IBuffer*"), std::string::npos) << m;
    // A command the producer does not know.
    EXPECT_THROW(Pellix::GetInfo<uint64_t>(stream_.get(), buffer, 77), GenICam::OutOfRangeException);
}

TEST_F(BufferInfo, BitsPerPixelComesFromTheFormatForAnyFormat) {
    std::vector<uint8_t> bytes(32, 0);
    // In every row, bits 16 to 23 of the format code hold the expected count: 0x02180014 has 0x18
    // there, which is 24, and 0x82804556 has 0x80, which is 128.
    const struct {
        uint64_t format, bits;
    } cases[] = {{0x01080001, 8}, {0x01100005, 16}, {0x02180014, 24}, {0x82804556, 128}};
    for (const auto& c : cases) {
        Pellix::Image image(stream_.get(), AddBuffer(bytes, kPayloadImage, 8, 4, c.format));
        EXPECT_EQ(image.GetBitsPerPixel(), c.bits) << std::hex << c.format;
        EXPECT_EQ(image.GetBitsPerPixel(), c.bits);
    }
    Pellix::Image mono8(stream_.get(), AddBuffer(bytes, kPayloadImage, 8, 4, kMono8));
    EXPECT_EQ(mono8.GetNumChannels(), 1u);
    EXPECT_EQ(mono8.GetBitsPerChannel(), 8u);
    EXPECT_EQ(mono8.GetBytesPerStep(), 1u);
    EXPECT_EQ(mono8.GetPixelsPerStep(), 1u);
    // A format outside the packing tables.
    Pellix::Image unlisted(stream_.get(), AddBuffer(bytes, kPayloadImage, 8, 4, 0x0110ABCD));
    // From here the log covers the unlisted format alone, so the final count of one spans both the
    // answered and the refused call.
    fake_.ClearCalls();
    // The size is still known for a code without a table entry, as 0x0110ABCD carries 0x10, or 16
    // bits. The channel count cannot be derived that way and is refused by name.
    EXPECT_EQ(unlisted.GetBitsPerPixel(), 16u);
    EXPECT_EQ(MessageOf([&] { unlisted.GetNumChannels(); }), "GetNumChannels not implemented for UnknownPixelFormat");
    EXPECT_EQ(InfoCalls(), 1u) << "the format is read once";
}

}  // namespace
