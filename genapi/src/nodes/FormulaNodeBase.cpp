/*
 * Compiles formula texts so that each name becomes an integer index, and later turns the indices
 * back into values. LoadProperty only collects texts. Resolve then checks the constants, compiles
 * the expressions in order and lets the subclass compile its own formulas. During evaluation
 * EvalInt and EvalFloat pass callbacks to VarInt and VarFloat, which read a linked node or recurse
 * into an expression with the same FROM/TO value.
 */
#include "nodes/FormulaNodeBase.h"

#include "engine/NodeMapImpl.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

namespace {
// The range of an index tells its kind: variables start at 0, constants at 1048576, expressions at
// 2097152 and enumeration entries at 3145728, with FROM and TO above them all. The second
// expression, for example, is 2097153. Each kind must stay below 1048576 items to keep the ranges
// apart.
constexpr int kConstBase = 1 << 20;
constexpr int kExprBase = 2 << 20;
constexpr int kEntryBase = 3 << 20;
}  // namespace

bool FormulaNodeBase::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "pVariable")) {
        std::string var = child.attribute("Name").value();
        if (var.empty()) NODE_THROW(RuntimeException, "pVariable without Name");
        // variables_ and variableNames_ are parallel: position i in both describes the same
        // variable, so they must grow together.
        AddOwnedLink(variables_, child);
        variableNames_.push_back(var);
    } else if (!std::strcmp(n, "Constant")) {
        std::string var = child.attribute("Name").value();
        if (var.empty()) NODE_THROW(RuntimeException, "Constant without Name");
        constants_.emplace_back(var, Text(child));
    } else if (!std::strcmp(n, "Expression")) {
        std::string var = child.attribute("Name").value();
        if (var.empty()) NODE_THROW(RuntimeException, "Expression without Name");
        expressionTexts_.emplace_back(var, Text(child));
    } else {
        return NodeBase::LoadProperty(child);
    }
    return true;
}

void FormulaNodeBase::Resolve() {
    NodeBase::Resolve();
    // The parsed number is dropped and the text kept, so that VarInt can later read an integer
    // without a detour through double.
    for (auto& [name, text] : constants_) {
        double d;
        if (!TextToFloat(text, d))
            NODE_THROW(RuntimeException, "Constant '%s' is no number: '%s'", name.c_str(), text.c_str());
    }
    // An expression may use the variables, the constants and the expressions before it.
    expressions_.clear();
    for (auto& e : expressionTexts_) expressions_.push_back(Compile(e.second, true));
    CompileFormulas();
}

// The search order settles equal names: FROM and TO come before variables, then constants, then
// expressions. An unknown name gives -1.
int FormulaNodeBase::Lookup(const std::string& id, bool withFromTo) const {
    if (withFromTo && id == "FROM") return kFrom;
    if (withFromTo && id == "TO") return kTo;
    for (size_t i = 0; i < variableNames_.size(); ++i)
        if (variableNames_[i] == id) return static_cast<int>(i);
    for (size_t i = 0; i < constants_.size(); ++i)
        if (constants_[i].first == id) return kConstBase + static_cast<int>(i);
    // The bound is expressions_, not expressionTexts_: while the third expression is compiled only
    // the first two can be found, which rules out cycles.
    for (size_t i = 0; i < expressions_.size(); ++i)
        if (expressionTexts_[i].first == id) return kExprBase + static_cast<int>(i);
    // VAR.Entry: the value of an entry of the enumeration bound to VAR.
    size_t dot = id.find('.');
    if (dot != std::string::npos) {
        std::string var = id.substr(0, dot), entry = id.substr(dot + 1);
        for (size_t i = 0; i < variableNames_.size(); ++i)
            if (variableNames_[i] == var) {
                auto* en = dynamic_cast<IEnumeration*>(variables_[i].node);
                if (!en || !en->GetEntryByName(entry)) return -1;
                // Compiled formulas hold this position, so entries must not be removed or
                // reordered while such a formula is in use. The list is mutable because Compile is
                // const.
                entryRefs_.push_back({static_cast<int>(i), entry});
                return kEntryBase + static_cast<int>(entryRefs_.size() - 1);
            }
    }
    return -1;
}

Formula FormulaNodeBase::Compile(const std::string& text, bool withFromTo) const {
    return Formula::Parse(
        text, [&](const std::string& id) { return Lookup(id, withFromTo); }, name_);
}

int64_t FormulaNodeBase::VarInt(int index, int64_t fromTo) const {
    // FROM and TO must be tested first, since their indices would also pass the kEntryBase test.
    // The other ranges are tested from the highest down for the same reason.
    if (index == kFrom || index == kTo) return fromTo;
    if (index >= kEntryBase) {
        const EntryRef& r = entryRefs_[static_cast<size_t>(index - kEntryBase)];
        // Lookup has already confirmed the cast and the name; the entry's value is fetched anew at
        // each evaluation.
        return dynamic_cast<IEnumeration*>(variables_[static_cast<size_t>(r.variable)].node)
            ->GetEntryByName(r.entry.c_str())
            ->GetValue();
    }
    if (index >= kExprBase) return EvalInt(expressions_[static_cast<size_t>(index - kExprBase)], fromTo);
    if (index >= kConstBase) {
        double d = 0;
        TextToFloat(constants_[static_cast<size_t>(index - kConstBase)].second, d);
        int64_t i;
        // An integer text is taken exactly, even beyond the 53 bits a double can hold. Other
        // numbers are cut toward zero, so 2.7 becomes 2. The negated range test below also turns
        // away NaN.
        if (TextToInt(constants_[static_cast<size_t>(index - kConstBase)].second, i)) return i;
        if (!(d >= -9.2e18 && d <= 9.2e18)) NODE_THROW(RuntimeException, "constant %g does not fit an integer", d);
        return static_cast<int64_t>(d);
    }
    return ReadInt(variables_[static_cast<size_t>(index)]);
}

double FormulaNodeBase::VarFloat(int index, double fromTo) const {
    if (index == kFrom || index == kTo) return fromTo;
    if (index >= kEntryBase) return static_cast<double>(VarInt(index, 0));
    if (index >= kExprBase) return EvalFloat(expressions_[static_cast<size_t>(index - kExprBase)], fromTo);
    if (index >= kConstBase) {
        double d = 0;
        TextToFloat(constants_[static_cast<size_t>(index - kConstBase)].second, d);
        return d;
    }
    return ReadFloat(variables_[static_cast<size_t>(index)]);
}

int64_t FormulaNodeBase::EvalInt(const Formula& f, int64_t fromTo) const {
    EvalGuard guard(*this, 1 + f.Size());
    Formula::Variables vars;
    vars.asInt = [&](int i) { return VarInt(i, fromTo); };
    vars.asFloat = [&](int i) { return static_cast<double>(VarInt(i, fromTo)); };
    return f.EvaluateInt(vars, name_);
}

double FormulaNodeBase::EvalFloat(const Formula& f, double fromTo) const {
    EvalGuard guard(*this, 1 + f.Size());
    Formula::Variables vars;
    // An integer request within a float evaluation cuts the fraction off; EvalInt does the reverse
    // and widens integers to double.
    vars.asInt = [&](int i) { return static_cast<int64_t>(VarFloat(i, fromTo)); };
    vars.asFloat = [&](int i) { return VarFloat(i, fromTo); };
    return f.EvaluateFloat(vars, name_);
}

// The first variable that is not readable decides the result; with no variables at all it is RO.
EAccessMode FormulaNodeBase::VariablesAccess() const {
    for (const Link& l : variables_) {
        EAccessMode m = LinkAccess(l);
        if (m == NI) return NI;
        if (!IsReadable(m)) return NA;
    }
    return RO;
}

}  // namespace GenApi_3_3_TAVRIC::detail
