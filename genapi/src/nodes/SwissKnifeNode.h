/*
 * Declares a float feature that holds a formula instead of a value. Whether it can be read follows
 * from the variables the formula uses.
 */
#pragma once
// SwissKnife node: a read-only floating-point value computed by its Formula.

#include "nodes/FormulaNodeBase.h"
#include "nodes/PlainPresentation.h"

namespace GenApi_3_3_TAVRIC::detail {

class SwissKnifeNode final : public FormulaNodeBase, public PlainFloatPresentation {
public:
    SwissKnifeNode(NodeMapImpl& map, std::string name) : FormulaNodeBase(map, std::move(name)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    // No result is stored, so there is never a cached value to report.
    bool IsValueCacheValid() const override { return false; }

    void SetValue(double value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    double GetInc() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return VariablesAccess(); }
    void CompileFormulas() override;

private:
    // Kept from loading until CompileFormulas, which throws if it is still empty.
    std::string formulaText_;
    // The compiled form of formulaText_, evaluated by GetValue.
    Formula formula_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
