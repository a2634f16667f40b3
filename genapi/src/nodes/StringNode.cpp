/*
 * Serves a text either from the node's own storage or from the string node that pValue names.
 * Reads and writes check this node's access first and are then passed on to the target, if there
 * is one.
 */
#include "nodes/StringNode.h"

#include "engine/NodeMapImpl.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool StringNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Value"))
        value_ = child.child_value();
    else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

gcstring StringNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(Verify);
    if (!pValue_.node) return gcstring(value_);
    // A link to a node without the string interface is reported at use, not at load.
    if (!Target()) NODE_THROW(RuntimeException, "pValue '%s' is no string", pValue_.name.c_str());
    return Target()->GetValue(Verify, IgnoreCache);
}

void StringNode::SetValue(const gcstring& value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    if (pValue_.node) {
        if (!Target()) NODE_THROW(RuntimeException, "pValue '%s' is no string", pValue_.name.c_str());
        Target()->SetValue(value, Verify);
        return;
    }
    // The length limit applies to the node's own text, and only with Verify; a linked node gets
    // the value unchecked.
    if (Verify && static_cast<int64_t>(value.size()) > kMaxOwnLength)
        NODE_THROW(OutOfRangeException, "text of %zu characters is longer than %lld", value.size(),
                   static_cast<long long>(kMaxOwnLength));
    value_ = value.str();
    Changed();
}

int64_t StringNode::GetMaxLength() {
    if (Target()) return Target()->GetMaxLength();
    return kMaxOwnLength;
}

// A text held here has no cache that could be stale, so it counts as valid.
bool StringNode::IsValueCacheValid() const {
    auto* v = dynamic_cast<IValue*>(pValue_.node);
    return v ? v->IsValueCacheValid() : true;
}

}  // namespace GenApi_3_3_TAVRIC::detail
