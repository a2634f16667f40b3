/*
 * Reads the camera's maximum block size as two 32-bit registers, high half first, and joins them
 * into one 64-bit value for the caller.
 */
#include "gentl/hal/hal_gvsp_udp_evs.h"

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"

namespace GenTL {
namespace {
constexpr const char* kGetMaxBlockSize = "GenTL::HALGvspUDPEvs::GetMaxBlockSize";
}  // namespace

GC_ERROR HALGvspUDPEvs::GetMaxBlockSize(IHALGev* hal, DeviceHandle* device, uint64_t& maxBlockSize) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    uint32_t high = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, gvsp_reg::kMaxBlockSizeHigh, &high); rc)
        return GENTL_CHAIN(kGetMaxBlockSize, rc,
                           "unable to read  \"GVSP Stream Channel Max Block Size High\" register");
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined; the result is
    // complete only on GC_ERR_SUCCESS.
    maxBlockSize = uint64_t(high) << 32;
    uint32_t low = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, gvsp_reg::kMaxBlockSizeLow, &low); rc)
        return GENTL_CHAIN(kGetMaxBlockSize, rc, "unable to read  \"GVSP Stream Channel Max Block Size Low\" register");
    // High 1 and low 0x10 give 0x100000010.
    maxBlockSize |= low;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
