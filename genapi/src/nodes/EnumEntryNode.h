#pragma once
// EnumEntry node: one entry of an Enumeration. It is in the node map as
// "EnumEntry_<enumeration>_<entry>"; its symbolic name is the entry's own name.

#include "engine/NodeBase.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class EnumEntryNode final : public NodeBase, public IEnumEntry {
public:
    EnumEntryNode(NodeMapImpl& map, std::string name, std::string symbolic)
        : NodeBase(map, std::move(name)), symbolic_(std::move(symbolic)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool = false, bool = false) override { return symbolic_; }
    void FromString(const gcstring&, bool = true) override;
    bool IsValueCacheValid() const override { return true; }

    int64_t GetValue() override { return value_; }
    gcstring GetSymbolic() const override { return symbolic_; }
    double GetNumericValue() override { return numeric_ ? *numeric_ : static_cast<double>(value_); }
    bool IsSelfClearing() override { return selfClearing_; }

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return RO; }

private:
    std::string symbolic_;
    int64_t value_ = 0;
    std::optional<double> numeric_;
    bool selfClearing_ = false;
};

}  // namespace GenApi_3_3_TAVRIC::detail
