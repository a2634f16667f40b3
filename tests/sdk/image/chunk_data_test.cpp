// Chunk features of delivered chunk buffers, on buffers in the camera emulator's
// layout with the emulator's own chunk description: one adapter per object, made
// at the first GetChunk; a rejected layout keeps none; destruction order.
#include <gtest/gtest.h>

#include <GenApi/INodeMap.h>
#include <GenApi/Pointer.h>

#include <functional>
#include <memory>
#include <vector>

#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/image/chunk_fixture.h"

namespace {

using namespace tavric::testing;
using Pellix::Buffer;
using Pellix::IChunkData;

using ChunkFeatures = ChunkBuffers;

std::vector<uint8_t> Pixels(size_t n, uint8_t seed) {
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 13);
    return p;
}

int64_t ChunkCrcOf(IChunkData& chunks) {
    GenApi::CIntegerPtr crc(chunks.GetChunk("ChunkCRC"));
    return crc->GetValue();
}

TEST_F(ChunkFeatures, TheFirstGetChunkAttachesOneAdapterForTheObjectsLife) {
    std::vector<uint8_t> bytes = ChunkBuffer(Pixels(32, 1), true, 0xCAFEF00D);
    auto* image =
        new Pellix::ImageExtendedChunk(stream_.get(), AddBuffer(bytes, kPayloadImageExtendedChunk), ChunkNodeMap());
    EXPECT_EQ(ProducerCalls(), 0u);
    EXPECT_EQ(AdapterCount::made, 0) << "no adapter before the first GetChunk";
    EXPECT_EQ(ChunkCrcOf(*image), 0xCAFEF00D);
    EXPECT_EQ(fake_.BufferInfoCommands(),
              (std::vector<int32_t>{GenTL::BUFFER_INFO_SIZE_FILLED, GenTL::BUFFER_INFO_BASE}));
    EXPECT_EQ(image->GetChunk("NoSuchChunk"), nullptr);
    EXPECT_NE(image->GetChunk("ChunkCRC"), nullptr) << "still attached after an unknown name";
    EXPECT_EQ(AdapterCount::made, 1);
    EXPECT_EQ(AdapterCount::deleted, 0);
    // The adapter goes before the node map it is attached to (a use after free in
    // the sanitizer build otherwise).
    delete static_cast<Pellix::IImage*>(image);
    EXPECT_EQ(AdapterCount::deleted, 1);
}

// Two objects at once keep answering for their own buffers, in every chunk class.
TEST_F(ChunkFeatures, EachChunkClassAnswersFromItsOwnBuffer) {
    struct Case {
        const char* name;
        uint64_t payloadType;
        std::function<Buffer*(Pellix::TLDataStream*, GenTL::BUFFER_HANDLE, Pellix::OwnedNodeMap)> make;
    };
    const Case cases[] = {
        {"ChunkData", kPayloadChunkData,
         [](auto* s, auto h, auto m) { return new Pellix::ChunkData(s, h, std::move(m)); }},
        {"ImageExtendedChunk", kPayloadImageExtendedChunk,
         [](auto* s, auto h, auto m) { return new Pellix::ImageExtendedChunk(s, h, std::move(m)); }},
        {"CompressedImageExtendedChunk", kPayloadCompressedExtendedChunk,
         [](auto* s, auto h, auto m) { return new Pellix::CompressedImageExtendedChunk(s, h, std::move(m)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> first = ChunkBuffer(Pixels(16, 2), true, 0x11111111);
        std::vector<uint8_t> second = ChunkBuffer(Pixels(16, 3), true, 0x22222222);
        std::unique_ptr<Buffer> a(c.make(stream_.get(), AddBuffer(first, c.payloadType), ChunkNodeMap()));
        std::unique_ptr<Buffer> b(c.make(stream_.get(), AddBuffer(second, c.payloadType), ChunkNodeMap()));
        EXPECT_EQ(ChunkCrcOf(*a->ToChunkData()), 0x11111111);
        EXPECT_EQ(ChunkCrcOf(*b->ToChunkData()), 0x22222222);
        EXPECT_EQ(ChunkCrcOf(*a->ToChunkData()), 0x11111111);
    }
}

TEST_F(ChunkFeatures, ARejectedLayoutAnswersNullAndKeepsNoAdapter) {
    std::vector<uint8_t> bytes = ChunkBuffer(Pixels(32, 4), true, 1);
    // The image chunk claims more bytes than there are before it.
    bytes[32 + 7] = 200;
    Pellix::ImageExtendedChunk image(stream_.get(), AddBuffer(bytes, kPayloadImageExtendedChunk), ChunkNodeMap());
    for (int call = 1; call <= 3; ++call) {
        EXPECT_EQ(image.GetChunk("ChunkCRC"), nullptr);
        EXPECT_EQ(AdapterCount::made, call);
        EXPECT_EQ(AdapterCount::deleted, call);
    }
    EXPECT_EQ(InfoCalls(), 2u) << "size and data are read once and kept";
}

// A node map that records its destruction, for an object never asked for a chunk.
class RecordingNodeMap : public GenApi::INodeMap, public GenApi::IDestroy {
public:
    explicit RecordingNodeMap(bool* destroyed) : destroyed_(destroyed) {}
    void GetNodes(GenApi::NodeList_t&) const override {}
    GenApi::INode* GetNode(const GenICam::gcstring&) const override { return nullptr; }
    void InvalidateNodes() const override {}
    bool Connect(GenApi::IPort*, const GenICam::gcstring&) const override { return false; }
    bool Connect(GenApi::IPort*) const override { return false; }
    GenICam::gcstring GetDeviceName() override { return "Device"; }
    void Poll(int64_t) override {}
    uint32_t GetNumNodes() const override { return 0; }
    void Destroy() override {
        *destroyed_ = true;
        delete this;
    }

private:
    bool* destroyed_;
};

TEST_F(ChunkFeatures, AnObjectNeverAskedDestroysOnlyItsNodeMap) {
    std::vector<uint8_t> bytes = ChunkBuffer(Pixels(8, 5), true, 1);
    bool destroyed = false;
    delete new Pellix::ChunkData(stream_.get(), AddBuffer(bytes, kPayloadChunkData),
                                 Pellix::OwnedNodeMap(new RecordingNodeMap(&destroyed)));
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(AdapterCount::made, 0);
    EXPECT_EQ(ProducerCalls(), 0u);
}

}  // namespace
