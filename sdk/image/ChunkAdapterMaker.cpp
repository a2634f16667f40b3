/*
 * Sends each request for a chunk adapter through one atomic function pointer, which starts at the
 * built-in maker and never becomes null, so calls need no null check.
 */
#include "sdk/image/ChunkAdapterMaker.h"

#include <atomic>

namespace Pellix {

namespace {

GenApi::CChunkAdapterGEV* DefaultMaker(GenApi::INodeMap* nodeMap) { return new GenApi::CChunkAdapterGEV(nodeMap, -1); }

std::atomic<ChunkAdapterMaker> g_maker{&DefaultMaker};

}  // namespace

GenApi::CChunkAdapterGEV* MakeChunkAdapter(GenApi::INodeMap* nodeMap) { return g_maker.load()(nodeMap); }

ChunkAdapterMaker SetChunkAdapterMaker(ChunkAdapterMaker maker) {
    return g_maker.exchange(maker ? maker : &DefaultMaker);
}

}  // namespace Pellix
