/*
 * Sends and receives GVCP datagrams through the packet filter driver, and chooses between that
 * channel and a plain socket for a device. Opening first binds the plain socket to obtain a host
 * port, then hands both endpoints and MACs to the driver and registers an event that Receive waits
 * on. If a step fails, the driver side is torn down and the open fails. OpenDeviceControlSocket
 * goes further and tests with a register read whether the device really answers before it settles
 * on a path.
 */
#include "gentl/gvcp/driver_comm_socket.h"

#include <chrono>

#include "gentl/api/raise.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/log/format_string.h"
#include "gentl/gvcp/lwf_controls.h"

namespace GenTL {

namespace plat = tavric::platform;

DriverCommSocket::~DriverCommSocket() {
    CloseDriver();
    socket_.Close();
}

// Drops the event and the driver together. Send and Receive test only driver_, so an open channel
// must always have its event too; the failure paths of OpenAndBindSocket call this to keep that
// true.
void DriverCommSocket::CloseDriver() {
    replyEvent_.reset();
    driver_.reset();
}

GC_ERROR DriverCommSocket::OpenAndBindSocket(const Ipv4Endpoint& local, const std::string& remoteAddress,
                                             uint16_t remotePort, bool broadcast, int32_t timeoutMs, uint64_t hostMac,
                                             uint64_t deviceMac) {
    // The base class opens the real socket and fills local_ and remote_, which the channel
    // parameters below are made from.
    GC_ERROR rc =
        CommSocket::OpenAndBindSocket(local, remoteAddress, remotePort, broadcast, timeoutMs, hostMac, deviceMac);
    if (rc != GC_ERR_SUCCESS) return rc;
    // The channel needs both MACs, and 0 stands for an unknown one.
    if (hostMac == 0 || deviceMac == 0) return GC_ERR_INVALID_PARAMETER;
    // Kept here because the driver path has no socket option for it; Receive reads this member for
    // each wait.
    timeoutMs_ = timeoutMs;

    uint32_t err = plat::kSysOk;
    driver_ = plat::OpenControlDevice(kLwfControlDeviceName, &err);
    if (!driver_) {
        // A missing driver is an ordinary setup and is told apart only by its text: both cases
        // return the same error and lead the owner to a plain socket.
        if (err == plat::kSysFileNotFound) {
            hal_log::InfoWithCode(
                "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Filter driver not detected. "
                "err",
                err);
            return StoreError(
                GC_ERR_ERROR,
                "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Filter driver not "
                "detected.");
        }
        hal_log::InfoWithCode(
            "GenTL::DriverCommSocket::OpenAndBindSocket Not using filter driver. Failed to open handle to driver. err",
            err);
        return StoreError(
            GC_ERR_ERROR,
            "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Failed to open handle "
            "to driver.");
    }

    GvcpCommChannelParams params;
    // Both endpoints go in as stored, in network order, with the port that the base class really
    // bound.
    params.hostMac = hostMac;
    params.host = local_;
    params.deviceMac = deviceMac;
    params.device = remote_;
    const auto record = EncodeGvcpCommChannelParams(params);
    size_t returned = 0;
    err = driver_->IoControl(kIoctlInitGvcpCommChannel, record.data(), record.size(), nullptr, 0, &returned);
    if (err != plat::kSysOk) {
        CloseDriver();
        hal_log::InfoWithCode(
            "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Configuring comm channel failed. "
            "err",
            err);
        return StoreError(GC_ERR_ERROR,
                          "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Configuring comm "
                          "channel failed.");
    }

    // Created only after the channel has been accepted, since it has no use without one.
    replyEvent_ = plat::Event::Create();
    if (!replyEvent_) {
        CloseDriver();
        hal_log::Info(FormatString(
            "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Failed to create event. err {0}",
            {std::to_string(plat::kSysNotEnoughMemory).c_str()}));
        return StoreError(
            GC_ERR_ERROR,
            "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Failed to create event.");
    }

    uint8_t handleValue[8];
    const uint64_t h = replyEvent_->HandleValue();
    // The handle goes to the driver as eight bytes, lowest first, whatever the host's byte order:
    // 0x1234 becomes 34 12 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) handleValue[i] = static_cast<uint8_t>(h >> (8 * i));
    err = driver_->IoControl(kIoctlSetGvcpRxEvent, handleValue, sizeof handleValue, nullptr, 0, &returned);
    if (err != plat::kSysOk) {
        CloseDriver();
        hal_log::Info(
            FormatString("GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Failed to set up "
                         "event handle. err {0}",
                         {std::to_string(err).c_str()}));
        return StoreError(
            GC_ERR_ERROR,
            "GenTL::DriverCommSocket::OpenAndBindSocket(): Not using filter driver. Failed to set up event "
            "handle.");
    }

    // Must come last: until this point a failure leaves the channel unused. The socket is shut
    // down but not closed, so the host port stays reserved while the driver carries the traffic.
    socket_.Shutdown();
    return GC_ERR_SUCCESS;
}

// Stores the value as given, even 0 or less; Receive applies the minimum. A caller that saves and
// restores the time-out thus gets back exactly what was set.
GC_ERROR DriverCommSocket::SetTimeout(int32_t timeoutMs, int32_t* previousMs) {
    if (previousMs) *previousMs = timeoutMs_;
    timeoutMs_ = timeoutMs;
    return GC_ERR_SUCCESS;
}

GC_ERROR DriverCommSocket::GetTimeout(int32_t* timeoutMs) {
    *timeoutMs = timeoutMs_;
    return GC_ERR_SUCCESS;
}

// Makes one attempt, without the retry loop of the plain socket.
GC_ERROR DriverCommSocket::Send(const void* data, uint32_t length, uint32_t) {
    if (!driver_)
        return StoreError(GC_ERR_INVALID_HANDLE, "GenTL::DriverCommSocket::Send Failed. Invalid driver handle.");
    if (!data) return StoreError(GC_ERR_INVALID_HANDLE, "GenTL::DriverCommSocket::Send Failed. Null buffer handle.");
    size_t returned = 0;
    const uint32_t err = driver_->IoControl(kIoctlSendGvcpPacket, data, length, nullptr, 0, &returned);
    if (err == plat::kSysOk) return GC_ERR_SUCCESS;
    hal_log::ErrorWithCode("GenTL::DriverCommSocket::Send Failed", err);
    return StoreError(GC_ERR_ERROR, "GenTL::DriverCommSocket::Send Failed : " + std::to_string(err));
}

GC_ERROR DriverCommSocket::Receive(void* buffer, uint32_t size, bool, ReceivedDatagram* received) {
    // Cleared before any check, so a failed receive never leaves the length or sender of an
    // earlier datagram behind.
    if (received) *received = ReceivedDatagram{};
    if (!driver_)
        return StoreError(GC_ERR_INVALID_HANDLE, "GenTL::DriverCommSocket::Receive(): Failed. Invalid driver handle.");
    if (!buffer)
        return StoreError(GC_ERR_INVALID_HANDLE, "GenTL::DriverCommSocket::Receive(): Failed. Null buffer handle.");
    // Like the plain socket, a time-out of 0 or less still ends the wait.
    const auto wait = std::chrono::milliseconds(timeoutMs_ <= 0 ? 1 : timeoutMs_);
    // The event only tells that a reply is waiting; the bytes are fetched by the control call that
    // follows. Only a time-out ends the call here.
    if (replyEvent_->Wait(wait) == plat::WaitResult::kTimedOut) {
        hal_log::ErrorWithCode("GenTL::DriverCommSocket::Receive(): Timed out", plat::kSysWaitTimeout);
        return StoreError(GC_ERR_TIMEOUT,
                          "GenTL::DriverCommSocket::Receive(): Timed out : " + std::to_string(plat::kSysWaitTimeout));
    }
    size_t returned = 0;
    const uint32_t err = driver_->IoControl(kIoctlRecvGvcpPacket, nullptr, 0, buffer, size, &returned);
    if (err != plat::kSysOk) {
        hal_log::ErrorWithCode("GenTL::DriverCommSocket::Receive(): Failed", err);
        return StoreError(GC_ERR_ERROR, "GenTL::DriverCommSocket::Receive(): Failed : " + std::to_string(err));
    }
    if (received) {
        // The length never exceeds the caller's buffer, even if the driver reports more. The
        // driver gives no sender, so the device the channel was opened for is filled in.
        received->length = static_cast<uint32_t>(returned > size ? size : returned);
        received->from = remote_;
    }
    return GC_ERR_SUCCESS;
}

// The channel goes first, then the base class closes the socket and with it gives up the reserved
// port.
GC_ERROR DriverCommSocket::Close() {
    CloseDriver();
    return CommSocket::Close();
}

namespace {

// Whether the device answers a read of its CCP register through the socket, within
// two of the socket's time-outs. The request id is one the handle's own
// transactions do not start with.
bool DeviceAnswers(CommSocket& socket) {
    // Bytes 6 and 7 hold the request id 0xFFFF, which the reply must repeat, and the last four
    // hold the register address 0x0A00.
    const uint8_t readCcp[12] = {0x42, 0x01, 0x00, kGvcpReadRegCmd, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00};
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Address 0 keeps the peer set at opening. A send that fails ends the test at once,
        // without a second attempt.
        if (socket.Send(readCcp, sizeof readCcp, 0) != GC_ERR_SUCCESS) return false;
        uint8_t reply[64];
        ReceivedDatagram got;
        // Keeps reading until a receive fails, so a late answer to something else is skipped and
        // not taken for a missing reply. A match needs a full 8-byte header, the read acknowledge
        // code and the id 0xFFFF.
        while (socket.Receive(reply, sizeof reply, true, &got) == GC_ERR_SUCCESS)
            if (got.length >= 8 && reply[2] == 0x00 && reply[3] == kGvcpReadRegAck && reply[6] == 0xFF &&
                reply[7] == 0xFF)
                return true;
    }
    // Reached when both attempts ended without a matching reply, through a time-out or another
    // receive error.
    return false;
}

}  // namespace

GC_ERROR OpenDeviceControlSocket(const Ipv4Endpoint& local, const std::string& remoteAddress, int32_t timeoutMs,
                                 uint64_t hostMac, uint64_t deviceMac, std::unique_ptr<CommSocket>* out) {
    auto driver = std::make_unique<DriverCommSocket>();
    const bool throughDriver = driver->OpenAndBindSocket(local, remoteAddress, kGvcpPort, false, timeoutMs, hostMac,
                                                         deviceMac) == GC_ERR_SUCCESS;
    // An accepted channel alone proves little: the driver may take the parameters while the
    // device's frames come from another MAC and never match.
    if (throughDriver && DeviceAnswers(*driver)) {
        *out = std::move(driver);
        return GC_ERR_SUCCESS;
    }
    // When the driver channel was opened, its object is still alive here and holds its port, so
    // this socket is bound to another one.
    auto plain = std::make_unique<CommSocket>();
    const GC_ERROR rc = plain->OpenAndBindSocket(local, remoteAddress, kGvcpPort, false, timeoutMs, 0, 0);
    if (rc != GC_ERR_SUCCESS) return rc;
    // Without a driver channel there is nothing to compare, so the plain socket is handed out
    // without a test. A device that is silent at this moment therefore does not make the open
    // fail.
    if (throughDriver) {
        // A device that answers neither way keeps the driver's channel, as before.
        if (!DeviceAnswers(*plain)) {
            *out = std::move(driver);
            return GC_ERR_SUCCESS;
        }
        hal_log::Info(FormatString(
            "GenTL::OpenDeviceControlSocket(): device {0} does not answer through the filter driver but does "
            "through a plain socket (does its discovery answer name the MAC it sends from?): GVCP goes through "
            "the socket",
            {remoteAddress.c_str()}));
    }
    *out = std::move(plain);
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
