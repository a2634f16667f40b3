// The six acknowledged register and memory transactions of an opened device.
#include <cstring>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/request_id.h"
#include "gentl/gvcp/transaction_engine.h"
#include "gentl/gvcp/transaction_packets.h"

namespace GenTL {

namespace {

constexpr const char* kNullDevice = "failed to cast phDevice to DeviceHandle*";
constexpr const char* kNullHDevice = "failed to cast hDevice to DeviceHandle*";

// Entries go by position: function name, send failure, receive failure, invalid acknowledge,
// request id mismatch with {0} for the sent and {1} for the received id, and a prefix for further
// detail.
constexpr TransactionTexts kReadRegTexts{
    "GenTL::HALGev::ReadReg",
    "GenTL::HALGev::ReadReg Send Failed",
    "GenTL::HALGev::ReadReg Receive Failed",
    "GenTL::HALGev::ReadReg Ack is invalid",
    "GenTL::HALGev::ReadReg Ack is invalid: reqID Sent: {0} reqID Recv: {1}",
    "GenTL::HALGev::ReadReg Ack is invalid: ",
};
// The last entry is null here, and the fifth is null for WriteRegBlock, so whatever reads a table
// must allow for a missing text.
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

// Each of the six operations tests this before anything else, because the request id counter, the
// lock and the socket are all reached through d.
bool Usable(const DeviceHandle* d) { return d && d->socket; }

// The value word at offset of an accepted acknowledge of received bytes.
uint32_t ValueAt(const uint8_t* ack, uint32_t received, size_t offset) {
    // Starts at 0 so that a read that stores nothing gives 0 and not an indeterminate value.
    uint32_t v = 0;
    ReadBe32(ack, received, offset, &v);
    return v;
}

// The acknowledge received for one register or memory command.
struct Answer {
    // Left uninitialised: only the first length bytes mean anything, and only after Run has
    // returned success.
    uint8_t bytes[kGvcpMaxPacketSize];
    uint32_t length = 0;
};

// Runs cmd on d with the producer's retry count; address names it in descriptions.
GC_ERROR Run(HALGev& hal, DeviceHandle& d, const GvcpCommand& cmd, uint32_t address, const AckRule& rule,
             const TransactionTexts& texts, Answer* answer) {
    // Read anew for every transaction, so a change by SetMaxRetries reaches the next command
    // without reopening the device.
    uint64_t retries = 3;
    // Sets the default again because a failed call may have changed retries. By the settings rule,
    // attempts = retries + 1, 3 retries mean 4 attempts.
    if (hal.GetMaxRetries(retries) != GC_ERR_SUCCESS) retries = 3;
    // The transaction only borrows: cmd, texts, the lock and d are passed by pointer and must
    // outlive RunTransaction. They do, since the caller keeps cmd on its stack until Run returns.
    GvcpTransaction t;
    t.command = cmd.bytes.data();
    t.commandSize = cmd.size;
    t.ack = rule;
    t.attempts = AttemptsForRetries(retries);
    t.address = address;
    t.texts = &texts;
    // The lock is handed over, not taken here. The caller has already drawn the request id and
    // encoded the command by now, so both happen outside this lock.
    t.lock = &d.transactionLock;
    t.connection = &d;
    // bytes is an array member, so sizeof gives the full kGvcpMaxPacketSize; turned into a pointer
    // it would give the size of the pointer.
    return RunTransaction(d, t, answer->bytes, sizeof answer->bytes, &answer->length);
}

// For example, a count of 9 against a limit of 8 gives "count 9 is more than one command holds
// (8)".
std::string TooMany(uint64_t count, uint64_t limit) {
    return "count " + std::to_string(count) + " is more than one command holds (" + std::to_string(limit) + ")";
}

}  // namespace

// Encodes a one-register command with a fresh request id, has Run exchange it for an acknowledge,
// and decodes the word after the header. *value is written on success only, so the caller's old
// value survives a failure.
GC_ERROR HALGev::ReadReg(DeviceHandle* d, uint32_t address, uint32_t* value) {
    if (!Usable(d)) return StoreError(GC_ERR_INVALID_HANDLE, ErrorCodeToText(GC_ERR_INVALID_HANDLE));
    if (!value) return GENTL_RAISE("GenTL::HALGev::ReadReg", GC_ERR_INVALID_PARAMETER, "null value pointer");
    GvcpCommand cmd;
    EncodeReadRegCommand(NextRequestId(d->requestId), address, 1, &cmd);
    Answer ack;
    // The 4 is the expected payload length: one register value of 4 bytes.
    const GC_ERROR rc = Run(*this, *d, cmd, address, {AckSender::kPeer, kGvcpReadRegAck, 4}, kReadRegTexts, &ack);
    if (rc == GC_ERR_SUCCESS) *value = ValueAt(ack.bytes, ack.length, kGvcpHeaderSize);
    return rc;
}

GC_ERROR HALGev::WriteReg(DeviceHandle* d, uint32_t address, uint32_t value) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::WriteReg", GC_ERR_INVALID_HANDLE, kNullHDevice);
    GvcpCommand cmd;
    // Shares the encoder with WriteRegBlock by passing the parameter's own address as an array of
    // one; the fifth argument, false here and true there, tells the two apart.
    EncodeWriteRegCommand(NextRequestId(d->requestId), address, &value, 1, false, &cmd);
    Answer ack;
    return Run(*this, *d, cmd, address, {AckSender::kPeer, kGvcpWriteRegAck, kWriteAckLength}, kWriteRegTexts, &ack);
}

// Reads up to kMaxReadRegCount registers in one command. A larger count is refused, not split, so
// callers divide long ranges themselves.
GC_ERROR HALGev::ReadRegBlock(DeviceHandle* d, uint32_t first, uint32_t* values, uint64_t count) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::ReadRegBlock", GC_ERR_INVALID_HANDLE, kNullDevice);
    // Must come before the encoding and the 16-bit cast below. Unchecked, 16385 registers would
    // need 65540 payload bytes, which the cast would cut to 4.
    if (count > kMaxReadRegCount)
        return GENTL_RAISE("GenTL::HALGev::ReadRegBlock", GC_ERR_INVALID_PARAMETER, TooMany(count, kMaxReadRegCount));
    // A null pointer is accepted with count 0. Such a call still sends a command and expects an
    // acknowledge with 0 payload bytes.
    if (count > 0 && !values)
        return GENTL_RAISE("GenTL::HALGev::ReadRegBlock", GC_ERR_INVALID_PARAMETER, "null values pointer");
    GvcpCommand cmd;
    EncodeReadRegCommand(NextRequestId(d->requestId), first, count, &cmd);
    const auto payload = static_cast<uint16_t>(4 * count);
    Answer ack;
    const GC_ERROR rc =
        Run(*this, *d, cmd, first, {AckSender::kPeer, kGvcpReadRegAck, payload}, kReadRegBlockTexts, &ack);
    // Nothing is stored unless the whole transaction succeeded, so values never holds a partly
    // read block. Register i sits 4 * i bytes past the header; register 2, for example, at header
    // size + 8.
    if (rc == GC_ERR_SUCCESS)
        for (uint64_t i = 0; i < count; ++i) values[i] = ValueAt(ack.bytes, ack.length, kGvcpHeaderSize + 4 * i);
    return rc;
}

GC_ERROR HALGev::WriteRegBlock(DeviceHandle* d, uint32_t first, const uint32_t* values, uint64_t count) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::WriteRegBlock", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (count > kMaxWriteRegCount)
        return GENTL_RAISE("GenTL::HALGev::WriteRegBlock", GC_ERR_INVALID_PARAMETER, TooMany(count, kMaxWriteRegCount));
    if (count > 0 && !values)
        return GENTL_RAISE("GenTL::HALGev::WriteRegBlock", GC_ERR_INVALID_PARAMETER, "null values pointer");
    GvcpCommand cmd;
    EncodeWriteRegCommand(NextRequestId(d->requestId), first, values, count, true, &cmd);
    Answer ack;
    // The acknowledge length is the same 4 bytes for any count. The caller gets only the result
    // code, not how many registers were written before a failure.
    return Run(*this, *d, cmd, first, {AckSender::kPeer, kGvcpWriteRegAck, kWriteAckLength}, kWriteRegBlockTexts, &ack);
}

// Reads whole 4-byte words from the device but copies only the size bytes asked for, so the
// padding never reaches the caller's buffer.
GC_ERROR HALGev::ReadMem(DeviceHandle* d, uint32_t address, void* buffer, uint64_t size) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::ReadMem", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (size > kGvcpMaxMemPayload)
        return StoreError(GC_ERR_INVALID_PARAMETER, ErrorCodeToText(GC_ERR_INVALID_PARAMETER));
    // A null buffer passes with size 0, which is why the copy below also tests size > 0 before it
    // touches the buffer.
    if (size > 0 && !buffer) return GENTL_RAISE("GenTL::HALGev::ReadMem", GC_ERR_INVALID_PARAMETER, "null buffer");
    // For size 5 this is 8: the command asks for 8 bytes, the acknowledge must carry 4 + 8 = 12,
    // and 5 are copied out.
    const auto rounded = static_cast<uint32_t>(RoundUpToMultipleOf4(size));
    GvcpCommand cmd;
    EncodeReadMemCommand(NextRequestId(d->requestId), address, rounded, &cmd);
    Answer ack;
    const GC_ERROR rc =
        Run(*this, *d, cmd, address, {AckSender::kPeer, kGvcpReadMemAck, static_cast<uint16_t>(4 + rounded)},
            kReadMemTexts, &ack);
    // The accepted acknowledge holds the address echo and all rounded bytes.
    if (rc == GC_ERR_SUCCESS && size > 0 && ack.length >= kGvcpHeaderSize + 4 + size)
        std::memcpy(buffer, ack.bytes + kGvcpHeaderSize + 4, static_cast<size_t>(size));
    return rc;
}

// Checks its arguments in the same order as ReadMem: handle, then size limit, then pointer. A call
// with several faults reports the first of these.
GC_ERROR HALGev::WriteMem(DeviceHandle* d, uint32_t address, const void* data, uint64_t size) {
    if (!Usable(d)) return GENTL_RAISE("GenTL::HALGev::WriteMem", GC_ERR_INVALID_HANDLE, kNullDevice);
    if (size > kGvcpMaxMemPayload)
        return StoreError(GC_ERR_INVALID_PARAMETER, ErrorCodeToText(GC_ERR_INVALID_PARAMETER));
    if (size > 0 && !data) return GENTL_RAISE("GenTL::HALGev::WriteMem", GC_ERR_INVALID_PARAMETER, "null data");
    // The encoder gets the true size, while the acknowledge rule gets the rounded one: for 5 bytes
    // of data, 5 and 8. Keep the two apart when changing either call.
    const auto rounded = static_cast<uint16_t>(RoundUpToMultipleOf4(size));
    GvcpCommand cmd;
    EncodeWriteMemCommand(NextRequestId(d->requestId), address, data, size, &cmd);
    Answer ack;
    return Run(*this, *d, cmd, address, {AckSender::kPeer, kGvcpWriteMemAck, kWriteAckLength, true, rounded},
               kWriteMemTexts, &ack);
}

}  // namespace GenTL
