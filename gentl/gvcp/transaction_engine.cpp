#include "gentl/gvcp/transaction_engine.h"

#include <limits>
#include <mutex>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ack_pending.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace {

constexpr size_t kAckIndexOffset = 10;  // WRITEREG_ACK / WRITEMEM_ACK index

// One attempt's receive loop, after its command went out.
class AttemptReceiver {
public:
    AttemptReceiver(DeviceHandle& d, uint16_t reqId, uint32_t address, const AckExpectation& expect,
                    const TransactionTexts& texts, uint8_t* ack, std::string* description)
        : d_(d), reqId_(reqId), address_(address), expect_(expect), texts_(texts), ack_(ack),
          description_(description) {}

    // The attempt's code; *savedMs gets the time-out a PENDING_ACK replaced.
    GC_ERROR Run(uint32_t* savedMs) {
        unsigned skipped = 0;
        for (;;) {
            ReceivedDatagram got;
            const GC_ERROR rc = d_.socket->Receive(ack_, expect_.receiveSize, false, &got);
            if (rc != GC_ERR_SUCCESS) {
                if (rc == GC_ERR_TIMEOUT) d_.CountTimeout();
                hal_log::ErrorWithCode(texts_.receiveFailed, rc);
                if (!texts_.finalText) GENTL_CHAIN(texts_.function, rc, "failed to receive back an acknowledgment");
                return rc;
            }
            const Outcome o = Judge(got, savedMs);
            if (o.verdict == Verdict::kDone) return o.code;
            if (o.verdict == Verdict::kPending) continue;  // the camera is still working on it
            if (++skipped > kMaxSkippedPerAttempt) {
                hal_log::Error(std::string(texts_.function) + " gave up waiting: only datagrams of other requests");
                return GC_ERR_TIMEOUT;
            }
        }
    }

private:
    enum class Verdict { kDone, kPending, kSkipped };
    struct Outcome {
        Verdict verdict;
        GC_ERROR code;
    };

    Outcome Judge(const ReceivedDatagram& got, uint32_t* savedMs) {
        if (!(got.from == d_.socket->Remote())) {
            hal_log::Warning(std::string(texts_.function) + " skipped a datagram from " + got.from.ToString());
            return {Verdict::kSkipped, GC_ERR_SUCCESS};
        }
        d_.ResetTimeoutCount();  // the device answered something
        GvcpAckHeader h;
        if (!DecodeAckHeader(ack_, got.length, &h)) {
            hal_log::Error(std::string(texts_.function) + " skipped a datagram of " + std::to_string(got.length) +
                           " bytes");
            return {Verdict::kSkipped, GC_ERR_SUCCESS};
        }
        // A PENDING_ACK of this request lengthens the wait; one of another request has
        // lengthened it as well, but is then skipped like any foreign answer.
        if (CheckAckPending(&d_, ack_, got.length, savedMs) && h.ackId == reqId_)
            return {Verdict::kPending, GC_ERR_SUCCESS};

        const bool whole = got.length >= kGvcpHeaderSize + h.length;
        bool valid = h.answer == expect_.answer && h.status == kGevStatusSuccess && h.ackId == reqId_ &&
                     h.length == expect_.length && whole;
        if (valid && expect_.checkIndex) {
            uint16_t index = 0;
            valid = ReadBe16(ack_, got.length, kAckIndexOffset, &index) && index == expect_.index;
        }
        if (valid) return {Verdict::kDone, GC_ERR_SUCCESS};

        *description_ = DescribeAck(address_, h);
        hal_log::ErrorWithCode(texts_.ackInvalid, GC_ERR_INVALID_VALUE);
        hal_log::Error(*description_);
        if (h.ackId != reqId_) {
            if (texts_.foreignId)
                hal_log::Error(FormatString(texts_.foreignId,
                                            {std::to_string(reqId_).c_str(), std::to_string(h.ackId).c_str()}));
            return {Verdict::kSkipped, GC_ERR_SUCCESS};
        }
        if (h.answer != expect_.answer) return {Verdict::kDone, kGcErrUnexpectedAnswer};
        if (h.length != expect_.length || !whole) return {Verdict::kDone, GC_ERR_INVALID_BUFFER};
        const GC_ERROR mapped = GevStatusToGcError(h.status);
        // A success status on an acknowledge that failed its checks (a WRITEMEM_ACK
        // with the wrong index) is still a failure.
        return {Verdict::kDone, mapped == GC_ERR_SUCCESS ? GC_ERR_INVALID_VALUE : mapped};
    }

    DeviceHandle& d_;
    const uint16_t reqId_;
    const uint32_t address_;
    const AckExpectation& expect_;
    const TransactionTexts& texts_;
    uint8_t* const ack_;
    std::string* const description_;
};

}  // namespace

uint64_t AttemptsForRetries(uint64_t maxRetries) {
    return maxRetries == std::numeric_limits<uint64_t>::max() ? maxRetries : maxRetries + 1;
}

GC_ERROR RunTransaction(DeviceHandle& d, uint64_t maxRetries, const GvcpCommand& cmd, uint16_t reqId,
                        uint32_t address, const AckExpectation& expect, const TransactionTexts& texts, uint8_t* ack) {
    std::lock_guard<std::mutex> transaction(d.transactionLock);
    const uint64_t attempts = AttemptsForRetries(maxRetries);
    std::string description;  // of the last refused acknowledge, kept across attempts
    GC_ERROR code = GC_ERR_TIMEOUT;
    for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
        code = d.socket->Send(cmd.bytes.data(), cmd.size, 0);
        if (code != GC_ERR_SUCCESS) {
            d.SetConnected(false);
            hal_log::ErrorWithCode(texts.sendFailed, code);
            if (!texts.finalText)
                GENTL_CHAIN(texts.function, code,
                            ":IGNORABLE: failed to send WRITEREG_CMD; device is marked as disconnected");
            break;
        }
        uint32_t savedMs = 0;
        code = AttemptReceiver(d, reqId, address, expect, texts, ack, &description).Run(&savedMs);
        ResetTimeout(&d, savedMs);
        if (code != GC_ERR_TIMEOUT) break;
    }
    if (code == GC_ERR_SUCCESS) return code;
    if (texts.finalText) return StoreError(code, std::string(texts.finalText) + "-1019 : " + description);
    return GENTL_CHAIN(texts.function, code, description);
}

}  // namespace GenTL
