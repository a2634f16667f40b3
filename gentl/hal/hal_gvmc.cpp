/*
 * Runs the host's end of a camera's message channel, the path for its event packets. Start reads
 * the capability register, opens a socket as unicast, multicast controller or multicast listener,
 * and with control also tells the camera where to send. Start must succeed before Receive and Send
 * have an open socket to work on. Stop clears the camera's port if this host has control and then
 * closes the socket. The methods share one channel socket and the capability word cached by Start.
 */
#include "gentl/hal/hal_gvmc.h"

#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"

namespace GenTL {
namespace {

namespace log = hal_log;
using namespace gvmc_reg;

// Only these two modes write the camera's registers here; with any other mode the channel can just
// listen to multicast.
bool HasControl(int32_t accessMode) {
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

// Opens the host firewall for the camera's event packets: 4 zero bytes from the
// channel's socket to the camera's message-channel source port. A camera without an
// MCSP register (capability bit 31 clear) gives -1014.
GC_ERROR TraverseFirewall(IHALGev* hal, DeviceHandle* device, ChannelSocket& channel, uint32_t capability) {
    if (!(capability & kCapabilityMcsp)) return StoreBareError(GC_ERR_NOT_AVAILABLE);
    if (!device || !device->socket || !channel.m_pSocket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    uint32_t mcsp = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kMcsp, &mcsp); rc) {
        log::ErrorWithCode("anonymous::TraverseFirewall ReadReg " + std::to_string(kMcsp) + " with err", rc);
        return rc;
    }
    // The remote address is already in network byte order, while the register value is in host
    // order, so only the port is converted. Its low 16 bits are the port.
    const Ipv4Endpoint camera{device->socket->Remote().addressNbo,
                              Ipv4Endpoint::FromHostOrder(0, uint16_t(mcsp & 0xFFFF)).portNbo};
    const uint8_t zeros[4] = {};
    if (const GC_ERROR rc = channel.m_pSocket->Send(zeros, sizeof zeros, camera); rc) {
        log::ErrorWithCode("anonymous::TraverseFirewall stream.m_pSocket->Send failed with err", rc);
        return rc;
    }
    return GC_ERR_SUCCESS;
}

}  // namespace

HALGvmc::HALGvmc() {
    // Until Start has read the register, the camera counts as having no MCSP register.
    capability_ &= ~kCapabilityMcsp;
    // Must run before any other method, because they use channel_.m_pSocket without checking it.
    MakeOverlappedSocketHolder(channel_);
}

HALGvmc::~HALGvmc() = default;

// Installs a maker that returns a new object on each call; whoever calls the maker receives a raw
// pointer.
void HALGvmc::RegisterAsDefault() {
    RegisterGvmcMaker([]() -> IHALGvmc* { return new HALGvmc; });
}

// Multicast is open to both controllers and listeners. Unicast needs control, because the camera
// has to be given this host's address, and a read-only caller gets GC_ERR_RESOURCE_IN_USE.
GC_ERROR HALGvmc::Start(IHALGev* hal, DeviceHandle* device, bool multicast, int32_t accessMode) {
    if (!hal) return StoreError(GC_ERR_INVALID_HANDLE, "pHwInterface==nullptr");
    // The value is kept in the member because the firewall step at the end of every start path
    // tests it.
    if (const GC_ERROR rc = hal->ReadReg(device, kMessageChannelCapability, &capability_); rc) {
        log::ErrorWithCode("GenTL::HALGvmc::Start ReadReg " + std::to_string(kMessageChannelCapability) + " with err",
                           rc);
        return rc;
    }
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    const Ipv4Endpoint local = device->socket->Local();
    if (multicast) return StartMulticast(hal, device, HasControl(accessMode), local);
    if (!HasControl(accessMode)) {
        log::Error("GenTL::HALGvmc::Start unicast read-only failure");
        return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    }
    return StartUnicast(hal, device, local);
}

// With control, this host picks the port and programs the camera. Without it, the camera is only
// read, and the socket joins on the port the controller has set.
GC_ERROR HALGvmc::StartMulticast(IHALGev* hal, DeviceHandle* device, bool control, const Ipv4Endpoint& local) {
    uint32_t groupNbo = 0;
    if (!tavric::platform::ParseIpv4(kMulticastGroupText, &groupNbo)) {
        log::Error("GenTL::HALGvmc::Start error setting multicast address");
        return StoreError(GC_ERR_RESOURCE_EXHAUSTED, "Error creating gvmc multicast address");
    }
    // Converted to host order, the form in which both the socket calls and the register write take
    // the group.
    const uint32_t group = Ipv4Endpoint{groupNbo, 0}.HostAddress();
    OverlappedSocket& socket = *channel_.m_pSocket;
    if (control) {
        if (const GC_ERROR rc = socket.OpenAndBindMulticastSocket(local, group); rc) {
            log::ErrorWithCode("GenTL::HALGvmc::Start OpenAndBindSocket Failed with err", rc);
            return rc;
        }
        // Comes after the bind, because WriteDestination takes the port from the open socket. It
        // closes the socket itself on failure, so returning is enough.
        if (const GC_ERROR rc = WriteDestination(hal, device, group); rc) return rc;
        // A failed traversal is logged and the start still succeeds, since events may arrive
        // without it.
        if (const GC_ERROR rc = TraverseFirewall(hal, device, channel_, capability_); rc)
            log::ErrorWithCode("GenTL::HALGvmc::Start TraverseFirewall", rc);
        return GC_ERR_SUCCESS;
    }
    // The listener has to bind to the port the camera already sends to, taken from the low 16 bits
    // of MCP.
    uint32_t mcp = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kMcp, &mcp); rc) {
        log::ErrorWithCode("GenTL::HALGvmc::Port ReadReg MCP", rc);
        return rc;
    }
    if (const GC_ERROR rc = socket.OpenAndBindMulticastListener(local, group, uint16_t(mcp & 0xFFFF)); rc) {
        log::ErrorWithCode("GenTL::HALGvmc::Start OpenAndBindSocket Failed with err", rc);
        return rc;
    }
    if (const GC_ERROR rc = TraverseFirewall(hal, device, channel_, capability_); rc)
        log::ErrorWithCode("GenTL::HALGvmc::Start TraverseFirewall Failed with err", rc);
    return GC_ERR_SUCCESS;
}

// The socket is bound first and its resulting address and port are what the camera is given, so
// the two sides cannot differ.
GC_ERROR HALGvmc::StartUnicast(IHALGev* hal, DeviceHandle* device, const Ipv4Endpoint& local) {
    OverlappedSocket& socket = *channel_.m_pSocket;
    if (const GC_ERROR rc = socket.OpenAndBindSocket(local); rc) {
        log::ErrorWithCode("GenTL::HALGvmc::Start OpenAndBindSocket", rc);
        return rc;
    }
    if (const GC_ERROR rc = WriteDestination(hal, device, socket.LocalAddress().HostAddress()); rc) return rc;
    if (const GC_ERROR rc = TraverseFirewall(hal, device, channel_, capability_); rc)
        log::ErrorWithCode("GenTL::HALGvmc::Start TraverseFirewall", rc);
    return GC_ERR_SUCCESS;
}

// MCDA = address, MCP = the socket's port; on a failure the socket is closed again.
GC_ERROR HALGvmc::WriteDestination(IHALGev* hal, DeviceHandle* device, uint32_t address) {
    OverlappedSocket& socket = *channel_.m_pSocket;
    // The address goes before the port, so the camera knows its target by the time it gets a port.
    // Stop ends the channel by writing the port back to 0.
    if (const GC_ERROR rc = hal->WriteReg(device, kMcda, address); rc) {
        log::ErrorWithCode("GenTL::HALGvmc::Start WriteReg MCDA", rc);
        socket.Close();
        return rc;
    }
    if (const GC_ERROR rc = hal->WriteReg(device, kMcp, socket.LocalAddress().HostPort()); rc) {
        log::ErrorWithCode("GenTL::HALGvmc::Start WriteReg MCP", rc);
        socket.Close();
        return rc;
    }
    return GC_ERR_SUCCESS;
}

// Tells the camera to stop before closing the socket. If the register write fails, Stop returns
// early and the socket stays open, so the caller can try again.
GC_ERROR HALGvmc::Stop(IHALGev* hal, DeviceHandle* device, int32_t accessMode) {
    if (!hal) return StoreError(GC_ERR_INVALID_HANDLE, "pHwInterface==nullptr");
    // A listener must not clear the port: that would cut off the controller and the other
    // listeners.
    if (HasControl(accessMode)) {
        if (const GC_ERROR rc = hal->WriteReg(device, kMcp, 0); rc)
            return GENTL_CHAIN("GenTL::HALGvmc::Stop", rc, ErrorCodeToName(rc));
    }
    if (const GC_ERROR rc = channel_.m_pSocket->Close(); rc)
        return GENTL_CHAIN("GenTL::HALGvmc::Stop", rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

// The caller's length is written on success only, and may be null if the size is not wanted.
GC_ERROR HALGvmc::Receive(void* buffer, uint32_t capacity, uint32_t* length, uint32_t timeoutMs, Ipv4Endpoint* from) {
    int32_t count = 0;
    const GC_ERROR rc = channel_.m_pSocket->GetNextResult(buffer, capacity, &count, timeoutMs, from);
    if (rc == GC_ERR_SUCCESS && length) *length = uint32_t(count);
    return rc;
}

GC_ERROR HALGvmc::Send(const void* data, uint32_t length, const Ipv4Endpoint& to) {
    return channel_.m_pSocket->Send(data, length, to);
}

// The message channel's receiver is this one unless a test installs another.
namespace {
// The comma expression runs the registration while static objects are initialised; the constant
// merely gives it a place to run.
const bool kRegistered = (HALGvmc::RegisterAsDefault(), true);
}  // namespace

}  // namespace GenTL
