#pragma once
// Where the SDK learns the host's available physical memory; tests replace it.

#include <cstdint>
#include <functional>
#include <optional>

namespace Pellix {

using AvailableMemorySource = std::function<std::optional<uint64_t>()>;

// Installs source (empty: the host's own figure again); returns the previous one.
AvailableMemorySource SetAvailableMemorySource(AvailableMemorySource source);
// Bytes available, 0 when the figure cannot be had.
uint64_t AvailablePhysicalMemoryBytes();

}  // namespace Pellix
