#pragma once
// The camera's GenICam description, generated from the feature table and the
// bootstrap-backed transport features, and its zipped form.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavric::camemu {

// Nodes a camera mode adds to the description, the categories they join, and the
// features it makes read-only.
struct DescriptionExtras {
    std::string xml;
    std::vector<std::pair<std::string, std::string>> members;  // (category, feature)
    std::vector<std::string> read_only;
    // Further entries of enumerations: (feature, entry name, value).
    struct Entry {
        std::string feature, name;
        int64_t value;
    };
    std::vector<Entry> entries;
};

struct XmlIdentity {
    std::string vendor;
    std::string model;
    DescriptionExtras extras;
};

constexpr const char* kXmlFileName = "Tavric_Emulator.xml";
constexpr const char* kZipFileName = "Tavric_Emulator.zip";

std::string BuildDescription(const XmlIdentity& identity);
// A zip archive holding the description under kXmlFileName. False with *error set
// when libzip fails.
bool ZipDescription(const std::string& xml, std::vector<uint8_t>* zip, std::string* error);

}  // namespace tavric::camemu
