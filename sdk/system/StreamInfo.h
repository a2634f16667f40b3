#pragma once
// Pellix::StreamInfo: one opened data stream's wrapper (borrowed: the device core
// opens, closes and deletes it), a port and node map over the stream module.

#include <GenApi/INodeMap.h>

#include "sdk/foundation/OwnedNodeMap.h"
#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {

class StreamInfo {
public:
    explicit StreamInfo(TLDataStream* wrapper);
    virtual ~StreamInfo();
    StreamInfo(const StreamInfo&) = delete;
    StreamInfo& operator=(const StreamInfo&) = delete;

    virtual TLDataStream* GetTLDataStream();
    virtual GenApi::INodeMap* GetNodeMap();

private:
    TLDataStream* wrapper_;
    Port port_;
    OwnedNodeMap nodeMap_;
};

}  // namespace Pellix
