#pragma once
// The node builder: makes the nodes of a description and adds them to a map.
// It is the one part that knows every node type; it sits above the nodes, which
// know only the engine.

namespace GenApi_3_3_TAVRIC::detail {

class Description;
class NodeMapImpl;

// Builds every node of the description into the (empty) map, resolves their
// links and marks the features (what the category Root reaches). Throws
// RuntimeException for a node without a name, a name used twice or a link to
// a node the map does not have.
void BuildNodeMap(NodeMapImpl& map, const Description& description);

}  // namespace GenApi_3_3_TAVRIC::detail
