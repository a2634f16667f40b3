#pragma once
// A buffer module with its handle for the driver receivers' tests, over memory
// shared with the driver or not, marked as the consumer's memory or the stream's.

#include <memory>
#include <vector>

#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "platform/shared_memory.h"

namespace tavric::testing {

struct LwfTestBuffer {
    LwfTestBuffer(uint64_t number, size_t size, bool shared, bool consumerMemory = false) {
        if (shared) {
            uint32_t e = 0;
            region = tavric::platform::SharedMemory::Create(size, &e);
            buffer.base = region->Data();
        } else {
            own.assign(size, 0);
            buffer.base = own.data();
        }
        buffer.size = size;
        buffer.announcedIndex = number;
        buffer.consumerMemory = consumerMemory;
        GenTL::CreateHandle(&handle, static_cast<GenTL::IBuffer*>(&buffer));
    }
    ~LwfTestBuffer() { GenTL::DeleteHandle(handle); }
    LwfTestBuffer(const LwfTestBuffer&) = delete;
    LwfTestBuffer& operator=(const LwfTestBuffer&) = delete;
    uint8_t* Data() { return static_cast<uint8_t*>(buffer.base); }

    GenTL::Buffer buffer;
    GenTL::GenTLHandle* handle = nullptr;
    std::shared_ptr<tavric::platform::SharedMemory> region;
    std::vector<uint8_t> own;
};

}  // namespace tavric::testing
