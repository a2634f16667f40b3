#pragma once
#include "engine/NodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

// A node of element "Node": identity and access only.
class PlainNode final : public NodeBase {
public:
    PlainNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {}
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
};

}  // namespace GenApi_3_3_TAVRIC::detail
