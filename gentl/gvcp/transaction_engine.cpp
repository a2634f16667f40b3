#include "gentl/gvcp/transaction_engine.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/transaction_packets.h"
#include "gentl/log/format_string.h"

namespace GenTL {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kAckIndexOffset = 10;  // WRITEREG_ACK / WRITEMEM_ACK index
constexpr uint32_t kPendingAckSize = kGvcpHeaderSize + 4;

int32_t ToSocketMs(milliseconds ms) {
    const auto n = ms.count();
    if (n < 1) return 1;
    return n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(n);
}

// The socket's receive time-out during one transaction: shortened or lengthened to
// the wait left before each receive, and put back to what it was at the end.
class SocketWait {
public:
    SocketWait(CommSocket& s, const char* function) : s_(s), function_(function) {
        int32_t ms = 0;
        if (s_.GetTimeout(&ms) != GC_ERR_SUCCESS || ms <= 0) ms = 1;
        base_ = current_ = ms;
    }
    ~SocketWait() {
        if (current_ == base_) return;
        const GC_ERROR rc = s_.SetTimeout(base_, nullptr);
        if (rc != GC_ERR_SUCCESS) {
            hal_log::ErrorWithCode("GenTL::HALGev::ResetTimeout Couldn't reset Timeout, returned err", rc);
            GENTL_CHAIN("GenTL::HALGev::ResetTimeout", rc, "failed to reset timeout for device socket");
        }
    }
    milliseconds Base() const { return milliseconds(base_); }

    // Makes the next receive wait left (at least 1 ms). A socket that refuses keeps
    // its time-out: the attempt's deadline is checked after every receive anyway.
    void WaitAtMost(milliseconds left, bool afterPending) {
        const int32_t want = ToSocketMs(left);
        if (want == current_) return;
        int32_t previous = 0;
        const GC_ERROR rc = s_.SetTimeout(want, &previous);
        if (rc == GC_ERR_SUCCESS) {
            current_ = want;
            return;
        }
        if (afterPending && !pendingFailureLogged_) {
            pendingFailureLogged_ = true;
            GENTL_CHAIN("GenTL::HALGev::CheckAckPending", rc, ":IGNORABLE: failed to set timeout");
            hal_log::ErrorWithCode(std::string(function_) + " Couldn't set Ack pending Timeout, returned err", rc);
        }
    }

private:
    CommSocket& s_;
    const char* function_;
    int32_t base_ = 1;
    int32_t current_ = 1;
    bool pendingFailureLogged_ = false;
};

// One attempt's wait, after its command went out.
class Attempt {
public:
    Attempt(HandleBase& h, const GvcpTransaction& t, uint16_t reqId, SocketWait& wait, uint8_t* ack,
            uint32_t receiveSize, TransactionEnd* end, uint32_t* received)
        : h_(h),
          t_(t),
          texts_(*t.texts),
          reqId_(reqId),
          wait_(wait),
          ack_(ack),
          receiveSize_(receiveSize),
          end_(end),
          received_(received) {
        const auto start = Clock::now();
        waitEnd_ = start + wait.Base();
        deadline_ = waitEnd_ + t.pendingCap;
    }

    // The attempt's code: 0, GC_ERR_TIMEOUT (the next attempt may follow) or a
    // failure that ends the command.
    GC_ERROR Run() {
        bool afterPending = false;
        for (;;) {
            const auto left = std::chrono::ceil<milliseconds>(waitEnd_ - Clock::now());
            if (left.count() < 1) return TimedOut(GC_ERR_TIMEOUT);
            wait_.WaitAtMost(left, afterPending);
            ReceivedDatagram got;
            const GC_ERROR rc = h_.socket->Receive(ack_, receiveSize_, false, &got);
            if (rc != GC_ERR_SUCCESS && got.oversized) {
                // Larger than any answer of this request (or padded): not the answer.
                hal_log::Verbose(std::string(texts_.function) + " skipped a datagram larger than " +
                                 std::to_string(receiveSize_) + " bytes");
                continue;
            }
            if (rc == GC_ERR_TIMEOUT) return TimedOut(rc);
            if (rc != GC_ERR_SUCCESS) {
                hal_log::ErrorWithCode(texts_.receiveFailed, rc);
                if (!texts_.finalText && !texts_.finish)
                    GENTL_CHAIN(texts_.function, rc, "failed to receive back an acknowledgment");
                end_->kind = TransactionEnd::Kind::kReceiveFailed;
                return rc;
            }
            const std::optional<GC_ERROR> decided = Judge(got, &afterPending);
            if (decided) return *decided;
        }
    }

private:
    GC_ERROR TimedOut(GC_ERROR rc) {
        if (t_.connection) t_.connection->CountTimeout();
        hal_log::ErrorWithCode(texts_.receiveFailed, rc);
        if (!texts_.finalText && !texts_.finish)
            GENTL_CHAIN(texts_.function, rc, "failed to receive back an acknowledgment");
        end_->kind = TransactionEnd::Kind::kTimedOut;
        return rc;
    }

    void Skip(const ReceivedDatagram& got, const char* why) {
        if (!hal_log::Enabled(hal_log::Level::kVerbose)) return;  // decoding costs more than the skip
        hal_log::Verbose(std::string(texts_.function) + " skipped (" + why + ") from " + got.from.ToString() + ": " +
                         GvcpPacketToString(ack_, got.length));
    }

    bool FromTheRightSender(const ReceivedDatagram& got) const {
        if (t_.ack.sender == AckSender::kGvcpPort) return got.from.HostPort() == kGvcpPort;
        return got.from == h_.socket->Remote();
    }

    std::string Describe(const GvcpAckHeader& h) const {
        return texts_.describe ? texts_.describe(t_.address, h) : DescribeAck(t_.address, h);
    }

    void LogRefused(const GvcpAckHeader& h) {
        end_->haveAck = true;
        end_->ack = h;
        end_->description = Describe(h);
        if (texts_.ackInvalid) {
            hal_log::ErrorWithCode(texts_.ackInvalid, GC_ERR_INVALID_VALUE);
            hal_log::Error(end_->description);
        }
    }

    // A PENDING_ACK of this request: the wait goes on for the announced time (0: one
    // more time-out), never past the attempt's deadline.
    void Extend(uint16_t announcedMs) {
        milliseconds extension = announcedMs == 0 ? wait_.Base() : milliseconds(announcedMs);
        if (extension > t_.pendingCap) {
            hal_log::Warning(std::string(texts_.function) + " PENDING_ACK asked for " + std::to_string(announcedMs) +
                             " ms; waiting at most " + std::to_string(t_.pendingCap.count()) + " ms");
            extension = t_.pendingCap;
        }
        waitEnd_ = std::min(Clock::now() + extension, deadline_);
    }

    // Nothing when the datagram is skipped or lengthened the wait; otherwise the
    // attempt's code.
    std::optional<GC_ERROR> Judge(const ReceivedDatagram& got, bool* afterPending) {
        if (!FromTheRightSender(got)) {
            Skip(got, "other sender");
            return std::nullopt;
        }
        if (t_.connection) t_.connection->ResetTimeoutCount();  // the device answered something
        GvcpAckHeader h;
        if (!DecodeAckHeader(ack_, got.length, &h)) {
            Skip(got, "short");
            return std::nullopt;
        }
        uint16_t pendingMs = 0;
        if (DecodePendingAck(ack_, got.length, &pendingMs)) {
            if (h.ackId != reqId_) {
                Skip(got, "PENDING_ACK of another request");
                return std::nullopt;
            }
            Extend(pendingMs);
            *afterPending = true;
            return std::nullopt;
        }
        if (h.ackId != reqId_) {
            LogRefused(h);
            if (texts_.foreignId)
                hal_log::Error(
                    FormatString(texts_.foreignId, {std::to_string(reqId_).c_str(), std::to_string(h.ackId).c_str()}));
            Skip(got, "another request");
            return std::nullopt;
        }

        const AckRule& rule = t_.ack;
        bool valid = h.answer == rule.answer && h.status == kGevStatusSuccess && h.length == rule.length &&
                     got.length >= kGvcpHeaderSize + h.length;
        if (valid && rule.checkIndex) {
            uint16_t index = 0;
            valid = ReadBe16(ack_, got.length, kAckIndexOffset, &index) && index == rule.index;
        }
        if (valid) {
            if (received_) *received_ = got.length;
            return GC_ERR_SUCCESS;
        }

        LogRefused(h);
        if (hal_log::Enabled(hal_log::Level::kVerbose))
            hal_log::Verbose(std::string(texts_.function) + " refused from " + got.from.ToString() + ": " +
                             GvcpPacketToString(ack_, got.length));
        end_->kind = TransactionEnd::Kind::kRefused;
        if (h.answer != rule.answer) return kGcErrUnexpectedAnswer;
        // An error status is the device's answer whatever the length it came with.
        if (h.status != kGevStatusSuccess) {
            const GC_ERROR mapped = GevStatusToGcError(h.status);
            return mapped == GC_ERR_SUCCESS ? GC_ERR_ERROR : mapped;
        }
        if (h.length != rule.length || got.length < kGvcpHeaderSize + h.length) return GC_ERR_INVALID_BUFFER;
        // A success status on an acknowledge that failed its checks (a WRITEMEM_ACK
        // with the wrong index) is still a failure.
        return GC_ERR_INVALID_VALUE;
    }

    HandleBase& h_;
    const GvcpTransaction& t_;
    const TransactionTexts& texts_;
    const uint16_t reqId_;
    SocketWait& wait_;
    uint8_t* const ack_;
    const uint32_t receiveSize_;
    TransactionEnd* const end_;
    uint32_t* const received_;
    Clock::time_point waitEnd_;   // the current wait: the time-out, or as a PENDING_ACK lengthened it
    Clock::time_point deadline_;  // the attempt ends here whatever arrives
};

// The final error of a register or memory transaction.
GC_ERROR FinishRegisterTransaction(const TransactionTexts& texts, const TransactionEnd& end) {
    if (texts.finalText) return StoreError(end.code, std::string(texts.finalText) + "-1019 : " + end.description);
    return GENTL_CHAIN(texts.function, end.code, end.description);
}

GC_ERROR RunAttempts(HandleBase& h, const GvcpTransaction& t, uint8_t* ack, uint32_t ackSize, uint32_t* received) {
    const TransactionTexts& texts = *t.texts;
    GvcpCommandHeader command;
    DecodeCommandHeader(t.command, t.commandSize, &command);
    // Room for the answer and for a PENDING_ACK; anything longer is not the answer.
    const uint32_t receiveSize = std::min(ackSize, std::max<uint32_t>(kGvcpHeaderSize + t.ack.length, kPendingAckSize));
    SocketWait wait(*h.socket, texts.function);
    TransactionEnd end;
    GC_ERROR code = GC_ERR_TIMEOUT;
    // A lost device answers nothing: its commands (the teardown's, mostly) end
    // at once as timed out instead of waiting out every attempt.
    const uint64_t attempts = t.connection && t.connection->Lost() ? 0 : t.attempts;
    for (uint64_t attempt = 0; attempt < attempts; ++attempt) {
        code = h.socket->Send(t.command, t.commandSize, 0);
        if (code != GC_ERR_SUCCESS) {
            // Not lost for that: a link that went down may come up again.
            if (t.connection) t.connection->SetConnected(false);
            hal_log::ErrorWithCode(texts.sendFailed, code);
            if (!texts.finalText && !texts.finish)
                GENTL_CHAIN(texts.function, code,
                            ":IGNORABLE: failed to send WRITEREG_CMD; device is marked as disconnected");
            end.kind = TransactionEnd::Kind::kSendFailed;
            break;
        }
        code = Attempt(h, t, command.reqId, wait, ack, receiveSize, &end, received).Run();
        if (code != GC_ERR_TIMEOUT) break;
    }
    if (code == GC_ERR_SUCCESS) return code;
    end.code = code;
    return texts.finish ? texts.finish(end) : FinishRegisterTransaction(texts, end);
}

}  // namespace

uint64_t AttemptsForRetries(uint64_t maxRetries) {
    return maxRetries == std::numeric_limits<uint64_t>::max() ? maxRetries : maxRetries + 1;
}

GC_ERROR RunTransaction(HandleBase& h, const GvcpTransaction& t, uint8_t* ack, uint32_t ackSize, uint32_t* received) {
    if (!t.lock) return RunAttempts(h, t, ack, ackSize, received);
    std::lock_guard<std::mutex> transaction(*t.lock);
    return RunAttempts(h, t, ack, ackSize, received);
}

}  // namespace GenTL
