#pragma once
// Integer node: a value of its own (Value) or of another node (pValue), or one
// chosen by an index node (pIndex with ValueIndexed/pValueIndexed entries and
// ValueDefault/pValueDefault), with limits (Min/pMin, Max/pMax, Inc/pInc;
// taken from the pValue node when not given).

#include "engine/NodeBase.h"
#include "nodes/NumberElements.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class IntegerNode final : public NodeBase, public IInteger {
public:
    IntegerNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {
        AddLink(own_.pValue);
        AddLink(own_.pMin);
        AddLink(own_.pMax);
        AddLink(own_.pInc);
    }

    void Resolve() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override;

    void SetValue(int64_t value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;
    EIncMode GetIncMode() override { return fixedIncrement; }
    int64_t GetInc() override;
    int64_autovector_t GetListOfValidValues(bool) override { return {}; }
    ERepresentation GetRepresentation() override { return own_.representation; }
    gcstring GetUnit() override { return own_.unit; }
    void ImposeMin(int64_t value) override { imposedMin_ = value; }
    void ImposeMax(int64_t value) override { imposedMax_ = value; }

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override;

private:
    IInteger* Target() const { return dynamic_cast<IInteger*>(own_.pValue.node); }
    // The indexed value slot chosen by pIndex: a link, or the index of a constant
    // (-1 for the default constant).
    struct Indexed {
        int64_t index = 0;
        int64_t value = 0;
        Link link;
    };
    Indexed* Chosen() const;

    Link pIndex_, pValueDefault_;
    std::vector<Indexed> indexed_;
    Indexed default_;
    NumberElements<int64_t> own_;
    std::optional<int64_t> imposedMin_, imposedMax_;
};

// Checks value against [min, max] and the increment grid; throws OutOfRangeException naming node.
void CheckIntRange(const std::string& node, int64_t value, int64_t min, int64_t max, int64_t inc);

}  // namespace GenApi_3_3_TAVRIC::detail
