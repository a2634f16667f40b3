// The camera's event messages through the device: registration, one message per
// wait into the camera's node map, the byte count handed on, and the wrong-state
// calls.
#include <gtest/gtest.h>

#include "tests/sdk/device/stream_fixture.h"

namespace {

using namespace tavric::testing;

// The addresses are offsets into one event record as ExposureEnd() lays it out: the frame id in
// the two bytes at 6, the timestamp in the eight bytes at 8. If a field moves there, the nodes
// here have to follow.
const std::string kEventNodes =
    "  <IntReg Name=\"EventExposureEndFrameID\"><Address>6</Address><Length>2</Length><AccessMode>RO</AccessMode>"
    "<pPort>EventPortExposureEnd</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
    "  <IntReg Name=\"EventExposureEndTimestamp\"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode>"
    "<pPort>EventPortExposureEnd</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
    "  <Port Name=\"EventPortExposureEnd\"><EventID>9001</EventID></Port>\n";

// An EVENT_CMD message with one 16-byte record per (block id, timestamp) of event
// 0x9001; the header's length field covers `claimed` records.
std::vector<uint8_t> ExposureEnd(const std::vector<std::pair<uint16_t, uint64_t>>& events, size_t claimed = 0) {
    const size_t records = claimed ? claimed : events.size();
    // Bytes 4 and 5 hold the payload length, high byte first and without the 8 header bytes: three
    // records give 48, so 0x00 0x30.
    std::vector<uint8_t> m = {
        0x42, 0x00, 0x00, 0xC0, static_cast<uint8_t>((records * 16) >> 8), static_cast<uint8_t>(records * 16),
        0x00, 0x01};
    for (const auto& [block, stamp] : events) {
        const uint8_t record[8] = {
            0, 0, 0x90, 0x01, 0, 0, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        m.insert(m.end(), record, record + 8);
        // Highest byte first, as the BigEndian node reads it: 1000 goes out as six zero bytes,
        // then 0x03 0xE8.
        for (int i = 7; i >= 0; --i) m.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
    }
    return m;
}

class DeviceEvents : public StreamDevice {
protected:
    // The device type and the event nodes are scripted before Create(); a test that needs another
    // type destroys the device, changes the script and creates it anew.
    void SetUp() override {
        StreamDevice::SetUp();
        Module(0x210C, 0);  // GigEVision
        Describe(kEventNodes, Enum("DeviceType", 0x210C, kDeviceTypes, "RO"));
        Create();
    }
    // Throws while no record has reached the node, which is how a test tells an undelivered event
    // from a delivered one.
    int64_t FrameId() { return Pellix::GetNodeValue<int64_t>(idevice_->GetNodeMap(), "EventExposureEndFrameID"); }
    std::string Wait(uint64_t timeoutMs) {
        return Outcome([&] { idevice_->WaitOnEvent(timeoutMs); });
    }
};

TEST_F(DeviceEvents, EachWaitDeliversTheOldestMessage) {
    idevice_->InitializeEvents();
    fake_.PushEvent("cam1", ExposureEnd({{11, 1000}}));
    fake_.PushEvent("cam1", ExposureEnd({{12, 2000}}));
    ASSERT_EQ(Wait(0), "ok");
    EXPECT_EQ(FrameId(), 11);
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(idevice_->GetNodeMap(), "EventExposureEndTimestamp"), 1000);
    // The first wait left the second message queued, so this one finds it there and the 1000 ms
    // are just an upper bound.
    ASSERT_EQ(Wait(1000), "ok");
    EXPECT_EQ(FrameId(), 12);
    EXPECT_TRUE(StartsWith(Wait(0),
                           "TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Unable to get event data "
                           "(Device, Pellix::Device::WaitOnEvent; GenTL::EventGetData); "));
    // A wait that times out leaves the nodes as the last delivered message set them.
    EXPECT_EQ(FrameId(), 12);
    idevice_->DeinitializeEvents();
}

// The adapter sees the message's own byte count: a record that lies past it (stale
// bytes in the buffer) is not delivered, though the header claims it.
TEST_F(DeviceEvents, NothingPastTheMessagesBytesIsDelivered) {
    idevice_->InitializeEvents();
    const auto message = ExposureEnd({{21, 1}, {22, 2}, {23, 3}});
    // The message is 8 + 3 * 16 = 56 bytes, but 44 are reported: the header, two whole records and
    // 4 bytes of the third. Records are applied in turn, so the node ends at 22, not at 21 or 23.
    fake_.PushEvent("cam1", message, 44);
    ASSERT_EQ(Wait(0), "ok");
    EXPECT_EQ(FrameId(), 22);
    idevice_->DeinitializeEvents();
}

TEST_F(DeviceEvents, WrongStateCalls) {
    const std::string notInitialized =
        "LogicalErrorException|LogicalErrorException: Failure waiting on event because device events not initialized "
        "(Device, Pellix::Device::WaitOnEvent)";
    const std::string notOpen =
        "LogicalErrorException|LogicalErrorException (GC_ERR_NOT_INITIALIZED): Unable to unregister remote device "
        "events (Device, Pellix::Device::DeinitializeEvents; GenTL::GCUnregisterEvent, EVENT_REMOTE_DEVICE); ";
    EXPECT_EQ(Wait(0), notInitialized);
    // The device refuses the wait itself, before it asks the producer for data; the unregistration
    // below does reach the producer and carries its error code.
    EXPECT_EQ(ProducerCalls({"EventGetData"}), std::vector<std::string>{});
    EXPECT_TRUE(StartsWith(Outcome([&] { idevice_->DeinitializeEvents(); }), notOpen));

    idevice_->InitializeEvents();
    // Queued before the second registration is refused, so the wait below also shows that the
    // refusal does not empty the queue.
    fake_.PushEvent("cam1", ExposureEnd({{5, 50}}));
    EXPECT_TRUE(StartsWith(Outcome([&] { idevice_->InitializeEvents(); }),
                           "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to register "
                           "remote device events (Device, Pellix::Device::InitializeEvents; GenTL::GCRegisterEvent, "
                           "EVENT_REMOTE_DEVICE); "));
    ASSERT_EQ(Wait(0), "ok");  // the first registration delivers on
    EXPECT_EQ(FrameId(), 5);

    fake_.PushEvent("cam1", ExposureEnd({{6, 60}}));
    EXPECT_EQ(Outcome([&] { idevice_->DeinitializeEvents(); }), "ok");
    EXPECT_EQ(Wait(0), notInitialized);
    EXPECT_TRUE(StartsWith(Outcome([&] { idevice_->DeinitializeEvents(); }), notOpen));

    EXPECT_EQ(Outcome([&] { idevice_->InitializeEvents(); }), "ok");
    EXPECT_TRUE(StartsWith(Wait(0), "TimeoutException|"));  // the message waiting at the end was dropped
    fake_.PushEvent("cam1", ExposureEnd({{7, 70}}));
    ASSERT_EQ(Wait(0), "ok");
    EXPECT_EQ(FrameId(), 7);
    idevice_->DeinitializeEvents();
}

TEST_F(DeviceEvents, AnotherDeviceTypeGetsNoAdapter) {
    // SetUp() has already built the device as type 0, so it is destroyed before the type changes.
    Destroy();
    Module(0x210C, 4);  // USB3Vision
    Create();
    idevice_->InitializeEvents();
    fake_.PushEvent("cam1", ExposureEnd({{9, 90}}));
    ASSERT_EQ(Wait(0), "ok");
    EXPECT_NE(Outcome([&] { FrameId(); }), "ok");           // never delivered
    EXPECT_TRUE(StartsWith(Wait(0), "TimeoutException|"));  // but consumed
    idevice_->DeinitializeEvents();
}

TEST_F(DeviceEvents, WithoutAMessageChannelNothingIsInitialized) {
    Destroy();
    cam_->messageChannel = false;
    Create();
    EXPECT_TRUE(StartsWith(Outcome([&] { idevice_->InitializeEvents(); }),
                           "LogicalErrorException|LogicalErrorException (GC_ERR_NOT_AVAILABLE): Unable to register "
                           "remote device events"));
    // The refused registration leaves the device uninitialized, so the wait fails as if
    // InitializeEvents() had not been called.
    EXPECT_TRUE(StartsWith(Wait(0), "LogicalErrorException|LogicalErrorException: Failure waiting on event"));
}

}  // namespace
