/*
 * Points a camera's stream channel at this host over TCP and passes the connection and the image
 * buffers to the packet filter driver. Start takes both IP addresses from the device's socket,
 * writes the destination registers, gathers the MAC addresses and enters the driver through
 * StartLwfDriver. Queueing, completions, leader waits and shutdown are thin calls into shared Lwf
 * functions, which work on the one state_ object.
 */
#include "gentl/hal/lwf/hal_gvsp_tcp_lwf.h"

#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/stream_channel_negotiation.h"

namespace GenTL {
namespace {

namespace log = hal_log;

// Tested by Start before its first register write, so a device opened with any other access mode
// is refused with GC_ERR_RESOURCE_IN_USE and its stream registers stay as they were.
bool HasStreamControl(uint32_t accessMode) {
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

}  // namespace

HALGvspTCPLwf::~HALGvspTCPLwf() { CloseLwfDriver(state_, true); }

GC_ERROR HALGvspTCPLwf::Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    using namespace gvsp_reg;
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // Zero doubles as "not read yet": a nonzero value is kept for later starts, while a camera
    // that reports 0 is asked again on the next Start.
    if (gvspCapabilityCache_ == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspCapability, &gvspCapabilityCache_); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start ReadReg " + std::to_string(kGvspCapability) + " with err", rc);
            return rc;
        }
    }
    if (!HasStreamControl(config.deviceAccessMode)) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (const GC_ERROR rc = GetHostAddress(device, host_); rc) return rc;
    if (const GC_ERROR rc = hal->WriteReg(device, kScda, host_.HostAddress()); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCDA", rc);
        return rc;
    }
    if (const GC_ERROR rc = GetDeviceAddress(device, device_); rc) return rc;
    // Keeps the IP address of the device's socket but swaps its port for the stream port, the same
    // number that goes into SCP below.
    device_ = tavric::platform::Ipv4Endpoint::FromHostOrder(device_.HostAddress(), kTcpLwfStreamPort);
    if (const GC_ERROR rc = hal->WriteReg(device, kScp, kTcpLwfStreamPort); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCP", rc);
        return rc;
    }
    const TcpLwfAddresses addresses{0, host_.HostAddress(), kTcpLwfStreamPort, device_.HostAddress()};
    uint64_t adapterMac = 0;
    // SCDA and SCP are already written here, so a failure runs Stop first; the result of Stop is
    // dropped and the caller gets the MAC address error.
    if (const GC_ERROR rc = hal->GetMACAddress(device, adapterMac); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start GetMacAddress Failed with err", rc);
        (void)Stop(hal, device, 0, config.deviceAccessMode);
        return PushError(rc, "GenTL::HALGvsp::Start GetMacAddress Failed with err: " + std::to_string(rc));
    }
    uint64_t deviceMac = 0;
    (void)hal->GetDevMACAddress(device, deviceMac);  // 0 when it cannot be read
    if (const GC_ERROR rc = StartLwfDriver(addresses, adapterMac, deviceMac, 0, 0, config); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start LwfDriverSetup", rc);
        return rc;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCPLwf::Stop(IHALGev* hal, DeviceHandle* device, uint32_t, uint32_t deviceAccessMode) {
    return StopLwfReceiver(kTcpLwfTexts, state_, hal, device, deviceAccessMode);
}

// Shares gvspCapabilityCache_ with Start, so a capability value that Start has read is passed on
// here.
GC_ERROR HALGvspTCPLwf::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                            bool& extendedId) {
    return HALGvsp::ConfigureExtendedId(hal, device, legacyRequested, extendedId, versionCache_, gvspCapabilityCache_);
}

GC_ERROR HALGvspTCPLwf::WaitForNextLeader(uint64_t timeoutMs) { return WaitForLwfLeader(state_, timeoutMs); }

GC_ERROR HALGvspTCPLwf::ResetWaitForNextLeader() { return ResetLwfLeader(state_); }

// Gives the remote end of the device's socket, port included, which is why Start replaces the port
// afterwards. With a null device or socket, address is left untouched.
GC_ERROR HALGvspTCPLwf::GetDeviceAddress(DeviceHandle* device, tavric::platform::Ipv4Endpoint& address) {
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    address = device->socket->Remote();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCPLwf::GetHostAddress(DeviceHandle* device, tavric::platform::Ipv4Endpoint& address) {
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    address = device->socket->Local();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCPLwf::GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return NextLwfCompletion(kTcpLwfTexts, state_, buffer, byteCount, timeoutMs, false);
}

GC_ERROR HALGvspTCPLwf::AllocateDriverIoSlots(uint32_t count) { return AllocateLwfSlots(state_, count); }

// Stride 0 and count 1 hand the buffer over as one undivided part.
GC_ERROR HALGvspTCPLwf::QueueImageBufferInLwfDriver(void* buffer) {
    return QueueLwfBuffer(kTcpLwfTexts, state_, buffer, 0, 1, false);
}

GC_ERROR HALGvspTCPLwf::StartLwfDriver(const TcpLwfAddresses& addresses, uint64_t adapterMac, uint64_t deviceMac,
                                       uint16_t first, uint16_t second, const StreamStartConfig& config) {
    // Clears what an earlier start left in this member, so a field not assigned below holds its
    // default and not a stale value.
    params_ = TcpStreamEnableParams{};
    params_.hostIp = addresses.hostIp;
    params_.hostPort = addresses.hostPort;
    params_.adapterMac = adapterMac;
    params_.deviceIp = addresses.deviceIp;
    params_.devicePort = kTcpLwfStreamPort;  // the camera's port, whatever the record says
    params_.deviceMac = deviceMac;
    params_.reserved0 = first;
    params_.reserved1 = second;
    params_.serialNumber = config.serialNumber;
    params_.firmwareVersion = config.firmwareVersion;
    return StartTcpLwfDriverFor(kTcpLwfTexts, state_, params_);
}

GC_ERROR HALGvspTCPLwf::StopLwfDriver() { return StopLwfDriverFor(state_, true); }

}  // namespace GenTL
