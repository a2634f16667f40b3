#pragma once
// FormulaNodeBase: what SwissKnife, IntSwissKnife, Converter and IntConverter
// share: their variables (pVariable), constants (Constant) and named
// sub-formulas (Expression), and the compiling and evaluation of formulas
// over them. Formulas are compiled once the links are resolved.

#include "engine/NodeBase.h"
#include "formula/Formula.h"

#include <map>

namespace GenApi_3_3_TAVRIC::detail {

class FormulaNodeBase : public NodeBase {
public:
    FormulaNodeBase(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {}
    void Resolve() override;

protected:
    // Converters bind FROM (the value being written) and TO (the value of pValue).
    static constexpr int kFrom = 1 << 24;
    static constexpr int kTo = kFrom + 1;

    bool LoadProperty(const pugi::xml_node& child) override;
    // Compiles text; withFromTo admits FROM and TO.
    Formula Compile(const std::string& text, bool withFromTo) const;
    int64_t EvalInt(const Formula& f, int64_t fromTo = 0) const;
    double EvalFloat(const Formula& f, double fromTo = 0) const;
    // NA when a variable cannot be read, otherwise RO.
    EAccessMode VariablesAccess() const;
    // Compiles the node's own formulas (called by Resolve).
    virtual void CompileFormulas() = 0;

private:
    struct EntryRef {
        int variable;
        std::string entry;
    };
    int Lookup(const std::string& id, bool withFromTo) const;
    int64_t VarInt(int index, int64_t fromTo) const;
    double VarFloat(int index, double fromTo) const;

    std::vector<Link> variables_;
    std::vector<std::string> variableNames_;
    std::vector<std::pair<std::string, std::string>> constants_;
    std::vector<std::pair<std::string, std::string>> expressionTexts_;
    std::vector<Formula> expressions_;
    mutable std::vector<EntryRef> entryRefs_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
