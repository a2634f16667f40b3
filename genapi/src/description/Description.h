#pragma once
// Description: one parsed camera description (a RegisterDescription document).
// Immutable once made, so factories and their copies share it.

#include <pugixml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

class Description {
public:
    // Parses plain or zipped XML. Throws RuntimeException for malformed XML, a
    // root other than RegisterDescription, elements nested deeper than 256
    // levels, or a damaged archive.
    static std::shared_ptr<const Description> Parse(const std::string& bytes, bool suppressStrings);

    // The node elements in document order, Group elements unwrapped.
    const std::vector<pugi::xml_node>& NodeElements() const { return elements_; }
    pugi::xml_node Root() const { return doc_.document_element(); }

    // The description of node rootName and every node it reaches through its
    // references, in document order. Throws GenericException when the node is missing.
    std::shared_ptr<const Description> Subtree(const std::string& rootName) const;
    std::string ToXml() const;

private:
    Description() = default;
    void CollectElements();

    pugi::xml_document doc_;
    std::vector<pugi::xml_node> elements_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
