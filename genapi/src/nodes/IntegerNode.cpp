/*
 * Serves an integer from an entry chosen by an index node, from a linked node or from a stored
 * constant, tried in that order by reads, writes and the access mode. LoadProperty collects the
 * elements, Resolve registers the index links, and the value calls then follow them through
 * ReadInt and WriteInt. Limits and increment have their own order: link, constant, linked value
 * node, built-in default. Register nodes share the range check defined here.
 */
#include "nodes/IntegerNode.h"

#include "engine/NodeMapImpl.h"

#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

void CheckIntRange(const std::string& node, int64_t value, int64_t min, int64_t max, int64_t inc) {
    if (value < min)
        GCTHROW(OutOfRangeException, "Node '%s': value %lld is less than the minimum %lld", node.c_str(),
                static_cast<long long>(value), static_cast<long long>(min));
    if (value > max)
        GCTHROW(OutOfRangeException, "Node '%s': value %lld is greater than the maximum %lld", node.c_str(),
                static_cast<long long>(value), static_cast<long long>(max));
    // The subtraction is unsigned because value minus min can exceed int64, for example with min
    // at the int64 minimum. As value >= min holds here, the result is exact. With min 10 and inc
    // 4, 18 passes (8 % 4 = 0) and 19 throws (9 % 4 = 1).
    if (inc > 1 && (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % static_cast<uint64_t>(inc) != 0)
        GCTHROW(OutOfRangeException, "Node '%s': value %lld is not minimum %lld plus a multiple of the increment %lld",
                node.c_str(), static_cast<long long>(value), static_cast<long long>(min), static_cast<long long>(inc));
}

bool IntegerNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    // The shared number elements are tried first; false means the name was not among them and the
    // index elements follow.
    if (own_.Load(
            n, [&] { return ParseInt(child); }, [&](Link& link) { TakeLink(link, child); },
            [&] { return Text(child); }))
        return true;
    if (!std::strcmp(n, "pIndex"))
        TakeLink(pIndex_, child);
    else if (!std::strcmp(n, "ValueIndexed") || !std::strcmp(n, "pValueIndexed")) {
        Indexed e;
        e.index = ParseInt(child.attribute("Index").value(), "Index");
        // The leading p tells pValueIndexed from ValueIndexed. Only the target's name is stored
        // now; Resolve registers the link.
        if (n[0] == 'p')
            e.link.name = Text(child);
        else
            e.value = ParseInt(child);
        indexed_.push_back(std::move(e));
    } else if (!std::strcmp(n, "ValueDefault"))
        default_.value = ParseInt(child);
    else if (!std::strcmp(n, "pValueDefault"))
        TakeLink(default_.link, child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

void IntegerNode::Resolve() {
    AddLink(pIndex_);
    AddLink(default_.link);
    // Entries are registered after loading, when indexed_ no longer grows, so the elements passed
    // by reference stay in place. All links are added before the base Resolve runs.
    for (Indexed& e : indexed_) AddLink(e.link);
    NodeBase::Resolve();
}

IntegerNode::Indexed* IntegerNode::Chosen() const {
    int64_t index = ReadInt(pIndex_);
    // With duplicate Index values the first entry in document order wins. Without a match the
    // default slot is used, whose constant is 0 if none was given. The const_cast lets SetValue
    // store into the chosen slot.
    for (const Indexed& e : indexed_)
        if (e.index == index) return const_cast<Indexed*>(&e);
    return const_cast<Indexed*>(&default_);
}

EAccessMode IntegerNode::OwnAccessMode() const {
    if (pIndex_.node) {
        EAccessMode index = LinkAccess(pIndex_);
        // Without a readable index no entry can be chosen, so the node is NI if the index is NI
        // and otherwise NA.
        if (!IsReadable(index)) return index == NI ? NI : NA;
        Indexed* e = Chosen();
        return e->link.node ? LinkAccess(e->link) : RW;
    }
    return own_.pValue.node ? LinkAccess(own_.pValue) : RW;
}

int64_t IntegerNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    if (pIndex_.node) {
        Indexed* e = Chosen();
        return e->link.node ? ReadInt(e->link, Verify, IgnoreCache) : e->value;
    }
    return own_.pValue.node ? ReadInt(own_.pValue, Verify, IgnoreCache) : own_.value;
}

void IntegerNode::SetValue(int64_t value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    // The check runs before anything is stored, so a rejected value leaves the node unchanged.
    if (Verify) CheckIntRange(name_, value, GetMin(), GetMax(), GetInc());
    if (pIndex_.node) {
        Indexed* e = Chosen();
        if (e->link.node) {
            WriteInt(e->link, value, Verify);
        } else {
            e->value = value;
            // Changed is called here only when a constant held by this node is replaced; the link
            // branches just pass the value to WriteInt.
            Changed();
        }
    } else if (own_.pValue.node) {
        WriteInt(own_.pValue, value, Verify);
    } else {
        own_.value = value;
        Changed();
    }
}

int64_t IntegerNode::GetMin() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    int64_t m = own_.pMin.node ? ReadInt(own_.pMin)
                : own_.min     ? *own_.min
                : Target()     ? Target()->GetMin()
                               : std::numeric_limits<int64_t>::min();
    // An imposed minimum can only narrow the range: with m = 0, an imposed 10 gives 10, while an
    // imposed -5 leaves 0. GetMax mirrors this.
    return imposedMin_ && *imposedMin_ > m ? *imposedMin_ : m;
}

int64_t IntegerNode::GetMax() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    int64_t m = own_.pMax.node ? ReadInt(own_.pMax)
                : own_.max     ? *own_.max
                : Target()     ? Target()->GetMax()
                               : std::numeric_limits<int64_t>::max();
    return imposedMax_ && *imposedMax_ < m ? *imposedMax_ : m;
}

int64_t IntegerNode::GetInc() {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    int64_t i = own_.pInc.node ? ReadInt(own_.pInc) : own_.inc ? *own_.inc : Target() ? Target()->GetInc() : 1;
    // A zero or negative increment is reported as 1, so callers never get a step that stands still
    // or runs backwards.
    return i < 1 ? 1 : i;
}

gcstring IntegerNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(std::to_string(GetValue(Verify, IgnoreCache)));
}

void IntegerNode::FromString(const gcstring& text, bool Verify) {
    int64_t v;
    if (!TextToInt(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no integer", text.c_str());
    SetValue(v, Verify);
}

bool IntegerNode::IsValueCacheValid() const {
    // The cast gives null for a missing pValue as well as for a target that is no IValue; both
    // count as valid.
    auto* v = dynamic_cast<IValue*>(own_.pValue.node);
    return v ? v->IsValueCacheValid() : true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
