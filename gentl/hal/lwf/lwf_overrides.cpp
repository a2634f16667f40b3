// The per-camera overrides of the driver's stream timing, "lwfdriver.config" in the
// working directory: a section "[<serial>]" per camera ("[]" for an empty serial)
// with lines "Name=value". The serial only selects a section.
#include <charconv>
#include <fstream>
#include <string>

#include "gentl/hal/lwf/lwf_driver.h"

namespace GenTL {
namespace {

constexpr const char* kOverridesFile = "lwfdriver.config";

// Text made up of nothing but blanks comes back empty. That case has to end early, since substr
// throws when its start is npos.
std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The whole text must be decimal digits that fit 32 bits: "40" gives 40, while "40ms", "-1", an
// empty text and "4294967296" all give 0. A listed name with an unusable value therefore stores 0
// rather than keeping what the field held.
uint32_t Value(const std::string& text) {
    uint32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, v);
    return ec == std::errc() && at == end ? v : 0;
}

}  // namespace

LwfOverrides ReadLwfOverrides(const std::string& serialNumber) {
    LwfOverrides o;
    std::ifstream in(kOverridesFile);
    if (!in) return o;
    const std::string section = "[" + serialNumber + "]";
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            // The header is compared untrimmed, so "[123] " with a trailing blank does not open
            // the section of "123". Any other header closes the section. If a section occurs
            // twice, both are read and the later value wins.
            inSection = line == section;
            // Once the section was seen this stays true, even if it holds no usable line.
            o.found = o.found || inSection;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = Trim(line.substr(0, eq));
        const uint32_t v = Value(Trim(line.substr(eq + 1)));
        if (name == "BufferExpiryMS")
            o.bufferExpiryMs = v;
        else if (name == "NextPacketExpiryMS")
            o.nextPacketExpiryMs = v;
        else if (name == "ResendExpiryMS")
            o.resendExpiryMs = v;
        else if (name == "MaxResendsPerImage")
            o.maxResendsPerImage = v;
        else if (name == "NumResendAttempts")
            o.numResendAttempts = v;
    }
    return o;
}

}  // namespace GenTL
