// The GigE Vision chunk adapter over buffers with a chunk trailer, and the
// event adapter over EVENT and EVENTDATA messages.

#include "MemoryPort.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace GenApi;
using tavric::testing::NodeMapHolder;

namespace {

// The chunk ids are hexadecimal with or without the 0x prefix: 1001 has to match the id 0x1001
// that ChunkBuffer writes. Each register sits at address 0 of its own port, so addresses count
// from the start of that chunk's data. No chunk in the test buffers has the id DEAD, which leaves
// ChunkMissing without data.
const char* const kChunkXml = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V">
  <Category Name="Root"><pFeature>ChunkDataControl</pFeature><pFeature>Width</pFeature></Category>
  <Integer Name="Width"><Value>640</Value></Integer>
  <Category Name="ChunkDataControl">
    <pFeature>ChunkFrameID</pFeature><pFeature>ChunkExposureTime</pFeature><pFeature>ChunkMissing</pFeature>
  </Category>
  <IntReg Name="ChunkFrameID"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode>
    <pPort>ChunkPortFrame</pPort><Endianess>BigEndian</Endianess></IntReg>
  <FloatReg Name="ChunkExposureTime"><Address>0</Address><Length>8</Length><AccessMode>RO</AccessMode>
    <pPort>ChunkPortExposure</pPort><Endianess>BigEndian</Endianess></FloatReg>
  <IntReg Name="ChunkMissing"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
    <pPort>ChunkPortMissing</pPort></IntReg>
  <Port Name="ChunkPortFrame"><ChunkID>1001</ChunkID></Port>
  <Port Name="ChunkPortExposure"><ChunkID>0x1002</ChunkID></Port>
  <Port Name="ChunkPortMissing"><ChunkID>DEAD</ChunkID></Port>
  <Port Name="Device"/>
</RegisterDescription>)";

// Appends the most significant byte first, whatever the host's byte order: 0x1001 becomes 00 00 10
// 01.
void PutBe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void PutBe64(std::vector<uint8_t>& b, uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// The id and length follow the data, so a reader has to start at the end of the buffer and step
// backwards. The length counts the data alone, without the 8 bytes of id and length.
void Chunk(std::vector<uint8_t>& b, uint32_t id, const std::vector<uint8_t>& data) {
    b.insert(b.end(), data.begin(), data.end());
    PutBe32(b, id);
    PutBe32(b, static_cast<uint32_t>(data.size()));
}

// An image chunk, a frame-id chunk and an exposure chunk, each with its trailer.
std::vector<uint8_t> ChunkBuffer(uint64_t frameId, double exposure) {
    // The sizes add up to 56 bytes: 16 + 8 for the image chunk, then 8 + 8 for each of the other
    // two.
    std::vector<uint8_t> b;
    Chunk(b, 0xA5A5A5A5, std::vector<uint8_t>(16, 0x55));
    std::vector<uint8_t> frame;
    PutBe64(frame, frameId);
    Chunk(b, 0x1001, frame);
    uint64_t raw;
    // Copies the bit pattern of the double, which PutBe64 then stores in the byte order that the
    // big-endian FloatReg expects.
    std::memcpy(&raw, &exposure, 8);
    std::vector<uint8_t> exp;
    PutBe64(exp, raw);
    Chunk(b, 0x1002, exp);
    return b;
}

// Builds a map holding just the ChunkDataControl category and what it refers to. The caller owns
// the result and must release it through IDestroy.
INodeMap* ChunkMapFromSubtree() {
    CNodeMapFactory factory(ContentType_Xml, kChunkXml, std::strlen(kChunkXml));
    CNodeMapFactory chunks = factory.ExtractSubtree("ChunkDataControl", false);
    return chunks.CreateNodeMap("Device", true);
}

TEST(ChunkAdapter, ExposesTheChunksOfTheAttachedBuffer) {
    INodeMap* map = ChunkMapFromSubtree();
    EXPECT_EQ(map->GetNode("Width"), nullptr);  // only the chunk subtree
    CIntegerPtr frame = map->GetNode("ChunkFrameID");
    CFloatPtr exposure = map->GetNode("ChunkExposureTime");
    EXPECT_EQ(frame->GetNode()->GetAccessMode(), NA);  // nothing attached yet

    // Created with new so that the test can delete the adapter before it destroys the map the
    // adapter refers to.
    auto* adapter = new CChunkAdapterGEV(map, -1);
    std::vector<uint8_t> first = ChunkBuffer(77, 1234.5);
    AttachStatistics_t stats;
    adapter->AttachBuffer(first.data(), static_cast<int64_t>(first.size()), &stats);
    // The Device port has no ChunkID and is not counted as a chunk port. Three ports meet three
    // chunks but only two pairs match: the image chunk has no port, and ChunkPortMissing has no
    // chunk.
    EXPECT_EQ(stats.NumChunkPorts, 3);
    EXPECT_EQ(stats.NumChunks, 3);
    EXPECT_EQ(stats.NumAttachedChunks, 2);
    EXPECT_EQ(frame->GetValue(), 77);
    EXPECT_DOUBLE_EQ(exposure->GetValue(), 1234.5);
    EXPECT_EQ(map->GetNode("ChunkMissing")->GetAccessMode(), NA);

    // The next buffer replaces the values, cached ones included.
    std::vector<uint8_t> second = ChunkBuffer(78, 10.0);
    adapter->AttachBuffer(second.data(), static_cast<int64_t>(second.size()));
    EXPECT_EQ(frame->GetValue(), 78);
    EXPECT_DOUBLE_EQ(exposure->GetValue(), 10.0);

    // Detaching takes the data away from the ports, so the nodes go back to NA as before the first
    // attach.
    adapter->DetachNodeMap();
    EXPECT_EQ(frame->GetNode()->GetAccessMode(), NA);
    delete adapter;
    dynamic_cast<IDestroy*>(map)->Destroy();
}

// Walking back from the end, the chunks must use up the buffer exactly. With the first byte gone,
// 55 bytes remain and the last two chunks still fit; only the image chunk shows the error, as it
// claims 16 data bytes where 15 are left.
TEST(ChunkAdapter, RejectsBuffersWhoseChunksDoNotTileThem) {
    NodeMapHolder map(kChunkXml);
    CChunkAdapterGEV adapter(map.map);
    std::vector<uint8_t> good = ChunkBuffer(1, 1);
    std::vector<std::vector<uint8_t>> bad = {
        {},                                                  // empty
        {1, 2, 3},                                           // shorter than a trailer
        std::vector<uint8_t>(good.begin() + 1, good.end()),  // one byte too few
        [&] {
            auto b = good;
            // This is the low byte of the last length, which turns 8 into 255 while only 48 bytes
            // lie before that trailer.
            b[b.size() - 1] = 0xFF;
            return b;
        }(),  // last length beyond the start
    };
    // The unchanged buffer must pass, or the refusals below would prove nothing about the damage.
    EXPECT_TRUE(adapter.CheckBufferLayout(good.data(), static_cast<int64_t>(good.size())));
    for (auto& b : bad) {
        EXPECT_FALSE(adapter.CheckBufferLayout(b.data(), static_cast<int64_t>(b.size())));
        try {
            // AttachBuffer reports a bad layout by throwing, where CheckBufferLayout returns
            // false; the next line is reached only if nothing was thrown.
            adapter.AttachBuffer(b.data(), static_cast<int64_t>(b.size()));
            ADD_FAILURE() << "accepted a buffer of " << b.size() << " bytes";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid layout of buffer attached to chunk parser!"),
                      std::string::npos);
        }
    }
}

// Uses the whole map rather than the subtree, so chunk nodes and ordinary features live side by
// side.
TEST(ChunkAdapter, ChunkCallbacksFireOnAttach) {
    NodeMapHolder map(kChunkXml);
    int calls = 0;
    Register(map->GetNode("ChunkFrameID"), [&calls](INode*) { ++calls; });
    // Declared after the map, so the adapter is destroyed first.
    CChunkAdapterGEV adapter(map.map);
    std::vector<uint8_t> b = ChunkBuffer(5, 2);
    adapter.AttachBuffer(b.data(), static_cast<int64_t>(b.size()));
    // Asks for at least one call, leaving open how often one attach may notify a node.
    EXPECT_GE(calls, 1);
    // The main map's other features are untouched by chunks.
    EXPECT_EQ(CIntegerPtr(map->GetNode("Width"))->GetValue(), 640);
}

// Addresses count from the start of the event record, after the 8-byte message header: the block
// id is at 6, the timestamp at 8, and the event's own data starts at 16, right behind the 16-byte
// record. Event ids are hexadecimal, as the chunk ids are.
const char* const kEventXml = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V">
  <IntReg Name="EventExposureEndFrameID"><Address>6</Address><Length>2</Length><AccessMode>RO</AccessMode>
    <pPort>EventPortExposureEnd</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="EventExposureEndTimestamp"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode>
    <pPort>EventPortExposureEnd</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="EventExposureEndValue"><Address>16</Address><Length>4</Length><AccessMode>RO</AccessMode>
    <pPort>EventPortExposureEnd</pPort><Endianess>BigEndian</Endianess></IntReg>
  <IntReg Name="EventOtherTimestamp"><Address>8</Address><Length>8</Length><AccessMode>RO</AccessMode>
    <pPort>EventPortOther</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="EventPortExposureEnd"><EventID>9001</EventID></Port>
  <Port Name="EventPortOther"><EventID>9002</EventID></Port>
  <Port Name="Device"/>
</RegisterDescription>)";

// A GVCP message: header (key 0x42, flags, command, length, request id) and payload.
std::vector<uint8_t> Message(uint16_t command, const std::vector<uint8_t>& payload, uint16_t lengthField = 0xFFFF) {
    // A lengthField of 0xFFFF means the real payload size; any other value is written as given, so
    // a test can make the field disagree with the bytes. A 20-byte payload gives the length bytes
    // 00 14 and a message of 28 bytes.
    std::vector<uint8_t> m = {0x42, 0x00, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command)};
    uint16_t len = lengthField == 0xFFFF ? static_cast<uint16_t>(payload.size()) : lengthField;
    m.push_back(static_cast<uint8_t>(len >> 8));
    m.push_back(static_cast<uint8_t>(len));
    m.push_back(0x00);
    m.push_back(0x07);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

// One 16-byte event record: reserved, event id, stream channel, block id, timestamp.
std::vector<uint8_t> Event(uint16_t id, uint16_t blockId, uint64_t timestamp) {
    std::vector<uint8_t> e = {0, 0, static_cast<uint8_t>(id >> 8),      static_cast<uint8_t>(id),
                              0, 0, static_cast<uint8_t>(blockId >> 8), static_cast<uint8_t>(blockId)};
    PutBe64(e, timestamp);
    return e;
}

// Follows one event with data from raw bytes to node values, then a second one over the same
// nodes.
TEST(EventAdapter, EventDataUpdatesTheEventNodes) {
    NodeMapHolder map(kEventXml);
    CIntegerPtr frame = map->GetNode("EventExposureEndFrameID");
    CIntegerPtr stamp = map->GetNode("EventExposureEndTimestamp");
    CIntegerPtr value = map->GetNode("EventExposureEndValue");
    EXPECT_EQ(frame->GetNode()->GetAccessMode(), NA);
    int calls = 0;
    Register(stamp->GetNode(), [&calls](INode*) { ++calls; });

    CEventAdapterGEV adapter(map.map);
    std::vector<uint8_t> payload = Event(0x9001, 12, 0x0102030405060708);
    PutBe32(payload, 4242);  // the event's data
    std::vector<uint8_t> msg = Message(0x00C2, payload);
    adapter.DeliverMessage(msg.data(), static_cast<uint32_t>(msg.size()));
    // Three nodes read from this port, but the callback is registered on the timestamp alone and
    // fires once for the message.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(frame->GetValue(), 12);
    EXPECT_EQ(stamp->GetValue(), 0x0102030405060708);
    EXPECT_EQ(value->GetValue(), 4242);
    EXPECT_EQ(map->GetNode("EventOtherTimestamp")->GetAccessMode(), NA);

    // A later event replaces the cached values.
    payload = Event(0x9001, 13, 99);
    // The data is appended again because Event returns a bare 16-byte record.
    PutBe32(payload, 1);
    msg = Message(0x00C2, payload);
    adapter.DeliverMessage(msg.data(), static_cast<uint32_t>(msg.size()));
    EXPECT_EQ(frame->GetValue(), 13);
    EXPECT_EQ(stamp->GetValue(), 99);
}

// One message carries three records back to back, 48 bytes in all. Each is matched to a port by
// its own id, and 0x7777, which no port has, must not disturb the other two.
TEST(EventAdapter, EventCommandDeliversEachEventToItsPort) {
    NodeMapHolder map(kEventXml);
    CEventAdapterGEV adapter(map.map);
    std::vector<uint8_t> payload = Event(0x9001, 1, 111);
    std::vector<uint8_t> second = Event(0x9002, 2, 222);
    std::vector<uint8_t> unknown = Event(0x7777, 3, 333);
    payload.insert(payload.end(), second.begin(), second.end());
    payload.insert(payload.end(), unknown.begin(), unknown.end());
    std::vector<uint8_t> msg = Message(0x00C0, payload);
    adapter.DeliverMessage(msg.data(), static_cast<uint32_t>(msg.size()));
    EXPECT_EQ(CIntegerPtr(map->GetNode("EventExposureEndTimestamp"))->GetValue(), 111);
    EXPECT_EQ(CIntegerPtr(map->GetNode("EventOtherTimestamp"))->GetValue(), 222);
    // The EVENT record has no data: reading past it is out of range, not a crash.
    EXPECT_THROW(CIntegerPtr(map->GetNode("EventExposureEndValue"))->GetValue(), GenICam::OutOfRangeException);
}

// None of these messages may throw. The nodes are read only after the whole list has been
// delivered.
TEST(EventAdapter, MalformedMessagesAreIgnored) {
    NodeMapHolder map(kEventXml);
    CEventAdapterGEV adapter(map.map);
    std::vector<uint8_t> event = Event(0x9001, 1, 5);
    std::vector<std::vector<uint8_t>> messages = {
        {},
        {0x42, 0x00, 0x00},              // shorter than the header
        Message(0x00C2, event, 0x0200),  // length field beyond the bytes received
        Message(0x00C2, std::vector<uint8_t>(event.begin(), event.begin() + 10)),  // truncated record
        Message(0x0081, event),                                                    // another command
        [&] {
            auto m = Message(0x00C2, event);
            m[0] = 0x00;
            return m;
        }(),  // wrong key
    };
    for (auto& m : messages) adapter.DeliverMessage(m.data(), static_cast<uint32_t>(m.size()));
    // The size is not zero here, so the null pointer itself has to be noticed.
    adapter.DeliverMessage(nullptr, 100);
    // The record with a too-large length field is still whole in what arrived.
    EXPECT_EQ(CIntegerPtr(map->GetNode("EventExposureEndTimestamp"))->GetValue(), 5);
    adapter.DetachNodeMap();
    // Timestamp 6 differs from the 5 already stored, so a delivery after detaching would show in
    // the last check. Unlike the chunk nodes, which turn NA on detach, this node still reads its
    // last value.
    std::vector<uint8_t> m = Message(0x00C2, Event(0x9001, 1, 6));
    adapter.DeliverMessage(m.data(), static_cast<uint32_t>(m.size()));  // no map: dropped
    EXPECT_EQ(CIntegerPtr(map->GetNode("EventExposureEndTimestamp"))->GetValue(), 5);
}

}  // namespace
