#include "sdk/system/StreamInfo.h"

#include "sdk/foundation/NodeMapUtility.h"

namespace Pellix {

StreamInfo::StreamInfo(TLDataStream* wrapper) : wrapper_(wrapper), port_(wrapper) {
    nodeMap_ = CreateNodeMap(wrapper_, &port_);
}

StreamInfo::~StreamInfo() {
    nodeMap_.reset();  // before the port it is connected to
}

TLDataStream* StreamInfo::GetTLDataStream() { return wrapper_; }
GenApi::INodeMap* StreamInfo::GetNodeMap() { return nodeMap_.get(); }

}  // namespace Pellix
