// The driver-assisted TCP stream: its header room, the buffer-size answer, the
// start's checks, the grab thread's statistics over a scripted receiver, and a
// read-only start through the real receiver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gentl/gvcp/comm_socket.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/hal/lwf/data_stream_gev_tcp_lwf.h"
#include "gentl/hal/lwf/hal_gvsp_tcp_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "tests/gentl/hal/lwf/scripted_lwf_receiver.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::ClearStoredError;
using tavric::testing::LwfBlock;
using tavric::testing::LwfImageBlock;
using tavric::testing::RegisterHal;
using tavric::testing::StoredEntries;
using TcpReceiver = tavric::testing::ScriptedTcpLwfReceiver;

class TcpLwfStream : public ::testing::Test {
protected:
    void SetUp() override { ClearStoredError(); }
    void TearDown() override {
        if (stream_.IsGrabbing()) stream_.StopAcquisition(0);
    }
    // Opens the stream over a new scripted receiver, which the tests do not delete afterwards, and
    // sets the mode before the start. Oldest first by default, so that deliveries follow the order
    // of the blocks.
    void Open(uint64_t mode = kOldestFirst) {
        receiver_ = new TcpReceiver;
        ASSERT_EQ(stream_.Open(receiver_), 0);
        ASSERT_EQ(stream_.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
    }
    // Asks through GetBufferInfo, as a consumer does, because the answer changes once an image has
    // arrived; the buffer's own size field would not show that.
    uint64_t BufferSize(BUFFER_HANDLE h) {
        uint64_t v = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof v;
        EXPECT_EQ(stream_.GetBufferInfo(h, BUFFER_INFO_SIZE, &type, &v, &size), 0);
        return v;
    }
    BUFFER_HANDLE Next() {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(stream_.WaitOnNewBuffer(&h, 3000), 0);
        return h;
    }
    // An empty stack gives 0, the success code, so a comparison with an error code fails cleanly.
    GC_ERROR NewestCode() {
        auto e = StoredEntries();
        return e.empty() ? 0 : e[0].code;
    }

    RegisterHal control_;
    Device device_;
    // Declared after control_ and device_, which it points to, so that it is destroyed before
    // them.
    DataStreamGevTCPLwf stream_{
        &control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 1, DEVICE_ACCESS_CONTROL};
    TcpReceiver* receiver_ = nullptr;
};

TEST_F(TcpLwfStream, OwnBuffersCarryHeaderRoomAndAnImageReadsWithoutIt) {
    Open();
    BUFFER_HANDLE own = nullptr;
    ASSERT_EQ(stream_.AllocAndAnnounceBuffer(1000, nullptr, &own), 0);
    const Buffer& b = *HandleToBuffer(own);
    // The stream adds 60 bytes of header room to what was asked for: 1000 + 60 = 1060.
    EXPECT_EQ(b.size, 1060u);
    EXPECT_EQ(BufferSize(own), 1060u) << "before a delivery";
    std::vector<uint8_t> memory(5000);
    BUFFER_HANDLE user = nullptr;
    ASSERT_EQ(stream_.AnnounceBuffer(memory.data(), memory.size(), nullptr, &user), 0);
    EXPECT_EQ(HandleToBuffer(user)->base, memory.data()) << "no header room in the consumer's memory";
    EXPECT_EQ(BufferSize(user), 5000u);
    // The order of queueing decides which buffer takes which block: own gets block 1 and user gets
    // block 2.
    ASSERT_EQ(stream_.QueueBuffer(own), 0);
    ASSERT_EQ(stream_.QueueBuffer(user), 0);
    ASSERT_EQ(stream_.StartAcquisition(0, GENTL_INFINITE), 0);
    ASSERT_TRUE(receiver_->WaitHeld(2));
    receiver_->Push(LwfImageBlock(1, 10, 100, 1000));
    receiver_->Push(LwfImageBlock(2, 10, 100, 1000));
    EXPECT_EQ(Next(), own);
    EXPECT_EQ(Next(), user);
    // After a delivery the header room is left out: 1060 - 60 = 1000, the size first asked for.
    EXPECT_EQ(BufferSize(own), 1000u);
    // The same 60 bytes come off the consumer's memory: 5000 - 60 = 4940, although its base has
    // not moved.
    EXPECT_EQ(BufferSize(user), 4940u);
    ASSERT_EQ(stream_.StopAcquisition(0), 0);
    // Revoking comes after the stop and a flush, when the stream has no more use for either
    // buffer.
    ASSERT_EQ(stream_.FlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    // Revoking gives back the memory as announced.
    void* given = nullptr;
    ASSERT_EQ(stream_.RevokeBuffer(user, &given, nullptr), 0);
    EXPECT_EQ(given, memory.data());
    ASSERT_EQ(stream_.RevokeBuffer(own, nullptr, nullptr), 0);
}

TEST_F(TcpLwfStream, BufferRefusals) {
    Open();
    BUFFER_HANDLE h = nullptr;
    // The largest size_t less 10, plus 60 bytes of header room, would wrap round to 49, so the
    // size is refused before the sum can be used.
    EXPECT_EQ(stream_.AllocAndAnnounceBuffer(~size_t{0} - 10, nullptr, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(stream_.GetBufferInfo(nullptr, BUFFER_INFO_SIZE, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    GenTLHandle* streamHandle = nullptr;
    // A valid handle around something that is not a buffer: it gets past a check for null and has
    // to be caught when the object is converted.
    ASSERT_EQ(CreateHandle(&streamHandle, static_cast<IDataStream*>(&stream_)), 0);
    uint64_t v = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof v;
    EXPECT_EQ(stream_.GetBufferInfo(streamHandle, BUFFER_INFO_SIZE, &type, &v, &size), GC_ERR_INVALID_HANDLE);
    ASSERT_FALSE(StoredEntries().empty());
    EXPECT_NE(StoredEntries()[0].message.find("pIBuffer==nullptr || pBuf==nullptr"), std::string::npos);
    // The test made this handle itself, so it also frees it; the stream inside is a fixture member
    // and outlives it.
    DeleteHandle(streamHandle);
}

TEST_F(TcpLwfStream, TheStartsChecks) {
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_INVALID_HANDLE);
    Open();
    // Both arguments are good here, so the refusal comes from having no buffer. One is queued
    // next, which leaves the arguments as the cause of the two refusals that follow.
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_INVALID_BUFFER);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(stream_.AllocAndAnnounceBuffer(1000, nullptr, &h), 0);
    ASSERT_EQ(stream_.QueueBuffer(h), 0);
    EXPECT_EQ(stream_.StartAcquisition(0, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(stream_.StartAcquisition(2, 1), GC_ERR_INVALID_INDEX);
    // None of the refused starts got as far as the receiver.
    EXPECT_EQ(receiver_->starts, 0);
    // Flag 1001 is accepted where 2 was not, and it reaches the receiver as its legacy setting.
    ASSERT_EQ(stream_.StartAcquisition(1001, 1), 0);
    EXPECT_TRUE(receiver_->legacy);
    EXPECT_EQ(stream_.StartAcquisition(0, 1), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(NewestCode(), GC_ERR_RESOURCE_IN_USE);
    // The stop flag is checked before anything is ended, so the stream goes on grabbing and the
    // plain stop below still succeeds.
    EXPECT_EQ(stream_.StopAcquisition(1), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_TRUE(stream_.IsGrabbing());
    EXPECT_EQ(stream_.StopAcquisition(0), 0);
    EXPECT_EQ(receiver_->stops, 1);
    EXPECT_EQ(stream_.StopAcquisition(0), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(TcpLwfStream, MissedImagesAndPackets) {
    // images and packets are what the last block of a case adds. Ids 3 and 4 are lost between 2
    // and 5, so 2 images of 3 packets make 6. Block ids run from 0xFFFF to 1 without a 0, and a
    // repeated id is no gap.
    const struct {
        const char* name;
        std::vector<LwfBlock> blocks;
        uint64_t images, packets;
    } cases[] = {
        {"first id 1", {LwfImageBlock(1, 10, 100, 1000)}, 0, 0},
        // The two blocks lost whole count as many packets as the one after them
        // (leader, its data, trailer), as on every path.
        {"5 after 2", {LwfImageBlock(2, 10, 100, 1000), LwfImageBlock(5, 10, 100, 1000)}, 2, 2 * 3},
        {"1 after 0xFFFF", {LwfImageBlock(0xFFFF, 10, 100, 1000), LwfImageBlock(1, 10, 100, 1000)}, 0, 0},
        {"a repeated id", {LwfImageBlock(3, 10, 100, 1000), LwfImageBlock(3, 10, 100, 1000)}, 0, 0},
        {"no leader", {LwfImageBlock(1, 10, 100, 1000, false)}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DataStreamGevTCPLwf stream(&control_, nullptr, &device_, reinterpret_cast<DEV_HANDLE>(0x1), 1,
                                   DEVICE_ACCESS_CONTROL);
        auto* receiver = new TcpReceiver;
        ASSERT_EQ(stream.Open(receiver), 0);
        const uint64_t mode = kOldestFirst;
        ASSERT_EQ(stream.SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream.AllocAndAnnounceBuffer(1000, nullptr, &h), 0);
        ASSERT_EQ(stream.QueueBuffer(h), 0);
        ASSERT_EQ(stream.StartAcquisition(0, GENTL_INFINITE), 0);
        // What the last block adds.
        uint64_t images = 0, packets = 0;
        for (const LwfBlock& block : c.blocks) {
            // Both counters are read before each push, so after the loop they hold the values from
            // just before the last block, and what the earlier blocks added drops out of the
            // difference.
            images = stream.GetStreamInfo().m_missedImageCount.load();
            packets = stream.GetStreamInfo().m_missedPacketCount.load();
            receiver->Push(block);
            BUFFER_HANDLE got = nullptr;
            ASSERT_EQ(stream.WaitOnNewBuffer(&got, 3000), 0);
            // Holds for the block without a leader too: that counts one missed packet, but the
            // image data is whole.
            EXPECT_FALSE(HandleToBuffer(got)->incomplete);
            // One buffer serves every block of a case, so without this the second block would have
            // nowhere to go.
            ASSERT_EQ(stream.QueueBuffer(got), 0);  // the grab thread hands it back
        }
        EXPECT_EQ(stream.GetStreamInfo().m_missedImageCount.load() - images, c.images);
        EXPECT_EQ(stream.GetStreamInfo().m_missedPacketCount.load() - packets, c.packets);
        ASSERT_EQ(stream.StopAcquisition(0), 0);
    }
}

// A control channel whose host and camera are the loopback address.
class LoopbackTcpCommSocket : public CommSocket {
public:
    // Fills in the two endpoints without connecting anything, which gives the receiver addresses
    // to read from the control channel.
    LoopbackTcpCommSocket() {
        local_ = Ipv4Endpoint::FromHostOrder(0x7F000001, 50999);
        remote_ = Ipv4Endpoint::FromHostOrder(0x7F000001, 3956);
    }
};

TEST(TcpLwfStreamReadOnly, TheReceiversRefusalAndTheStreamsAreBothOnTheStack) {
    RegisterHal control;
    control.SetReg(gvsp_reg::kGvspCapability, 0x80000000);
    control.SetReg(0x0000, 0x00020001);
    Device device;
    DeviceHandle handle;
    handle.socket = std::make_unique<LoopbackTcpCommSocket>();
    DataStreamGevTCPLwf stream(&control, &handle, &device, reinterpret_cast<DEV_HANDLE>(0x1), 1,
                               DEVICE_ACCESS_READONLY);
    // Opened without a scripted receiver, so the start below goes through the real one.
    ASSERT_EQ(stream.Open(nullptr), 0);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(stream.AllocAndAnnounceBuffer(1000, nullptr, &h), 0);
    ASSERT_EQ(stream.QueueBuffer(h), 0);
    // Cleared right before the start, so that the two entries counted below both come from it.
    ClearStoredError();
    EXPECT_EQ(stream.StartAcquisition(0, 1), GC_ERR_RESOURCE_IN_USE);
    const auto entries = StoredEntries();
    // The receiver stores its refusal and the stream stores its own on top, both with the same
    // code.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(entries[1].code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_FALSE(stream.IsGrabbing());
    // The refusal comes before any register write, as a read-only consumer must not change the
    // camera.
    EXPECT_TRUE(control.Writes().empty());
    uint64_t started = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof started;
    ASSERT_EQ(stream.GetInfo(STREAM_INFO_NUM_STARTED, &type, &started, &size), 0);
    // Reads 1 although the start failed, because one buffer was queued when it was tried.
    EXPECT_EQ(started, 1u) << "the input queue at the attempt";
}

}  // namespace
}  // namespace GenTL
