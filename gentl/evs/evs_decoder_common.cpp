/*
 * Holds what the decoder threads share: choice of the thread body, logging, buffer exchange,
 * trigger queueing and record-buffer setup. Most helpers hide the difference between the two
 * stream families, so the driver family uses its own block queue and buffer calls while the socket
 * family goes through the grabber's. A decoder takes an event buffer with NextEventBuffer,
 * resolves it with BufferOf, and moves results through TakeConsumerBuffer and
 * DeliverConsumerBuffer. Log, core factory and stream info are optional in the context.
 */
#include "gentl/evs/evs_decoder_common.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "gentl/log/glogger.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "platform/thread_priority.h"

namespace GenTL {

bool EvsLog::Enabled(int32_t level) { return GLogger::IsEnabled(level); }

void EvsLog::Write(int32_t level, const std::string& message) {
    switch (level) {
        case kEvsLogError:
            GLogger::LogError("", message.c_str());
            break;
        case kEvsLogInfo:
            GLogger::LogInfo(message.c_str());
            break;
        default:
            GLogger::LogDebug(message.c_str());
            break;
    }
}

// Other values, 2 among them, have no body and give null, which the caller has to test before
// starting a thread.
EvsDecoderBody EvsDecoderBodyFor(int64_t outputFormat) {
    switch (outputFormat) {
        case 0:
            return RunEvsCdDecoder;
        case 1:
            return RunEvsXytpDecoder;
        case 3:
            return RunEvsRawDecoder;
        default:
            return nullptr;
    }
}

namespace evs_detail {
namespace {
// Bounds each wait for event data, so a decoder loop gets to look at its stop flag about every 50
// ms even when no data comes.
constexpr auto kEventBufferWait = std::chrono::milliseconds(50);

EvsLog& DefaultLog() {
    static EvsLog log;
    return log;
}
}  // namespace

ThreadLog::ThreadLog(EvsDecodeContext& context) : log_(context.log ? *context.log : DefaultLog()) {}

void ThreadLog::Format(int32_t level, const char* message, std::initializer_list<std::string> arguments) {
    // Tested first, so a disabled level costs no text building.
    if (!log_.Enabled(level)) return;
    std::string text = message;
    size_t n = 0;
    for (const std::string& a : arguments) {
        const std::string placeholder = "{" + std::to_string(n++) + "}";
        // Replaces each occurrence and resumes behind the inserted text, so an argument that
        // itself contains the placeholder cannot loop forever. "Value: {0}, Id: {1}" with 5 and 2
        // becomes "Value: 5, Id: 2".
        for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + a.size()))
            text.replace(at, placeholder.size(), a);
    }
    log_.Write(level, text);
}

std::string Decimal(uint64_t value) { return std::to_string(value); }

void StartDecoderThread(EvsDecodeContext& context, ThreadLog& log, const char* start, int32_t startLevel,
                        const char* failPrefix) {
    log.Write(startLevel, start);
    ApplyDecoderPriority(context, log, failPrefix);
}

EvsCoreFactory& CoreOf(EvsDecodeContext& context) { return context.core ? *context.core : DefaultEvsCoreFactory(); }

std::unique_ptr<IEvsRateEstimator> MakeRateEstimator(EvsDecodeContext& context) {
    StreamInfo* info = context.info;
    // Captures the info pointer itself and not the context, so the stream info must outlive the
    // estimator. Without it the rate is dropped.
    return CoreOf(context).MakeEstimator([info](int64_t, double rate, double) {
        if (info) info->m_evsEventRate = rate;
    });
}

void PrepareRecordBuffer(Buffer& b, const EvsDecodeContext& context, const FirstOffsets& offsets,
                         const Buffer& eventBuffer, uint64_t pixelFormat, uint64_t height, uint64_t frameId) {
    // Held for the whole setup, clearing included, so a reader that takes the lock sees either the
    // old description or the complete new one.
    std::lock_guard<std::mutex> lock(b.infoLock);
    b.payloadType = PAYLOAD_TYPE_IMAGE;
    b.leaderSeen = true;
    b.trailerSeen = true;
    b.trailerHeight = uint64_t(std::max(0, context.sensorHeight.load()));
    b.pixelFormat = pixelFormat;
    b.width = uint64_t(std::max(0, context.sensorWidth.load()));
    b.height = height;
    b.xOffset = offsets.x.load();
    b.yOffset = offsets.y.load();
    b.xPadding = 0;
    b.yPadding = 0;
    b.deliveredChunkPayloadSize = 0;
    b.chunkLayoutId = 0;
    b.dataLargerThanBuffer = false;
    b.containsChunkData = false;
    b.incomplete = false;
    b.sizeFilled = 0;
    // The full capacity is cleared, not just the part to be filled, so no bytes of an earlier use
    // remain behind the new records.
    if (b.base && b.size) std::memset(b.base, 0, b.size);
    b.timestamp = eventBuffer.timestamp;
    b.frameId = frameId;
}

BUFFER_HANDLE NextEventBuffer(EvsDecodeContext& context, ThreadLog& log, const char* failText) {
    // Null from either family means no buffer this round, and the caller tries again.
    if (context.family == EvsFamily::Driver) return context.eventBlocks->Take(kEventBufferWait);
    BUFFER_HANDLE h = nullptr;
    const GC_ERROR rc = context.eventBuffers->WaitOnNewBuffer(&h, uint64_t(kEventBufferWait.count()));
    // A timeout is the normal idle case and is not logged; other errors are.
    if (rc == GC_ERR_TIMEOUT) return nullptr;
    if (rc != GC_ERR_SUCCESS) {
        log.Format(kEvsLogError, failText, {std::to_string(rc)});
        return nullptr;
    }
    return h;
}

Buffer& BufferOf(BUFFER_HANDLE hBuffer) {
    Buffer* b = HandleToBuffer(hBuffer);
    // The handles come from the stream's own queues, so a bad one means broken internal state.
    // Aborting here lets callers use the reference without a check.
    if (!b) {
        GLogger::LogFatal("Event-sensor decoder: a buffer handle of the stream's own queues is invalid.");
        std::abort();
    }
    return *b;
}

void ApplyDecoderPriority(EvsDecodeContext& context, ThreadLog& log, const char* failPrefix) {
    // The driver family gets a fixed level and logs a failure with the prefix. The socket family
    // takes over the grab thread's setting and does not use the prefix.
    if (context.family == EvsFamily::Driver) {
        const int error =
            tavric::platform::SetCurrentThreadPriority(tavric::platform::ThreadPriorityLevel::AboveNormal);
        if (error != 0) log.Write(kEvsLogError, std::string(failPrefix) + std::to_string(error));
        return;
    }
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread));
}

BUFFER_HANDLE TakeConsumerBuffer(EvsDecodeContext& context) {
    if (context.family == EvsFamily::Driver) return context.images->PopInputToFill();
    bool usedSpare = false;
    // Whether a spare buffer was used makes no difference to the decoder, so the flag is dropped.
    return context.images->TakeInputBufferForFill(nullptr, &usedSpare);
}

void DeliverConsumerBuffer(EvsDecodeContext& context, BUFFER_HANDLE hBuffer, bool newestOnlyFlush) {
    // The flush comes before queueing, or it would take the new image as well. It is skipped when
    // nothing is waiting in the output queue.
    if (newestOnlyFlush && context.family == EvsFamily::Socket && context.handlingMode() == kNewestOnly &&
        context.images->GetOutputQueueCount() > 0)
        context.images->FlushQueue(1001, kNewestOnly, true);
    context.images->QueueBufferToOutput(hBuffer);
}

void OfferTrigger(EvsDecodeContext& context, ThreadLog& log, const TriggerTexts& texts, uint16_t word, uint64_t t,
                  uint64_t blockId) {
    EvsTriggerRecord record;
    record.triggerWord = word;
    record.timeUs = t;
    record.blockId = blockId;
    const std::string value = Decimal(record.Value()), id = Decimal(record.ChannelId()), time = Decimal(t);
    // A missing trigger queue is treated like a full one: the trigger is dropped and counted as
    // refused.
    if (context.triggers && context.triggers->TryPush(record)) {
        log.Format(texts.acceptedLevel, texts.accepted, {value, id, time, Decimal(blockId)});
        return;
    }
    // A consumer that reads no triggers fills the queue for good: one line, then
    // a count at most once a second, never a line per trigger.
    ThreadLog::Refusals& refused = log.refusedTriggers;
    // The steady clock is not moved by changes to the system time, which could otherwise silence
    // or repeat the report.
    const auto now = std::chrono::steady_clock::now();
    if (!refused.reported) {
        refused.reported = true;
        refused.lastReport = now;
        log.Format(kEvsLogError,
                   "EvsDecoderThread(): EXT_TRIGGER Event: Failed to add trigger event to queue. Value: {0}, Id: {1}, "
                   "Time: {2}.",
                   {value, id, time});
        return;
    }
    ++refused.unreported;
    // With a first refusal at 0 s, those at 0.2 s and 0.5 s are only counted; one at 1.1 s logs "3
    // more" and restarts the count. A remainder is reported with the next refusal after the second
    // is over, not by a timer.
    if (now - refused.lastReport < std::chrono::seconds(1)) return;
    log.Format(kEvsLogError, "EvsDecoderThread(): EXT_TRIGGER Event: Failed to add {0} more trigger events to queue.",
               {Decimal(refused.unreported)});
    refused.unreported = 0;
    refused.lastReport = now;
}

void FirstOffsets::Remember(const Buffer& eventBuffer) {
    // Only the first event buffer of a run sets the offsets. The flag is stored last, so a thread
    // that sees it set also sees both values.
    if (known.load()) return;
    x.store(eventBuffer.xOffset);
    y.store(eventBuffer.yOffset);
    known.store(true);
}

// Runs the words through the decoder for their effect on its time state and discards events and
// triggers, so later data decodes with the right time.
void AdvanceTimeOnly(Evt3Decoder& decoder, const uint8_t* data, size_t size) {
    struct TimeOnly {
        void OnEvent(uint16_t, uint16_t, int16_t, uint64_t) {}
        void OnTrigger(uint16_t, uint64_t) {}
    } sink;
    decoder.Decode(data, size, sink);
}

}  // namespace evs_detail
}  // namespace GenTL
