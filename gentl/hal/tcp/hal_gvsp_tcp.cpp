/*
 * Opens and closes a camera's TCP stream channel through register writes and leaves the reading of
 * blocks to the socket. Start writes the host address and then the stream port to the camera
 * before it connects, and keeps both endpoints inside socket_. Stop clears the port register
 * before it closes the connection. The first bytes of a block reach leader_ through the callback
 * that Start installs, so a consumer waiting there wakes before the block is complete.
 */
#include "gentl/hal/tcp/hal_gvsp_tcp.h"

#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/extended_id_switch.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/stream_channel_negotiation.h"

namespace GenTL {
namespace {

namespace log = hal_log;
using namespace gvsp_reg;

bool HasControl(uint32_t accessMode) {
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

}  // namespace

// ---- HAL ----

HALGvspTCP::~HALGvspTCP() { leader_.Signal(); }

GC_ERROR HALGvspTCP::Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // Stop leaves the leader signalled, which would otherwise end the first wait of the next run
    // at once.
    ResetWaitForNextLeader();
    // Zero doubles as "not read yet", so a camera that reports 0 is asked again at each start.
    if (gvspCapabilityCache_ == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspCapability, &gvspCapabilityCache_); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start ReadReg " + std::to_string(kGvspCapability) + " with err", rc);
            return rc;
        }
    }
    // Without control or exclusive access the start ends here, before the first register write.
    if (!HasControl(config.deviceAccessMode)) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (const GC_ERROR rc = GetHostAddress(device, socket_.HostAddress()); rc) return rc;
    if (const GC_ERROR rc = hal->WriteReg(device, kScda, socket_.HostAddress().HostAddress()); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCDA", rc);
        return rc;
    }
    socket_.SetFirstBytesCallback([this] { SignalLeader(); });
    if (const GC_ERROR rc = GetDeviceAddress(device, socket_.DeviceAddress()); rc) return rc;
    // The remote endpoint carries the port of the device handle's own socket, so only its address
    // is kept and the stream port put in.
    socket_.DeviceAddress() = Ipv4Endpoint::FromHostOrder(socket_.DeviceAddress().HostAddress(), kTcpStreamPort);
    if (const GC_ERROR rc = hal->WriteReg(device, kScp, kTcpStreamPort); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCP", rc);
        return rc;
    }
    // The host adapter must be known; its address itself is not needed here.
    uint64_t mac = 0;
    if (const GC_ERROR rc = hal->GetMACAddress(device, mac); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start GetMacAddress Failed with err", rc);
        // The stream port is already written by now, so Stop writes 0 back; its own result is
        // dropped in favour of rc.
        Stop(hal, device, 0, config.deviceAccessMode);
        return PushError(rc, "GenTL::HALGvsp::Start GetMacAddress Failed with err: " + std::to_string(rc));
    }
    if (const GC_ERROR rc = socket_.OpenAndConnectSocket(socket_.DeviceAddress()); rc) {
        log::ErrorWithCode("GenTL::HALGvsp::Start OpenAndConnectSocket", rc);
        socket_.Close();
        return rc;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCP::Stop(IHALGev* hal, DeviceHandle* device, uint32_t /*unused*/, uint32_t deviceAccessMode) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (HasControl(deviceAccessMode)) {
        const GC_ERROR rc = hal->WriteReg(device, kScp, 0);
        // A camera that no longer answers must not keep the connection open: a time-out is logged
        // and the steps below still run.
        if (rc == GC_ERR_TIMEOUT) {
            log::ErrorWithCode("GenTL::HALGvsp::Stop WriteReg Timed out SCP", rc);
        } else if (rc != GC_ERR_SUCCESS) {
            log::ErrorWithCode("GenTL::HALGvsp::Stop WriteReg SCP", rc);
            return rc;
        }
    }
    leader_.Signal();
    socket_.Close();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCP::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool /*legacyRequested*/,
                                         bool& extendedId) {
    return HALGvsp::ConfigureExtendedIdSwitchingOn(hal, device, extendedId, versionCache_, gvspCapabilityCache_);
}

GC_ERROR HALGvspTCP::WaitForNextLeader(uint64_t timeoutMs) { return leader_.Wait(timeoutMs); }

GC_ERROR HALGvspTCP::ResetWaitForNextLeader() {
    leader_.Reset();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCP::SignalLeader() {
    leader_.Signal();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCP::GetDeviceAddress(DeviceHandle* device, Ipv4Endpoint& address) {
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    address = device->socket->Remote();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCP::GetHostAddress(DeviceHandle* device, Ipv4Endpoint& address) {
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    address = device->socket->Local();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspTCP::GetNextResult(void* header, int headerSize, int* headerSizeOut, void* block, int length,
                                   int* position, uint32_t timeoutMs) {
    // This is the requested size, set before the read and left in place when the read fails, so
    // only the return code tells whether header was filled.
    if (headerSizeOut) *headerSizeOut = headerSize;
    return socket_.GetNextResult(block, length, position, header, headerSize, timeoutMs);
}

}  // namespace GenTL
