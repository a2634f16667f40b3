/*
 * Collects the pFeature links while loading and hands out the nodes they point to.
 */
#include "nodes/CategoryNode.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool CategoryNode::LoadProperty(const pugi::xml_node& child) {
    if (!std::strcmp(child.name(), "pFeature")) {
        AddOwnedLink(features_, child, LinkRole::Other);
        return true;
    }
    return NodeBase::LoadProperty(child);
}

void CategoryNode::GetFeatures(NodeList_t& features) const {
    // Drops what the caller's list held; links without a node are skipped below.
    features.clear();
    for (const Link& l : features_)
        if (l.node) features.push_back(l.node);
}

}  // namespace GenApi_3_3_TAVRIC::detail
