#pragma once
// GVCP command and acknowledge codes, GEV status codes, their name texts and the
// translation of a status into a GC_ERROR code; the protocol's size limits.

#include <cstdint>
#include <string>

#include "gentl/api/gc_error.h"

namespace GenTL {

enum GvcpCode : uint16_t {
    kGvcpUndefinedAck = 0x0000,
    kGvcpDiscoveryCmd = 0x0002,
    kGvcpDiscoveryAck = 0x0003,
    kGvcpForceIpCmd = 0x0004,
    kGvcpForceIpAck = 0x0005,
    kGvcpPacketResendCmd = 0x0040,
    kGvcpReadRegCmd = 0x0080,
    kGvcpReadRegAck = 0x0081,
    kGvcpWriteRegCmd = 0x0082,
    kGvcpWriteRegAck = 0x0083,
    kGvcpReadMemCmd = 0x0084,
    kGvcpReadMemAck = 0x0085,
    kGvcpWriteMemCmd = 0x0086,
    kGvcpWriteMemAck = 0x0087,
    kGvcpPendingAck = 0x0089,
    kGvcpEventCmd = 0x00C0,
    kGvcpEventAck = 0x00C1,
    kGvcpEventDataCmd = 0x00C2,
    kGvcpEventDataAck = 0x00C3,
    kGvcpActionCmd = 0x0100,
    kGvcpActionAck = 0x0101,
};

enum GevStatus : uint16_t {
    kGevStatusSuccess = 0x0000,
    kGevStatusPacketResend = 0x0100,
    kGevStatusNotImplemented = 0x8001,
    kGevStatusInvalidParameter = 0x8002,
    kGevStatusInvalidAddress = 0x8003,
    kGevStatusWriteProtect = 0x8004,
    kGevStatusBadAlignment = 0x8005,
    kGevStatusAccessDenied = 0x8006,
    kGevStatusBusy = 0x8007,
    kGevStatusError = 0x8FFF,
};

// Sizes of the control channel, in bytes unless said otherwise.
inline constexpr uint8_t kGvcpKey = 0x42;
inline constexpr uint16_t kGvcpPort = 3956;
inline constexpr uint32_t kGvcpHeaderSize = 8;
inline constexpr uint32_t kUdpHeaderSize = 8;
inline constexpr uint32_t kIpHeaderSize = 20;
inline constexpr uint32_t kGvcpMaxSize = 576;        // largest IP datagram
inline constexpr uint32_t kGvcpMaxPayload = 540;     // 576 - 20 - 8 - 8
inline constexpr uint32_t kGvcpMaxPacketSize = 548;  // header included
inline constexpr uint32_t kGvcpMaxMemPayload = 536;  // data bytes of one READMEM/WRITEMEM
inline constexpr uint32_t kGvcpMaxConcatReg = 135;   // 32-bit words per READREG/WRITEREG
inline constexpr uint32_t kGvcpAckLen = 598;

GC_ERROR GevStatusToGcError(uint16_t status);
std::string GetGvcpCommandName(uint16_t code);
std::string GetGvcpStatusName(uint32_t value);
// Upper-case hexadecimal, no prefix, no leading zeros; negatives as their 32-bit
// pattern (-1 gives "FFFFFFFF").
std::string ToHexString(int32_t value);
uint64_t RoundUpToMultipleOf4(uint64_t length);

}  // namespace GenTL
