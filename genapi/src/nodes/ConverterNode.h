#pragma once
// Converter node: a floating-point view of another node (pValue). Reading
// evaluates FormulaFrom with TO = pValue's value; writing evaluates FormulaTo
// with FROM = the new value and writes the result to pValue.

#include "nodes/FormulaNodeBase.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class ConverterNode final : public FormulaNodeBase, public IFloat {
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
    EAccessMode OwnAccessMode() const override;
    void CompileFormulas() override;

private:
    // The converted limits of pValue, smaller first; unbounded when they do not convert.
    std::pair<double, double> Limits();

    std::string toText_, fromText_;
    Formula to_, from_;
    Link pValue_;
    std::optional<double> min_, max_;
    std::string unit_;
    ERepresentation representation_ = PureNumber;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
};

}  // namespace GenApi_3_3_TAVRIC::detail
