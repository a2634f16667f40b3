/*
 * Turns the elements of a parsed description into nodes owned by the map. BuildNodeMap works in
 * three passes under the map's lock: create and load the nodes, resolve their links, then mark the
 * features reachable from Root. The order matters, because an element may refer to one that comes
 * later and the marking follows resolved links. Most element names are looked up in a table of
 * maker functions; Enumeration and StructReg have builders of their own because one element can
 * yield several nodes.
 */
#include "builder/NodeBuilder.h"

#include "description/Description.h"
#include "engine/NodeMapImpl.h"
#include "nodes/BooleanNode.h"
#include "nodes/CategoryNode.h"
#include "nodes/CommandNode.h"
#include "nodes/ConverterNode.h"
#include "nodes/EnumEntryNode.h"
#include "nodes/EnumerationNode.h"
#include "nodes/FloatNode.h"
#include "nodes/FloatRegNode.h"
#include "nodes/IntConverterNode.h"
#include "nodes/IntRegNode.h"
#include "nodes/IntSwissKnifeNode.h"
#include "nodes/IntegerNode.h"
#include "nodes/MaskedIntRegNode.h"
#include "nodes/PlainNode.h"
#include "nodes/PortNode.h"
#include "nodes/RegisterNode.h"
#include "nodes/StringNode.h"
#include "nodes/StringRegNode.h"
#include "nodes/SwissKnifeNode.h"

#include <cstring>
#include <deque>
#include <memory>
#include <unordered_set>

namespace GenApi_3_3_TAVRIC::detail {

namespace {

using Maker = std::unique_ptr<NodeBase> (*)(NodeMapImpl&, std::string);

// Gives each node type's constructor the same plain function signature, so it fits the Maker
// column of the table. A type used here needs a constructor taking the map and a name.
template <class T>
std::unique_ptr<NodeBase> Make(NodeMapImpl& map, std::string name) {
    return std::make_unique<T>(map, std::move(name));
}

struct ElementKind {
    const char* element;
    Maker make;
};

// Element name -> node type. Enumeration and StructReg are built apart.
const ElementKind kKinds[] = {
    {"Node", Make<PlainNode>},
    {"Category", Make<CategoryNode>},
    {"Integer", Make<IntegerNode>},
    {"Float", Make<FloatNode>},
    {"Boolean", Make<BooleanNode>},
    {"Command", Make<CommandNode>},
    {"String", Make<StringNode>},
    {"Register", Make<RegisterNode>},
    {"IntReg", Make<IntRegNode>},
    {"MaskedIntReg", Make<MaskedIntRegNode>},
    {"FloatReg", Make<FloatRegNode>},
    {"StringReg", Make<StringRegNode>},
    {"Converter", Make<ConverterNode>},
    {"IntConverter", Make<IntConverterNode>},
    {"SwissKnife", Make<SwissKnifeNode>},
    {"IntSwissKnife", Make<IntSwissKnifeNode>},
    {"Port", Make<PortNode>},
};

std::string NameOf(const pugi::xml_node& element) {
    std::string name = element.attribute("Name").value();
    // A missing attribute and an empty one both read as an empty string, so both are refused; the
    // offset helps to find the element in the XML.
    if (name.empty())
        GCTHROW(RuntimeException, "Camera description: %s element at offset %lld has no Name", element.name(),
                static_cast<long long>(element.offset_debug()));
    return name;
}

void BuildEnumeration(NodeMapImpl& map, const pugi::xml_node& element) {
    std::string name = NameOf(element);
    auto en = std::make_unique<EnumerationNode>(map, name);
    en->Load(element);
    // Kept because en is empty after the move into the map, while the entries below still have to
    // be added to the node.
    EnumerationNode* enumeration = en.get();
    map.Add(std::move(en));
    for (pugi::xml_node e : element.children("EnumEntry")) {
        std::string symbolic = NameOf(e);
        // The enumeration's name is part of the entry's node name, so two enumerations can have
        // the same symbolic. Entry On of Mode becomes EnumEntry_Mode_On, with On kept as its
        // symbolic.
        auto entry = std::make_unique<EnumEntryNode>(map, "EnumEntry_" + name + "_" + symbolic, symbolic);
        entry->Load(e);
        enumeration->AddEntry(entry.get());
        map.Add(std::move(entry));
    }
}

// The StructReg itself gets no node and its own name is not read; each StructEntry must have a
// name and becomes an independent masked register.
void BuildStructReg(NodeMapImpl& map, const pugi::xml_node& element) {
    for (pugi::xml_node e : element.children("StructEntry")) {
        auto field = std::make_unique<MaskedIntRegNode>(map, NameOf(e));
        field->Load(element);  // the register's common properties
        field->Load(e);        // then the entry's own
        map.Add(std::move(field));
    }
}

// Marks what the category Root reaches, directly or through sub-categories.
void MarkFeatures(NodeMapImpl& map) {
    NodeBase* root = map.Find("Root");
    // A map without Root is accepted; none of its nodes is marked here.
    if (!root) return;
    std::unordered_set<NodeBase*> seen;
    std::deque<NodeBase*> todo{root};
    while (!todo.empty()) {
        NodeBase* n = todo.front();
        todo.pop_front();
        // A node can be listed in several categories, and categories can refer to each other in a
        // circle; skipping those already seen keeps the walk finite.
        if (!seen.insert(n).second) continue;
        n->MarkFeature();
        // Other nodes are marked but not followed, so a node that a feature merely refers to does
        // not become a feature through this walk.
        if (auto* c = dynamic_cast<CategoryNode*>(n))
            for (const Link& l : c->FeatureLinks()) todo.push_back(l.node);
    }
}

// Known elements give their node (an Enumeration also its entries, a StructReg
// one node per StructEntry); elements of no node type are skipped.
void BuildNodes(NodeMapImpl& map, const pugi::xml_node& element) {
    const char* kind = element.name();
    if (!std::strcmp(kind, "Enumeration")) return BuildEnumeration(map, element);
    if (!std::strcmp(kind, "StructReg")) return BuildStructReg(map, element);
    // A new single-node element type needs just a row in kKinds. A name found in no row falls out
    // of the loop and leaves the map unchanged.
    for (const ElementKind& k : kKinds) {
        if (std::strcmp(kind, k.element) != 0) continue;
        std::unique_ptr<NodeBase> node = k.make(map, NameOf(element));
        node->Load(element);
        map.Add(std::move(node));
        return;
    }
}

}  // namespace

void BuildNodeMap(NodeMapImpl& map, const Description& description) {
    NodeMapImpl::Lock lock(map);
    for (const pugi::xml_node& e : description.NodeElements()) BuildNodes(map, e);
    // Has to wait until the loop above has added every node, or a link to a later element would
    // find no target.
    for (auto& n : map.Nodes()) n->Resolve();
    MarkFeatures(map);
}

}  // namespace GenApi_3_3_TAVRIC::detail
