// InterfaceGev's GigE Vision addressing: ForceIP of a camera by its MAC address and
// the adapter's unicast discovery list, each a thin call of the control channel
// with the interface's adapter handle; a channel failure is logged and chained.

#include <cstdint>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/interface_gev.h"

namespace GenTL {

namespace {

GC_ERROR Failed(GC_ERROR rc, const char* function, int line, const char* logText) {
    GLogger::LogErrorWithCode(logText, rc);
    return ChainError(rc, function, line, ErrorCodeToName(rc));
}

}  // namespace

GC_ERROR InterfaceGev::ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    constexpr const char* kFunction = "GenTL::InterfaceGev::ForceIp";
    if (mac == 0) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "mac==0");
    if (ip == 0) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "ip==0");
    if (subnet == 0) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "subnet==0");
    // The MAC's first two octets stand in bits 32 to 47; bits 48 to 63 are not sent.
    const auto macHigh = static_cast<uint16_t>(mac >> 32);
    const auto macLow = static_cast<uint32_t>(mac);
    const std::lock_guard<std::mutex> exchange(m_adapterExchangeLock);
    if (const GC_ERROR rc = m_pHwInterface->ForceIP(m_adapter, macHigh, macLow, ip, subnet, gateway))
        return Failed(rc, kFunction, __LINE__, "GenTL::InterfaceGev::ForceIp failed to update device ip");
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::AddUnicastDiscoveryDevice(uint32_t ip) {
    if (const GC_ERROR rc = m_pHwInterface->AddUnicastDiscoveryDevice(m_adapter, ip))
        return Failed(rc, "GenTL::InterfaceGev::AddUnicastDiscoveryDevice", __LINE__,
                      "GenTL::InterfaceGev::AddUnicastDiscoveryDevice failed");
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::RemoveUnicastDiscoveryDevice(uint32_t ip) {
    if (const GC_ERROR rc = m_pHwInterface->RemoveUnicastDiscoveryDevice(m_adapter, ip))
        return Failed(rc, "GenTL::InterfaceGev::RemoveUnicastDiscoveryDevice", __LINE__,
                      "GenTL::InterfaceGev::RemoveUnicastDiscoveryDevice failed");
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::GetUnicastDiscoveryDevices(uint32_t* pEntries, uint32_t* pNumEntries) {
    if (const GC_ERROR rc = m_pHwInterface->GetUnicastDiscoveryDevices(m_adapter, pEntries, pNumEntries))
        return Failed(rc, "GenTL::InterfaceGev::GetUnicastDiscoveryDevices", __LINE__,
                      "GenTL::InterfaceGev::GetUnicastDiscoveryDevices failed");
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
