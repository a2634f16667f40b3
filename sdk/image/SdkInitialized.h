#pragma once
// The process-wide SDK-initialised flag and the records of the three conversion
// scratch buffers, which the image factory uses; the system object sets the flag
// once it is built and clears it when it goes.
//
// Threads: the flag is atomic; the scratch records are guarded by one mutex.

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Pellix {

struct ScratchBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Sets the flag, then under the scratch mutex forgets the three records (null,
// zero size) without freeing anything.
void SetSdkInitialized();
// Under the scratch mutex frees every allocated scratch buffer, then clears the flag.
void ClearSdkInitialized();
bool IsSdkInitialized();

// The three scratch records and their mutex, for the image factory.
std::mutex& ScratchMutex();
ScratchBuffer* ScratchBuffers();  // three records, guarded by ScratchMutex()
inline constexpr int kScratchBufferCount = 3;

}  // namespace Pellix
