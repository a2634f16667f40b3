// The XYTPFrame decoder thread: every event of an event buffer becomes one
// XytpEventRecord of one consumer buffer per event buffer.
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

#include "gentl/evs/evs_decoder_common.h"
#include "gentl/evs/evs_records.h"

namespace GenTL {
namespace {

using evs_detail::ThreadLog;

struct XytpTexts {
    const char* start;
    int32_t startLevel;
    const char* starved;
    // Null for the driver family, since only the socket family logs a failed fetch.
    const char* getFailed;
    evs_detail::TriggerTexts trigger;
};

const XytpTexts kDriverTexts = {
    "DataStreamGevEvsLwf::EvsRawDecodedXYTPThread(): Starting.",
    kEvsLogDebug,
    "EvsRawDecodedXYTPThread(BlockId(1): {0}): Starved of image buffers.",
    nullptr,
    {"EvsRawDecodedXYTPThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}.", kEvsLogInfo},
};
const XytpTexts kSocketTexts = {
    "DataStreamGevUDPEvs::EvsRawDecoderXYTPThread(): Starting",
    kEvsLogInfo,
    "EvsRawDecoderXYTPThread(BlockId(1): {0}): Starved of Image Buffers.",
    "EvsRawDecoderXYTPThread(): Failed to get next eventbuffer: {0}.",
    {"EvsDecoderThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}.", kEvsLogDebug},
};

// Prepares a consumer buffer for the records of one event buffer: the sensor's
// height and the event buffer's block id.
void InitXytpImageBuffer(BUFFER_HANDLE hBuffer, const EvsDecodeContext& context,
                         const evs_detail::FirstOffsets& offsets, const Buffer& eventBuffer) {
    // The clamp matters because a negative height cast to uint64_t would become huge. The frame id
    // is the event buffer's own, whereas the raw decoder numbers its output blocks itself.
    evs_detail::PrepareRecordBuffer(evs_detail::BufferOf(hBuffer), context, offsets, eventBuffer, kPixelFormatXytp128f,
                                    uint64_t(std::max(0, context.sensorHeight.load())), eventBuffer.frameId);
}

// Appends each event as a record while the buffer has room, and logs each one it
// drops; trigger words go to the queue.
class XytpSink {
public:
    XytpSink(EvsDecodeContext& context, ThreadLog& log, const XytpTexts& texts, Buffer& out, uint64_t blockId)
        : context_(context), log_(log), texts_(texts), out_(out), blockId_(blockId) {}

    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t, uint16_t type) {
        // Counted before the room check, so dropped events still reach the rate estimator.
        ++counted_;
        // Kept as decoded, but a consumer must be able to tell: the buffer is
        // flagged incomplete.
        if (x >= width_ || y >= height_) outside_ = true;
        if (out_.sizeFilled + kEventRecordRoom > out_.size) {
            // The socket family names the VECT_12 site for EVT_ADDR_X too.
            const char site = type == 0x5 ? 'c' : (type == 0x4 || context_.family == EvsFamily::Socket) ? 'b' : 'a';
            // Only the site letter is spliced in here; {0} stays in the text for Format to replace
            // with the block id.
            const std::string text =
                std::string("EvsRawDecodedXYTPThread(BlockId(") + site + "): {0}): Buffer overflow detected.";
            log_.Format(kEvsLogError, text.c_str(), {evs_detail::Decimal(blockId_)});
            return;
        }
        // A float holds whole numbers exactly only up to 16,777,216, so a larger t may be rounded
        // in the record.
        const XytpEventRecord r{float(x), float(y), float(t), p ? 1.0f : 0.0f};
        // sizeFilled doubles as the write position, so it must start at 0 for each block and grow
        // by exactly one record per copy.
        std::memcpy(static_cast<uint8_t*>(out_.base) + out_.sizeFilled, &r, sizeof r);
        out_.sizeFilled += sizeof r;
    }
    void OnTrigger(uint16_t word, uint64_t t) {
        // Triggers are offered even when the buffer is full, because an overflow drops events
        // only.
        evs_detail::OfferTrigger(context_, log_, texts_.trigger, word, t, blockId_);
    }
    uint64_t Counted() const { return counted_; }
    // Whether a record lies outside the sensor.
    bool Outside() const { return outside_; }

private:
    EvsDecodeContext& context_;
    ThreadLog& log_;
    const XytpTexts& texts_;
    Buffer& out_;
    const uint64_t blockId_;
    // Both sizes are read once per sink, so a size learned during a block applies from the next
    // one. While a size is still 0, every event counts as outside. context_ must stay declared
    // above these two, as members initialise in declaration order.
    const uint32_t width_ = uint32_t(std::max(0, context_.sensorWidth.load()));
    const uint32_t height_ = uint32_t(std::max(0, context_.sensorHeight.load()));
    uint64_t counted_ = 0;
    bool outside_ = false;
};

}  // namespace

// Pairs each event buffer with one consumer buffer: fetch, take, prepare, decode through an
// XytpSink, return the event buffer, then deliver the result. Unlike the raw decoder, it never
// continues a block in a second consumer buffer, so events beyond the first one's room are
// dropped.
void RunEvsXytpDecoder(EvsDecodeContext& context) {
    const bool driver = context.family == EvsFamily::Driver;
    const XytpTexts& texts = driver ? kDriverTexts : kSocketTexts;
    ThreadLog log(context);
    evs_detail::StartDecoderThread(context, log, texts.start, texts.startLevel,
                                   "EvsRawDecodedXYTPThread(): Failed to set Thread priority : ");
    const std::unique_ptr<IEvsRateEstimator> estimator = evs_detail::MakeRateEstimator(context);
    // Lives across event buffers because its time state carries over: a wrap seen in one block
    // must count in the next.
    Evt3Decoder decoder;
    evs_detail::FirstOffsets offsets;
    // The driver family logs only the first block of a starved run and then the recovery; the
    // socket family logs each lost block.
    bool starved = false;

    while (!context.decoderStop.load()) {
        boost::this_thread::interruption_point();
        BUFFER_HANDLE h = evs_detail::NextEventBuffer(context, log, texts.getFailed);
        // A null handle just loops back, so the stop flag is checked again after each wait without
        // a buffer.
        if (!h) continue;
        Buffer& eventBuffer = evs_detail::BufferOf(h);
        offsets.Remember(eventBuffer);
        const uint8_t* words = static_cast<const uint8_t*>(eventBuffer.base);
        const size_t size = size_t(eventBuffer.sizeFilled);
        BUFFER_HANDLE out = evs_detail::TakeConsumerBuffer(context);
        if (!out) {
            // Its events and triggers are lost, and counted; its time words still count.
            evs_detail::AdvanceTimeOnly(decoder, words, size);
            if (context.underruns) ++*context.underruns;
            // Copied before the event buffer goes back, since it may be refilled from then on.
            const uint64_t blockId = eventBuffer.frameId;
            context.queueEvsBuffer(h);
            if (!driver || !starved) log.Format(kEvsLogInfo, texts.starved, {evs_detail::Decimal(blockId)});
            starved = true;
            continue;
        }
        if (driver && starved)
            log.Format(kEvsLogInfo, "EvsRawDecodedXYTPThread(BlockId(1): {0}): Image buffer available.",
                       {evs_detail::Decimal(eventBuffer.frameId)});
        starved = false;
        InitXytpImageBuffer(out, context, offsets, eventBuffer);
        Buffer& outBuffer = evs_detail::BufferOf(out);
        uint64_t counted;
        {
            // Held while the sink writes records and while the incomplete flag is set. The scope
            // closes before the buffer is delivered or requeued, so neither call runs with this
            // lock held.
            std::lock_guard<std::mutex> lock(outBuffer.infoLock);
            XytpSink sink(context, log, texts, outBuffer, eventBuffer.frameId);
            decoder.Decode(words, size, sink);
            counted = sink.Counted();
            // The buffer adds at most one to the incomplete count, however many of its events lie
            // outside.
            if (sink.Outside()) {
                outBuffer.incomplete = true;
                if (context.info) ++context.info->m_cumulativeIncompleteImageCount;
            }
        }
        // Read while this thread still owns the buffer. A block with only triggers or time words
        // leaves it at 0, and the unused buffer returns to the input queue instead of reaching the
        // consumer.
        const bool holdsRecords = outBuffer.sizeFilled > 0;
        // Must follow Decode, which reads the words in place, and the last use of eventBuffer.
        context.queueEvsBuffer(h);
        if (holdsRecords)
            evs_detail::DeliverConsumerBuffer(context, out, true);
        else
            context.images->QueueBufferToInput(out);
        // Runs for blocks without events too, with a count of 0, so the estimator still sees time
        // advance; starved blocks skip it.
        estimator->AddData(int64_t(decoder.Time()), int64_t(counted));
    }
}

}  // namespace GenTL
