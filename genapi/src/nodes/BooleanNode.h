#pragma once
// Boolean node: true when its value (Value or pValue) equals OnValue, false
// when it equals OffValue. Its text is "1" or "0".

#include "engine/NodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class BooleanNode final : public NodeBase, public IBoolean {
public:
    BooleanNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) { AddLink(pValue_); }

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override;

    void SetValue(bool value, bool Verify = true) override;
    bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return pValue_.node ? LinkAccess(pValue_) : RW; }

private:
    int64_t value_ = 0;
    int64_t on_ = 1, off_ = 0;
    Link pValue_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
