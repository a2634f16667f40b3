/*
 * Declares a read-only node that keeps a vector of links and exposes it either as nodes or as the
 * links themselves.
 */
#pragma once
// Category node: lists features (pFeature) in description order.

#include "engine/NodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class CategoryNode final : public NodeBase, public ICategory {
public:
    CategoryNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
    void GetFeatures(NodeList_t& features) const override;
    // Includes links whose node is null, which GetFeatures leaves out. The reference is valid only
    // while this node lives.
    const std::vector<Link>& FeatureLinks() const { return features_; }

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return RO; }

private:
    std::vector<Link> features_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
