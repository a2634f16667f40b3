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

// For a process's start, before its threads: ordinary heap blocks of 1 MiB and
// more come straight from the system and go back to it when freed. Without
// this the heap, once such blocks were freed, keeps serving them from its own
// arenas, and a process that moves many frames (10 MB each) through many
// threads holds gigabytes of frames it no longer uses.
void ReturnLargeHeapBlocksOnFree();

}  // namespace tavric::platform
