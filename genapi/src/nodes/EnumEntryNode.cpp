/*
 * Fills one enumeration entry from its XML elements, where a Symbolic element replaces the name
 * given at construction and everything unknown goes to NodeBase; writing an entry as text always
 * throws, in line with its read-only access.
 */
#include "nodes/EnumEntryNode.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool EnumEntryNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Value"))
        value_ = ParseInt(child);
    else if (!std::strcmp(n, "NumericValue"))
        numeric_ = ParseFloat(child);
    else if (!std::strcmp(n, "Symbolic"))
        symbolic_ = Text(child);
    else if (!std::strcmp(n, "IsSelfClearing"))
        selfClearing_ = ParseYesNo(child);
    else
        return NodeBase::LoadProperty(child);
    return true;
}

void EnumEntryNode::FromString(const gcstring&, bool) { NODE_THROW(AccessException, "an entry cannot be written"); }

}  // namespace GenApi_3_3_TAVRIC::detail
