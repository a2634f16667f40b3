#pragma once
// The camera's GenICam description, generated from the feature table and the
// bootstrap-backed transport features, and its zipped form.

#include <cstdint>
#include <string>
#include <vector>

namespace tavric::camemu {

struct XmlIdentity {
    std::string vendor;
    std::string model;
};

constexpr const char* kXmlFileName = "Tavric_Emulator.xml";
constexpr const char* kZipFileName = "Tavric_Emulator.zip";

std::string BuildDescription(const XmlIdentity& identity);
// A zip archive holding the description under kXmlFileName. False with *error set
// when libzip fails.
bool ZipDescription(const std::string& xml, std::vector<uint8_t>* zip, std::string* error);

}  // namespace tavric::camemu
