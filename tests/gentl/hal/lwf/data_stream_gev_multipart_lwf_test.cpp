// The multipart driver-assisted stream over a scripted receiver whose driver
// completes each part request with the block a test gives it: a buffer is delivered
// at the completion of its last part (also when a cancelled part comes back behind
// other buffers' parts), N stripes high, with the statistics of every part; the
// number of parts and the buffers' geometry at the start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gentl/hal/lwf/data_stream_gev_multipart_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/stream_reg.h"
#include "tests/gentl/hal/lwf/scripted_lwf_receiver.h"
#include "tests/gentl/modules/glog_capture.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::LwfBlock;
using tavric::testing::LwfImageBlock;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;
using MultipartReceiver = tavric::testing::ScriptedMultipartLwfReceiver;

// One part: 122 x 120 Mono8, 14,640 bytes, 10 payload packets of 1464 at packet size 1500.
constexpr uint32_t kStripeWidth = 122, kStripeHeight = 120;
// The cast makes the product 64-bit, so multiples such as 4 * kStripeBytes (58,560) compare with
// buffer sizes and strides without a change of type.
constexpr uint64_t kStripeBytes = uint64_t(kStripeWidth) * kStripeHeight;

// The defaults give a complete part with its leader. A filled below kStripeBytes scripts a part
// that lost packets; the id matters too, as the stream counts gaps between ids as missed images.
LwfBlock Stripe(uint64_t id, uint64_t filled = kStripeBytes, bool leader = true) {
    return LwfImageBlock(id, kStripeWidth, kStripeHeight, filled, leader, true);
}

class MultipartLwfStream : public ::testing::Test {
protected:
    // The packet size has to be in place before a start: the packet counts expected below rest on
    // 1500, which splits a part into 10 payload packets.
    void SetUp() override {
        ClearStoredError();
        control_.SetReg(gvsp_reg::kGvcpCapability, gvsp_reg::kGvcpCapabilityPacketResend);
        stream_.GetStreamInfo().m_packetSize = 1500;
    }
    // A test that stops early at a failed ASSERT leaves the stream grabbing, so the stop is made
    // here, before the fixture's members go away.
    void TearDown() override {
        if (stream_.IsGrabbing()) stream_.StopAcquisition(0);
    }
    // Sets mode and part count before any start, since the count is refused while grabbing. No
    // test deletes a receiver that Open accepted. An ASSERT here returns from this helper and not
    // from the calling test, which goes on with the failure recorded.
    void Open(uint64_t parts, uint64_t mode = kOldestFirst) {
        receiver_ = new MultipartReceiver;
        ASSERT_EQ(stream_.Open(receiver_), 0);
        ASSERT_EQ(stream_.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        ASSERT_EQ(WriteParts(parts), 0);
    }
    // Goes through the stream's register port as a consumer would, with an 8-byte value, and hands
    // the code back so that a test can expect a refusal as well as a success.
    GC_ERROR WriteParts(uint64_t parts) {
        size_t size = sizeof parts;
        return stream_.WritePort(StreamRegAddress::kStreamMultipartNumParts, &parts, &size);
    }
    // The order of calls is the order in the input queue, so the first buffer allocated is the
    // first whose parts reach the driver. EXPECT is used because ASSERT cannot return from a
    // function with a result.
    BUFFER_HANDLE Alloc(uint64_t bytes) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.AllocAndAnnounceBuffer(bytes, nullptr, &h), 0);
        EXPECT_EQ(stream_.QueueBuffer(h), 0);
        return h;
    }
    BUFFER_HANDLE Next() {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.WaitOnNewBuffer(&h, 3000), 0);
        return h;
    }
    // Polls with a time-out of 0, so it proves something just when the stream has already handled
    // the pushed blocks; callers first wait for a completion or a delivery.
    bool NothingDelivered() {
        BUFFER_HANDLE h = nullptr;
        return stream_.WaitOnNewBuffer(&h, 0) == GC_ERR_TIMEOUT;
    }
    // Entry 0 is taken as the latest error. An empty stack gives an empty string, so a comparison
    // fails with a message instead of indexing past the end.
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }
    StreamInfo& Info() { return stream_.GetStreamInfo(); }
    // A stream of its own for one case of a table, opened over receiver.
    std::unique_ptr<DataStreamGevMultipartLwf> CaseStream(MultipartReceiver* receiver, uint64_t parts) {
        // A new stream starts with fresh counters, so a case can compare them with absolute
        // numbers such as 1 and 3. It still uses the fixture's control_ and device_, and has to go
        // out of scope before they do.
        auto stream = std::make_unique<DataStreamGevMultipartLwf>(
            &control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 4, DEVICE_ACCESS_CONTROL);
        stream->GetStreamInfo().m_packetSize = 1500;
        EXPECT_EQ(stream->Open(receiver), 0);
        const uint64_t mode = kOldestFirst;
        EXPECT_EQ(stream->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        // Stored straight in the stream information, not written through the register port as
        // WriteParts does, so a case can begin with 0 parts whatever the register would answer.
        stream->GetStreamInfo().m_multipartNumParts = parts;
        return stream;
    }

    RegisterHal control_;
    Device device_;
    // Declared after control_ and device_, whose addresses it holds: members are destroyed in
    // reverse order, so the stream goes first.
    DataStreamGevMultipartLwf stream_{
        &control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 4, DEVICE_ACCESS_CONTROL};
    MultipartReceiver* receiver_ = nullptr;
};

TEST_F(MultipartLwfStream, FourPartsMakeOneDeliveryFourStripesHigh) {
    Open(4);
    // The initializers run from left to right, so a is queued ahead of b and its four parts are
    // expected first.
    const BUFFER_HANDLE a = Alloc(4 * kStripeBytes), b = Alloc(4 * kStripeBytes);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    EXPECT_EQ(receiver_->seen.bufferSize, 4 * kStripeBytes) << "the start record has the whole buffer";
    // Each part has a request of its own: 2 buffers of 4 parts make 8 slots.
    EXPECT_EQ(receiver_->slots, 8u);
    ASSERT_TRUE(receiver_->WaitHeld(8));
    // All eight requests carry the same layout, a stride of 14,640 bytes and a count of 4,
    // whichever part they stand for.
    for (const auto& [stride, count] : receiver_->Queued()) {
        EXPECT_EQ(stride, kStripeBytes);
        EXPECT_EQ(count, 4u);
    }
    for (uint64_t id = 1; id <= 8; ++id) {
        receiver_->Push(Stripe(id));
        // Waiting for each completion keeps the test in step with the stream; without it the check
        // that nothing more was delivered could run too early.
        ASSERT_TRUE(receiver_->WaitCompleted(id));
        // Ids 1 to 3 and 5 to 7 leave a buffer unfinished; ids 4 and 8 finish a and b.
        if (id % 4 != 0) continue;
        const BUFFER_HANDLE h = Next();
        EXPECT_EQ(h, id == 4 ? a : b);
        const Buffer& got = *HandleToBuffer(h);
        // 4 stripes of 120 lines give a height of 480, although each block announced 120.
        EXPECT_EQ(got.height, 4 * kStripeHeight);
        EXPECT_EQ(got.frameId, id) << "the frame id of the last part";
        EXPECT_FALSE(got.incomplete);
        EXPECT_TRUE(NothingDelivered()) << "one delivery for four parts";
    }
    EXPECT_EQ(Info().m_missedImageCount.load(), 0u) << "consecutive parts miss nothing";
    EXPECT_EQ(Info().m_missedPacketCount.load(), 0u);
    // Every part of a buffer completed before it was delivered.
    const auto parts = receiver_->CompletedParts();
    ASSERT_EQ(parts.size(), 8u);
    // Entry i belongs to buffer i / 4 and part i % 4: entry 5, for example, is part 1 of b.
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].buffer, i < 4 ? a : b);
        EXPECT_EQ(parts[i].part, i % 4);
    }
}

TEST_F(MultipartLwfStream, OnePartOrNoneWrittenBehavesAsTheSingleBlockStream) {
    // A count of 0 has to act like 1. Were it used as a divisor or a target for counting parts,
    // the start or the delivery would break.
    for (uint64_t parts : {1u, 0u}) {
        SCOPED_TRACE(parts);
        tavric::testing::GLogCapture log;
        std::string why;
        if (!log.Start(&why)) GTEST_SKIP() << why;
        auto* receiver = new MultipartReceiver;
        auto owned = CaseStream(receiver, parts);
        DataStreamGevMultipartLwf& stream = *owned;
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream.AllocAndAnnounceBuffer(kStripeBytes + 5, nullptr, &h), 0) << "any size with one part";
        ASSERT_EQ(stream.QueueBuffer(h), 0);
        ASSERT_EQ(stream.StartAcquisition(0, GENTL_INFINITE), 0);
        EXPECT_EQ(receiver->slots, 1u);
        ASSERT_TRUE(receiver->WaitHeld(1));
        // A single request spans the whole 14,645 bytes: with one part, neither the divisibility
        // check nor the split applies.
        EXPECT_EQ(receiver->Queued().at(0), std::make_pair(kStripeBytes + 5, uint64_t{1}));
        receiver->Push(Stripe(1));
        BUFFER_HANDLE got = nullptr;
        ASSERT_EQ(stream.WaitOnNewBuffer(&got, 3000), 0);
        EXPECT_EQ(HandleToBuffer(got)->height, kStripeHeight);
        ASSERT_EQ(stream.StopAcquisition(0), 0);
        // Read after the stop, so that the lines of the whole acquisition are there to search. The
        // absence of the assembly line shows that the single-block path ran.
        const auto messages = log.Drain();
        EXPECT_TRUE(log.Has(messages, "Multipart StartAcquisition()"));
        for (const auto& m : messages) EXPECT_EQ(m.find("GrabThreadImageAssembly(): Starting"), std::string::npos);
    }
}

// Whichever part is short, the image is incomplete and counted once: a consumer
// must see the hole.
TEST_F(MultipartLwfStream, APartShortOfPacketsMarksAndCountsTheWholeImage) {
    // 10,000 of 14,640 bytes: 7 payload packets of 10 arrived.
    const struct {
        const char* name;
        int shortPart;
        bool incomplete;
    } cases[] = {{"first part short", 0, true}, {"second part short", 1, true}, {"last part short", 3, true}};
    // shortPart counts from 0 while block ids count from 1, so the last part, 3, is block 4.
    // First, middle and last are tried because a mark taken from the final part alone would miss
    // the other two.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* receiver = new MultipartReceiver;
        auto owned = CaseStream(receiver, 4);
        DataStreamGevMultipartLwf& stream = *owned;
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream.AllocAndAnnounceBuffer(4 * kStripeBytes, nullptr, &h), 0);
        ASSERT_EQ(stream.QueueBuffer(h), 0);
        ASSERT_EQ(stream.StartAcquisition(0, GENTL_INFINITE), 0);
        for (int part = 0; part < 4; ++part) {
            receiver->Push(Stripe(part + 1, part == c.shortPart ? 10000 : kStripeBytes));
            // A time-out between two parts keeps the count.
            if (part == 1) {
                // The third part is held back until the receiver has reported two time-outs, so
                // the stream goes through an idle spell with two parts done and has to keep that
                // count.
                ASSERT_TRUE(receiver->WaitTimeouts(2));
            }
        }
        BUFFER_HANDLE got = nullptr;
        ASSERT_EQ(stream.WaitOnNewBuffer(&got, 3000), 0) << "delivered after its fourth part";
        EXPECT_EQ(bool(HandleToBuffer(got)->incomplete), c.incomplete);
        // Counted per image, not per part: four blocks, one of them short, add 1.
        EXPECT_EQ(stream.GetStreamInfo().m_cumulativeIncompleteImageCount.load(), 1u);
        // 6 packets carry 8,784 bytes and 7 carry up to 10,248, so 10,000 bytes need 7 packets,
        // and 10 - 7 = 3 are missing.
        EXPECT_EQ(stream.GetStreamInfo().m_missedPacketCount.load(), 3u);
        ASSERT_EQ(stream.StopAcquisition(0), 0);
    }
}

TEST_F(MultipartLwfStream, ACancelledPartSentAgainBehindOthersStillCompletesItsOwnBuffer) {
    Open(2);
    const BUFFER_HANDLE a = Alloc(2 * kStripeBytes), b = Alloc(2 * kStripeBytes);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    // The requests now stand as a part 0, a part 1, b part 0, b part 1; the cancel below depends
    // on all four being held.
    ASSERT_TRUE(receiver_->WaitHeld(4));
    receiver_->CancelOldest();  // a's first part goes behind b's parts
    // The cancel has to show up as a time-out before blocks are pushed, so that they meet the
    // order a part 1, b part 0, b part 1, a part 0.
    ASSERT_TRUE(receiver_->WaitTimeouts(1));
    for (uint64_t id = 1; id <= 3; ++id) receiver_->Push(Stripe(id));  // a part 1, b part 0, b part 1
    ASSERT_TRUE(receiver_->WaitCompleted(3));
    // Parts are counted per buffer. A common count of two would end an image at block 2, with one
    // part in a and one in b; counted apart, b is full at block 3 while a has one part.
    EXPECT_EQ(Next(), b);
    EXPECT_TRUE(NothingDelivered()) << "a has one part of two";
    receiver_->Push(Stripe(4));
    EXPECT_EQ(Next(), a);
}

TEST_F(MultipartLwfStream, NewestOnlyGivesBuffersBackOnlyAtWholeImages) {
    Open(2, kNewestOnly);
    for (int i = 0; i < 3; ++i) Alloc(2 * kStripeBytes);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    // 3 buffers of 2 parts give 6 requests, the starting figure for the counts below.
    ASSERT_TRUE(receiver_->WaitHeld(6));
    for (uint64_t id = 1; id <= 3; ++id) receiver_->Push(Stripe(id));  // one image and a half
    ASSERT_TRUE(receiver_->WaitCompleted(3));
    // 6 requests less 3 completed leave 3. Had the first image been given back when block 3
    // arrived, its two parts would make it 5.
    EXPECT_EQ(receiver_->Held(), 3u) << "the waiting image stays while a part arrives";
    receiver_->Push(Stripe(4));
    ASSERT_TRUE(receiver_->WaitCompleted(4));
    // After block 4 two requests are left, and the two parts of the discarded image bring them to
    // 4. This is a wait because the parts go back after the completion, not with it.
    ASSERT_TRUE(receiver_->WaitHeld(4)) << "the older image went back to the driver";
    const BUFFER_HANDLE h = Next();
    // Block 4 is the last part of the second image; the first, which would have had frame id 2, is
    // not delivered.
    EXPECT_EQ(HandleToBuffer(h)->frameId, 4u);
    EXPECT_TRUE(NothingDelivered());
}

TEST_F(MultipartLwfStream, AnyPartsLeaderEndsALeaderWait) {
    Open(4);
    Alloc(4 * kStripeBytes);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    receiver_->Push(Stripe(1));
    // The first part's leader has to be over before the reset, or it could end the wait that is
    // meant for the second part.
    ASSERT_TRUE(receiver_->WaitCompleted(1));
    ASSERT_EQ(stream_.ResetWaitForNextLeader(), 0);
    // A wait of 0 that times out shows that the reset cleared the first leader, so the success
    // below can come from block 2 alone.
    EXPECT_EQ(stream_.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    receiver_->Push(Stripe(2));  // the second part of the image
    EXPECT_EQ(stream_.WaitForNextLeader(3000), 0);
}

TEST_F(MultipartLwfStream, ThePartCountIsFixedWhileGrabbing) {
    tavric::testing::GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    Open(4);
    Alloc(4 * kStripeBytes);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    // Open wrote this same register with success before the start, so the refusal comes from
    // grabbing and not from the address or the value.
    EXPECT_EQ(WriteParts(2), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(Info().m_multipartNumParts.load(), 4u);
    bool refused = false;
    for (const auto& m : log.Drain())
        refused = refused || m.find(
                                 "StreamRegImpl::SetStreamMultipartNumParts_Reg failed, unable to modify number "
                                 "of parts while streaming") != std::string::npos;
    EXPECT_TRUE(refused);
    uint32_t implemented = 0;
    size_t size = sizeof implemented;
    ASSERT_EQ(stream_.ReadPort(StreamRegAddress::kMultipartFeaturesImplemented, &implemented, &size), 0);
    EXPECT_EQ(implemented, 1u) << "the register map knows this class";
}

TEST_F(MultipartLwfStream, BuffersThatAreNoWholeNumberOfEqualPartsAreRefusedBeforeTheCamera) {
    const struct {
        const char* name;
        uint64_t parts;
        std::vector<uint64_t> sizes;
    } cases[] = {
        {"unequal buffers", 4, {4 * kStripeBytes, 8 * kStripeBytes}},
        {"a size not a multiple of the parts", 4, {4 * kStripeBytes + 2}},
    };
    // Both sizes of the first case, 58,560 and 117,120, divide by 4, so their inequality alone
    // refuses them. In the second, 58,562 leaves a remainder of 2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* receiver = new MultipartReceiver;
        auto owned = CaseStream(receiver, c.parts);
        DataStreamGevMultipartLwf& stream = *owned;
        for (uint64_t size : c.sizes) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream.AllocAndAnnounceBuffer(size, nullptr, &h), 0);
            ASSERT_EQ(stream.QueueBuffer(h), 0);
        }
        EXPECT_EQ(stream.StartAcquisition(0, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
        EXPECT_NE(Newest().find("GenTL::DataStreamGevMultipartLwf::StartAcquisition():"), std::string::npos)
            << Newest();
        EXPECT_FALSE(stream.IsGrabbing());
        // No start reached the receiver and no request is held, so the buffers were checked before
        // anything was set up.
        EXPECT_EQ(receiver->starts, 0) << "the camera untouched";
        EXPECT_EQ(receiver->Held(), 0u);
    }
}

TEST_F(MultipartLwfStream, TheChecksCarryTheClassName) {
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevMultipartLwf::StartAcquisition", "DataStream is not open"));
    Open(2);
    // The open state is checked ahead of the argument, so even a null receiver gets the answer
    // that the stream is in use.
    EXPECT_EQ(stream_.Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(
        IsErrorLine(Newest(), "GenTL::DataStreamGevMultipartLwf::Open", "DataStreamGevMultipartLwf is already open"));
    EXPECT_EQ(stream_.StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevMultipartLwf::StopAcquisition",
                            "acquisition engine was not started"));
    auto* plain = new tavric::testing::ScriptedPlainLwfReceiver;
    // Without the close, the next Open would be refused as already open and the receiver's type
    // would not be looked at.
    ASSERT_EQ(stream_.Close(), 0);
    EXPECT_EQ(stream_.Open(plain), GC_ERR_INVALID_PARAMETER) << "a single-block receiver";
    // A refused receiver stays with the caller, who has to free it; an accepted one is left to the
    // stream.
    delete plain;
}

}  // namespace
}  // namespace GenTL
