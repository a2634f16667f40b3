#pragma once
// Chunk buffers in the camera emulator's layout (chunk_layout.h), chunk node maps from the emulator's "ChunkDataControl" subtree, and a
// chunk-adapter maker that counts the adapters made and deleted.

#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/NodeMapFactory.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "camemu/emulator.h"
#include "sdk/image/ChunkAdapterMaker.h"
#include "tests/sdk/image/chunk_layout.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace tavric::testing {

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
    Pellix::OwnedNodeMap ChunkNodeMap() { return Pellix::OwnedNodeMap(chunkFactory_->CreateNodeMap("Device", true)); }

    std::unique_ptr<GenApi::CNodeMapFactory> chunkFactory_;
    Pellix::ChunkAdapterMaker previousMaker_ = nullptr;
};

}  // namespace tavric::testing
