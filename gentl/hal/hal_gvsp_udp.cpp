/*
 * Opens, configures and closes the UDP socket on which a camera's image stream arrives. Start
 * reads the stream registers and takes one of three paths: unicast, multicast with control, or
 * multicast listener. The controlling paths program the camera's destination and try a test
 * packet, and every path ends in Finish, which sets the resend timing. The receive calls forward
 * to the same socket. Separately, a flag guarded by a mutex lets one thread wait until another
 * reports a leader.
 */
#include "gentl/hal/hal_gvsp_udp.h"

#include <chrono>
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"

namespace GenTL {
namespace {

namespace log = hal_log;
using namespace gvsp_reg;

// All 64 bits set means no time limit; WaitForNextLeader tests for it before its range check.
constexpr uint64_t kWaitWithoutLimit = 0xFFFFFFFFFFFFFFFFULL;

bool HasControl(uint32_t accessMode) {
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

}  // namespace

// startFn_ is built from className_, so className_ must be declared first in the class: members
// are initialised in declaration order, whatever the order written here.
template <class Interface>
HALGvspUDPChannel<Interface>::HALGvspUDPChannel(const char* className)
    : className_(className), startFn_("GenTL::" + className_ + "::Start") {
    MakeOverlappedSocketHolder(channel_);
}

// Raises the leader flag and wakes waiting threads before the members go. The flag is set under
// the mutex so that a thread between its check and its sleep does not miss the change.
template <class Interface>
HALGvspUDPChannel<Interface>::~HALGvspUDPChannel() {
    {
        std::lock_guard<std::mutex> lock(leaderMutex_);
        leaderFlag_ = true;
    }
    leaderCondition_.notify_all();
}

// Reads what the camera offers, then picks the path. The config is both input and output: the
// packet size and the resend timing are written back to it.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // Drops a leader signalled during an earlier run, which would otherwise release the first
    // waiter of this one at once.
    ResetWaitForNextLeader();
    // Zero means not read yet, so later starts save the register access. A camera that really
    // reports zero is asked again each time.
    if (gvspCapabilityCache_ == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspCapability, &gvspCapabilityCache_); rc)
            return GENTL_CHAIN(startFn_.c_str(), rc, "unable to read  \"GVSP Capability\" register");
    }
    // Cleared first, so that a value from an earlier start is not mistaken for this camera's
    // setting.
    config.packetSize = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kScps, &config.packetSize); rc)
        return GENTL_CHAIN(startFn_.c_str(), rc, "unable to read \"First Stream Channel Packet Size\" register");
    // The register holds more than the size, so the other bits are masked off.
    config.packetSize &= kScpsSizeMask;
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    const Ipv4Endpoint local = device->socket->Local();
    if (!config.multicast) return StartUnicast(hal, device, config, local);
    uint32_t groupNbo = 0;
    if (!tavric::platform::ParseIpv4(kStreamMulticastGroup, &groupNbo)) {
        log::Error(startFn_ + " error setting multicast address");
        return GENTL_CHAIN(startFn_.c_str(), GC_ERR_RESOURCE_EXHAUSTED, "Error creating gvsp multicast address");
    }
    const uint32_t group = Ipv4Endpoint{groupNbo, 0}.HostAddress();
    // Multicast with control programs the camera; without control it joins a stream that another
    // application has set up.
    if (HasControl(config.deviceAccessMode)) return StartMulticastWithControl(hal, device, config, local, group);
    return StartListener(hal, device, config, local, group);
}

// Works in two rounds on one socket object: first unicast, to try the packet size, then multicast,
// for the stream itself. The camera's destination is programmed once in each round.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::StartMulticastWithControl(IHALGev* hal, DeviceHandle* device,
                                                                 StreamStartConfig& config, const Ipv4Endpoint& local,
                                                                 uint32_t group) {
    OverlappedSocket& socket = *channel_.m_pSocket;
    // A unicast socket first: the test packet comes to the host's own address.
    if (const GC_ERROR rc = socket.OpenAndBindSocket(local); rc)
        return GENTL_CHAIN(startFn_.c_str(), rc, ErrorCodeToName(rc));
    if (log::Enabled(log::Level::kDebug)) {
        const std::string port = std::to_string(socket.LocalAddress().HostPort());
        log::Debug(FormatString((className_ + "::Start :: Writing unicast port {0} to SCP").c_str(), {port.c_str()}));
    }
    // Needs the bound socket, whose local address and port are the values written.
    if (const GC_ERROR rc =
            ProgramDestination(hal, device, socket.LocalAddress().HostAddress(), socket.LocalAddress().HostPort());
        rc)
        return rc;
    Traverse(hal, device);
    // On failure TestPacket has already called Stop, so nothing is left to undo here.
    if (const GC_ERROR rc = TestPacket(hal, device, config); rc) return rc;
    // The unicast socket is given up before the same object is opened again for the group.
    socket.Close();
    if (const GC_ERROR rc = socket.OpenAndBindMulticastSocket(local, group); rc)
        return GENTL_CHAIN(startFn_.c_str(), rc, ErrorCodeToName(rc));
    // Until this write the camera still points at the unicast address and port used for the test.
    if (const GC_ERROR rc = ProgramDestination(hal, device, group, socket.LocalAddress().HostPort()); rc) return rc;
    // Repeated for the reopened socket, since the first traversal was made for the unicast one.
    Traverse(hal, device);
    return Finish(hal, device, config);
}

// Joins the group on the port read from SCP. No test packet is tried, so config.packetSize stays
// as Start read it from the camera.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::StartListener(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config,
                                                     const Ipv4Endpoint& local, uint32_t group) {
    // The controlling application has programmed the channel: nothing is written.
    uint32_t scp = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kScp, &scp); rc)
        return GENTL_CHAIN(startFn_.c_str(), rc, "unable to read \"First Stream Channel Port\" register");
    if (const GC_ERROR rc = channel_.m_pSocket->OpenAndBindMulticastListener(local, group, uint16_t(scp & 0xFFFF)); rc)
        return GENTL_CHAIN(startFn_.c_str(), rc, ErrorCodeToName(rc));
    Traverse(hal, device);
    return Finish(hal, device, config);
}

// Refuses callers without control, because this path has to write the destination registers.
// Otherwise the order is fixed: bind, program the destination, open the firewall, test the size,
// finish.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::StartUnicast(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config,
                                                    const Ipv4Endpoint& local) {
    if (!HasControl(config.deviceAccessMode))
        return GENTL_CHAIN(startFn_.c_str(), GC_ERR_RESOURCE_IN_USE, "unicast read-only not implimented");
    OverlappedSocket& socket = *channel_.m_pSocket;
    if (const GC_ERROR rc = socket.OpenAndBindSocket(local); rc)
        return GENTL_CHAIN(startFn_.c_str(), rc, ErrorCodeToName(rc));
    if (const GC_ERROR rc =
            ProgramDestination(hal, device, socket.LocalAddress().HostAddress(), socket.LocalAddress().HostPort());
        rc)
        return rc;
    Traverse(hal, device);
    if (const GC_ERROR rc = TestPacket(hal, device, config); rc) return rc;
    return Finish(hal, device, config);
}

// Writes the address and then the port, so that the target is in place by the time the camera gets
// its port. Either failure closes the socket, which lets callers simply return the error.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::ProgramDestination(IHALGev* hal, DeviceHandle* device, uint32_t address,
                                                          uint16_t port) {
    if (const GC_ERROR rc = hal->WriteReg(device, kScda, address); rc) {
        log::ErrorWithCode(startFn_ + " WriteReg SCDA", rc);
        channel_.m_pSocket->Close();
        return GENTL_CHAIN(startFn_.c_str(), rc,
                           "unable to write to \"First Stream Channel Destination Address\" register");
    }
    if (const GC_ERROR rc = hal->WriteReg(device, kScp, port); rc) {
        log::ErrorWithCode(startFn_ + " WriteReg SCP", rc);
        channel_.m_pSocket->Close();
        return GENTL_CHAIN(startFn_.c_str(), rc, "unable to write to \"First Stream Channel Port\" register");
    }
    return GC_ERR_SUCCESS;
}

// A failed traversal is not fatal: the stream may still get through. From here on the
// socket keeps only the camera's datagrams: from its address and, when the camera
// names it, its stream source port.
template <class Interface>
void HALGvspUDPChannel<Interface>::Traverse(IHALGev* hal, DeviceHandle* device) {
    // Stays 0 unless TraverseFirewall supplies a port, and the sender is then known by address
    // alone.
    uint16_t sourcePort = 0;
    // The error is recorded through GENTL_CHAIN, but its result is dropped and the start goes on.
    if (const GC_ERROR rc = TraverseFirewall(hal, device, channel_, gvspCapabilityCache_, &sourcePort); rc)
        GENTL_CHAIN(startFn_.c_str(), rc, "non critical \"Firewall Traveres\" didn't work");
    if (device && device->socket)
        channel_.m_pSocket->KeepOnlySender(
            Ipv4Endpoint{device->socket->Remote().addressNbo, Ipv4Endpoint::FromHostOrder(0, sourcePort).portNbo});
}

// Tries the packet size on the programmed channel. On failure it calls Stop, which sets the
// camera's port to 0 and closes the socket; the caller gets the test's error, not the result of
// Stop.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::TestPacket(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    const GC_ERROR rc = TestPacketSize(hal, device, channel_, config, config.autoNegotiatePacketSize);
    if (rc == GC_ERR_SUCCESS) return rc;
    log::ErrorWithCode(startFn_ + " TestPacketSize", rc);
    Stop(hal, device, config.packetSize, config.deviceAccessMode);
    return GENTL_CHAIN(startFn_.c_str(), rc, startFn_ + " TestPacketSize Failed with err: " + std::to_string(rc));
}

// The common last step of the three start paths. A failure here also undoes the start through
// Stop, because the camera may already be sending.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::Finish(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    // The host adapter must be known; its address itself is not needed here.
    uint64_t mac = 0;
    if (const GC_ERROR rc = hal->GetMACAddress(device, mac); rc) {
        log::ErrorWithCode(startFn_ + " GetMacAddress Failed with err", rc);
        Stop(hal, device, config.packetSize, config.deviceAccessMode);
        return PushError(rc, startFn_ + " GetMacAddress Failed with err: " + std::to_string(rc));
    }
    // A window of zero frames selects the simpler timing, and the inter-packet timeout is fetched
    // first because the next call takes it. Otherwise the window size and frame rate go into one
    // calculation for the expiry time, packet timeout and number of attempts.
    if (config.resendWindowFrames == 0) {
        HALGvsp::GetInterPacketTimeout(hal, device, config.interPacketTimeoutMs);
        ResendTimingWithoutWindow(config.interPacketTimeoutMs, config.frameRate, config.bufferExpiryMs,
                                  config.resendAttempts);
    } else {
        ComputeResendTimeouts(hal, device, config.resendWindowFrames, config.frameRate, config.bufferExpiryMs,
                              config.interPacketTimeoutMs, config.resendAttempts);
    }
    return GC_ERR_SUCCESS;
}

// Ends the stream at the camera and then closes the socket. The packet size plays no part.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::Stop(IHALGev* hal, DeviceHandle* device, uint32_t /*packetSize*/,
                                            uint32_t deviceAccessMode) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // A listener skips the write, since setting the port to 0 would end the stream for the
    // controlling application too.
    if (HasControl(deviceAccessMode)) {
        const GC_ERROR rc = hal->WriteReg(device, kScp, 0);
        // A timeout is logged and the socket is still closed, so a camera that no longer answers
        // does not block the shutdown. Any other write error returns before the close and leaves
        // the socket open.
        if (rc == GC_ERR_TIMEOUT) {
            log::ErrorWithCode("GenTL::" + className_ + "::Stop WriteReg Timed out SCP", rc);
        } else if (rc != GC_ERR_SUCCESS) {
            log::ErrorWithCode("GenTL::" + className_ + "::Stop WriteReg SCP", rc);
            return rc;
        }
    }
    channel_.m_pSocket->Close();
    return GC_ERR_SUCCESS;
}

// Passes on the same capability cache that Start and Traverse use, together with the cached
// version.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                                           bool& extendedId) {
    return HALGvsp::ConfigureExtendedId(hal, device, legacyRequested, extendedId, versionCache_, gvspCapabilityCache_);
}

// Sets a flag rather than just waking threads, so a leader that arrives before anyone waits is not
// lost. Several leaders before the next wait count as one.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::SignalLeader() {
    {
        std::lock_guard<std::mutex> lock(leaderMutex_);
        leaderFlag_ = true;
    }
    // Sent after the lock is released, so that a woken thread does not immediately block on the
    // mutex. All waiters wake, but the first to take the flag clears it for the rest.
    leaderCondition_.notify_all();
    return GC_ERR_SUCCESS;
}

// Forgets a leader that has been signalled but not yet waited for.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::ResetWaitForNextLeader() {
    std::lock_guard<std::mutex> lock(leaderMutex_);
    leaderFlag_ = false;
    return GC_ERR_SUCCESS;
}

// Waits for SignalLeader and uses up its flag. A timeout of 0 just tests the flag, returning
// GC_ERR_TIMEOUT if no leader is pending.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::WaitForNextLeader(uint64_t timeoutMs) {
    // Finite waits must fit in 32 bits: 0xFFFFFFFF ms is accepted and 0x100000000 is refused, with
    // the no-limit value as the one exception.
    if (timeoutMs != kWaitWithoutLimit && timeoutMs > 0xFFFFFFFFULL) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    std::unique_lock<std::mutex> lock(leaderMutex_);
    // The predicate guards both waits against spurious wakeups and returns at once if the flag is
    // already set.
    if (timeoutMs == kWaitWithoutLimit)
        leaderCondition_.wait(lock, [&] { return leaderFlag_; });
    else
        leaderCondition_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return leaderFlag_; });
    // Reached with the flag still down only after the timed wait has run out.
    if (!leaderFlag_) return StoreBareError(GC_ERR_TIMEOUT);
    leaderFlag_ = false;  // one leader releases one waiter
    return GC_ERR_SUCCESS;
}

// Receives through two caller-supplied areas, each with its own length and count; the socket does
// the work.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::Receive(void* first, uint32_t firstLength, int32_t* firstCount, void* second,
                                               uint32_t secondLength, int32_t* secondCount, uint32_t timeoutMs) {
    return channel_.m_pSocket->Receive(first, firstLength, firstCount, second, secondLength, secondCount, timeoutMs);
}

// Hands the batch to the socket, with an optional placement that may be null.
template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::ReceiveBatch(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams,
                                                    uint32_t* count, const BatchPlacement* placement) {
    return channel_.m_pSocket->ReceiveBatch(length, timeoutMs, datagrams, count, placement);
}

template <class Interface>
GC_ERROR HALGvspUDPChannel<Interface>::GetNextResult(void* buffer, uint32_t length, int32_t* count,
                                                     uint32_t timeoutMs) {
    return channel_.m_pSocket->GetNextResult(buffer, length, count, timeoutMs);
}

// The member bodies are defined in this .cpp, so other files can link only against the
// instantiations named here. A further interface type needs its own line.
template class HALGvspUDPChannel<IHALGvspUDP>;
template class HALGvspUDPChannel<IHALGvspUDPEvs>;

}  // namespace GenTL
