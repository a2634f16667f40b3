#pragma once
// SwissKnife node: a read-only floating-point value computed by its Formula.

#include "nodes/FormulaNodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class SwissKnifeNode final : public FormulaNodeBase, public IFloat {
public:
    SwissKnifeNode(NodeMapImpl& map, std::string name) : FormulaNodeBase(map, std::move(name)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override { return false; }

    void SetValue(double value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override { return false; }
    EIncMode GetIncMode() override { return noIncrement; }
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool) override { return {}; }
    ERepresentation GetRepresentation() override { return representation_; }
    gcstring GetUnit() const override { return unit_; }
    EDisplayNotation GetDisplayNotation() const override { return notation_; }
    int64_t GetDisplayPrecision() const override { return precision_; }
    void ImposeMin(double) override {}
    void ImposeMax(double) override {}

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return VariablesAccess(); }
    void CompileFormulas() override;

private:
    std::string formulaText_;
    Formula formula_;
    std::string unit_;
    ERepresentation representation_ = PureNumber;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
};

}  // namespace GenApi_3_3_TAVRIC::detail
