#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/extended_id_switch.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/stream_channel_negotiation.h"

namespace GenTL {
namespace {

LwfEndpoints Endpoints(uint16_t hostStreamPort, uint32_t deviceIp, uint64_t adapterMac, uint64_t deviceMac,
                       uint32_t hostIp, uint16_t hostControlPort, uint16_t deviceControlPort) {
    return {hostStreamPort, deviceIp, adapterMac, deviceMac, hostIp, hostControlPort, deviceControlPort};
}

GC_ERROR ReadBlockSizeHalf(IHALGev* hal, DeviceHandle* device, uint32_t address, const char* name, uint32_t* v) {
    const GC_ERROR rc = hal->ReadReg(device, address, v);
    if (rc != GC_ERR_SUCCESS)
        ChainError(rc, "GenTL::HALGvspUDPEvsLwf::GetMaxBlockSize", __LINE__,
                   std::string("unable to read  \"") + name + "\" register");
    return rc;
}

}  // namespace

#define TAVRIC_LWF_RECEIVER_COMMON(Class, texts)                                                                       \
    Class::Class() { MakeOverlappedSocketHolder(state_.channel); }                                                     \
    Class::~Class() { CloseLwfDriver(state_); }                                                                        \
    GC_ERROR Class::Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {                             \
        return StartLwfReceiver(texts, state_, cache_, hal, device, config);                                           \
    }                                                                                                                  \
    GC_ERROR Class::Stop(IHALGev* hal, DeviceHandle* device, uint32_t, uint32_t deviceAccessMode) {                    \
        return StopLwfReceiver(texts, state_, hal, device, deviceAccessMode);                                          \
    }                                                                                                                  \
    GC_ERROR Class::WaitForNextLeader(uint64_t timeoutMs) { return WaitForLwfLeader(state_, timeoutMs); }              \
    GC_ERROR Class::ResetWaitForNextLeader() { return ResetLwfLeader(state_); }                                        \
    GC_ERROR Class::AllocateDriverIoSlots(uint32_t count) { return AllocateLwfSlots(state_, count); }                  \
    GC_ERROR Class::StartLwfDriver(LwfChannelState& state, uint16_t hostStreamPort, uint32_t deviceIp,                 \
                                   uint64_t adapterMac, uint64_t deviceMac, uint32_t hostIp, uint16_t hostControlPort, \
                                   uint16_t deviceControlPort, const StreamStartConfig& config) {                      \
        return StartLwfDriverFor(                                                                                      \
            texts, state,                                                                                              \
            Endpoints(hostStreamPort, deviceIp, adapterMac, deviceMac, hostIp, hostControlPort, deviceControlPort),    \
            config);                                                                                                   \
    }                                                                                                                  \
    GC_ERROR Class::StopLwfDriver(LwfChannelState& state) { return StopLwfDriverFor(state); }

TAVRIC_LWF_RECEIVER_COMMON(HALGvspUDPLwf, kPlainLwfTexts)
TAVRIC_LWF_RECEIVER_COMMON(HALGvspUDPMultipartLwf, kMultipartLwfTexts)
TAVRIC_LWF_RECEIVER_COMMON(HALGvspUDPEvsLwf, kEvsLwfTexts)
#undef TAVRIC_LWF_RECEIVER_COMMON

GC_ERROR HALGvspUDPLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                            bool& extendedId) {
    return HALGvsp::ConfigureExtendedId(hal, device, legacyRequested, extendedId, cache_.gevVersion, cache_.gvspCaps);
}

GC_ERROR HALGvspUDPEvsLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                               bool& extendedId) {
    return HALGvsp::ConfigureExtendedId(hal, device, legacyRequested, extendedId, cache_.gevVersion, cache_.gvspCaps);
}

// The multipart stream needs 64-bit ids where the camera can switch to them.
GC_ERROR HALGvspUDPMultipartLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool, bool& extendedId) {
    return HALGvsp::ConfigureExtendedIdSwitchingOn(hal, device, extendedId, cache_.gevVersion, cache_.gvspCaps);
}

GC_ERROR HALGvspUDPLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(kPlainLwfTexts, state_, buffer, byteCount, timeoutMs, false);
}

GC_ERROR HALGvspUDPLwf::QueueImageBufferInLwfDriver(void* buffer) {
    return QueueLwfBuffer(kPlainLwfTexts, state_, buffer, 0, 1, false);
}

GC_ERROR HALGvspUDPMultipartLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(kMultipartLwfTexts, state_, buffer, byteCount, timeoutMs, true);
}

GC_ERROR HALGvspUDPMultipartLwf::QueueImageBufferInLwfDriver(void* buffer, uint64_t partStride, uint64_t partCount) {
    return QueueLwfBuffer(kMultipartLwfTexts, state_, buffer, partStride, partCount, true);
}

GC_ERROR HALGvspUDPEvsLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(kEvsLwfTexts, state_, buffer, byteCount, timeoutMs, false);
}

GC_ERROR HALGvspUDPEvsLwf::QueueImageBufferInLwfDriver(void* buffer) {
    return QueueLwfBuffer(kEvsLwfTexts, state_, buffer, 0, 1, false);
}

GC_ERROR HALGvspUDPEvsLwf::GetMaxBlockSize(IHALGev* hal, DeviceHandle* device, uint64_t* value) {
    if (!hal || !value) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    uint32_t high = 0, low = 0;
    if (const GC_ERROR rc = ReadBlockSizeHalf(hal, device, 0x0D34, "GVSP Stream Channel Max Block Size High", &high))
        return rc;
    *value = static_cast<uint64_t>(high) << 32;
    if (const GC_ERROR rc = ReadBlockSizeHalf(hal, device, 0x0D38, "GVSP Stream Channel Max Block Size Low", &low))
        return rc;
    *value |= low;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
