/*
 * Declares a float node whose state is split in two. The elements loaded from XML sit in own_,
 * with either a fixed value or a link for each role, while the limits imposed at run time are kept
 * apart in optionals. GetMin and GetMax combine both, so imposing a limit never overwrites the
 * loaded one.
 */
#pragma once
// Float node: a value of its own (Value) or of another node (pValue, float or
// integer), with limits and an optional increment.

#include "engine/NodeBase.h"
#include "nodes/NumberElements.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class FloatNode final : public NodeBase, public IFloat {
public:
    // Each link is handed to NodeBase here, before any XML is loaded; a link added to own_ for
    // this node's use needs the same.
    FloatNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {
        AddLink(own_.pValue);
        AddLink(own_.pMin);
        AddLink(own_.pMax);
        AddLink(own_.pInc);
    }

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override;

    void SetValue(double value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override;
    // Follows HasInc, so fixedIncrement is reported exactly when GetInc has a number or a link to
    // read.
    EIncMode GetIncMode() override { return HasInc() ? fixedIncrement : noIncrement; }
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool) override { return {}; }
    ERepresentation GetRepresentation() override { return own_.representation; }
    gcstring GetUnit() const override { return own_.unit; }
    EDisplayNotation GetDisplayNotation() const override { return notation_; }
    int64_t GetDisplayPrecision() const override { return precision_; }
    // Only records the number; it takes effect when GetMin is next called, and the current value
    // is not checked again.
    void ImposeMin(double value) override { imposedMin_ = value; }
    void ImposeMax(double value) override { imposedMax_ = value; }

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override;

private:
    // The cast of a null node gives null, so without a pValue both target helpers return null.
    IFloat* FloatTarget() const { return dynamic_cast<IFloat*>(own_.pValue.node); }
    IInteger* IntTarget() const { return dynamic_cast<IInteger*>(own_.pValue.node); }

    NumberElements<double> own_;
    std::optional<double> imposedMin_, imposedMax_;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
};

// Checks value against [min, max]; throws OutOfRangeException naming node.
void CheckFloatRange(const std::string& node, double value, double min, double max);

}  // namespace GenApi_3_3_TAVRIC::detail
