/*
 * Computes a floating-point value from a formula. LoadProperty keeps the formula's text,
 * CompileFormulas turns it into formula_, and GetValue evaluates that, so compilation must come
 * before the first read.
 */
#include "nodes/SwissKnifeNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/FloatNode.h"
#include "nodes/IntegerNode.h"

#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

bool SwissKnifeNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Formula"))
        formulaText_ = Text(child);
    else if (LoadPresentation(
                 n, [&] { return Text(child); }, [&] { return ParseInt(child); })) {
    } else
        return FormulaNodeBase::LoadProperty(child);
    return true;
}

void SwissKnifeNode::CompileFormulas() {
    if (formulaText_.empty()) NODE_THROW(RuntimeException, "has no Formula");
    formula_ = Compile(formulaText_, false);
}

// The formula is evaluated on every call; the cache flag is ignored because no result is kept
// here.
double SwissKnifeNode::GetValue(bool Verify, bool) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return EvalFloat(formula_);
}

void SwissKnifeNode::SetValue(double, bool) { NODE_THROW(AccessException, "a SwissKnife cannot be written"); }
// The bounds are those of double, not a range derived from the formula.
double SwissKnifeNode::GetMin() { return -std::numeric_limits<double>::max(); }
double SwissKnifeNode::GetMax() { return std::numeric_limits<double>::max(); }
double SwissKnifeNode::GetInc() { NODE_THROW(RuntimeException, "has no increment"); }
gcstring SwissKnifeNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(FloatToText(GetValue(Verify, IgnoreCache)));
}
void SwissKnifeNode::FromString(const gcstring&, bool) {
    NODE_THROW(AccessException, "a SwissKnife cannot be written");
}

}  // namespace GenApi_3_3_TAVRIC::detail
