/*
 * Declares an integer node that keeps two formulas, each as text and in compiled form, next to the
 * link they convert and its optional limits.
 */
#pragma once
// IntConverter node: an integer view of another node (pValue), converted in
// 64-bit integer arithmetic by FormulaFrom (reading) and FormulaTo (writing).

#include "nodes/FormulaNodeBase.h"
#include "nodes/PlainPresentation.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class IntConverterNode final : public FormulaNodeBase, public PlainIntegerPresentation {
public:
    // pValue_ is registered here, so the class needs no Resolve override of its own to add it.
    IntConverterNode(NodeMapImpl& map, std::string name) : FormulaNodeBase(map, std::move(name)) { AddLink(pValue_); }

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    // Constant false, so a caller that asks is told to fetch the value through GetValue again.
    bool IsValueCacheValid() const override { return false; }

    void SetValue(int64_t value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override;
    void CompileFormulas() override;

private:
    std::pair<int64_t, int64_t> Limits();

    std::string toText_, fromText_;
    Formula to_, from_;
    Link pValue_;
    // An empty optional means no limit was stored, which keeps it distinct from a limit of 0.
    std::optional<int64_t> min_, max_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
