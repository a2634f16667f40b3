#include "sdk/image/SdkInitialized.h"

#include <atomic>

namespace Pellix {
namespace {

std::atomic<bool> g_initialized{false};
std::mutex g_scratchMutex;
ScratchBuffer g_scratch[kScratchBufferCount];  // guarded by g_scratchMutex

}  // namespace

void SetSdkInitialized() {
    g_initialized.exchange(true);
    std::lock_guard<std::mutex> lock(g_scratchMutex);
    for (ScratchBuffer& b : g_scratch) b = ScratchBuffer{};
}

void ClearSdkInitialized() {
    {
        std::lock_guard<std::mutex> lock(g_scratchMutex);
        for (ScratchBuffer& b : g_scratch) {
            delete[] b.data;
            b = ScratchBuffer{};
        }
    }
    g_initialized.exchange(false);
}

bool IsSdkInitialized() { return g_initialized.load(); }

std::mutex& ScratchMutex() { return g_scratchMutex; }
ScratchBuffer* ScratchBuffers() { return g_scratch; }

}  // namespace Pellix
