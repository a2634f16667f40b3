/*
 * Builds and reads GVCP datagrams byte by byte in big-endian order, so neither host byte order nor
 * alignment matters. The header encoder and decoders rest on the Be16 and Be32 helpers, and the
 * decoders test the received size before they read. The acknowledge check adds sender and payload
 * length to that, and the text function reuses both header decoders to describe a datagram of
 * either direction. No state is kept between calls.
 */
#include "gentl/gvcp/gvcp_packet.h"

#include <cstdio>

#include "gentl/gvcp/gvcp_codes.h"

namespace GenTL {

void WriteBe16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}

void WriteBe32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

bool ReadBe16(const uint8_t* data, size_t received, size_t offset, uint16_t* value) {
    // The offset is compared first so that the subtraction cannot wrap. With 10 bytes received,
    // offset 8 passes and offset 9 fails, leaving *value untouched.
    if (!data || offset > received || received - offset < 2) return false;
    *value = static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
    return true;
}

bool ReadBe32(const uint8_t* data, size_t received, size_t offset, uint32_t* value) {
    if (!data || offset > received || received - offset < 4) return false;
    *value = (uint32_t{data[offset]} << 24) | (uint32_t{data[offset + 1]} << 16) | (uint32_t{data[offset + 2]} << 8) |
             data[offset + 3];
    return true;
}

// The caller provides at least 8 writable bytes at out; h.length counts the payload only, not
// these 8.
void EncodeCommandHeader(const GvcpCommandHeader& h, uint8_t* out) {
    out[0] = kGvcpKey;
    out[1] = h.flags;
    WriteBe16(out + 2, h.command);
    WriteBe16(out + 4, h.length);
    WriteBe16(out + 6, h.reqId);
}

bool DecodeCommandHeader(const uint8_t* data, size_t received, GvcpCommandHeader* h) {
    if (!data || received < kGvcpHeaderSize || data[0] != kGvcpKey) return false;
    h->flags = data[1];
    // The results of the three reads can be ignored: the size test above already covers bytes 2 to
    // 7.
    ReadBe16(data, received, 2, &h->command);
    ReadBe16(data, received, 4, &h->length);
    ReadBe16(data, received, 6, &h->reqId);
    return true;
}

// An acknowledge has no key byte to test, so 8 bytes of anything decode; telling whether it is the
// awaited answer is left to later checks.
bool DecodeAckHeader(const uint8_t* data, size_t received, GvcpAckHeader* h) {
    if (!data || received < kGvcpHeaderSize) return false;
    ReadBe16(data, received, 0, &h->status);
    ReadBe16(data, received, 2, &h->answer);
    ReadBe16(data, received, 4, &h->length);
    ReadBe16(data, received, 6, &h->ackId);
    return true;
}

bool DecodePendingAck(const uint8_t* data, size_t received, uint16_t* ms) {
    // Two payload bytes lie between the 8-byte header and this field, so a datagram needs 12 bytes
    // to yield a time.
    constexpr size_t kPendingTimeOffset = 10;  // u16 milliseconds to completion
    GvcpAckHeader h;
    if (!DecodeAckHeader(data, received, &h) || h.answer != kGvcpPendingAck) return false;
    // A PENDING_ACK without its time field cannot lengthen anything.
    return ReadBe16(data, received, kPendingTimeOffset, ms);
}

AckVerdict CheckAckDatagram(const uint8_t* data, size_t received, const tavric::platform::Ipv4Endpoint& from,
                            const tavric::platform::Ipv4Endpoint& expectedPeer, GvcpAckHeader* h) {
    // The sender is judged before the size, so a short datagram from elsewhere counts as foreign.
    if (!(from == expectedPeer)) return AckVerdict::kForeignSender;
    GvcpAckHeader hdr;
    if (!DecodeAckHeader(data, received, &hdr)) return AckVerdict::kTooShort;
    // The subtraction cannot wrap, since the decoder has just required 8 bytes. A length field of
    // 4 with 11 bytes received leaves 3 and is too short; surplus bytes are accepted.
    if (received - kGvcpHeaderSize < hdr.length) return AckVerdict::kTooShort;
    *h = hdr;
    return AckVerdict::kAccepted;
}

const char* AckVerdictName(AckVerdict v) {
    switch (v) {
        case AckVerdict::kAccepted:
            return "accepted";
        case AckVerdict::kTooShort:
            return "too short";
        case AckVerdict::kForeignSender:
            return "foreign sender";
    }
    return "?";
}

// The number of addresses is the caller's to limit: kGvcpMaxConcatReg, 135, gives 540 payload
// bytes and a packet of 548.
std::vector<uint8_t> BuildReadRegCommand(uint16_t reqId, const std::vector<uint32_t>& addresses) {
    std::vector<uint8_t> p(kGvcpHeaderSize + 4 * addresses.size());
    GvcpCommandHeader h;
    h.flags = kGvcpFlagAckRequired;
    h.command = kGvcpReadRegCmd;
    h.length = static_cast<uint16_t>(4 * addresses.size());
    h.reqId = reqId;
    EncodeCommandHeader(h, p.data());
    for (size_t i = 0; i < addresses.size(); ++i) WriteBe32(p.data() + kGvcpHeaderSize + 4 * i, addresses[i]);
    return p;
}

namespace {

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// Payload as 32-bit words, at most 8 of them, then "..." when more follow.
std::string Words(const uint8_t* data, size_t received, size_t from, size_t count) {
    std::string s = "[";
    for (size_t i = 0; i < count && i < 8; ++i) {
        uint32_t w = 0;
        if (!ReadBe32(data, received, from + 4 * i, &w)) break;
        if (i) s += ' ';
        s += Hex32(w);
    }
    if (count > 8) s += " ...";
    return s + "]";
}

// Codes whose payload is printed as 32-bit words; for the others, such as READMEM_ACK and
// WRITEMEM_CMD, the text ends after the header fields.
bool CarriesWords(uint16_t code) {
    switch (code) {
        case kGvcpReadRegCmd:
        case kGvcpReadRegAck:
        case kGvcpWriteRegCmd:
        case kGvcpReadMemCmd:
        case kGvcpPacketResendCmd:
        case kGvcpForceIpCmd:
        case kGvcpActionCmd:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string GvcpPacketToString(const uint8_t* data, size_t received) {
    if (!data || received < kGvcpHeaderSize) return "GVCP datagram of " + std::to_string(received) + " bytes (short)";
    std::string s;
    uint16_t code = 0, length = 0, id = 0;
    // An acknowledge starts with the high byte of its status. The statuses in the name table start
    // with 0x00, 0x01, 0x80 or 0x8F, so none of them is mistaken for the key 0x42.
    if (data[0] == kGvcpKey) {
        GvcpCommandHeader h;
        DecodeCommandHeader(data, received, &h);
        code = h.command;
        length = h.length;
        id = h.reqId;
        char flags[8];
        std::snprintf(flags, sizeof flags, "0x%02X", h.flags);
        s = GetGvcpCommandName(code) + " flags=" + flags;
    } else {
        GvcpAckHeader h;
        DecodeAckHeader(data, received, &h);
        code = h.answer;
        length = h.length;
        id = h.ackId;
        s = GetGvcpCommandName(code) + " status=" + GetGvcpStatusName(h.status);
    }
    s += " len=" + std::to_string(length) + " id=" + std::to_string(id);
    const size_t present = received - kGvcpHeaderSize;
    if (present < length) s += " (payload cut: " + std::to_string(present) + " bytes present)";
    // Limits the dump to bytes that were both announced and received. A length of 8 with 5 bytes
    // present gives 5, which prints one word and drops the odd byte.
    const size_t usable = present < length ? present : length;
    if (CarriesWords(code) && usable >= 4)
        s += " " + Words(data, kGvcpHeaderSize + usable, kGvcpHeaderSize, usable / 4);
    return s;
}

}  // namespace GenTL
