/*
 * Turns GVCP command codes, GEV status values and protocol constants into text, and a status into
 * the GC_ERROR code for it. Two constant tables hold the data and each lookup scans one from the
 * front, so no state changes at run time. The status table serves both the translation and the
 * name lookup. Its order matters, because the translation reads only the leading entries.
 */
#include "gentl/gvcp/gvcp_codes.h"

#include <array>
#include <cstdio>

namespace GenTL {
namespace {

struct CodeName {
    uint16_t code;
    const char* name;
};

// 0x0042 is the key byte that opens a command header, not a command; it is listed so that it has a
// name too.
constexpr std::array<CodeName, 22> kCommandNames{{
    {0x0000, "UNDEFINED_ACK"}, {0x0002, "DISCOVERY_CMD"},    {0x0003, "DISCOVERY_ACK"}, {0x0004, "FORCEIP_CMD"},
    {0x0005, "FORCEIP_ACK"},   {0x0040, "PACKETRESEND_CMD"}, {0x0042, "GVCP_KEY"},      {0x0080, "READREG_CMD"},
    {0x0081, "READREG_ACK"},   {0x0082, "WRITEREG_CMD"},     {0x0083, "WRITEREG_ACK"},  {0x0084, "READMEM_CMD"},
    {0x0085, "READMEM_ACK"},   {0x0086, "WRITEMEM_CMD"},     {0x0087, "WRITEMEM_ACK"},  {0x0089, "PENDING_ACK"},
    {0x00C0, "EVENT_CMD"},     {0x00C1, "EVENT_ACK"},        {0x00C2, "EVENTDATA_CMD"}, {0x00C3, "EVENTDATA_ACK"},
    {0x0100, "ACTION_CMD"},    {0x0101, "ACTION_ACK"},
}};

struct StatusEntry {
    uint32_t value;
    const char* name;  // null: the status has no name of its own
    GC_ERROR error;
};

// Statuses with their translation, and the protocol constants (error unused) that
// share the name table.
constexpr std::array<StatusEntry, 34> kStatuses{{
    {0x0000, "GEV_STATUS_SUCCESS", GC_ERR_SUCCESS},
    {0x0100, "GEV_STATUS_PACKET_RESEND", GC_ERR_CUSTOM_ID},
    {0x8001, "GEV_STATUS_NOT_IMPLEMENTED", GC_ERR_NOT_IMPLEMENTED},
    {0x8002, "GEV_STATUS_INVALID_PARAMETER", GC_ERR_INVALID_PARAMETER},
    {0x8003, "GEV_STATUS_INVALID_ADDRESS", GC_ERR_INVALID_ADDRESS},
    {0x8004, "GEV_STATUS_WRITE_PROTECT", GC_ERR_ACCESS_DENIED},
    {0x8005, "GEV_STATUS_BAD_ALIGNMENT", GC_ERR_INVALID_ADDRESS},
    {0x8006, "GEV_STATUS_ACCESS_DENIED", GC_ERR_ACCESS_DENIED},
    {0x8007, "GEV_STATUS_BUSY", GC_ERR_BUSY},
    {0x8008, "GEV_STATUS_LOCAL_PROBLEM", GC_ERR_CUSTOM_ID},
    {0x8009, "GEV_STATUS_MSG_MISMATCH", GC_ERR_CUSTOM_ID},
    {0x800A, "GEV_STATUS_INVALID_PROTOCOL", GC_ERR_CUSTOM_ID},
    {0x800B, "GEV_STATUS_NO_MSG", GC_ERR_NO_DATA},
    {0x800C, "GEV_STATUS_PACKET_UNAVAILABLE", GC_ERR_NOT_AVAILABLE},
    {0x800D, "GEV_STATUS_DATA_OVERRUN", GC_ERR_CUSTOM_ID},
    {0x800E, "GEV_STATUS_INVALID_HEADER", GC_ERR_INVALID_PARAMETER},
    {0x800F, nullptr, GC_ERR_ERROR},
    {0x8010, "GEV_STATUS_PACKET_NOT_YET_AVAILABLE", GC_ERR_NOT_AVAILABLE},
    {0x8011, "GEV_STATUS_PACKET_AND_PREV_REMOVED_FROM_MEMORY", GC_ERR_OUT_OF_MEMORY},
    {0x8012, "GEV_STATUS_PACKET_REMOVED_FROM_MEMORY", GC_ERR_OUT_OF_MEMORY},
    {0x8013, "GEV_STATUS_NO_REF_TIME", GC_ERR_CUSTOM_ID},
    {0x8014, "GEV_STATUS_PACKET_TEMPORARILY_UNAVAILABLE", GC_ERR_NOT_AVAILABLE},
    {0x8015, "GEV_STATUS_OVERFLOW", GC_ERR_BUFFER_TOO_SMALL},
    {0x8016, "GEV_STATUS_ACTION_LATE", GC_ERR_TIMEOUT},
    {0x8FFF, "GEV_STATUS_ERROR", GC_ERR_ERROR},
    // Protocol constants: named, never translated.
    {8, "UDP_HaEADER_SIZE | GVCP_HEADER_SIZE", GC_ERR_ERROR},
    {20, "IP_HEADER_SIZE", GC_ERR_ERROR},
    {135, "GVCP_MAX_CONCAT_REG", GC_ERR_ERROR},
    {536, "GVCP_MAX_[READ|WRITE]MEM_LEN | GVCP_MAX_MEM_PAYLOAD", GC_ERR_ERROR},
    {540, "GVCP_MAX_PAYLOAD", GC_ERR_ERROR},
    {548, "GVCP_MAX_PACKET_SIZE", GC_ERR_ERROR},
    {576, "GVCP_MAX_SIZE", GC_ERR_ERROR},
    {598, "GVCP_ACK_LEN", GC_ERR_ERROR},
    {3956, "GVCP_PORT", GC_ERR_ERROR},
}};

// A new status must go before the protocol constants and raise this count. Appended at the end it
// would get a name but still translate as GC_ERR_ERROR.
constexpr size_t kStatusCount = 25;  // the first 25 entries are GEV statuses

}  // namespace

// Several statuses share one error, for example 0x8004 and 0x8006 both give GC_ERR_ACCESS_DENIED,
// so the status cannot be recovered from the result.
GC_ERROR GevStatusToGcError(uint16_t status) {
    for (size_t i = 0; i < kStatusCount; ++i)
        if (kStatuses[i].value == status) return kStatuses[i].error;
    return GC_ERR_ERROR;
}

std::string GetGvcpCommandName(uint16_t code) {
    for (const auto& e : kCommandNames)
        if (e.code == code) return e.name;
    return "NOT RECOGNIZED";
}

std::string GetGvcpStatusName(uint32_t value) {
    for (const auto& e : kStatuses)
        if (e.value == value && e.name) return e.name;
    // Reached by unlisted values and also by 0x800F, whose null name must not be turned into a
    // std::string.
    return "NOT RECOGNIZED";
}

std::string ToHexString(int32_t value) {
    char buf[16];
    // Eight digits and the terminator are the longest result, so the buffer cannot truncate it.
    std::snprintf(buf, sizeof buf, "%X", static_cast<uint32_t>(value));
    return buf;
}

// Adding 3 and clearing the two low bits gives 0 for 0, 8 for 5 and 8 for 8. Lengths above 2^64 -
// 4 wrap to 0.
uint64_t RoundUpToMultipleOf4(uint64_t length) { return (length + 3) & ~uint64_t{3}; }

}  // namespace GenTL
