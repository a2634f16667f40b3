/*
 * The integer counterpart of a formula converter: reading, writing and limits all stay in int64_t.
 * CompileFormulas runs from the base class's Resolve and must precede any evaluation. GetValue
 * feeds pValue's integer to from_; SetValue checks the new value against this node's own limits
 * and only then sends it through to_, so pValue receives the converted number.
 */
#include "nodes/IntConverterNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/IntegerNode.h"

#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

bool IntConverterNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "FormulaTo"))
        toText_ = Text(child);
    else if (!std::strcmp(n, "FormulaFrom"))
        fromText_ = Text(child);
    else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else if (!std::strcmp(n, "Min"))
        min_ = ParseInt(child);
    else if (!std::strcmp(n, "Max"))
        max_ = ParseInt(child);
    else if (LoadPresentation(n, [&] { return Text(child); })) {
    } else
        return FormulaNodeBase::LoadProperty(child);
    return true;
}

void IntConverterNode::CompileFormulas() {
    if (!pValue_.node) NODE_THROW(RuntimeException, "converter has no pValue");
    // Both directions are required, even for a converter that is only ever read.
    if (toText_.empty() || fromText_.empty()) NODE_THROW(RuntimeException, "converter lacks FormulaTo or FormulaFrom");
    to_ = Compile(toText_, true);
    from_ = Compile(fromText_, true);
}

EAccessMode IntConverterNode::OwnAccessMode() const {
    EAccessMode v = VariablesAccess();
    // Unreadable variables block the node, as neither formula could be worked out; otherwise
    // pValue's access applies.
    if (v == NI || v == NA) return v;
    return LinkAccess(pValue_);
}

int64_t IntConverterNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return EvalInt(from_, ReadInt(pValue_, Verify, IgnoreCache));
}

void IntConverterNode::SetValue(int64_t value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    // The increment of 1 lets every whole number between the limits pass.
    if (Verify) CheckIntRange(name_, value, GetMin(), GetMax(), 1);
    WriteInt(pValue_, EvalInt(to_, value), Verify);
}

std::pair<int64_t, int64_t> IntConverterNode::Limits() {
    constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    auto* i = dynamic_cast<IInteger*>(pValue_.node);
    // Only an integer target supplies limits; with any other the full int64_t range applies.
    if (!i) return {lo, hi};
    try {
        // With a formula of TO*-2 and limits 0 to 10, a is 0 and b is -20, so the pair is returned
        // as {-20, 0}. If either end throws, both sides become open.
        int64_t a = EvalInt(from_, i->GetMin()), b = EvalInt(from_, i->GetMax());
        return a <= b ? std::pair{a, b} : std::pair{b, a};
    } catch (const GenICam::GenericException&) {
        return {lo, hi};  // a limit that does not convert leaves the side open
    }
}

int64_t IntConverterNode::GetMin() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    // A Min from the XML takes precedence and spares the two evaluations in Limits.
    return min_ ? *min_ : Limits().first;
}

int64_t IntConverterNode::GetMax() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    return max_ ? *max_ : Limits().second;
}

gcstring IntConverterNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(std::to_string(GetValue(Verify, IgnoreCache)));
}

void IntConverterNode::FromString(const gcstring& text, bool Verify) {
    int64_t v;
    // Text that is no integer is rejected before SetValue, so nothing reaches pValue.
    if (!TextToInt(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no integer", text.c_str());
    SetValue(v, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
