#pragma once
// What the three event-sensor decoder bodies share: the log lines of one thread,
// taking event buffers from the family's source, thread priority, the consumer
// buffers' take and delivery, trigger records, and the decoder's sink adapters.
// Private to gentl/evs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "gentl/evs/evs_decode_context.h"
#include "gentl/evs/evt3_decoder.h"
#include "gentl/modules/buffer.h"

namespace GenTL::evs_detail {

// One thread's log: checks the level before it builds a message.
class ThreadLog {
public:
    explicit ThreadLog(EvsDecodeContext& context);
    bool Enabled(int32_t level) { return log_.Enabled(level); }
    void Write(int32_t level, const std::string& message) {
        if (log_.Enabled(level)) log_.Write(level, message);
    }
    // message with {0}, {1}, ... replaced; built only when the level passes.
    void Format(int32_t level, const char* message, std::initializer_list<std::string> arguments);

    // Triggers the full queue refused: the first is logged whole, the ones after
    // it as a count at most once a second.
    struct Refusals {
        bool reported = false;
        uint64_t unreported = 0;
        std::chrono::steady_clock::time_point lastReport;
    } refusedTriggers;

private:
    EvsLog& log_;
};

// The offsets of the first event buffer, written by the decoder thread and read by
// the frame callback's thread.
struct FirstOffsets {
    std::atomic<bool> known{false};
    std::atomic<uint64_t> x{0};
    std::atomic<uint64_t> y{0};
    void Remember(const Buffer& eventBuffer);
};

// The thread's first steps: its start line, then its priority (a failure logged
// after failPrefix).
void StartDecoderThread(EvsDecodeContext& context, ThreadLog& log, const char* start, int32_t startLevel,
                        const char* failPrefix);

// The core factory of the context (the real one when none is set), and a rate
// estimator whose rate becomes StreamEvsEventRate.
EvsCoreFactory& CoreOf(EvsDecodeContext& context);
std::unique_ptr<IEvsRateEstimator> MakeRateEstimator(EvsDecodeContext& context);

// The next filled event buffer, or null after a 50 ms wait without one (the
// socket family logs a failure other than the time-out with failText and the code).
BUFFER_HANDLE NextEventBuffer(EvsDecodeContext& context, ThreadLog& log, const char* failText);

// The buffer behind a handle from the stream's own queues; an invalid one is an
// internal fault that ends the process.
Buffer& BufferOf(BUFFER_HANDLE hBuffer);

// The family's priority: the driver family above normal (a failure logged as
// failPrefix and the system's error number), the socket family the GrabThread setting.
void ApplyDecoderPriority(EvsDecodeContext& context, ThreadLog& log, const char* failPrefix);

// A free consumer buffer without waiting, or null.
BUFFER_HANDLE TakeConsumerBuffer(EvsDecodeContext& context);

// Delivers a filled consumer buffer; the socket family flushes the output queue
// first in NewestOnly mode when asked (newestOnlyFlush).
void DeliverConsumerBuffer(EvsDecodeContext& context, BUFFER_HANDLE hBuffer, bool newestOnlyFlush);

// Prepares a consumer buffer for the records of an event buffer: an image of the
// pixel format and the sensor width with this height, the first buffer's offsets,
// the event buffer's timestamp, no chunks, nothing filled, every byte zero.
void PrepareRecordBuffer(Buffer& buffer, const EvsDecodeContext& context, const FirstOffsets& offsets,
                         const Buffer& eventBuffer, uint64_t pixelFormat, uint64_t height, uint64_t frameId);

// The texts of accepted trigger records.
struct TriggerTexts {
    const char* accepted;  // with {0} value, {1} id, {2} time (and {3} block id)
    int32_t acceptedLevel;
};
// Offers one trigger record to the stream's queue and logs the outcome.
void OfferTrigger(EvsDecodeContext& context, ThreadLog& log, const TriggerTexts& texts, uint16_t word, uint64_t t,
                  uint64_t blockId);

// Decodes (unchecked) an event buffer whose events and triggers are lost, for its
// time words alone: a 24-bit wrap inside it still counts for later buffers.
void AdvanceTimeOnly(Evt3Decoder& decoder, const uint8_t* data, size_t size);

std::string Decimal(uint64_t value);

}  // namespace GenTL::evs_detail
