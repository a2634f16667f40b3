/*
 * Runs a command by writing a number and judges its completion by reading that place again.
 * Execute and IsDone both take the number from CommandValue, fixed or linked, and the text methods
 * are wrappers around these two.
 */
#include "nodes/CommandNode.h"

#include "engine/NodeMapImpl.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool CommandNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Value"))
        value_ = ParseInt(child);
    else if (!std::strcmp(n, "pValue"))
        TakeLink(pValue_, child);
    else if (!std::strcmp(n, "CommandValue"))
        commandValue_ = ParseInt(child);
    else if (!std::strcmp(n, "pCommandValue"))
        TakeLink(pCommandValue_, child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

void CommandNode::Execute(bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    int64_t v = CommandValue();
    if (pValue_.node) {
        WriteInt(pValue_, v, Verify);
    } else {
        value_ = v;
        Changed();
    }
}

// Without a readable pValue the command counts as done. The read bypasses the cache, since a
// cached copy would not show the target changing: with CommandValue 1, reading 1 means running and
// 0 means done.
bool CommandNode::IsDone(bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    if (!pValue_.node) return true;
    if (!IsReadable(LinkAccess(pValue_))) return true;
    return ReadInt(pValue_, Verify, true) != CommandValue();
}

gcstring CommandNode::ToString(bool Verify, bool) { return IsDone(Verify) ? "1" : "0"; }

void CommandNode::FromString(const gcstring& text, bool Verify) {
    const std::string& t = text.str();
    if (t == "1" || t == "true") return Execute(Verify);
    // Accepted without effect; it does not stop a running command.
    if (t == "0" || t == "false") return;
    NODE_THROW(InvalidArgumentException, "'%s' is no command text (1 executes)", t.c_str());
}

}  // namespace GenApi_3_3_TAVRIC::detail
