/*
 * Serves a float from the node's own number or from the node behind pValue. SetValue checks
 * access, then the limits if Verify is set, and then writes to one of the two. GetMin and GetMax
 * work out the limits afresh on each call, so a change in a linked limit node or an imposed limit
 * shows at the next check. Text goes through GetValue and SetValue and so obeys the same rules.
 */
#include "nodes/FloatNode.h"

#include "engine/NodeMapImpl.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

void CheckFloatRange(const std::string& node, double value, double min, double max) {
    // NaN has to be caught first: both comparisons below are false for it, so it would pass as in
    // range.
    if (std::isnan(value)) GCTHROW(OutOfRangeException, "Node '%s': value is not a number", node.c_str());
    if (value < min)
        GCTHROW(OutOfRangeException, "Node '%s': value %.17g is less than the minimum %.17g", node.c_str(), value, min);
    if (value > max)
        GCTHROW(OutOfRangeException, "Node '%s': value %.17g is greater than the maximum %.17g", node.c_str(), value,
                max);
}

bool FloatNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    // The elements shared by number nodes get the first try, with callbacks that parse as float;
    // only names they do not take reach the tests below.
    if (own_.Load(
            n, [&] { return ParseFloat(child); }, [&](Link& link) { TakeLink(link, child); },
            [&] { return Text(child); }))
        return true;
    if (!std::strcmp(n, "DisplayNotation"))
        notation_ = ParseDisplayNotation(Text(child));
    else if (!std::strcmp(n, "DisplayPrecision"))
        precision_ = ParseInt(child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

EAccessMode FloatNode::OwnAccessMode() const { return own_.pValue.node ? LinkAccess(own_.pValue) : RW; }

double FloatNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return own_.pValue.node ? ReadFloat(own_.pValue, Verify, IgnoreCache) : own_.value;
}

void FloatNode::SetValue(double value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    // Verify covers the limits but not the increment.
    if (Verify) CheckFloatRange(name_, value, GetMin(), GetMax());
    if (own_.pValue.node) {
        WriteFloat(own_.pValue, value, Verify);
    } else {
        own_.value = value;
        Changed();
    }
}

double FloatNode::GetMin() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    // The first source that exists wins: pMin, the fixed minimum, the limit of a float or integer
    // pValue, and last the lowest finite double.
    double m;
    if (own_.pMin.node)
        m = ReadFloat(own_.pMin);
    else if (own_.min)
        m = *own_.min;
    else if (FloatTarget())
        m = FloatTarget()->GetMin();
    else if (IntTarget())
        m = static_cast<double>(IntTarget()->GetMin());
    else
        m = -std::numeric_limits<double>::max();
    // An imposed minimum can only narrow the range: with a minimum of 0, imposing 5 gives 5, while
    // imposing -3 leaves 0.
    return imposedMin_ && *imposedMin_ > m ? *imposedMin_ : m;
}

double FloatNode::GetMax() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    double m;
    if (own_.pMax.node)
        m = ReadFloat(own_.pMax);
    else if (own_.max)
        m = *own_.max;
    else if (FloatTarget())
        m = FloatTarget()->GetMax();
    else if (IntTarget())
        m = static_cast<double>(IntTarget()->GetMax());
    else
        m = std::numeric_limits<double>::max();
    // The mirror case: with a maximum of 100, imposing 80 gives 80 and imposing 120 leaves 100.
    return imposedMax_ && *imposedMax_ < m ? *imposedMax_ : m;
}

bool FloatNode::HasInc() { return own_.pInc.node || own_.inc.has_value(); }

double FloatNode::GetInc() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    if (own_.pInc.node) return ReadFloat(own_.pInc);
    if (own_.inc) return *own_.inc;
    // Reached when HasInc is false, so callers should ask that first.
    NODE_THROW(RuntimeException, "has no increment");
}

gcstring FloatNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(FloatToText(GetValue(Verify, IgnoreCache)));
}

void FloatNode::FromString(const gcstring& text, bool Verify) {
    double v;
    if (!TextToFloat(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no number", text.c_str());
    SetValue(v, Verify);
}

// A null or valueless pValue fails the cast, and the node's own number then counts as valid.
bool FloatNode::IsValueCacheValid() const {
    auto* v = dynamic_cast<IValue*>(own_.pValue.node);
    return v ? v->IsValueCacheValid() : true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
