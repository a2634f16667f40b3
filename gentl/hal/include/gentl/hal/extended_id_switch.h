#pragma once
// The extended-id decision of the connection-oriented transports (TCP, RDMA): like
// the UDP decision it follows the camera's version and GVSP capability, but when the
// camera offers both kinds of block id and has 64-bit ids off, it switches them on
// (GVSP configuration bit 30) and takes what the camera reads back.
//
// Threads: the thread that starts the stream. The two cache words belong to the
// caller (0: not read yet, so each camera is read once) and keep what was read.
// Failures: logged in the HAL log with the code of the failed register access, which
// stored its error; that code is returned.

#include <cstdint>

#include "gentl/api/gc_error.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

namespace HALGvsp {

GC_ERROR ConfigureExtendedIdSwitchingOn(IHALGev* hal, DeviceHandle* device, bool& extendedId, uint32_t& versionCache,
                                        uint32_t& capabilityCache);

}  // namespace HALGvsp
}  // namespace GenTL
