#pragma once
// Converter node: a floating-point view of another node (pValue). Reading
// evaluates FormulaFrom with TO = pValue's value; writing evaluates FormulaTo
// with FROM = the new value and writes the result to pValue.

#include "nodes/FormulaNodeBase.h"
#include "nodes/PlainPresentation.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class ConverterNode final : public FormulaNodeBase, public PlainFloatPresentation {
public:
    ConverterNode(NodeMapImpl& map, std::string name) : FormulaNodeBase(map, std::move(name)) { AddLink(pValue_); }

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override { return false; }

    void SetValue(double value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    double GetInc() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override;
    void CompileFormulas() override;

private:
    // The converted limits of pValue, smaller first; unbounded when they do not convert.
    std::pair<double, double> Limits();

    std::string toText_, fromText_;
    Formula to_, from_;
    Link pValue_;
    std::optional<double> min_, max_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
