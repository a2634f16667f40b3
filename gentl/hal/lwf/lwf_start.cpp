// A driver receiver's Start: the camera's first stream channel set up for unicast,
// for a multicast group it controls, or as a listener beside the controlling
// application; the resend timing; then the driver stream on the same endpoints.
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"

namespace GenTL {
namespace {

namespace log = hal_log;
using namespace gvsp_reg;

constexpr uint32_t kConfigClear = 0x04000000, kConfigSet = 0x08000000;

bool HasControl(uint32_t accessMode) {
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

// One start attempt. It keeps references to the caller's state, cache and configuration, so those
// must outlive Run, and what it reads or computes shows up in them directly.
class CameraSetUp {
public:
    CameraSetUp(const LwfReceiverTexts& t, LwfChannelState& s, LwfRegisterCache& cache, IHALGev* hal,
                DeviceHandle* device, StreamStartConfig& config)
        : t_(t), s_(s), cache_(cache), hal_(hal), device_(device), config_(config) {}

    GC_ERROR Run() {
        if (!hal_) return StoreBareError(GC_ERR_INVALID_HANDLE);
        // Zero stands for "not read yet". The cache belongs to the caller, so a later start with
        // the same cache saves this round trip; a camera that really reports 0 is asked each time.
        // SetConfiguration and Traverse use the value, so it has to be read first.
        if (cache_.gvspCaps == 0)
            if (const GC_ERROR rc = hal_->ReadReg(device_, kGvspCapability, &cache_.gvspCaps); rc)
                return Report(rc, "unable to read  \"GVSP Capability\" register");
        if (t_.writesConfiguration)
            if (const GC_ERROR rc = SetConfiguration(); rc) return rc;
        // The size comes from the camera's register, whatever the caller's configuration held
        // before. The register also carries other bits, which the mask below removes.
        config_.packetSize = 0;
        if (const GC_ERROR rc = hal_->ReadReg(device_, kScps, &config_.packetSize); rc)
            return Report(rc, "unable to read \"First Stream Channel Packet Size\" register");
        config_.packetSize &= kScpsSizeMask;
        const bool control = HasControl(config_.deviceAccessMode);
        // Unicast has to write the destination registers, which needs control of the camera. The
        // refusal comes before any socket is opened, so there is nothing to undo.
        if (!config_.multicast && !control)
            return RaiseError(GC_ERR_RESOURCE_IN_USE, t_.start, __LINE__, "unicast read-only not implimented");
        // The stream is received on the interface the control socket is bound to. Only the address
        // is used: the opens pick a stream port themselves or, for a listener, take the camera's.
        // Without a control socket the endpoint is empty.
        const Ipv4Endpoint local = device_ && device_->socket ? device_->socket->Local() : Ipv4Endpoint{};
        // Stays 0 for a listener, and the driver is then given 0 as the host address.
        uint32_t hostIp = 0;
        GC_ERROR rc = GC_ERR_SUCCESS;
        if (!config_.multicast) {
            rc = Unicast(local, &hostIp);
        } else {
            uint32_t groupNbo = 0;
            if (!tavric::platform::ParseIpv4(kStreamMulticastGroup, &groupNbo)) {
                log::Error(std::string(t_.start) + " error setting multicast address");
                return RaiseError(GC_ERR_RESOURCE_EXHAUSTED, t_.start, __LINE__,
                                  "Error creating gvsp multicast address");
            }
            // Parsing yields network byte order, whereas the destination register write and the
            // multicast opens take the group in host order.
            const uint32_t group = Ipv4Endpoint{groupNbo, 0}.HostAddress();
            rc = control ? Controller(local, group, &hostIp) : Listener(local, group);
        }
        if (rc) return rc;
        return Finish(hostIp);
    }

private:
    GC_ERROR Report(GC_ERROR rc, const std::string& text) { return ChainError(rc, t_.start, __LINE__, text); }
    void StopAll() { StopLwfReceiver(t_, s_, hal_, device_, config_.deviceAccessMode); }
    OverlappedSocket& Socket() { return *s_.channel.m_pSocket; }

    GC_ERROR SetConfiguration() {
        if (cache_.gvspConfig == 0)
            if (const GC_ERROR rc = hal_->ReadReg(device_, kGvspConfiguration, &cache_.gvspConfig); rc) {
                log::ErrorWithCode(FormatString("GenTL::HALGvsp::Start ReadReg {0} with err", {"2400"}), rc);
                return rc;
            }
        // A configuration that reads as zero is left alone: no bit is set and nothing is written.
        if (cache_.gvspConfig == 0) return GC_ERR_SUCCESS;
        // The same mask is tested in the capabilities and removed from the configuration. With
        // that capability present, 0x04000001 becomes 0x00000001 here and 0x08000001 after the
        // next line; without it, 0x0C000001 is written.
        if (cache_.gvspCaps & kConfigClear) cache_.gvspConfig &= ~kConfigClear;
        cache_.gvspConfig |= kConfigSet;
        if (const GC_ERROR rc = hal_->WriteReg(device_, kGvspConfiguration, cache_.gvspConfig); rc) {
            log::ErrorWithCode(FormatString("GenTL::HALGvsp::Start WriteReg {0} with err", {"2400"}), rc);
            return rc;
        }
        return GC_ERR_SUCCESS;
    }

    // Tells the camera where to send. The address goes first because in GigE Vision a nonzero port
    // opens the stream channel, which must not happen while an old address is still in place. If
    // either write fails the socket is closed, so callers only need to return the error.
    GC_ERROR Destination(uint32_t address, uint16_t port) {
        if (const GC_ERROR rc = hal_->WriteReg(device_, kScda, address); rc) {
            log::ErrorWithCode(std::string(t_.start) + " WriteReg SCDA", rc);
            Socket().Close();
            return Report(rc, "unable to write to \"First Stream Channel Destination Address\" register");
        }
        if (const GC_ERROR rc = hal_->WriteReg(device_, kScp, port); rc) {
            log::ErrorWithCode(std::string(t_.start) + " WriteReg SCP", rc);
            Socket().Close();
            return Report(rc, "unable to write to \"First Stream Channel Port\" register");
        }
        return GC_ERR_SUCCESS;
    }

    // Not critical: the stream may still get through.
    // The camera's stream source port it names (0: none) is what the driver takes
    // the stream's datagrams from.
    void Traverse() {
        if (const GC_ERROR rc = TraverseFirewall(hal_, device_, s_.channel, cache_.gvspCaps, &sourcePort_); rc)
            Report(rc, "non critical \"Firewall Traveres\" didn't work");
    }

    GC_ERROR TestPacket() {
        const GC_ERROR rc = TestPacketSize(hal_, device_, s_.channel, config_, config_.autoNegotiatePacketSize);
        if (rc == GC_ERR_SUCCESS) return rc;
        log::ErrorWithCode(std::string(t_.start) + " TestPacketSize", rc);
        // The camera already has a destination at this point, so the failure goes through the full
        // receiver stop instead of just closing the socket as Destination does.
        StopAll();
        return Report(rc, std::string(t_.start) + " TestPacketSize Failed with err: " + std::to_string(rc));
    }

    // The port is picked inside the open, so address and port are read back from the socket before
    // they are written to the camera.
    GC_ERROR OpenedToTheHost(const Ipv4Endpoint& local) {
        if (const GC_ERROR rc = Socket().OpenAndBindSocket(local); rc) return Report(rc, ErrorCodeToName(rc));
        return Destination(Socket().LocalAddress().HostAddress(), Socket().LocalAddress().HostPort());
    }

    GC_ERROR Unicast(const Ipv4Endpoint& local, uint32_t* hostIp) {
        if (const GC_ERROR rc = OpenedToTheHost(local); rc) return rc;
        Traverse();
        if (const GC_ERROR rc = TestPacket(); rc) return rc;
        *hostIp = Socket().LocalAddress().HostAddress();
        return GC_ERR_SUCCESS;
    }

    // Works in two stages. The camera is first pointed at an ordinary unicast socket so that the
    // packet size can be tested with this host alone; then that socket is replaced by a multicast
    // one and the camera is pointed at the group. The second stage writes the destination again
    // because both address and port have changed.
    GC_ERROR Controller(const Ipv4Endpoint& local, uint32_t group, uint32_t* hostIp) {
        if (const GC_ERROR rc = Socket().OpenAndBindSocket(local); rc) return Report(rc, ErrorCodeToName(rc));
        if (log::Enabled(log::Level::kDebug)) {
            // Drops the first seven characters, the length of "GenTL::". The start text must be at
            // least that long, or substr throws.
            const std::string shortName = std::string(t_.start).substr(7);
            const std::string port = std::to_string(Socket().LocalAddress().HostPort());
            log::Debug(FormatString((shortName + " :: Writing unicast port {0} to SCP").c_str(), {port.c_str()}));
        }
        if (const GC_ERROR rc = Destination(Socket().LocalAddress().HostAddress(), Socket().LocalAddress().HostPort());
            rc)
            return rc;
        Traverse();
        if (const GC_ERROR rc = TestPacket(); rc) return rc;
        // The same socket object is opened again next, so the unicast socket has to be gone first.
        Socket().Close();
        if (const GC_ERROR rc = Socket().OpenAndBindMulticastSocket(local, group); rc)
            return Report(rc, ErrorCodeToName(rc));
        if (const GC_ERROR rc = Destination(group, Socket().LocalAddress().HostPort()); rc) return rc;
        // The multicast socket has its own port, so the traversal done for the unicast socket does
        // not cover it. Both calls write to sourcePort_, and Finish reads it after the second.
        Traverse();
        *hostIp = Socket().LocalAddress().HostAddress();
        return GC_ERR_SUCCESS;
    }

    // Joins a stream that another application has set up. The port is therefore read from the
    // camera, and there is neither a destination write nor a packet size test here. Only the low
    // 16 bits of the register are the port.
    GC_ERROR Listener(const Ipv4Endpoint& local, uint32_t group) {
        uint32_t scp = 0;
        if (const GC_ERROR rc = hal_->ReadReg(device_, kScp, &scp); rc)
            return Report(rc, "unable to read \"First Stream Channel Port\" register");
        if (const GC_ERROR rc = Socket().OpenAndBindMulticastListener(local, group, uint16_t(scp & 0xFFFF)); rc)
            return Report(rc, ErrorCodeToName(rc));
        Traverse();
        return GC_ERR_SUCCESS;
    }

    // The common last step of all three modes. It needs the final socket open, because the driver
    // is given that socket's port.
    GC_ERROR Finish(uint32_t hostIp) {
        uint64_t hostMac = 0;
        if (const GC_ERROR rc = hal_->GetMACAddress(device_, hostMac); rc) {
            log::ErrorWithCode(std::string(t_.start) + " GetMacAddress Failed with err", rc);
            StopAll();
            return PushError(rc, std::string(t_.start) + " GetMacAddress Failed with err: " + std::to_string(rc));
        }
        // Both branches fill the same three values in the configuration: packet time-out, buffer
        // expiry and resend attempts. They must be settled before the driver starts, since it is
        // started from this configuration. Without a window the packet time-out is fetched first,
        // as the other values are worked out with it.
        if (config_.resendWindowFrames == 0) {
            HALGvsp::GetInterPacketTimeout(hal_, device_, config_.interPacketTimeoutMs);
            ResendTimingWithoutWindow(config_.interPacketTimeoutMs, config_.frameRate, config_.bufferExpiryMs,
                                      config_.resendAttempts);
        } else {
            ComputeResendTimeouts(hal_, device_, config_.resendWindowFrames, config_.frameRate, config_.bufferExpiryMs,
                                  config_.interPacketTimeoutMs, config_.resendAttempts);
        }
        // Unlike the host's MAC address above, these three are not required: the results of the
        // getters are not checked, and the zeros stand for whatever a getter does not fill in.
        uint16_t devicePort = 0, hostPort = 0;
        uint64_t deviceMac = 0;
        hal_->GetDevPort(device_, devicePort);
        hal_->GetPort(device_, hostPort);
        hal_->GetDevMACAddress(device_, deviceMac);
        LwfEndpoints e;
        // For a controller this is the port of the multicast socket, not of the unicast one used
        // for the test.
        e.hostStreamPort = Socket().LocalAddress().HostPort();
        e.deviceStreamPort = sourcePort_;
        e.deviceIp = device_ && device_->socket ? device_->socket->Remote().HostAddress() : 0;
        e.adapterMac = hostMac;
        e.deviceMac = deviceMac;
        e.hostIp = hostIp;
        e.hostControlPort = hostPort;
        e.deviceControlPort = devicePort;
        const GC_ERROR rc = StartLwfDriverFor(t_, s_, e, config_);
        if (rc == GC_ERR_SUCCESS) return rc;
        log::ErrorWithCode(std::string(t_.start) + "(): Failed to setup LWF driver", rc);
        StopAll();
        return PushError(rc, std::string(t_.start) + "(): Failed to setup LWF driver with err: " + std::to_string(rc));
    }

    const LwfReceiverTexts& t_;
    LwfChannelState& s_;
    LwfRegisterCache& cache_;
    IHALGev* hal_;
    DeviceHandle* device_;
    StreamStartConfig& config_;
    uint16_t sourcePort_ = 0;  // the camera's stream source port, once Traverse read it
};

}  // namespace

// The set-up object lives for this call only. The cache and the configuration are updated in
// place, also when the start fails part of the way.
GC_ERROR StartLwfReceiver(const LwfReceiverTexts& t, LwfChannelState& s, LwfRegisterCache& cache, IHALGev* hal,
                          DeviceHandle* device, StreamStartConfig& config) {
    return CameraSetUp(t, s, cache, hal, device, config).Run();
}

}  // namespace GenTL
