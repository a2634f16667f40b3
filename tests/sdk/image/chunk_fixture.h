#pragma once
// Chunk buffers in the camera emulator's layout (the image chunk, then the CRC
// chunk, each chunk's data followed by its big-endian id and length, read from the
// end), chunk node maps from the emulator's "ChunkDataControl" subtree, and a
// chunk-adapter maker that counts the adapters made and deleted.

#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/NodeMapFactory.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "camemu/emulator.h"
#include "sdk/image/ChunkAdapterMaker.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace tavric::testing {

inline constexpr uint32_t kChunkIdImage = 0x00000001;
inline constexpr uint32_t kChunkIdCrc = 0x0000A001;

inline void PutBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// pixels, then the image chunk's id and length, then (withCrc) the CRC chunk.
inline std::vector<uint8_t> ChunkBuffer(const std::vector<uint8_t>& pixels, bool withCrc, uint32_t crc) {
    std::vector<uint8_t> out = pixels;
    PutBigEndian32(out, kChunkIdImage);
    PutBigEndian32(out, static_cast<uint32_t>(pixels.size()));
    if (withCrc) {
        PutBigEndian32(out, crc);
        PutBigEndian32(out, kChunkIdCrc);
        PutBigEndian32(out, 4);
    }
    return out;
}

struct AdapterCount {
    static inline int made = 0;
    static inline int deleted = 0;
};

class CountingAdapter : public GenApi::CChunkAdapterGEV {
public:
    explicit CountingAdapter(GenApi::INodeMap* map) : GenApi::CChunkAdapterGEV(map, -1) { ++AdapterCount::made; }
    ~CountingAdapter() override { ++AdapterCount::deleted; }
};

inline GenApi::CChunkAdapterGEV* MakeCountingAdapter(GenApi::INodeMap* map) { return new CountingAdapter(map); }

class ChunkBuffers : public DeliveredBuffers {
protected:
    void SetUp() override {
        DeliveredBuffers::SetUp();
        AdapterCount::made = AdapterCount::deleted = 0;
        previousMaker_ = Pellix::SetChunkAdapterMaker(&MakeCountingAdapter);
        const std::string xml = camemu::Emulator(camemu::EmulatorConfig{}).Xml();
        GenApi::CNodeMapFactory camera(GenApi::ContentType_Auto, xml.data(), xml.size());
        chunkFactory_ = std::make_unique<GenApi::CNodeMapFactory>(camera.ExtractSubtree("ChunkDataControl"));
    }
    void TearDown() override {
        Pellix::SetChunkAdapterMaker(previousMaker_);
        DeliveredBuffers::TearDown();
    }
    // A node map for one buffer, as the device makes it.
    GenApi::INodeMap* ChunkNodeMap() { return chunkFactory_->CreateNodeMap("Device", true); }

    std::unique_ptr<GenApi::CNodeMapFactory> chunkFactory_;
    Pellix::ChunkAdapterMaker previousMaker_ = nullptr;
};

}  // namespace tavric::testing
