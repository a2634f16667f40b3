/*
 * Gives three kinds of UDP stream receiver one shared implementation over the packet filter
 * driver. The LwfReceiver template holds the driver state, the register cache and the message
 * texts, and forwards start, stop, slot and leader calls to common Lwf functions. The derived
 * classes add what differs: how extended IDs are negotiated, whether a buffer is queued whole or
 * in parts, and, for the EVS class, how the camera's maximum block size is read.
 */
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/extended_id_switch.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/stream_channel_negotiation.h"

namespace GenTL {
namespace {

// Chains the failure under the name of GetMaxBlockSize, its caller. Both reads report the same
// function and line, so only the register name in the text tells which half failed.
GC_ERROR ReadBlockSizeHalf(IHALGev* hal, DeviceHandle* device, uint32_t address, const char* name, uint32_t* v) {
    const GC_ERROR rc = hal->ReadReg(device, address, v);
    if (rc != GC_ERR_SUCCESS)
        ChainError(rc, "GenTL::HALGvspUDPEvsLwf::GetMaxBlockSize", __LINE__,
                   std::string("unable to read  \"") + name + "\" register");
    return rc;
}

}  // namespace

// Prepares state_.channel at construction, so it is set up before Start or the destructor passes
// state_ on.
template <typename Interface>
LwfReceiver<Interface>::LwfReceiver(const LwfReceiverTexts& texts) : texts_(texts) {
    MakeOverlappedSocketHolder(state_.channel);
}

template <typename Interface>
LwfReceiver<Interface>::~LwfReceiver() {
    CloseLwfDriver(state_);
}

// Hands over cache_ too, the same object whose gevVersion and gvspCaps the ConfigureExtendedId
// overrides below pass on.
template <typename Interface>
GC_ERROR LwfReceiver<Interface>::Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    return StartLwfReceiver(texts_, state_, cache_, hal, device, config);
}

template <typename Interface>
GC_ERROR LwfReceiver<Interface>::Stop(IHALGev* hal, DeviceHandle* device, uint32_t, uint32_t deviceAccessMode) {
    return StopLwfReceiver(texts_, state_, hal, device, deviceAccessMode);
}

template <typename Interface>
GC_ERROR LwfReceiver<Interface>::WaitForNextLeader(uint64_t timeoutMs) {
    return WaitForLwfLeader(state_, timeoutMs);
}

template <typename Interface>
GC_ERROR LwfReceiver<Interface>::ResetWaitForNextLeader() {
    return ResetLwfLeader(state_);
}

template <typename Interface>
GC_ERROR LwfReceiver<Interface>::AllocateDriverIoSlots(uint32_t count) {
    return AllocateLwfSlots(state_, count);
}

// Acts on the state passed in, not on the member state_; only the message texts come from the
// object.
template <typename Interface>
GC_ERROR LwfReceiver<Interface>::StartLwfDriver(LwfChannelState& state, uint16_t hostStreamPort, uint32_t deviceIp,
                                                uint64_t adapterMac, uint64_t deviceMac, uint32_t hostIp,
                                                uint16_t hostControlPort, uint16_t deviceControlPort,
                                                const StreamStartConfig& config) {
    // Filled by position, so the order must follow the members of LwfEndpoints: two swapped ports
    // have the same type and would still compile.
    const LwfEndpoints e{hostStreamPort, deviceIp, adapterMac, deviceMac, hostIp, hostControlPort, deviceControlPort};
    return StartLwfDriverFor(texts_, state, e, config);
}

template <typename Interface>
GC_ERROR LwfReceiver<Interface>::StopLwfDriver(LwfChannelState& state) {
    return StopLwfDriverFor(state);
}

// The member templates are defined in this source file, so other translation units can link only
// against the instantiations listed here. A receiver for a further interface needs its own line.
template class LwfReceiver<IHALGvspUDPLwf>;
template class LwfReceiver<IHALGvspUDPMultipartLwf>;
template class LwfReceiver<IHALGvspUDPEvsLwf>;

HALGvspUDPLwf::HALGvspUDPLwf() : LwfReceiver(kPlainLwfTexts) {}
HALGvspUDPMultipartLwf::HALGvspUDPMultipartLwf() : LwfReceiver(kMultipartLwfTexts) {}
HALGvspUDPEvsLwf::HALGvspUDPEvsLwf() : LwfReceiver(kEvsLwfTexts) {}

GC_ERROR HALGvspUDPLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                            bool& extendedId) {
    return HALGvsp::ConfigureExtendedId(hal, device, legacyRequested, extendedId, cache_.gevVersion, cache_.gvspCaps);
}

GC_ERROR HALGvspUDPEvsLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                               bool& extendedId) {
    return HALGvsp::ConfigureExtendedId(hal, device, legacyRequested, extendedId, cache_.gevVersion, cache_.gvspCaps);
}

// Ignores the caller's legacy request and takes the switching-on variant, unlike the plain and EVS
// receivers, which pass the request through.
GC_ERROR HALGvspUDPMultipartLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool, bool& extendedId) {
    return HALGvsp::ConfigureExtendedIdSwitchingOn(hal, device, extendedId, cache_.gevVersion, cache_.gvspCaps);
}

GC_ERROR HALGvspUDPLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(texts_, state_, buffer, byteCount, timeoutMs, false);
}

GC_ERROR HALGvspUDPLwf::QueueImageBufferInLwfDriver(void* buffer) {
    return QueueLwfBuffer(texts_, state_, buffer, 0, 1, false);
}

// The final true marks multipart handling, as in the queue call below; the plain and EVS classes
// pass false in both places.
GC_ERROR HALGvspUDPMultipartLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(texts_, state_, buffer, byteCount, timeoutMs, true);
}

GC_ERROR HALGvspUDPMultipartLwf::QueueImageBufferInLwfDriver(void* buffer, uint64_t partStride, uint64_t partCount) {
    return QueueLwfBuffer(texts_, state_, buffer, partStride, partCount, true);
}

GC_ERROR HALGvspUDPEvsLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(texts_, state_, buffer, byteCount, timeoutMs, false);
}

GC_ERROR HALGvspUDPEvsLwf::QueueImageBufferInLwfDriver(void* buffer) {
    return QueueLwfBuffer(texts_, state_, buffer, 0, 1, false);
}

// Joins two 32-bit registers into one 64-bit size: high 1 and low 0x10 give 0x100000010. The high
// half is widened before the shift, since shifting a 32-bit value by 32 is undefined. *value is
// first written before the low half is read, so it is a complete size only after GC_ERR_SUCCESS.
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
