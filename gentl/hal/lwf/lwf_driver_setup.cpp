// Opening, enabling and closing a receiver's stream in the packet filter driver.
#include <cstring>
#include <string>

#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/log/format_string.h"

namespace GenTL {
namespace {

namespace log = hal_log;
namespace plat = tavric::platform;

// The bit StartLwfDriverFor looks for in the mask that kIoctlGetSupportedModes returns.
constexpr uint32_t kModeStreamAssembly = 0x8;
constexpr uint32_t kDefaultResendExpiryMs = 25;
// The starting value of maxResendRequests; only a non-zero override from the configuration file
// replaces it.
constexpr uint32_t kUnlimitedResendRequests = 0xFFFFFFFF;
// IPv4 20 and UDP 8, then the GVSP header: 8 bytes, or 20 with extended ids.
constexpr uint32_t kPacketOverhead = 36;
constexpr uint32_t kExtendedPacketOverhead = 48;

std::string Line(const LwfReceiverTexts& t, const char* rest) { return std::string(t.driverStart) + rest; }

// What the driver had of the handle goes with it.
void ForgetSharedRegions(LwfChannelState& s) {
    // The list has to be empty before another handle is opened: an entry left over would make a
    // region count as shared with a driver handle that never saw it. Only this list's references
    // go; a slot can still hold its region.
    std::lock_guard<std::mutex> g(s.m_sharedLock);
    s.m_sharedRegions.clear();
}

// The way out of every failed start. It copes with a half-built state, since each member may still
// be null, and sends no disable request: closing the handle makes the driver drop the stream, the
// event and the requests tied to it.
void CloseAll(LwfChannelState& s) {
    // Closed explicitly because the queue is shared: the reset below only gives up this reference
    // and would not end the queue for another holder.
    if (s.m_hCompletionPort) s.m_hCompletionPort->Close();
    s.m_hCompletionPort.reset();
    s.m_hDriver.reset();
    ForgetSharedRegions(s);
    s.m_hLeaderEvent.store(nullptr);
}

// Opens the control device with its completion queue; false, logged and closed
// again, when either fails.
bool OpenDriver(const LwfReceiverTexts& t, LwfChannelState& s) {
    uint32_t error = plat::kSysOk;
    s.m_hDriver = plat::OpenControlDevice(kLwfControlDeviceName, &error);
    if (!s.m_hDriver) {
        log::InfoWithCode(Line(t, " Not using filter driver. Filter driver not detected. err"), error);
        CloseAll(s);
        return false;
    }
    s.m_hCompletionPort = s.m_hDriver->Completions();
    // Completions() reports no error code of its own, so the line below logs a fixed one.
    if (!s.m_hCompletionPort) {
        log::InfoWithCode(Line(t, " Not using filter driver. Create IO completion port failed. err"),
                          plat::kSysInvalidFunction);
        CloseAll(s);
        return false;
    }
    return true;
}

// Hands the driver the leader event through request code.
GC_ERROR SetLeaderEvent(const LwfReceiverTexts& t, LwfChannelState& s, const plat::Event& leader, uint32_t code,
                        const std::string& bufferLine) {
    // The driver gets the handle's numeric value as a 64-bit input, not a pointer to the event
    // object.
    const uint64_t handle = leader.HandleValue();
    const uint32_t error = s.m_hDriver->IoControl(code, &handle, sizeof handle, nullptr, 0, nullptr);
    if (error == plat::kSysOk) return GC_ERR_SUCCESS;
    const std::string n = std::to_string(error);
    const char* line = error == plat::kSysFileNotFound ? " Not using filter driver. Event failed. err {0}"
                                                       : " Not using filter driver.  Event failed. err {0}";
    log::Info(FormatString(Line(t, line).c_str(), {n.c_str()}));
    log::ErrorWithCode(bufferLine, error);
    // The stream is already enabled at this point, so a failure here has to close the handle as
    // well; otherwise the driver would keep a stream that no leader waiter can follow.
    CloseAll(s);
    return GC_ERR_ERROR;
}

// Zero means the file gave no usable value, so the field keeps what it had and nothing is logged.
// An override therefore cannot set a field to 0.
void ApplyOverride(const LwfReceiverTexts& t, uint32_t value, uint32_t& field, const char* line) {
    if (value == 0) return;
    field = value;
    const std::string v = std::to_string(value);
    log::Info(FormatString(Line(t, line).c_str(), {v.c_str()}));
}

}  // namespace

uint32_t LwfNumPackets(uint64_t payloadSize, uint32_t packetSize, bool extendedId) {
    const uint32_t overhead = extendedId ? kExtendedPacketOverhead : kPacketOverhead;
    // Keeps the subtraction below from wrapping and the division from having a zero divisor.
    if (packetSize <= overhead) return 0;
    const uint64_t perPacket = packetSize - overhead;
    const uint64_t q = payloadSize / perPacket;
    // Two packets are the leader and trailer, a third carries a partial remainder. With packetSize
    // 1500 and plain ids a packet holds 1464 bytes: a payload of 14640 gives 10 + 2 = 12, one of
    // 14641 gives 10 + 3 = 13.
    return static_cast<uint32_t>(payloadSize % perPacket == 0 ? q + 2 : q + 3);
}

// Opens the device, checks its modes, builds the description, enables the stream and last hands
// over the leader event. Each failure closes everything and returns GC_ERR_ERROR, so the caller is
// left with either a complete stream or no handle at all.
GC_ERROR StartLwfDriverFor(const LwfReceiverTexts& t, LwfChannelState& s, const LwfEndpoints& e,
                           const StreamStartConfig& config) {
    if (!OpenDriver(t, s)) return GC_ERR_ERROR;
    uint32_t modes = 0;
    uint32_t error = plat::kSysOk;
    size_t returned = 0;
    error = s.m_hDriver->IoControl(kIoctlGetSupportedModes, nullptr, 0, &modes, sizeof modes, &returned);
    // Refuses only on a full answer without the bit: 0x7 is refused, 0x8 and 0xF pass. When the
    // query itself fails or returns a different length, the start goes on and the enable request
    // decides.
    if (error == plat::kSysOk && returned == sizeof modes && (modes & kModeStreamAssembly) == 0) {
        log::InfoWithCode(Line(t, " Not using filter driver. Driver is not supported. err"), error);
        CloseAll(s);
        return GC_ERR_ERROR;
    }

    StreamEnableAssemblyParams& p = s.m_enableParams;
    // Starts from defaults so that nothing of an earlier start's description survives.
    p = StreamEnableAssemblyParams{};
    s.underrunsSeen = 0;
    p.hostPort = e.hostStreamPort;
    p.deviceStreamPort = e.deviceStreamPort;
    p.deviceIp = e.deviceIp;
    p.adapterMac = e.adapterMac;
    p.deviceMac = e.deviceMac;
    p.hostIp = e.hostIp;
    p.hostControlPort = e.hostControlPort;
    p.deviceControlPort = e.deviceControlPort;
    p.packetSize = config.packetSize;
    p.packetResendEnabled = config.packetResendEnable ? 1 : 0;
    p.bufferExpiryMs = config.bufferExpiryMs;
    p.interPacketExpiryMs = config.interPacketTimeoutMs;
    p.numResendAttempts = config.resendAttempts;
    p.resendExpiryMs = kDefaultResendExpiryMs;
    p.maxResendRequests = kUnlimitedResendRequests;
    p.numPackets = LwfNumPackets(config.bufferSize, config.packetSize, config.extendedId);
    if (p.numPackets == 0) {
        // A packet that holds no payload: the driver could never complete a block.
        log::Info(Line(t, " Not using filter driver. Configuring stream failed. err ") +
                  std::to_string(plat::kSysInvalidParameter));
        CloseAll(s);
        return GC_ERR_ERROR;
    }

    // Read after the fields have their configured or default values, because the overrides must
    // win, and before the record is encoded, because later changes to p would not reach the
    // driver.
    const LwfOverrides o = ReadLwfOverrides(config.serialNumber);
    if (o.found) {
        ApplyOverride(t, o.bufferExpiryMs, p.bufferExpiryMs, ". Override BufferExpiryMS to {0}ms");
        ApplyOverride(t, o.nextPacketExpiryMs, p.interPacketExpiryMs, ". Override NextPacketExpiryMS to {0}ms");
        ApplyOverride(t, o.resendExpiryMs, p.resendExpiryMs, ". Override ResendExpiryMS to {0}ms");
        ApplyOverride(t, o.maxResendsPerImage, p.maxResendRequests, ". Override MaxResendsPerImage to {0}");
        ApplyOverride(t, o.numResendAttempts, p.numResendAttempts, ". Override NumResendAttempts to {0}");
    }
    p.serialNumber = config.serialNumber;
    p.firmwareVersion = config.firmwareVersion;

    // This local reference keeps the event alive until SetLeaderEvent returns, even when CloseAll
    // clears the one in the state.
    const std::shared_ptr<plat::Event> leader = plat::Event::Create();
    s.m_hLeaderEvent.store(leader);

    const auto record = EncodeStreamEnableAssemblyParams(p);
    error = s.m_hDriver->IoControl(kIoctlStreamEnableAssemblyV2, record.data(), record.size(), nullptr, 0, nullptr);
    if (error != plat::kSysOk) {
        const std::string n = std::to_string(error);
        if (error == plat::kSysFileNotFound)
            log::Info(FormatString(
                Line(t, " Not using filter driver. Filter driver is disabled on the interface. err {0}").c_str(),
                {n.c_str()}));
        else
            log::Info(Line(t, " Not using filter driver. Configuring stream failed. err ") + n);
        CloseAll(s);
        return GC_ERR_ERROR;
    }

    return SetLeaderEvent(t, s, *leader, kIoctlSetStreamLeaderEvent,
                          "GenTL::HALGvspUDPLwf::Start Not using filter driver. Unable to allocate buffer4. err");
}

GC_ERROR StartTcpLwfDriverFor(const LwfReceiverTexts& t, LwfChannelState& s, const TcpStreamEnableParams& p) {
    // An earlier driver stream still open (its start failed after the driver set-up)
    // ends first: one handle, port and event per receiver.
    if (s.m_hDriver) StopLwfDriverFor(s, true);
    // Unlike the UDP start, no mode query follows; a driver without TCP support shows itself by
    // refusing the enable request.
    if (!OpenDriver(t, s)) return GC_ERR_ERROR;
    const std::shared_ptr<plat::Event> leader = plat::Event::Create();
    s.m_hLeaderEvent.store(leader);
    const auto record = EncodeTcpStreamEnableParams(p);
    if (s.m_hDriver->IoControl(kIoctlTcpStreamEnable, record.data(), record.size(), nullptr, 0, nullptr) !=
        plat::kSysOk) {
        CloseAll(s);  // the caller says why
        return GC_ERR_ERROR;
    }
    return SetLeaderEvent(t, s, *leader, kIoctlTcpSetEvent,
                          Line(t, " Not using filter driver. Unable to allocate buffer4. err"));
}

// Can be called repeatedly or with nothing open, as each handle is tested first. The slots stay
// allocated; only CloseLwfDriver frees them.
GC_ERROR StopLwfDriverFor(LwfChannelState& s, bool tcp) {
    if (s.m_hCompletionPort) {
        s.m_hCompletionPort->Close();
        s.m_hCompletionPort.reset();
    }
    if (s.m_hDriver) {
        // The result is ignored because the handle is closed next in any case, which also ends the
        // stream.
        s.m_hDriver->IoControl(tcp ? kIoctlTcpStreamDisable : kIoctlStreamDisableAssembly, nullptr, 0, nullptr, 0,
                               nullptr);
        s.m_hDriver.reset();
    }
    ForgetSharedRegions(s);
    s.m_hLeaderEvent.store(nullptr);
    return GC_ERR_SUCCESS;
}

void CloseLwfDriver(LwfChannelState& s, bool tcp) {
    StopLwfDriverFor(s, tcp);
    // Only after the stop: the driver writes into a slot's descriptor when a request completes, so
    // the table must outlive the handle that the requests are tied to.
    s.m_ioSlots.clear();
    // clear() keeps the capacity; this asks for the memory itself to be given back.
    s.m_ioSlots.shrink_to_fit();
    if (s.channel.m_pSocket) s.channel.m_pSocket->Close();
    s.channel.m_pSocket.reset();
}

}  // namespace GenTL
