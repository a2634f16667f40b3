#include "description/Description.h"

#include "description/Unzip.h"

#include <GCBase/GCException.h>

#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <unordered_map>

namespace GenApi_3_3_TAVRIC::detail {

namespace {

// Groups only bundle nodes; nesting deeper than this is no description.
constexpr int kMaxGroupDepth = 32;
// Element nesting allowed anywhere in a description, the root counting as level
// 1. Real descriptions stay far below it (groups, a node, its properties, some
// vendor extension); the walks over the document (string suppression, copies,
// the XML text with its indentation) are only bounded once the depth is.
constexpr int kMaxElementDepth = 256;

const char* const kDescriptiveOnly[] = {"ToolTip", "Description", "DisplayName", "DocuURL", "Extension"};

// Finds the first element nested deeper than kMaxElementDepth. pugixml's
// traversal follows parent links, so it needs no stack of its own.
class DepthCheck : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node& node) override {
        // depth() is 0 for the root's children, which are at level 2.
        tooDeep = node.type() == pugi::node_element && depth() + 2 > kMaxElementDepth;
        if (tooDeep) offset = node.offset_debug();
        return !tooDeep;
    }
    bool tooDeep = false;
    ptrdiff_t offset = 0;
};

void CheckDepth(pugi::xml_node root) {
    DepthCheck check;
    root.traverse(check);
    if (check.tooDeep)
        GCTHROW(RuntimeException, "Camera description nests elements deeper than %d levels (at offset %lld)",
                kMaxElementDepth, static_cast<long long>(check.offset));
}

void StripStrings(pugi::xml_node node) {
    for (pugi::xml_node c = node.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        bool drop = false;
        for (const char* n : kDescriptiveOnly) drop = drop || std::strcmp(c.name(), n) == 0;
        if (drop)
            node.remove_child(c);
        else
            StripStrings(c);
        c = next;
    }
}

void Collect(pugi::xml_node parent, int depth, std::vector<pugi::xml_node>& out) {
    if (depth > kMaxGroupDepth) GCTHROW(RuntimeException, "Camera description nests Group elements too deeply");
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (!std::strcmp(c.name(), "Group"))
            Collect(c, depth + 1, out);
        else
            out.push_back(c);
    }
}

}  // namespace

std::shared_ptr<const Description> Description::Parse(const std::string& bytes, bool suppressStrings) {
    std::shared_ptr<Description> d(new Description());
    std::string unpacked;
    const std::string* xml = &bytes;
    if (LooksZipped(bytes)) {
        unpacked = UnzipDescription(bytes);
        xml = &unpacked;
    }
    pugi::xml_parse_result r = d->doc_.load_buffer(xml->data(), xml->size(), pugi::parse_default, pugi::encoding_auto);
    if (!r)
        GCTHROW(RuntimeException, "Camera description is no well-formed XML: %s at offset %lld", r.description(),
                static_cast<long long>(r.offset));
    pugi::xml_node root = d->doc_.document_element();
    if (!root || std::strcmp(root.name(), "RegisterDescription") != 0)
        GCTHROW(RuntimeException, "Camera description has root element '%s', not RegisterDescription",
                root ? root.name() : "");
    CheckDepth(root);
    if (suppressStrings) StripStrings(root);
    d->CollectElements();
    return d;
}

void Description::CollectElements() {
    elements_.clear();
    Collect(doc_.document_element(), 0, elements_);
}

std::shared_ptr<const Description> Description::Subtree(const std::string& rootName) const {
    // Node names as they are referenced: top-level names, and the entries of a StructReg.
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < elements_.size(); ++i) {
        const pugi::xml_node& e = elements_[i];
        if (!std::strcmp(e.name(), "StructReg")) {
            for (pugi::xml_node s : e.children("StructEntry")) index.emplace(s.attribute("Name").value(), i);
        } else {
            index.emplace(e.attribute("Name").value(), i);
        }
    }
    auto it = index.find(rootName);
    if (it == index.end()) GCTHROW(GenericException, "Node '%s' not found in camera description", rootName.c_str());

    std::set<size_t> keep;
    std::deque<size_t> todo{it->second};
    while (!todo.empty()) {
        size_t i = todo.front();
        todo.pop_front();
        if (!keep.insert(i).second) continue;
        // Every element whose name begins with 'p' holds a node reference.
        std::deque<pugi::xml_node> walk{elements_[i]};
        while (!walk.empty()) {
            pugi::xml_node n = walk.front();
            walk.pop_front();
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element) continue;
                if (c.name()[0] == 'p') {
                    std::string ref = c.child_value();
                    size_t b = ref.find_first_not_of(" \t\r\n"), e = ref.find_last_not_of(" \t\r\n");
                    if (b != std::string::npos) {
                        auto r = index.find(ref.substr(b, e - b + 1));
                        if (r != index.end() && !keep.count(r->second)) todo.push_back(r->second);
                    }
                }
                walk.push_back(c);
            }
        }
    }

    std::shared_ptr<Description> d(new Description());
    pugi::xml_node root = d->doc_.append_child("RegisterDescription");
    for (pugi::xml_attribute a : Root().attributes()) root.append_copy(a);
    for (size_t i : keep) root.append_copy(elements_[i]);
    d->CollectElements();
    return d;
}

std::string Description::ToXml() const {
    std::ostringstream os;
    doc_.save(os, "  ");
    return os.str();
}

}  // namespace GenApi_3_3_TAVRIC::detail
