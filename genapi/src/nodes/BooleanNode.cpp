/*
 * Maps an integer, held here or reached through pValue, to a truth value by comparing it with on_
 * and off_. LoadProperty fills these fields from the description; GetValue and SetValue then work
 * under the map's lock, and the text forms go through those two.
 */
#include "nodes/BooleanNode.h"

#include "engine/NodeMapImpl.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool BooleanNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Value")) {
        std::string t = Text(child);
        // The words become 1 and 0, whatever OnValue and OffValue are.
        value_ = t == "true" ? 1 : t == "false" ? 0 : ParseInt(child);
    } else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else if (!std::strcmp(n, "OnValue"))
        on_ = ParseInt(child);
    else if (!std::strcmp(n, "OffValue"))
        off_ = ParseInt(child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

bool BooleanNode::GetValue(bool Verify, bool IgnoreCache) const {
    NodeMapImpl::Lock lock(map_);
    // Declared after the lock, so the guard is destroyed while the mutex is still held.
    EvalGuard guard(*this);
    CheckReadable(Verify);
    int64_t v = pValue_.node ? ReadInt(pValue_, Verify, IgnoreCache) : value_;
    // OnValue is tested first and wins if both are equal. With the defaults 1 and 0, a value of 3
    // throws.
    if (v == on_) return true;
    if (v == off_) return false;
    NODE_THROW(RuntimeException, "value %lld is neither OnValue %lld nor OffValue %lld", static_cast<long long>(v),
               static_cast<long long>(on_), static_cast<long long>(off_));
}

void BooleanNode::SetValue(bool value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    if (pValue_.node) {
        WriteInt(pValue_, value ? on_ : off_, Verify);
    } else {
        value_ = value ? on_ : off_;
        Changed();
    }
}

gcstring BooleanNode::ToString(bool Verify, bool IgnoreCache) { return GetValue(Verify, IgnoreCache) ? "1" : "0"; }

void BooleanNode::FromString(const gcstring& text, bool Verify) {
    const std::string& t = text.str();
    if (t == "1" || t == "true" || t == "True" || t == "TRUE") return SetValue(true, Verify);
    if (t == "0" || t == "false" || t == "False" || t == "FALSE") return SetValue(false, Verify);
    NODE_THROW(InvalidArgumentException, "'%s' is no Boolean (1, 0, true, false)", t.c_str());
}

bool BooleanNode::IsValueCacheValid() const {
    // Casting a null node gives null, so a node that holds its own value reports a valid cache.
    auto* v = dynamic_cast<IValue*>(pValue_.node);
    return v ? v->IsValueCacheValid() : true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
