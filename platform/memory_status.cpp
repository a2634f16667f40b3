/*
 * Extracts the MemAvailable figure, in bytes, from a meminfo-style file; an unreadable file, a
 * missing line or a malformed value gives nullopt rather than 0.
 */
#include "platform/memory_status.h"

#include <fstream>
#include <sstream>

namespace tavric::platform {

std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo) {
    std::istringstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        // 13 is the length of "MemAvailable:".
        std::istringstream fields(line.substr(13));
        uint64_t kb = 0;
        std::string unit;
        if (!(fields >> kb)) return std::nullopt;
        fields >> unit;
        // A missing unit counts as kB: "MemAvailable: 2048" gives 2097152.
        if (!unit.empty() && unit != "kB") return std::nullopt;
        return kb * 1024;
    }
    return std::nullopt;
}

std::optional<uint64_t> AvailablePhysicalMemory(const std::string& meminfoPath) {
    std::ifstream in(meminfoPath);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return ParseMemAvailable(text.str());
}

}  // namespace tavric::platform
