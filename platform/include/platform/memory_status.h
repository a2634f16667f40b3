#pragma once
// The host's available physical memory: the kernel's own estimate of what can be
// allocated without swapping ("MemAvailable" of /proc/meminfo).

#include <cstdint>
#include <optional>
#include <string>

namespace tavric::platform {

// Bytes available; nothing when the figure cannot be read.
std::optional<uint64_t> AvailablePhysicalMemory(const std::string& meminfoPath = "/proc/meminfo");

// The "MemAvailable:" line of a meminfo text, in bytes (its kB times 1024).
std::optional<uint64_t> ParseMemAvailable(const std::string& meminfo);

}  // namespace tavric::platform
