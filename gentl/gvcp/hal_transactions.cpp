// The six acknowledged register and memory transactions of an opened device.
#include <cstring>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/gvcp/transaction_engine.h"

namespace GenTL {

namespace {

constexpr const char* kNullDevice = "failed to cast phDevice to DeviceHandle*";
constexpr const char* kNullHDevice = "failed to cast hDevice to DeviceHandle*";

constexpr TransactionTexts kReadRegTexts{
    "GenTL::HALGev::ReadReg",
    "GenTL::HALGev::ReadReg Send Failed",
    "GenTL::HALGev::ReadReg Receive Failed",
    "GenTL::HALGev::ReadReg Ack is invalid",
    "GenTL::HALGev::ReadReg Ack is invalid: reqID Sent: {0} reqID Recv: {1}",
    "GenTL::HALGev::ReadReg Ack is invalid: ",
};
constexpr TransactionTexts kWriteRegTexts{
    "GenTL::HALGev::WriteReg",
    "GenTL::HALGev::WriteReg Send Failed",
    "GenTL::HALGev::WriteReg Receive Failed",
    "GenTL::HALGev::WriteReg Ack is invalid",
    "GenTL::HALGev::WriteReg Ack is invalid: reqID Sent: {0} reqID Recv {1}",
    nullptr,
};
constexpr TransactionTexts kReadRegBlockTexts{
    "GenTL::HALGev::ReadRegBlock",
    "GenTL::HALGev::ReadRegBlock Send Failed",
    "GenTL::HALGev::ReadRegBlock Receive Failed",
    "GenTL::HALGev::ReadRegBlock Ack is invalid",
    "GenTL::HALGev::ReadRegBlock Ack is invalid: reqID Sent: {0} reqID Recv {1}",
    "GenTL::HALGev::ReadRegBlock Ack is invalid: ",
};
constexpr TransactionTexts kWriteRegBlockTexts{
    "GenTL::HALGev::WriteRegBlock",
    "GenTL::HALGev::WriteRegBlock Send Failed",
    "GenTL::HALGev::WriteRegBlock Receive Failed",
    "GenTL::HALGev::WriteRegBlock Ack is invalid",
    nullptr,
    "GenTL::HALGev::WriteRegBlock is invalid: ",
};
constexpr TransactionTexts kReadMemTexts{
    "GenTL::HALGev::ReadMem",
    "GenTL::HALGev::ReadMem Send Failed",
    "GenTL::HALGev::ReadMem Receive Failed",
    "GenTL::HALGev::ReadMem Ack is invalid",
    "GenTL::HALGev::ReadReg Ack is invalid: reqID Sent: {0} reqID Recv {1}",
    "GenTL::HALGev::ReadMem Ack is invalid: ",
};
constexpr TransactionTexts kWriteMemTexts{
    "GenTL::HALGev::WriteMem",
    "GenTL::HALGev::WriteMem Send Failed",
    "GenTL::HALGev::WriteMem Ack Receive Failed",
    "GenTL::HALGev::WriteMem Ack Ack is invalid",
    "GenTL::HALGev::WriteMem Ack is invalid: reqID Sent: {0} reqID Recv: {1}",
    "GenTL::HALGev::WriteMem is invalid: ",
};

// A write acknowledge: reserved and index, 4 bytes.
constexpr uint16_t kWriteAckLength = 4;
constexpr uint32_t kWriteAckReceiveSize = kGvcpHeaderSize + kWriteAckLength;

bool Usable(const DeviceHandle* d) { return d && d->socket; }

uint32_t ValueAt(const uint8_t* ack, size_t offset) {
    uint32_t v = 0;
    ReadBe32(ack, kGvcpMaxPacketSize, offset, &v);
    return v;
}

std::string TooMany(uint64_t count, uint64_t limit) {
    return "count " + std::to_string(count) + " is more than one command holds (" + std::to_string(limit) + ")";
}

}  // namespace

GC_ERROR HALGev::ReadReg(DeviceHandle* d, uint32_t address, uint32_t* value) {
    if (!Usable(d)) return StoreError(GC_ERR_INVALID_HANDLE, ErrorCodeToText(GC_ERR_INVALID_HANDLE));
    if (!value) return GENTL_RAISE("GenTL::HALGev::ReadReg", GC_ERR_INVALID_PARAMETER, "null value pointer");
    GvcpCommand cmd;
    const uint16_t reqId = NextRequestId(d->requestId);
    EncodeReadRegCommand(reqId, address, 1, &cmd);
    uint64_t retries = 3;
    if (GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    const AckExpectation expect{kGvcpReadRegAck, 4, kGvcpHeaderSize + 4};
    uint8_t ack[kGvcpMaxPacketSize];
    const GC_ERROR rc = RunTransaction(*d, retries, cmd, reqId, address, expect, kReadRegTexts, ack);
    if (rc == GC_ERR_SUCCESS) *value = ValueAt(ack, kGvcpHeaderSize);
    return rc;
}

GC_ERROR HALGev::WriteReg(DeviceHandle* d, uint32_t address, uint32_t value) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::WriteReg", GC_ERR_INVALID_HANDLE, kNullHDevice);
    GvcpCommand cmd;
    const uint16_t reqId = NextRequestId(d->requestId);
    EncodeWriteRegCommand(reqId, address, &value, 1, false, &cmd);
    uint64_t retries = 3;
    if (GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    const AckExpectation expect{kGvcpWriteRegAck, kWriteAckLength, kWriteAckReceiveSize};
    uint8_t ack[kGvcpMaxPacketSize];
    return RunTransaction(*d, retries, cmd, reqId, address, expect, kWriteRegTexts, ack);
}

GC_ERROR HALGev::ReadRegBlock(DeviceHandle* d, uint32_t first, uint32_t* values, uint64_t count) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::ReadRegBlock", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (count > kMaxReadRegCount)
        return GENTL_RAISE("GenTL::HALGev::ReadRegBlock", GC_ERR_INVALID_PARAMETER, TooMany(count, kMaxReadRegCount));
    if (count > 0 && !values)
        return GENTL_RAISE("GenTL::HALGev::ReadRegBlock", GC_ERR_INVALID_PARAMETER, "null values pointer");
    GvcpCommand cmd;
    const uint16_t reqId = NextRequestId(d->requestId);
    EncodeReadRegCommand(reqId, first, count, &cmd);
    uint64_t retries = 3;
    if (GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    const auto payload = static_cast<uint16_t>(4 * count);
    const AckExpectation expect{kGvcpReadRegAck, payload, kGvcpHeaderSize + payload};
    uint8_t ack[kGvcpMaxPacketSize];
    const GC_ERROR rc = RunTransaction(*d, retries, cmd, reqId, first, expect, kReadRegBlockTexts, ack);
    if (rc == GC_ERR_SUCCESS)
        for (uint64_t i = 0; i < count; ++i) values[i] = ValueAt(ack, kGvcpHeaderSize + 4 * i);
    return rc;
}

GC_ERROR HALGev::WriteRegBlock(DeviceHandle* d, uint32_t first, const uint32_t* values, uint64_t count) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::WriteRegBlock", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (count > kMaxWriteRegCount)
        return GENTL_RAISE("GenTL::HALGev::WriteRegBlock", GC_ERR_INVALID_PARAMETER,
                           TooMany(count, kMaxWriteRegCount));
    if (count > 0 && !values)
        return GENTL_RAISE("GenTL::HALGev::WriteRegBlock", GC_ERR_INVALID_PARAMETER, "null values pointer");
    GvcpCommand cmd;
    const uint16_t reqId = NextRequestId(d->requestId);
    EncodeWriteRegCommand(reqId, first, values, count, true, &cmd);
    uint64_t retries = 3;
    if (GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    const AckExpectation expect{kGvcpWriteRegAck, kWriteAckLength, kWriteAckReceiveSize};
    uint8_t ack[kGvcpMaxPacketSize];
    return RunTransaction(*d, retries, cmd, reqId, first, expect, kWriteRegBlockTexts, ack);
}

GC_ERROR HALGev::ReadMem(DeviceHandle* d, uint32_t address, void* buffer, uint64_t size) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::ReadMem", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (size > kGvcpMaxMemPayload) return StoreError(GC_ERR_INVALID_PARAMETER, ErrorCodeToText(GC_ERR_INVALID_PARAMETER));
    if (size > 0 && !buffer) return GENTL_RAISE("GenTL::HALGev::ReadMem", GC_ERR_INVALID_PARAMETER, "null buffer");
    const auto rounded = static_cast<uint32_t>(RoundUpToMultipleOf4(size));
    GvcpCommand cmd;
    const uint16_t reqId = NextRequestId(d->requestId);
    EncodeReadMemCommand(reqId, address, rounded, &cmd);
    uint64_t retries = 3;
    if (GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    const AckExpectation expect{kGvcpReadMemAck, static_cast<uint16_t>(4 + rounded), kGvcpHeaderSize + 4 + rounded};
    uint8_t ack[kGvcpMaxPacketSize];
    const GC_ERROR rc = RunTransaction(*d, retries, cmd, reqId, address, expect, kReadMemTexts, ack);
    if (rc == GC_ERR_SUCCESS && size > 0) std::memcpy(buffer, ack + kGvcpHeaderSize + 4, static_cast<size_t>(size));
    return rc;
}

GC_ERROR HALGev::WriteMem(DeviceHandle* d, uint32_t address, const void* data, uint64_t size) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::WriteMem", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (size > kGvcpMaxMemPayload) return StoreError(GC_ERR_INVALID_PARAMETER, ErrorCodeToText(GC_ERR_INVALID_PARAMETER));
    if (size > 0 && !data) return GENTL_RAISE("GenTL::HALGev::WriteMem", GC_ERR_INVALID_PARAMETER, "null data");
    const auto rounded = static_cast<uint16_t>(RoundUpToMultipleOf4(size));
    GvcpCommand cmd;
    const uint16_t reqId = NextRequestId(d->requestId);
    EncodeWriteMemCommand(reqId, address, data, size, &cmd);
    uint64_t retries = 3;
    if (GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    const AckExpectation expect{kGvcpWriteMemAck, kWriteAckLength, kWriteAckReceiveSize, true, rounded};
    uint8_t ack[kGvcpMaxPacketSize];
    return RunTransaction(*d, retries, cmd, reqId, address, expect, kWriteMemTexts, ack);
}

}  // namespace GenTL
