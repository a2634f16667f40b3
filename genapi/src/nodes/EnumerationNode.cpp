/*
 * Holds an integer, its own or that of pValue, and translates between it and the symbolic names of
 * the entries. Reading as text goes through GetIntValue and GetEntry; writing as text looks up the
 * name and goes through SetIntValue, so both directions meet in the integer. Entries must be added
 * before Resolve, which makes this node a dependent of each one.
 */
#include "nodes/EnumerationNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/EnumEntryNode.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool EnumerationNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Value"))
        value_ = ParseInt(child);
    else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else if (!std::strcmp(n, "EnumEntry")) {
    }  // built by the node builder as nodes of their own
    else
        return NodeBase::LoadProperty(child);
    return true;
}

// Only the pointer is stored, so the entry must live as long as this node uses it.
void EnumerationNode::AddEntry(EnumEntryNode* entry) { entries_.push_back(entry); }

void EnumerationNode::Resolve() {
    NodeBase::Resolve();
    // The enumeration's access and symbolics follow its entries' availability.
    for (EnumEntryNode* e : entries_) e->AddDependent(this);
}

int64_t EnumerationNode::GetIntValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    return pValue_.node ? ReadInt(pValue_, Verify, IgnoreCache) : value_;
}

void EnumerationNode::SetIntValue(int64_t value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    // Without Verify, a number that matches no entry is stored or passed on as it is.
    if (Verify) {
        IEnumEntry* e = GetEntry(value);
        if (!e) NODE_THROW(OutOfRangeException, "no entry has the value %lld", static_cast<long long>(value));
        if (!IsAvailable(e)) NODE_THROW(AccessException, "entry '%s' is not available", e->GetSymbolic().c_str());
    }
    if (pValue_.node) {
        WriteInt(pValue_, value, Verify);
    } else {
        value_ = value;
        // Changed is called here for the node's own value only; with a pValue the write is left to
        // WriteInt.
        Changed();
    }
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& symbolic) {
    for (EnumEntryNode* e : entries_)
        if (e->GetSymbolic() == symbolic) return e;
    return nullptr;
}

// Entries are searched in the order they were added, so of two with the same value the first is
// found, and ToString shows its name.
IEnumEntry* EnumerationNode::GetEntry(int64_t intValue) {
    for (EnumEntryNode* e : entries_)
        if (e->GetValue() == intValue) return e;
    return nullptr;
}

// Gives null when the current integer matches no entry, whereas ToString throws in that case.
IEnumEntry* EnumerationNode::GetCurrentEntry(bool Verify, bool IgnoreCache) {
    return GetEntry(GetIntValue(Verify, IgnoreCache));
}

void EnumerationNode::GetEntries(NodeList_t& entries) { entries.assign(entries_.begin(), entries_.end()); }

// Lists available entries only, while GetEntries returns them all.
void EnumerationNode::GetSymbolics(StringList_t& symbolics) {
    NodeMapImpl::Lock lock(map_);
    symbolics.clear();
    for (EnumEntryNode* e : entries_)
        if (IsAvailable(e)) symbolics.push_back(e->GetSymbolic());
}

gcstring EnumerationNode::ToString(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    int64_t v = GetIntValue(Verify, IgnoreCache);
    IEnumEntry* e = GetEntry(v);
    if (!e) NODE_THROW(RuntimeException, "value %lld has no entry", static_cast<long long>(v));
    return e->GetSymbolic();
}

void EnumerationNode::FromString(const gcstring& text, bool Verify) {
    // The lock is held from the lookup to the write, so no other holder of the map's lock can come
    // in between.
    NodeMapImpl::Lock lock(map_);
    IEnumEntry* e = GetEntryByName(text);
    if (!e) NODE_THROW(InvalidArgumentException, "has no entry '%s'", text.c_str());
    // This test runs even when Verify is false; SetIntValue makes its own only with Verify.
    if (!IsAvailable(e)) NODE_THROW(AccessException, "entry '%s' is not available", text.c_str());
    SetIntValue(e->GetValue(), Verify);
}

bool EnumerationNode::IsValueCacheValid() const {
    auto* v = dynamic_cast<IValue*>(pValue_.node);
    return v ? v->IsValueCacheValid() : true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
