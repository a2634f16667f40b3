#include "nodes/FloatNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/IntegerNode.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

void CheckFloatRange(const std::string& node, double value, double min, double max) {
    if (std::isnan(value)) GCTHROW(OutOfRangeException, "Node '%s': value is not a number", node.c_str());
    if (value < min)
        GCTHROW(OutOfRangeException, "Node '%s': value %.17g is less than the minimum %.17g", node.c_str(), value, min);
    if (value > max)
        GCTHROW(OutOfRangeException, "Node '%s': value %.17g is greater than the maximum %.17g", node.c_str(), value,
                max);
}

EDisplayNotation ParseDisplayNotation(const std::string& t) {
    if (t == "Fixed") return fnFixed;
    if (t == "Scientific") return fnScientific;
    return fnAutomatic;
}

bool FloatNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Value"))
        value_ = ParseFloat(child);
    else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else if (!std::strcmp(n, "Min"))
        min_ = ParseFloat(child);
    else if (!std::strcmp(n, "pMin"))
        TakeLink(pMin_, child);
    else if (!std::strcmp(n, "Max"))
        max_ = ParseFloat(child);
    else if (!std::strcmp(n, "pMax"))
        TakeLink(pMax_, child);
    else if (!std::strcmp(n, "Inc"))
        inc_ = ParseFloat(child);
    else if (!std::strcmp(n, "pInc"))
        TakeLink(pInc_, child);
    else if (!std::strcmp(n, "Unit"))
        unit_ = Text(child);
    else if (!std::strcmp(n, "Representation"))
        representation_ = ParseRepresentation(Text(child));
    else if (!std::strcmp(n, "DisplayNotation"))
        notation_ = ParseDisplayNotation(Text(child));
    else if (!std::strcmp(n, "DisplayPrecision"))
        precision_ = ParseInt(child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

EAccessMode FloatNode::OwnAccessMode() const { return pValue_.node ? LinkAccess(pValue_) : RW; }

double FloatNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return pValue_.node ? ReadFloat(pValue_, Verify, IgnoreCache) : value_;
}

void FloatNode::SetValue(double value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    if (Verify) CheckFloatRange(name_, value, GetMin(), GetMax());
    if (pValue_.node) {
        WriteFloat(pValue_, value, Verify);
    } else {
        value_ = value;
        Changed();
    }
}

double FloatNode::GetMin() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    double m;
    if (pMin_.node)
        m = ReadFloat(pMin_);
    else if (min_)
        m = *min_;
    else if (FloatTarget())
        m = FloatTarget()->GetMin();
    else if (IntTarget())
        m = static_cast<double>(IntTarget()->GetMin());
    else
        m = -std::numeric_limits<double>::max();
    return imposedMin_ && *imposedMin_ > m ? *imposedMin_ : m;
}

double FloatNode::GetMax() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    double m;
    if (pMax_.node)
        m = ReadFloat(pMax_);
    else if (max_)
        m = *max_;
    else if (FloatTarget())
        m = FloatTarget()->GetMax();
    else if (IntTarget())
        m = static_cast<double>(IntTarget()->GetMax());
    else
        m = std::numeric_limits<double>::max();
    return imposedMax_ && *imposedMax_ < m ? *imposedMax_ : m;
}

bool FloatNode::HasInc() { return pInc_.node || inc_.has_value(); }

double FloatNode::GetInc() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    if (pInc_.node) return ReadFloat(pInc_);
    if (inc_) return *inc_;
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

bool FloatNode::IsValueCacheValid() const {
    auto* v = dynamic_cast<IValue*>(pValue_.node);
    return v ? v->IsValueCacheValid() : true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
