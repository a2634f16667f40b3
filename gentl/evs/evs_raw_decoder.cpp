// The RawFrameDecoded decoder thread: every event becomes one DecodedEventRecord;
// consumer buffers are filled one after another, each described as a Mono8 image.
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

#include "gentl/evs/evs_decoder_common.h"
#include "gentl/evs/evs_records.h"

namespace GenTL {
namespace {

using evs_detail::ThreadLog;

struct RawTexts {
    const char* start;
    int32_t startLevel;
    const char* starved;  // with the site digit and {0} the block id
    const char* getFailed;
    evs_detail::TriggerTexts trigger;
};

const RawTexts kDriverTexts = {
    "DataStreamGevEvsLwf::EvsRawDecodedThread(): Starting.",
    kEvsLogDebug,
    "EvsRawDecodedThread(BlockId({site}): {0}): Starved of image buffers.",
    nullptr,
    {"EvsRawDecodedThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}.", kEvsLogInfo},
};
const RawTexts kSocketTexts = {
    "DataStreamGevUDPEvs::EvsRawDecoderThread(): Starting",
    kEvsLogInfo,
    "EvsRawDecoderThread(BlockId({site}): {0}): Starved of Image Buffers.",
    "EvsCDDecoderThread(): Failed to get next eventbuffer: {0}.",
    {"EvsDecoderThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}.", kEvsLogDebug},
};

std::string AtSite(const char* text, char site) {
    std::string s = text;
    const size_t at = s.find("{site}");
    if (at != std::string::npos) s.replace(at, 6, 1, site);
    return s;
}

// The thread run's consumer side: the current buffer, the block counter and the
// starved flag (driver family).
class RawOutput {
public:
    RawOutput(EvsDecodeContext& context, ThreadLog& log, const RawTexts& texts, const evs_detail::FirstOffsets& offsets)
        : context_(context), log_(log), texts_(texts), offsets_(offsets) {}

    bool HasCurrent() const { return current_ != nullptr; }
    Buffer& Current() { return *currentBuffer_; }

    // Takes and prepares the next free consumer buffer for the event buffer being
    // decoded; false (with the starvation line of the site) when none is free.
    bool TakeNext(char site, const Buffer& eventBuffer) {
        const bool driver = context_.family == EvsFamily::Driver;
        BUFFER_HANDLE h = evs_detail::TakeConsumerBuffer(context_);
        const std::string blockId = evs_detail::Decimal(eventBuffer.frameId);
        if (!h) {
            if (!driver || !starved_) log_.Format(kEvsLogInfo, AtSite(texts_.starved, site).c_str(), {blockId});
            starved_ = true;
            return false;
        }
        if (driver && starved_)
            log_.Format(kEvsLogInfo,
                        AtSite("EvsRawDecodedThread(BlockId({site}): {0}): Image buffer available.", site).c_str(),
                        {blockId});
        starved_ = false;
        current_ = h;
        currentBuffer_ = &evs_detail::BufferOf(h);
        InitRawEventImageBuffer(eventBuffer);
        return true;
    }
    // Delivers the current buffer when it holds records, else returns it to the
    // input queue; none is current afterwards.
    void Finish(bool newestOnlyFlush) {
        if (!current_) return;
        if (currentBuffer_->sizeFilled > 0)
            evs_detail::DeliverConsumerBuffer(context_, current_, newestOnlyFlush);
        else
            context_.images->QueueBufferToInput(current_);
        current_ = nullptr;
        currentBuffer_ = nullptr;
    }

private:
    // The driver family describes the whole buffer (height 0 while the sensor
    // width is unknown), the socket family the sensor.
    void InitRawEventImageBuffer(const Buffer& eventBuffer) {
        Buffer& b = *currentBuffer_;
        const int32_t width = std::max(0, context_.sensorWidth.load());
        const uint64_t height = context_.family == EvsFamily::Driver
                                    ? (width > 0 ? b.size / uint64_t(width) : 0)
                                    : uint64_t(std::max(0, context_.sensorHeight.load()));
        evs_detail::PrepareRecordBuffer(b, context_, offsets_, eventBuffer, kPixelFormatMono8, height, ++blockCounter_);
    }

    EvsDecodeContext& context_;
    ThreadLog& log_;
    const RawTexts& texts_;
    const evs_detail::FirstOffsets& offsets_;
    BUFFER_HANDLE current_ = nullptr;
    Buffer* currentBuffer_ = nullptr;
    uint64_t blockCounter_ = 0;
    bool starved_ = false;
};

// Appends each event to the current buffer, moving on to the next free one when it
// is full; without one the rest of the event buffer is lost (its time words still
// decode).
class RawSink {
public:
    RawSink(EvsDecodeContext& context, ThreadLog& log, const RawTexts& texts, RawOutput& output,
            const Buffer& eventBuffer)
        : context_(context), log_(log), texts_(texts), output_(output), eventBuffer_(eventBuffer) {}

    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t, uint16_t type) {
        if (lost_ || !output_.HasCurrent()) return;
        if (output_.Current().sizeFilled + kEventRecordRoom > output_.Current().size) {
            output_.Finish(false);
            const char site = type == 0x2 ? '2' : type == 0x4 ? '3' : '4';
            if (!output_.TakeNext(site, eventBuffer_)) {
                lost_ = true;
                return;
            }
        }
        Buffer& b = output_.Current();
        const DecodedEventRecord r{x, y, uint16_t(p ? 1 : 0), 0, t};
        std::memcpy(static_cast<uint8_t*>(b.base) + b.sizeFilled, &r, sizeof r);
        b.sizeFilled += sizeof r;
        ++appended_;
    }
    void OnTrigger(uint16_t word, uint64_t t) {
        if (!lost_) evs_detail::OfferTrigger(context_, log_, texts_.trigger, word, t, eventBuffer_.frameId);
    }
    uint64_t Appended() const { return appended_; }

private:
    EvsDecodeContext& context_;
    ThreadLog& log_;
    const RawTexts& texts_;
    RawOutput& output_;
    const Buffer& eventBuffer_;
    bool lost_ = false;
    uint64_t appended_ = 0;
};

}  // namespace

void RunEvsRawDecoder(EvsDecodeContext& context) {
    const bool driver = context.family == EvsFamily::Driver;
    const RawTexts& texts = driver ? kDriverTexts : kSocketTexts;
    ThreadLog log(context);
    evs_detail::StartDecoderThread(context, log, texts.start, texts.startLevel,
                                   "EvsRawDecodedThread(): Failed to set Thread priority : ");
    const std::unique_ptr<IEvsRateEstimator> estimator = evs_detail::MakeRateEstimator(context);
    Evt3Decoder decoder;
    evs_detail::FirstOffsets offsets;
    RawOutput output(context, log, texts, offsets);

    while (!context.decoderStop.load()) {
        boost::this_thread::interruption_point();
        BUFFER_HANDLE h = evs_detail::NextEventBuffer(context, log, texts.getFailed);
        if (!h) continue;
        Buffer& eventBuffer = evs_detail::BufferOf(h);
        offsets.Remember(eventBuffer);
        const uint8_t* words = static_cast<const uint8_t*>(eventBuffer.base);
        const size_t size = size_t(eventBuffer.sizeFilled);
        if (!output.HasCurrent() && !output.TakeNext('1', eventBuffer)) {
            evs_detail::AdvanceTimeOnly(decoder, words, size);
            context.queueEvsBuffer(h);
            continue;
        }
        RawSink sink(context, log, texts, output, eventBuffer);
        decoder.Decode(words, size, sink);
        context.queueEvsBuffer(h);
        output.Finish(true);
        estimator->AddData(int64_t(decoder.Time()), int64_t(sink.Appended()));
    }
}

}  // namespace GenTL
