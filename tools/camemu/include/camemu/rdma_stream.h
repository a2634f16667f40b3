#pragma once
// The emulated camera's RDMA stream channel: its mode, its faults and its counters.
//
// In an RDMA mode the camera listens on TCP <address>:3956 and speaks the host's
// RDMA provider stand-in (the message format of platform/tcp_rdma_provider.h,
// written out again in tools/README.md): every RDMA Send of the camera is one data
// message into a receive the host has posted, and the host grants one credit per
// receive it makes available with a 4-byte data message 01 00 00 01. No GVSP
// datagram goes out in these modes.

#include <cstdint>
#include <string>

namespace tavric::camemu {

enum class RdmaMode {
    kOff,
    kGvsp,   // per frame: GVSP leader, payload, GVSP trailer, one credit each
    kGenDc,  // per frame: GenDC descriptor and payload, one credit
};

// "gvsp", "gendc" (and "off").
bool ParseRdmaMode(const std::string& text, RdmaMode* mode);

struct RdmaStreamFaults {
    // Every connection accepted while this is set is cut (closed without a
    // disconnect message) after this many messages (0: never).
    uint32_t close_after_messages = 0;
    uint32_t payload_extra_bytes = 0;  // every payload message this much longer than PayloadSize
};

// Counters, monotonic from Start().
struct RdmaStreamStats {
    uint64_t connections = 0;  // requests accepted
    uint64_t rejects = 0;      // requests refused
    uint64_t credits = 0;      // well-formed credits received
    uint64_t bad_credits = 0;  // other messages from the host, ignored
    uint64_t frames_sent = 0;
    uint64_t frames_skipped = 0;  // short of credits while a host was connected
};

}  // namespace tavric::camemu
