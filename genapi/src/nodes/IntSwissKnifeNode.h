/*
 * Declares an integer node whose value, access mode and formula handling all rest on the formula
 * base class, with unit and representation supplied by the presentation base.
 */
#pragma once
// IntSwissKnife node: a read-only integer computed by its Formula in 64-bit
// integer arithmetic.

#include "nodes/FormulaNodeBase.h"
#include "nodes/PlainPresentation.h"

namespace GenApi_3_3_TAVRIC::detail {

class IntSwissKnifeNode final : public FormulaNodeBase, public PlainIntegerPresentation {
public:
    IntSwissKnifeNode(NodeMapImpl& map, std::string name) : FormulaNodeBase(map, std::move(name)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    // No computed value is stored in this class, so there is none to report as valid.
    bool IsValueCacheValid() const override { return false; }

    void SetValue(int64_t value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    // The mode is asked for on each call and not stored, so it follows what VariablesAccess
    // reports at that moment.
    EAccessMode OwnAccessMode() const override { return VariablesAccess(); }
    void CompileFormulas() override;

private:
    // Filled by LoadProperty and read by CompileFormulas, which assigns formula_; until then
    // formula_ is only default-constructed.
    std::string formulaText_;
    Formula formula_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
