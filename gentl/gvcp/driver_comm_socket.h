#pragma once
// GenTL::DriverCommSocket: a control socket whose datagrams travel through the packet
// filter driver's GVCP channel. The plain socket stays bound (it reserves the host
// port) but carries nothing once the channel is up. When the driver is absent or
// refuses the channel, OpenAndBindSocket fails and the owner falls back to a plain
// GenTL::CommSocket.
//
// Threads: as CommSocket, one thread at a time.
// Failures: texts already name the operation and are stored as they stand.

#include <memory>

#include "gentl/gvcp/comm_socket.h"
#include "platform/control_device.h"
#include "platform/event.h"

namespace GenTL {

class DriverCommSocket : public CommSocket {
public:
    DriverCommSocket() = default;
    ~DriverCommSocket() override;

    GC_ERROR OpenAndBindSocket(const Ipv4Endpoint& local, const std::string& remoteAddress, uint16_t remotePort,
                               bool broadcast, int32_t timeoutMs, uint64_t hostMac, uint64_t deviceMac) override;
    GC_ERROR SetTimeout(int32_t timeoutMs, int32_t* previousMs) override;
    GC_ERROR GetTimeout(int32_t* timeoutMs) override;
    // remoteIpNbo is ignored: the channel is bound to its device.
    GC_ERROR Send(const void* data, uint32_t length, uint32_t remoteIpNbo) override;
    // quietTimeout is ignored. The reply's sender is the channel's device.
    GC_ERROR Receive(void* buffer, uint32_t size, bool quietTimeout, ReceivedDatagram* received) override;
    GC_ERROR Close() override;

    bool DriverOpen() const { return driver_ != nullptr; }

private:
    void CloseDriver();

    std::unique_ptr<tavric::platform::ControlDevice> driver_;
    int32_t timeoutMs_ = 0;
    std::shared_ptr<tavric::platform::Event> replyEvent_;
};

// Opens a device's control socket aimed at remoteAddress:3956: through the packet
// filter driver when both MAC keys are known and the driver takes the channel,
// otherwise a plain CommSocket. A device that answers a register read only through
// the plain socket (its frames come from another MAC than it reported) gets the
// plain socket, and the log says why. The driver socket's report of why it was not
// used stays stored for the calling thread. Fails only when the plain socket fails
// too.
GC_ERROR OpenDeviceControlSocket(const Ipv4Endpoint& local, const std::string& remoteAddress, int32_t timeoutMs,
                                 uint64_t hostMac, uint64_t deviceMac, std::unique_ptr<CommSocket>* out);

}  // namespace GenTL
