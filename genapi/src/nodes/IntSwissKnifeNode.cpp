/*
 * Evaluates a compiled formula on every read and refuses every write. LoadProperty stores the
 * text, CompileFormulas turns it into formula_, and GetValue evaluates that, so compilation has to
 * come before the first read.
 */
#include "nodes/IntSwissKnifeNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/IntegerNode.h"

#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

bool IntSwissKnifeNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Formula"))
        formulaText_ = Text(child);
    else if (LoadPresentation(n, [&] { return Text(child); })) {
    } else
        return FormulaNodeBase::LoadProperty(child);
    return true;
}

void IntSwissKnifeNode::CompileFormulas() {
    // A missing Formula element and an empty one look the same here, and both stop the node from
    // compiling.
    if (formulaText_.empty()) NODE_THROW(RuntimeException, "has no Formula");
    formula_ = Compile(formulaText_, false);
}

// The cache flag is ignored because no result is kept between calls.
int64_t IntSwissKnifeNode::GetValue(bool Verify, bool) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return EvalInt(formula_);
}

void IntSwissKnifeNode::SetValue(int64_t, bool) { NODE_THROW(AccessException, "an IntSwissKnife cannot be written"); }
// The limits are not derived from the formula; they span the whole int64 range.
int64_t IntSwissKnifeNode::GetMin() { return std::numeric_limits<int64_t>::min(); }
int64_t IntSwissKnifeNode::GetMax() { return std::numeric_limits<int64_t>::max(); }
gcstring IntSwissKnifeNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(std::to_string(GetValue(Verify, IgnoreCache)));
}
void IntSwissKnifeNode::FromString(const gcstring&, bool) {
    NODE_THROW(AccessException, "an IntSwissKnife cannot be written");
}

}  // namespace GenApi_3_3_TAVRIC::detail
