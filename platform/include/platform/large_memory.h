#pragma once
// Zeroed memory for large buffers (a frame of a camera), which the kernel may back
// with large pages where it offers them: fewer address translations when a frame's
// bytes are written packet by packet. Small sizes are plain heap memory.
//
// Threads: any. Failures: null when the memory cannot be had.

#include <cstddef>

namespace tavric::platform {

// bytes of zeroed memory, touched once (so its pages exist before it is filled).
void* AllocateLargeMemory(size_t bytes);
// Frees what AllocateLargeMemory gave; null is ignored.
void FreeLargeMemory(void* memory);

}  // namespace tavric::platform
