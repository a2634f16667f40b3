#pragma once
// Where chunk-data objects get their chunk adapters: a GenApi CChunkAdapterGEV on
// the object's chunk node map with no limit on its chunk cache (-1). Tests put a
// maker of their own in its place to count the adapters made and deleted.
//
// Ownership: the caller owns the adapter it gets.
// Threads: the maker is swapped atomically; swap only in test set-up and
// tear-down, while no chunk object is queried.

#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/INodeMap.h>

namespace Pellix {

using ChunkAdapterMaker = GenApi::CChunkAdapterGEV* (*)(GenApi::INodeMap* nodeMap);

GenApi::CChunkAdapterGEV* MakeChunkAdapter(GenApi::INodeMap* nodeMap);

// Installs maker (null: the default again); returns the one installed before.
ChunkAdapterMaker SetChunkAdapterMaker(ChunkAdapterMaker maker);

}  // namespace Pellix
