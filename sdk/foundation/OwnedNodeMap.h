#pragma once
// Pellix::OwnedNodeMap: a node map that GenApi's node-map factory made, held by its
// one owner and released through GenApi::IDestroy when the owner lets it go.
//
// Ownership: the holder owns the map; the maps the factory makes all implement
// IDestroy (one that does not is left alone rather than freed the wrong way).
// Threads: as the map itself.

#include <GenApi/INodeMap.h>

#include <memory>

namespace Pellix {

struct NodeMapDestroyer {
    void operator()(GenApi::INodeMap* map) const;
};

using OwnedNodeMap = std::unique_ptr<GenApi::INodeMap, NodeMapDestroyer>;

}  // namespace Pellix
