/*
 * Lets a formula pair behave as a float that can be read, written and limited. The base class's
 * Resolve calls CompileFormulas, which must come before any value access, since GetValue, SetValue
 * and Limits all evaluate the compiled formulas. Reads take pValue's number through from_. Writes
 * are checked on this node's scale first and then go through to_ to pValue.
 */
#include "nodes/ConverterNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/FloatNode.h"
#include "nodes/IntegerNode.h"

#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

// The converter's own elements are tried first; names that neither they nor LoadPresentation take
// fall through to the base, which handles variables, constants and expressions.
bool ConverterNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "FormulaTo"))
        toText_ = Text(child);
    else if (!std::strcmp(n, "FormulaFrom"))
        fromText_ = Text(child);
    else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else if (!std::strcmp(n, "Min"))
        min_ = ParseFloat(child);
    else if (!std::strcmp(n, "Max"))
        max_ = ParseFloat(child);
    else if (LoadPresentation(
                 n, [&] { return Text(child); }, [&] { return ParseInt(child); })) {
    } else
        return FormulaNodeBase::LoadProperty(child);
    return true;
}

void ConverterNode::CompileFormulas() {
    // Resolve has dealt with the links by now, so a null node means there is no target to convert.
    if (!pValue_.node) NODE_THROW(RuntimeException, "converter has no pValue");
    if (toText_.empty() || fromText_.empty()) NODE_THROW(RuntimeException, "converter lacks FormulaTo or FormulaFrom");
    to_ = Compile(toText_, true);
    from_ = Compile(fromText_, true);
}

EAccessMode ConverterNode::OwnAccessMode() const {
    EAccessMode v = VariablesAccess();
    // The variables only need to be readable. Once they are, pValue alone decides, so a writable
    // pValue keeps the converter writable.
    if (v == NI || v == NA) return v;
    return LinkAccess(pValue_);
}

double ConverterNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return EvalFloat(from_, ReadFloat(pValue_, Verify, IgnoreCache));
}

void ConverterNode::SetValue(double value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    if (Verify) CheckFloatRange(name_, value, GetMin(), GetMax());
    WriteFloat(pValue_, EvalFloat(to_, value), Verify);
}

std::pair<double, double> ConverterNode::Limits() {
    constexpr double big = std::numeric_limits<double>::max();
    try {
        double lo, hi;
        if (auto* f = dynamic_cast<IFloat*>(pValue_.node)) {
            lo = f->GetMin();
            hi = f->GetMax();
        } else if (auto* i = dynamic_cast<IInteger*>(pValue_.node)) {
            lo = static_cast<double>(i->GetMin());
            hi = static_cast<double>(i->GetMax());
        } else {
            return {-big, big};
        }
        // A falling formula swaps the ends: with 100-TO and limits 0 to 30, a is 100 and b is 70,
        // so the result is {70, 100}. Only the ends are converted, so the pair bounds the values
        // between them only for a monotonic formula.
        double a = EvalFloat(from_, lo), b = EvalFloat(from_, hi);
        return a <= b ? std::pair{a, b} : std::pair{b, a};
    } catch (const GenICam::GenericException&) {
        return {-big, big};  // a limit that does not convert leaves the side open
    }
}

double ConverterNode::GetMin() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    // A Min from the XML is already on the converter's scale and is used without conversion; the
    // other side may still come from Limits.
    return min_ ? *min_ : Limits().first;
}

double ConverterNode::GetMax() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    return max_ ? *max_ : Limits().second;
}

double ConverterNode::GetInc() { NODE_THROW(RuntimeException, "has no increment"); }
gcstring ConverterNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(FloatToText(GetValue(Verify, IgnoreCache)));
}

void ConverterNode::FromString(const gcstring& text, bool Verify) {
    double v;
    if (!TextToFloat(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no number", text.c_str());
    SetValue(v, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
