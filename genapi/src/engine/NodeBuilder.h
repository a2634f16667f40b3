#pragma once
// Makes the nodes of one description element and adds them to the map.

#include <pugixml.hpp>

namespace GenApi_3_3_TAVRIC::detail {

class NodeMapImpl;

// Known elements give their node (an Enumeration also its entries, a StructReg
// one node per StructEntry); elements of no node type are skipped.
void BuildNodes(NodeMapImpl& map, const pugi::xml_node& element);

}  // namespace GenApi_3_3_TAVRIC::detail
