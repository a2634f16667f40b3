/*
 * Settles whether a stream uses extended block ids, switching them on in the camera where the
 * capability register offers the choice. Version and capability are read through the caller's
 * caches, and the configuration register is consulted only if the capability bit is set. On an
 * error extendedId keeps its former value.
 */
#include "gentl/hal/extended_id_switch.h"

#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/stream_channel_negotiation.h"

namespace GenTL::HALGvsp {

GC_ERROR ConfigureExtendedIdSwitchingOn(IHALGev* hal, DeviceHandle* device, bool& extendedId, uint32_t& versionCache,
                                        uint32_t& capabilityCache) {
    namespace log = hal_log;
    using namespace gvsp_reg;
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // Zero means not read yet, so a register that really holds 0 is read again on each call.
    if (versionCache == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kVersion, &versionCache); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::ConfigureExtendedId ReadReg m_gevVersion = " +
                                   std::to_string(versionCache) + " with err",
                               rc);
            return rc;
        }
    }
    // The major version is the upper half: 0x00020001 gives 2.
    const uint32_t major = versionCache >> 16;
    if (capabilityCache == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspCapability, &capabilityCache); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::ConfigureExtendedId ReadReg sk_addrGvspCaps = " +
                                   std::to_string(kGvspCapability) + " with err",
                               rc);
            return rc;
        }
    }
    // Without this bit there is nothing to switch, and the major version alone decides.
    if (!(capabilityCache & kCapabilityLegacyBlockId)) {
        extendedId = major >= 2;
        return GC_ERR_SUCCESS;
    }
    const std::string configFailure =
        "GenTL::HALGvsp::ConfigureExtendedId ReadReg sk_addrGvspCofig = " + std::to_string(kGvspConfiguration);
    uint32_t configuration = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kGvspConfiguration, &configuration); rc) {
        log::ErrorWithCode(configFailure, rc);
        return rc;
    }
    if (configuration & kConfigExtendedId) {
        extendedId = true;
        return GC_ERR_SUCCESS;
    }
    // The OR preserves the other configuration bits. Reading back shows whether the camera kept
    // the bit; if not, the call succeeds with extendedId false.
    GC_ERROR rc = hal->WriteReg(device, kGvspConfiguration, configuration | kConfigExtendedId);
    if (rc == GC_ERR_SUCCESS) rc = hal->ReadReg(device, kGvspConfiguration, &configuration);
    if (rc) {
        log::ErrorWithCode(configFailure, rc);
        return rc;
    }
    extendedId = (configuration & kConfigExtendedId) != 0;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL::HALGvsp
