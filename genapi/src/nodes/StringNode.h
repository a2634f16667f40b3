/*
 * Declares a string feature whose text is stored in the node or taken from another one. The
 * resolved pValue_ link decides between the two, for the value as well as for the access mode.
 */
#pragma once
// String node: a text of its own (Value) or of another string node (pValue).

#include "engine/NodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class StringNode final : public NodeBase, public IString {
public:
    // The link can be registered before LoadProperty fills it, because a member stays in place,
    // unlike the vector elements in RegisterBase.
    StringNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) { AddLink(pValue_); }

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override { return GetValue(Verify, IgnoreCache); }
    void FromString(const gcstring& text, bool Verify = true) override { SetValue(text, Verify); }
    bool IsValueCacheValid() const override;

    void SetValue(const gcstring& value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return pValue_.node ? LinkAccess(pValue_) : RW; }

private:
    // Null when there is no pValue or its node is no string.
    IString* Target() const { return dynamic_cast<IString*>(pValue_.node); }

    std::string value_;
    Link pValue_;
    static constexpr int64_t kMaxOwnLength = 65535;
};

}  // namespace GenApi_3_3_TAVRIC::detail
