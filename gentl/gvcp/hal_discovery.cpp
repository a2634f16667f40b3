// Device discovery on one interface: the broadcast phase, then one unicast request
// per address of the interface's unicast list.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "gentl/api/raise.h"
#include "gentl/gvcp/adapter_lookup.h"
#include "gentl/gvcp/discovery_packet.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace {

using Clock = std::chrono::steady_clock;

// A plain cast would turn a large wait negative, so anything above the int32_t range is cut to its
// maximum: 3,000,000,000 ms becomes 2,147,483,647 ms.
int32_t ToSocketTimeout(uint64_t ms) {
    return ms > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                           : static_cast<int32_t>(ms);
}

// A failure is logged and not returned, so discovery carries on with the time-out the socket
// already has. The value put into previous is dropped here; GetDevices keeps the one it must
// restore from its own SetTimeout call.
void SetDiscoveryTimeout(AdapterHandle* h, uint64_t timeoutMs) {
    int32_t previous = 0;
    const GC_ERROR rc = h->socket->SetTimeout(ToSocketTimeout(timeoutMs), &previous);
    if (rc != GC_ERR_SUCCESS)
        hal_log::ErrorWithCode(FormatString("GenTL::HALGev::GetDevices SetTimeout Failed setting timout {0} with err",
                                            {std::to_string(timeoutMs).c_str()}),
                               rc);
}

// A DISCOVERY_ACK is believed only when it answers this request with success, from
// a GVCP port, with its whole payload (and a length field saying so).
bool IsDiscoveryAnswer(const uint8_t* buf, const ReceivedDatagram& got, uint16_t reqId) {
    GvcpAckHeader h;
    // The order matters: h may be read only after DecodeAckHeader has returned true.
    if (got.from.HostPort() != kGvcpPort || !DecodeAckHeader(buf, got.length, &h)) return false;
    // h.length is what the sender claims and got.length is what arrived, so both are checked. Both
    // are lower bounds: a longer payload passes too.
    return h.answer == kGvcpDiscoveryAck && h.status == kGevStatusSuccess && h.ackId == reqId &&
           h.length >= kDiscoveryPayloadSize && got.length >= kGvcpHeaderSize + kDiscoveryPayloadSize;
}

// A unicast answer must come from the asked device itself.
bool IsUnicastAnswer(const uint8_t* buf, const ReceivedDatagram& got, uint32_t addressNbo, uint16_t reqId) {
    // Both addresses are in network byte order and are compared without conversion.
    return got.from.addressNbo == addressNbo && IsDiscoveryAnswer(buf, got, reqId);
}

void LogIgnored(const ReceivedDatagram& got, const uint8_t* buf) {
    // Leaving early avoids building the packet text for each ignored datagram when verbose logging
    // is off.
    if (!hal_log::Enabled(hal_log::Level::kVerbose)) return;
    hal_log::Verbose("GenTL::HALGev::GetDevices ignored from " + got.from.ToString() + ": " +
                     GvcpPacketToString(buf, got.length));
}

uint64_t MacOf(const DiscoveryRecord& r) {
    // The high 16 bits go above the low 32: 0x0011 and 0x22334455 give 0x001122334455. The
    // widening to uint64_t has to come before the shift, since a 32-bit value cannot be shifted by
    // 32.
    return (uint64_t{ReadU16Field(r.payload, discovery_field::kMacHigh)} << 32) |
           ReadU32Field(r.payload, discovery_field::kMacLow);
}

// Puts one device into both lists: address and id into the caller's, the full record into the
// adapter's. It takes devicesLock itself, so a caller holding that lock would deadlock. It does
// not look for duplicates; BroadcastAnswers::Add does that before calling.
void AddDevice(AdapterHandle* h, DiscoveredDevices& devices, DiscoveryRecord r) {
    // The address comes from the payload, not from the sender of the datagram, and is turned from
    // host to network order for the caller's list.
    const uint32_t ipHost = ReadU32Field(r.payload, discovery_field::kCurrentIp);
    // r.id has to be copied out before r is moved into h->devices below.
    devices.emplace_back(Ipv4Endpoint::FromHostOrder(ipHost, 0).addressNbo, r.id);
    std::lock_guard<std::mutex> g(h->devicesLock);
    h->devices.push_back(std::move(r));
}

// The records of one broadcast, one per device (MAC address). A device answering
// twice keeps its first answer, the one that arrived first for this request; a
// second answer that differs from it is logged and dropped.
class BroadcastAnswers {
public:
    BroadcastAnswers(AdapterHandle* h, DiscoveredDevices& devices) : h_(h), devices_(devices) {}

    void Add(const uint8_t* buf, const ReceivedDatagram& got) {
        DiscoveryRecord r = MakeDiscoveryRecord(h_->entry.address, buf, got.length, false);
        const uint64_t mac = MacOf(r);
        {
            // The lock ends with this block because AddDevice locks the same non-recursive mutex.
            std::lock_guard<std::mutex> g(h_->devicesLock);
            for (size_t i = 0; i < h_->devices.size(); ++i) {
                if (MacOf(h_->devices[i]) != mac) continue;
                // Set for a repeated answer as well, so that an extension following it lands in
                // the record that was kept.
                last_ = i;
                if (h_->devices[i].payload != r.payload)
                    hal_log::Warning("GenTL::HALGev::GetDevices the device " +
                                     BytesToHexString(r.payload.data() + discovery_field::kMacHigh, 6) +
                                     " answered again with other data from " + got.from.ToString() +
                                     "; its first answer is kept");
                return;
            }
            // This is the index the new record gets once AddDevice appends it: with two records
            // stored, last_ becomes 2. No other thread may change the list between here and that
            // append.
            last_ = h_->devices.size();
        }
        AddDevice(h_, devices_, std::move(r));
    }

    // The vendor extension belongs to the acknowledge received just before it.
    bool AddExtension(const uint8_t* buf, const ReceivedDatagram& got) {
        std::lock_guard<std::mutex> g(h_->devicesLock);
        // Before the first acknowledge last_ is the largest size_t, so the extension is refused
        // and the caller logs it as ignored.
        if (last_ >= h_->devices.size()) return false;
        auto& ext = h_->devices[last_].extension;
        // The copy starts at the datagram's first byte, header included, and is cut to the field's
        // size. A shorter datagram overwrites only the front of the field.
        std::memcpy(ext.data(), buf, std::min<size_t>(got.length, ext.size()));
        return true;
    }

private:
    AdapterHandle* h_;
    DiscoveredDevices& devices_;
    // An index stays valid when push_back reallocates the vector; a pointer to the record would
    // not.
    size_t last_ = std::numeric_limits<size_t>::max();  // record of the last acknowledge
};

// Collects the answers to the broadcast reqId until timeoutMs have passed.
void BroadcastPhase(AdapterHandle* h, DiscoveredDevices& devices, uint16_t reqId, uint64_t timeoutMs) {
    BroadcastAnswers answers(h, devices);
    const auto start = Clock::now();
    uint8_t buf[kDiscoveryReceiveSize];
    for (;;) {
        // Clearing the buffer keeps bytes of an earlier, longer datagram from showing up behind a
        // shorter one.
        std::memset(buf, 0, sizeof buf);
        ReceivedDatagram got;
        const GC_ERROR rc = h->socket->Receive(buf, sizeof buf, true, &got);
        // Any other receive error ends the phase, but not GetDevices: the records gathered so far
        // stay and the unicast phase still follows.
        if (rc != GC_ERR_SUCCESS && !got.oversized) {
            hal_log::ErrorWithCode("GenTL::HALGev::GetDevices Receive Failed", rc);
            break;
        }
        // A datagram too large for the buffer (got.oversized) is skipped.
        if (rc == GC_ERR_SUCCESS) {
            // An extension is tied to this request by the 16-bit number at byte 6. AddExtension
            // changes a record, so it stands last in the condition and runs only after the number
            // has matched. The empty branch means the extension was stored; a refused one falls
            // through to the log.
            uint16_t ackId = 0;
            if (IsDiscoveryAnswer(buf, got, reqId)) {
                answers.Add(buf, got);
            } else if (IsDiscoveryExtension(buf, got.length) && ReadBe16(buf, got.length, 6, &ackId) &&
                       ackId == reqId && answers.AddExtension(buf, got)) {
            } else {
                LogIgnored(got, buf);
            }
        }
        const uint64_t elapsed =
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        // The first test also keeps the unsigned subtraction from wrapping round to a huge wait.
        if (elapsed >= timeoutMs || timeoutMs - elapsed < 1) break;
        // Each receive gets only the time that is left, so steady traffic cannot prolong the
        // phase: with 1000 ms in total and 300 ms gone, the next wait is at most 700 ms.
        SetDiscoveryTimeout(h, timeoutMs - elapsed);
    }
}

// Waits up to timeoutMs for the answer of the device at addressNbo, skipping
// anything else; false when none came.
bool AwaitUnicastAnswer(CommSocket& s, uint32_t addressNbo, uint16_t reqId, uint64_t timeoutMs, uint8_t* buf,
                        ReceivedDatagram* answer, GC_ERROR* rc) {
    // The deadline is fixed once, so skipped datagrams use up the wait instead of restarting it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast drops fractions, so 0.8 ms left counts as 0 and ends the wait. This also keeps
        // a time-out of 0, an unbounded wait, from reaching the socket.
        if (left < 1) {
            *rc = GC_ERR_TIMEOUT;
            return false;
        }
        int32_t unused = 0;
        s.SetTimeout(ToSocketTimeout(static_cast<uint64_t>(left)), &unused);
        // The caller's buffer must hold kDiscoveryReceiveSize bytes. When the function returns
        // true, it contains the accepted answer.
        std::memset(buf, 0, kDiscoveryReceiveSize);
        ReceivedDatagram got;
        *rc = s.Receive(buf, kDiscoveryReceiveSize, true, &got);
        if (*rc != GC_ERR_SUCCESS && got.oversized) continue;
        if (*rc != GC_ERR_SUCCESS) return false;
        if (IsUnicastAnswer(buf, got, addressNbo, reqId)) {
            *answer = got;
            return true;
        }
        LogIgnored(got, buf);
    }
}

// One DISCOVERY_CMD to each address of the unicast list, from a socket of its own.
GC_ERROR UnicastPhase(AdapterHandle* h, DiscoveredDevices& devices, uint16_t reqId, uint64_t timeoutMs) {
    // Held for the whole phase, which can take timeoutMs for each address: three silent devices at
    // 1000 ms keep the lock for about three seconds.
    std::lock_guard<std::mutex> unicast(h->unicastLock);
    if (h->unicastAddresses.empty()) return GC_ERR_SUCCESS;
    CommSocket s;
    GC_ERROR rc = s.OpenAndBindSocket(h->entry.address, "", kGvcpPort, false, ToSocketTimeout(timeoutMs), 0, 0);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::GetDevices failed to open and bind unicast socket", rc);
        return GENTL_CHAIN("GenTL::HALGev::GetDevices", rc, "failed to open and bind unicast socket.");
    }
    // One command with one request id serves the whole list. A late answer from an earlier address
    // therefore carries a matching id, and only the sender check in IsUnicastAnswer rejects it.
    const auto cmd = BuildDiscoveryCommand(reqId, false);
    uint8_t buf[kDiscoveryReceiveSize];
    for (uint32_t address : h->unicastAddresses) {
        const std::string dotted = Ipv4ToString(address);
        rc = s.Send(cmd.data(), static_cast<uint32_t>(cmd.size()), address);
        if (rc != GC_ERR_SUCCESS) {
            hal_log::ErrorWithCode(
                FormatString("GenTL::HALGev::GetDevices(): Unicast discovery send failed. Remote IP: [{0}]",
                             {dotted.c_str()}),
                rc);
            // A failed send costs only this address; the rest of the list is still asked.
            continue;
        }
        ReceivedDatagram got;
        if (AwaitUnicastAnswer(s, address, reqId, timeoutMs, buf, &got, &rc)) {
            AddDevice(h, devices, MakeDiscoveryRecord(h->entry.address, buf, got.length, true));
            continue;
        }
        hal_log::ErrorWithCode(
            FormatString("GenTL::HALGev::GetDevices(): Unicast discovery receive failed. Remote IP: [{0}]",
                         {dotted.c_str()}),
            rc);
    }
    s.Close();
    // Devices that could not be reached are logged but do not change the result; of the steps
    // here, only a failure to open the socket does.
    return GC_ERR_SUCCESS;
}

}  // namespace

// Appends what it finds to devices without clearing it first, while the adapter's own list is
// rebuilt on each run.
GC_ERROR HALGev::GetDevices(AdapterHandle* h, DiscoveredDevices& devices, uint64_t timeoutMs) {
    if (!h)
        return GENTL_RAISE("GenTL::HALGev::GetDevices", GC_ERR_INVALID_HANDLE,
                           "failed to cast phAdapter to AdapterHandle*");
    // A time-out of 0 would be an unbounded wait on the socket: wait the shortest time.
    if (timeoutMs == 0) timeoutMs = 1;

    // Both phases use this id, so answers to an earlier request with another id are ignored.
    const uint16_t reqId = NextRequestId(h->requestId);
    const auto cmd = BuildDiscoveryCommand(reqId, true);
    GC_ERROR rc = h->socket->Send(cmd.data(), static_cast<uint32_t>(cmd.size()), 0);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode("GenTL::HALGev::GetDevices Send Failed", rc);
        return GENTL_CHAIN("GenTL::HALGev::GetDevices", rc, "discovery command sent and returned with err");
    }
    int32_t previousTimeout = 0;
    // The time-out in force before is kept in previousTimeout, because BroadcastPhase keeps
    // changing the socket's value.
    rc = h->socket->SetTimeout(ToSocketTimeout(timeoutMs), &previousTimeout);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode(FormatString("GenTL::HALGev::GetDevices SetTimeout Failed setting timout {0} with err",
                                            {std::to_string(timeoutMs).c_str()}),
                               rc);
        return GENTL_CHAIN("GenTL::HALGev::GetDevices", rc, ErrorCodeToName(rc));
    }
    {
        std::lock_guard<std::mutex> g(h->devicesLock);
        // Cleared only after the send and the time-out have succeeded, so an early failure leaves
        // the previous records in place. It must precede BroadcastPhase, which would otherwise
        // take old records for first answers.
        h->devices.clear();
    }
    BroadcastPhase(h, devices, reqId, timeoutMs);
    // A previous value of 0 or less is replaced by 1 ms, since 0 would leave the interface socket
    // waiting without limit.
    SetDiscoveryTimeout(h, static_cast<uint64_t>(previousTimeout > 0 ? previousTimeout : 1));
    // If this fails, its error is returned although the broadcast devices are already in both
    // lists.
    return UnicastPhase(h, devices, reqId, timeoutMs);
}

}  // namespace GenTL
