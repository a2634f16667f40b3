// The driver-assisted streams' buffer memory: one shared region a buffer, which the
// driver maps, so that its blocks land in the buffer itself.

#include "gentl/stream/buffer_state_machine.h"

#include <algorithm>

namespace GenTL {

BufferStateMachineGevLwf::~BufferStateMachineGevLwf() = default;

uint8_t* BufferStateMachineGevLwf::AllocateBufferMemory(uint64_t size) {
    uint32_t error = 0;
    // A region has at least one byte; a buffer of size 0 gets one it never uses.
    auto region = tavric::platform::SharedMemory::Create(static_cast<size_t>(std::max<uint64_t>(size, 1)), &error);
    if (!region) return nullptr;
    uint8_t* memory = region->Data();
    std::lock_guard<std::mutex> g(m_regionsLock);
    m_regions.emplace(memory, std::move(region));
    return memory;
}

void BufferStateMachineGevLwf::FreeBufferMemory(void* memory) {
    std::shared_ptr<tavric::platform::SharedMemory> released;  // unmapped outside the lock
    std::lock_guard<std::mutex> g(m_regionsLock);
    auto it = m_regions.find(memory);
    if (it == m_regions.end()) return;
    released = std::move(it->second);
    m_regions.erase(it);
}

}  // namespace GenTL
