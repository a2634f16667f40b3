#pragma once
// GenTL::HALGvspUDPEvs: the stream-channel HAL of the event-sensor stream over
// sockets. It programs, receives and signals leaders as HALGvspUDP does (the same
// bodies, with this class's name in their texts) and adds the camera's maximum
// GVSP block size, the size of the stream's event buffers.
//
// Threads, ownership and failures as HALGvspUDP; GetMaxBlockSize runs on the
// thread that starts the acquisition.

#include <cstdint>

#include "gentl/hal/hal_gvsp_udp.h"

namespace GenTL {

namespace gvsp_reg {
inline constexpr uint32_t kMaxBlockSizeHigh = 0x0D34;
inline constexpr uint32_t kMaxBlockSizeLow = 0x0D38;
}  // namespace gvsp_reg

class HALGvspUDPEvs final : public HALGvspUDPChannel<IHALGvspUDPEvs> {
public:
    HALGvspUDPEvs() : HALGvspUDPChannel("HALGvspUDPEvs") {}

    // High register << 32 | low register. A failed read stores its text and returns
    // the read's code; after a failed low read the result holds the high part only.
    GC_ERROR GetMaxBlockSize(IHALGev* hal, DeviceHandle* device, uint64_t& maxBlockSize) override;
};

}  // namespace GenTL
