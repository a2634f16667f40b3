// The driver-assisted data stream over a scripted receiver whose driver completes
// the blocks a test gives it: the start and stop checks, the statistics derived from
// each completion, the handling modes, and what a stop leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "gentl/hal/lwf/data_stream_gev_lwf.h"
#include "gentl/hal/lwf/lwf_channel_state.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "tests/gentl/hal/lwf/scripted_lwf_receiver.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::testing::ClearStoredError;
using tavric::testing::IsErrorLine;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;

using Block = tavric::testing::LwfBlock;
using ScriptedReceiver = tavric::testing::ScriptedPlainLwfReceiver;

// Leader and trailer default to received, so a test names them only for a block that lost one;
// filled is the number of payload bytes that arrived.
Block Image(uint64_t id, uint32_t width, uint32_t height, uint64_t filled, bool leader = true, bool trailer = true) {
    return tavric::testing::LwfImageBlock(id, width, height, filled, leader, trailer);
}

// A packet size of 1500 less 20 bytes of IP, 8 of UDP and 8 of GVSP header leaves 1464 of payload.
// An image of 122 x 120 at one byte per pixel is also 14640 bytes, so it fills the buffer exactly.
constexpr size_t kBufferBytes = 14640;  // 10 payload packets of 1464 at packet size 1500

// Each test gets its own unopened stream over a register-backed control channel and drives it
// through receiver_, the script for what the driver completes.
class LwfStream : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        // The camera claims packet resend by default; the test for a camera without it overwrites
        // this register before its start.
        control_.SetReg(gvsp_reg::kGvcpCapability, gvsp_reg::kGvcpCapabilityPacketResend);
        stream_.GetStreamInfo().m_packetSize = 1500;
    }
    void TearDown() override {
        // A stop on an engine that is not running is an error, so it is made only for tests that
        // end while grabbing.
        if (stream_.IsGrabbing()) stream_.StopAcquisition(0);
    }
    // A failed ASSERT in here leaves only this helper, and the test body carries on after it.
    void Open(uint64_t mode = kOldestFirst) {
        receiver_ = new ScriptedReceiver;
        ASSERT_EQ(stream_.Open(receiver_), 0);
        ASSERT_EQ(stream_.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    BUFFER_HANDLE Alloc(bool queue = true) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.AllocAndAnnounceBuffer(kBufferBytes, nullptr, &h), 0);
        if (queue) {
            EXPECT_EQ(stream_.QueueBuffer(h), 0);
        }
        return h;
    }
    // Takes values of different widths through one 8-byte variable: size goes in as the capacity
    // and comes back as the width written, and a one-byte value is masked to its low byte.
    uint64_t Info(STREAM_INFO_CMD cmd) {
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        stream_.GetInfo(cmd, &type, &v, &size);
        return size == 1 ? (v & 0xFF) : v;
    }
    BUFFER_HANDLE Next() {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.WaitOnNewBuffer(&h, 3000), 0);
        return h;
    }
    std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }

    RegisterHal control_;
    Device device_;
    // Declared after control_ and device_ because it is given their addresses: members are built
    // in order and destroyed in reverse, so both outlive the stream.
    DataStreamGevLwf stream_{&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 0, DEVICE_ACCESS_CONTROL};
    // Borrowed once it has been passed to Open: the tests never delete it, and none touches it
    // after a Close.
    ScriptedReceiver* receiver_ = nullptr;
};

// Walks one stream through its life: unopened, open without buffers, ready, grabbing, stopped,
// closed. The order matters, since each step meets the condition the previous check refused and so
// reaches the next one.
TEST_F(LwfStream, TheChecksAndTheirTexts) {
    constexpr const char* kStart = "GenTL::DataStreamGevLwf::StartAcquisition";
    constexpr const char* kStop = "GenTL::DataStreamGevLwf::StopAcquisition";
    // There are no buffers yet either, so this also shows that the open check comes before the
    // buffer count.
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "DataStream is not open")) << Newest();
    Open();
    // The null receiver is not what is reported: being open already is checked first, and the
    // stream keeps the receiver it has.
    EXPECT_EQ(stream_.Open(nullptr), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevLwf::Open", "DataStreamGevLwf is already open"));
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_INVALID_BUFFER);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "the announced buffers is less then the min allowed. min allowed is 1"))
        << Newest();
    // With one buffer announced the minimum is met, and the starts below get as far as their
    // arguments.
    Alloc();
    EXPECT_EQ(stream_.StartAcquisition(0, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "iNumToAcquire must be > 0"));
    EXPECT_EQ(stream_.StartAcquisition(1, 1), GC_ERR_INVALID_INDEX);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart,
                            "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID"));
    EXPECT_EQ(stream_.StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStop, "acquisition engine was not started"));
    // 1001 is the legacy id flag, and the receiver must be told of it; the start with flag 1 above
    // was refused.
    ASSERT_EQ(stream_.StartAcquisition(1001, GENTL_INFINITE), 0);
    EXPECT_TRUE(receiver_->legacy);
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(IsErrorLine(Newest(), kStart, "the acquisition engine is already grabbing"));
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(stream_.AllocAndAnnounceBuffer(16, nullptr, &h), GC_ERR_BUSY);
    EXPECT_TRUE(IsErrorLine(Newest(), "GenTL::DataStreamGevLwf::AllocAndAnnounceBuffer",
                            "acquisition engine is already grabbing"));
    // A refused stop must leave the acquisition running, which the next checks confirm through
    // IsGrabbing and a Close that is turned down.
    EXPECT_EQ(stream_.StopAcquisition(1), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(IsErrorLine(Newest(), kStop, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)")) << Newest();
    EXPECT_TRUE(stream_.IsGrabbing());
    EXPECT_EQ(stream_.Close(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(stream_.StopAcquisition(0), 0);
    // Only the accepted stop reached the receiver; the refused one and the refused Close did not
    // add to the count.
    EXPECT_EQ(receiver_->stops, 1);
    EXPECT_EQ(stream_.Close(), 0);
    EXPECT_EQ(stream_.Close(), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(LwfStream, TheStartRecordAndWhatComesBack) {
    Open();
    const std::string serial = "SN1", firmware = "FW2";
    // The window of 7 frames, the rate and both strings are expected unchanged in the record the
    // receiver sees at the start.
    ASSERT_EQ(stream_.SetupResendRetryParams(7, 25.0, serial.c_str(), firmware.c_str(), 0, 0), 0);
    Alloc();
    ASSERT_EQ(stream_.StartAcquisition(0, 1), 0);
    EXPECT_EQ(receiver_->seen.bufferSize, kBufferBytes);
    EXPECT_EQ(receiver_->seen.resendWindowFrames, 7u);
    EXPECT_EQ(receiver_->seen.frameRate, 25.0);
    EXPECT_EQ(receiver_->seen.serialNumber, "SN1");
    EXPECT_EQ(receiver_->seen.firmwareVersion, "FW2");
    EXPECT_TRUE(receiver_->seen.packetResendEnable == stream_.GetStreamInfo().m_packetResendEnable.load());
    EXPECT_EQ(receiver_->slots, 1u);
    EXPECT_EQ(stream_.GetStreamInfo().m_bufferExpiryMs.load(), 80u);
    EXPECT_EQ(Info(STREAM_INFO_NUM_STARTED), 1u);
    EXPECT_TRUE(receiver_->WaitHeld(1));  // handed over before the start returned
}

TEST_F(LwfStream, ACameraWithoutResendTurnsItOff) {
    control_.SetReg(gvsp_reg::kGvcpCapability, 0);
    // Resend is asked for here, so the false values below come from the start, which clears both
    // the driver's record and the stream's own setting.
    stream_.GetStreamInfo().m_packetResendEnable = true;
    Open();
    Alloc();
    ASSERT_EQ(stream_.StartAcquisition(0, 1), 0);
    EXPECT_FALSE(receiver_->seen.packetResendEnable);
    EXPECT_FALSE(stream_.GetStreamInfo().m_packetResendEnable.load());
}

TEST_F(LwfStream, MissedImagesFollowTheBlockIds) {
    // Only the last id of each case is measured; those before it set the previous id. A first
    // block of 5 counts 1 to 4 as missed. Plain ids run from 1 to 65535 and skip 0, so 65534 then
    // 1 misses only 65535, while extended ids wrap at 64 bits. A repeated id or an id of 0 adds
    // nothing.
    const struct {
        bool extended;
        std::vector<uint64_t> ids;
        uint64_t missed;
    } cases[] = {
        {false, {1}, 0},
        {false, {5}, 4},
        {false, {65535, 1}, 0},
        {false, {65534, 1}, 1},
        {true, {~0ULL, 1}, 0},
        {false, {3, 3}, 0},
        {false, {0}, 0},
        {false, {1, 2, 3, 7}, 3},
        // An older id: the camera started its ids again, which skipped nothing (the
        // socket streams count it so), not a wrap's worth of images.
        {false, {9, 8}, 0},
    };
    for (const auto& c : cases) {
        ClearStoredError();
        // A fresh stream for each case, so that neither the previous id nor the counters carry
        // over.
        DataStreamGevLwf stream(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 0,
                                DEVICE_ACCESS_CONTROL);
        stream.GetStreamInfo().m_packetSize = 1500;
        auto* receiver = new ScriptedReceiver;
        receiver->extended = c.extended;
        ASSERT_EQ(stream.Open(receiver), 0);
        const uint64_t mode = kOldestFirst;
        ASSERT_EQ(stream.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream.AllocAndAnnounceBuffer(kBufferBytes, nullptr, &h), 0);
        ASSERT_EQ(stream.QueueBuffer(h), 0);
        // The count of 1 does not end delivery after one block: the case with four ids gets all
        // four through this start.
        ASSERT_EQ(stream.StartAcquisition(0, 1), 0);
        // What the last block adds.
        uint64_t before = 0, beforeTotal = 0, beforePackets = 0;
        // The snapshots are overwritten on each pass, leaving the totals from just before the last
        // block. That keeps out what earlier ids added, such as the huge gap before a first id of
        // ~0.
        for (uint64_t id : c.ids) {
            before = stream.GetStreamInfo().m_missedImageCount.load();
            beforeTotal = stream.GetStreamInfo().m_cumulativeMissedImageCount.load();
            beforePackets = stream.GetStreamInfo().m_missedPacketCount.load();
            receiver->Push(Image(id, 122, 120, kBufferBytes));
            BUFFER_HANDLE got = nullptr;
            ASSERT_EQ(stream.WaitOnNewBuffer(&got, 3000), 0);
            // There is a single buffer, so it has to go back before the next block can be
            // completed.
            ASSERT_EQ(stream.QueueBuffer(got), 0);
        }
        EXPECT_EQ(stream.GetStreamInfo().m_missedImageCount.load() - before, c.missed) << c.ids.back();
        EXPECT_EQ(stream.GetStreamInfo().m_cumulativeMissedImageCount.load() - beforeTotal, c.missed);
        // Each block lost whole counts as many packets as the whole one after it
        // (leader, ten payloads, trailer), as on the socket path.
        EXPECT_EQ(stream.GetStreamInfo().m_missedPacketCount.load() - beforePackets, 12 * c.missed);
        ASSERT_EQ(stream.StopAcquisition(0), 0);
    }
}

TEST_F(LwfStream, CompletenessAndMissedPackets) {
    // The expected packets follow the buffer, not the image: 10 payloads, leader and trailer make
    // 12. The smaller image brings 7320 / 1464 = 5 payloads and both ends, 7 in all, so 5 count as
    // missed although the block is complete. The short one brings 10000 bytes, rounded up to 7
    // payloads, and a leader, 8 in all, so 4 are missed.
    const struct {
        const char* name;
        Block block;
        bool incomplete;
        uint64_t missedPackets;
    } cases[] = {
        // 14,640 bytes: 10 payload packets, leader and trailer.
        {"exactly full", Image(1, 122, 120, kBufferBytes), false, 0},
        {"a smaller image", Image(1, 61, 120, 7320), false, 5},
        {"no trailer, short", Image(1, 122, 120, 10000, true, false), true, 12 - 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataStreamGevLwf stream(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 0,
                                DEVICE_ACCESS_CONTROL);
        stream.GetStreamInfo().m_packetSize = 1500;
        auto* receiver = new ScriptedReceiver;
        ASSERT_EQ(stream.Open(receiver), 0);
        const uint64_t mode = kOldestFirst;
        ASSERT_EQ(stream.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream.AllocAndAnnounceBuffer(kBufferBytes, nullptr, &h), 0);
        ASSERT_EQ(stream.QueueBuffer(h), 0);
        ASSERT_EQ(stream.StartAcquisition(0, 1), 0);
        // Each case uses id 1 on a new stream, so no skipped image adds its packets to the count.
        receiver->Push(c.block);
        BUFFER_HANDLE got = nullptr;
        ASSERT_EQ(stream.WaitOnNewBuffer(&got, 3000), 0);
        EXPECT_EQ(bool(HandleToBuffer(got)->incomplete), c.incomplete);
        EXPECT_EQ(stream.GetStreamInfo().m_cumulativeIncompleteImageCount.load(), c.incomplete ? 1u : 0u);
        EXPECT_EQ(stream.GetStreamInfo().m_missedPacketCount.load(), c.missedPackets);
        EXPECT_TRUE(HandleToBuffer(got)->imagePresent);
        ASSERT_EQ(stream.StopAcquisition(0), 0);
    }
}

TEST_F(LwfStream, NewestOnlyKeepsOneWaitingAndGivesTheRestBack) {
    Open(kNewestOnly);
    for (int i = 0; i < 4; ++i) Alloc();
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    ASSERT_TRUE(receiver_->WaitHeld(4));
    for (uint64_t id = 1; id <= 3; ++id) receiver_->Push(Image(id, 122, 120, kBufferBytes));
    // The completions are awaited first, because until then the driver still holds buffers it has
    // not used and the next wait could be met by those. Of four buffers three are completed, one
    // is left, and two superseded ones return, which makes three.
    ASSERT_TRUE(receiver_->WaitCompleted(3));
    ASSERT_TRUE(receiver_->WaitHeld(3));  // two came back to the driver
    const BUFFER_HANDLE h = Next();
    EXPECT_EQ(HandleToBuffer(h)->frameId, 3u);
    BUFFER_HANDLE none = nullptr;
    // A zero timeout only looks: images 1 and 2 were dropped, so nothing is waiting behind 3.
    EXPECT_EQ(stream_.WaitOnNewBuffer(&none, 0), GC_ERR_TIMEOUT);
}

TEST_F(LwfStream, OldestFirstOverwriteRecyclesWhenTheDriverHoldsNothing) {
    Open(kOldestFirstOverwrite);
    Alloc();
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    receiver_->Push(Image(1, 122, 120, kBufferBytes));
    ASSERT_TRUE(receiver_->WaitCompleted(1));
    // The only buffer waits for the consumer: the grab thread takes it back.
    ASSERT_TRUE(receiver_->WaitHeld(1));
}

TEST_F(LwfStream, AStopDiscardsWhatTheDriverHeld) {
    Open();
    // Queued in this order, so the one pushed block lands in a and b stays with the driver until
    // the stop.
    const BUFFER_HANDLE a = Alloc(), b = Alloc();
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    receiver_->Push(Image(1, 122, 120, kBufferBytes));
    ASSERT_TRUE(receiver_->WaitCompleted(1));
    ASSERT_EQ(stream_.StopAcquisition(0), 0);
    EXPECT_EQ(Info(STREAM_INFO_NUM_STARTED), 0u);
    // Discarded: announced again, neither queued nor with the driver.
    EXPECT_EQ(HandleToBuffer(b)->state.load(), BufferState::Announced);
    // A stop does not flush finished images.
    EXPECT_EQ(Next(), a);  // the delivered one can still be fetched
}

TEST_F(LwfStream, NoSlotsUndoesTheStart) {
    Open();
    // The receiver refuses the buffers after the stream has begun to start, so the start has to be
    // rolled back: its error is returned, the receiver is stopped and the driver holds nothing.
    receiver_->slotsRc = GC_ERR_ERROR;
    Alloc();
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_ERROR);
    EXPECT_FALSE(stream_.IsGrabbing());
    EXPECT_EQ(receiver_->stops, 1);
    EXPECT_EQ(receiver_->Held(), 0u);
    receiver_->slotsRc = 0;
    // The same buffer serves the second start without being queued again, so the failed one did
    // not use it up.
    EXPECT_EQ(stream_.StartAcquisition(0, 1), 0);
}

}  // namespace
}  // namespace GenTL
