// The CDFrame decoder thread: EVT 3.0 words into contrast-detection events, fed to
// the frame generator in batches; each rendered frame is copied into the next free
// consumer buffer and delivered as an image.
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "evscore/event_cd.h"
#include "gentl/evs/evs_decoder_common.h"
#include "gentl/evs/evs_records.h"

namespace GenTL {
namespace {

using evs_detail::ThreadLog;
using tavric::evs::EventCD;

constexpr size_t kBatchRecords = 1000000;
// The batch array is allocated with kBatchRecords entries for both families, so this value must
// not exceed it. At present it is a sixteenth.
constexpr size_t kDriverBatch = 62500;

// ThreadLog::Format replaces {0}, {1} and so on by argument position, so a text may leave out an
// argument but must keep the numbering.
struct CdTexts {
    const char* start;
    int32_t startLevel;
    const char* noImageBuffer;  // socket: every miss; driver: once per episode
    const char* invalidRow;
    const char* invalidColumn;
    const char* invalidTrigger;
    evs_detail::TriggerTexts trigger;
};

const CdTexts kDriverTexts = {
    "DataStreamGevEvsLwf::EvsDecoderThread(): Starting.",
    kEvsLogDebug,
    "EvsDecoderThread(): Starved of image buffers.",
    "EvsDecoderThread(): Invalid Event Data detected [ypos = {0}, reduce ERC setting. Aborting decoder thread.",
    "EvsDecoderThread(): Invalid Event Data detected [xpos = {0}, reduce ERC setting. Aborting decoder thread.",
    "EvsDecoderThread(): Invalid Event Data detected, reduce ERC setting. Aborting decoder thread.",
    {"EvsDecoderThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}, Bid: {3}.", kEvsLogInfo},
};
// OfferTrigger passes the block id as {3} for both families; the trigger text here has no such
// placeholder, so the id is dropped.
const CdTexts kSocketTexts = {
    "DataStreamGevUDPEvs::EvsCDDecoderThread(): Starting",
    kEvsLogInfo,
    "EvsCDDecoderThread(): No image buffers available.",
    "EvsDecoderThread(): Invalid Event Data detected [ypos = {0}, reduce ERC setting. Aborting decoder thread.",
    "EvsCDDecoderThread(): Invalid Event Data detected [xpos = {0}, reduce ERC setting. Aborting decoder thread.",
    "EvsCDDecoderThread(): Invalid Event Data detected, reduce ERC setting. Aborting decoder thread.",
    {"EvsDecoderThread(): EXT_TRIGGER Event: Value: {0}, Id: {1}, Time: {2}.", kEvsLogInfo},
};

struct Theme {
    cv::Scalar background, positive, negative;
};
// Per StreamEvsColorTheme (Light, Dark, CoolWarm, Gray): in colour, and in grey
// (every component the colour's first).
const Theme kColourThemes[] = {
    {{255, 255, 255, 0}, {200, 126, 64, 0}, {52, 37, 30, 0}},
    {{52, 37, 30, 0}, {255, 255, 255, 0}, {200, 143, 255, 0}},
    {{237, 224, 217, 0}, {117, 113, 255, 0}, {198, 123, 87, 0}},
    {{128, 128, 128, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}},
};
// One theme index from 0 to 3 selects from either table, so both need the same length and order.
const Theme kGreyThemes[] = {
    {cv::Scalar::all(255), cv::Scalar::all(200), cv::Scalar::all(52)},
    {cv::Scalar::all(52), cv::Scalar::all(255), cv::Scalar::all(200)},
    {cv::Scalar::all(237), cv::Scalar::all(117), cv::Scalar::all(198)},
    {cv::Scalar::all(128), cv::Scalar::all(255), cv::Scalar::all(0)},
};

// The frame callback's state, on the generator's thread: the frame counter and the
// starved flag are its own; the offsets come from the decoder thread.
class FrameDelivery {
public:
    // Context, log, texts and offsets are kept as references and used on the generator's thread,
    // so they must outlive the generator.
    FrameDelivery(EvsDecodeContext& context, ThreadLog& log, const CdTexts& texts, bool colour,
                  const evs_detail::FirstOffsets& offsets)
        : context_(context), log_(log), texts_(texts), colour_(colour), offsets_(offsets) {}

    void operator()(int64_t tsUs, cv::Mat& frame) {
        const bool driver = context_.family == EvsFamily::Driver;
        BUFFER_HANDLE h = evs_detail::TakeConsumerBuffer(context_);
        // Without a free consumer buffer the rendered frame is dropped. The frame counter does not
        // move, so delivered ids stay consecutive: after frames 1 and 2 and one drop, the next
        // delivered frame is 3.
        if (!h) {
            if (!driver || !starved_) log_.Write(kEvsLogInfo, texts_.noImageBuffer);
            starved_ = true;
            return;
        }
        if (driver && starved_) log_.Write(kEvsLogInfo, "EvsDecoderThread(): Image Buffer available.");
        starved_ = false;
        Buffer& b = evs_detail::BufferOf(h);
        {
            // The lock covers the description and the pixels together and ends before delivery, so
            // a consumer woken by the delivery does not find it held by this thread.
            std::lock_guard<std::mutex> lock(b.infoLock);
            b.frameId = ++frames_;
            b.payloadType = PAYLOAD_TYPE_IMAGE;
            b.leaderSeen = true;
            b.trailerSeen = true;
            // The sensor size is signed; a negative value becomes 0, where a plain cast of -1
            // would give a huge unsigned number.
            b.trailerHeight = uint64_t(std::max(0, context_.sensorHeight.load()));
            // Microseconds to nanoseconds: 1500 becomes 1500000.
            b.timestamp = uint64_t(tsUs) * 1000;
            b.pixelFormat = colour_ ? kPixelFormatBgr8 : kPixelFormatMono8;
            b.width = uint64_t(std::max(0, context_.sensorWidth.load()));
            b.height = uint64_t(std::max(0, context_.sensorHeight.load()));
            b.xOffset = offsets_.x.load();
            b.yOffset = offsets_.y.load();
            b.xPadding = 0;
            b.yPadding = 0;
            b.deliveredChunkPayloadSize = 0;
            b.chunkLayoutId = 0;
            b.containsChunkData = false;
            // A frame larger than the consumer's buffer: what fits, and both flags.
            const uint64_t bytes = uint64_t(frame.rows) * uint64_t(frame.cols) * uint64_t(frame.channels());
            // A 640 x 480 frame in three channels has 921600 bytes. With a 900000-byte buffer,
            // 900000 are copied and both flags below are set.
            const uint64_t copied = std::min(bytes, b.size);
            if (copied && frame.isContinuous()) std::memcpy(b.base, frame.data, copied);
            b.sizeFilled = copied;
            b.dataLargerThanBuffer = copied < bytes;
            b.incomplete = copied < bytes;
        }
        // True asks for older undelivered images to be flushed first, which DeliverConsumerBuffer
        // does for the socket family in newest-only mode.
        evs_detail::DeliverConsumerBuffer(context_, h, true);
    }

private:
    EvsDecodeContext& context_;
    ThreadLog& log_;
    const CdTexts& texts_;
    const bool colour_;
    const evs_detail::FirstOffsets& offsets_;
    uint64_t frames_ = 0;
    bool starved_ = false;
};

// The decoder's sink: events into the batch (written there by the decoder), handed
// on when it holds the family's batch size; trigger words to the queue; the driver
// family stops once the stop flag is set.
class CdSink {
public:
    CdSink(EvsDecodeContext& context, ThreadLog& log, const CdTexts& texts, IEvsFrameGenerator& generator,
           IEvsRateEstimator& estimator, EventCD* batch)
        : context_(context),
          log_(log),
          texts_(texts),
          generator_(generator),
          estimator_(estimator),
          batch_(batch),
          limit_(context.family == EvsFamily::Driver ? kDriverBatch : kBatchRecords) {}

    void OnEvent(uint16_t x, uint16_t y, int16_t p, uint64_t t) {
        // There is a free slot on entry, because the check after each write empties a full batch
        // at once. Testing before the write instead would leave RecordSpace with no room to offer.
        batch_[used_++] = {x, y, p, int64_t(t)};
        if (used_ == limit_) HandOn(t);
    }
    // The decoder writes most records in place; a full batch goes on at once, with
    // the time of its last event.
    EventCD* RecordSpace(size_t& room) {
        // Room is at least 1 here for the same reason, and the decoder may write no more records
        // than this before it calls RecordsWritten.
        room = limit_ - used_;
        return batch_ + used_;
    }
    // The count must not exceed the room last given out; the test is for equality, so a larger
    // count would pass the limit without handing the batch on.
    void RecordsWritten(size_t count) {
        used_ += count;
        if (used_ == limit_) HandOn(uint64_t(batch_[used_ - 1].t));
    }
    // Triggers go to their queue at once, while events wait in the batch. A trigger can therefore
    // reach its consumer before earlier events of the same block reach the generator.
    void OnTrigger(uint16_t word, uint64_t t) {
        evs_detail::OfferTrigger(context_, log_, texts_.trigger, word, t, blockId_);
    }
    // The socket family gets false even when the stop flag is set, so it finishes the current
    // block and stops in the outer loop. Relaxed order is enough, since no other data is read on
    // the strength of the flag.
    bool StopRequested() { return driver_ && context_.decoderStop.load(std::memory_order_relaxed); }

    // Also called with an empty batch at the end of an event buffer: the generator then gets an
    // empty range, and the estimator the new time with a count of 0. Afterwards the array is
    // refilled from its start, so the receiver must not keep the pointers.
    void HandOn(uint64_t t) {
        generator_.AddEvents(batch_, batch_ + used_);
        estimator_.AddData(int64_t(t), int64_t(used_));
        used_ = 0;
    }
    void SetBlockId(uint64_t id) { blockId_ = id; }

private:
    EvsDecodeContext& context_;
    ThreadLog& log_;
    const CdTexts& texts_;
    IEvsFrameGenerator& generator_;
    IEvsRateEstimator& estimator_;
    EventCD* batch_;
    const size_t limit_;
    const bool driver_ = context_.family == EvsFamily::Driver;
    size_t used_ = 0;
    uint64_t blockId_ = 0;
};

}  // namespace

// Takes event buffers until stopped, decodes each into the batch and returns it to its queue,
// while the generator renders and delivers on its own thread. The order of the locals matters: the
// delivery state is declared before the generator that calls it, and the guard after everything it
// has to tear down first.
void RunEvsCdDecoder(EvsDecodeContext& context) {
    const bool driver = context.family == EvsFamily::Driver;
    const CdTexts& texts = driver ? kDriverTexts : kSocketTexts;
    ThreadLog log(context);
    evs_detail::StartDecoderThread(context, log, texts.start, texts.startLevel,
                                   "EvsDecoderThread(): Failed to set Thread priority : ");
    const std::unique_ptr<IEvsRateEstimator> estimator = evs_detail::MakeRateEstimator(context);
    StreamInfo* info = context.info;
    const int32_t width = context.sensorWidth, height = context.sensorHeight;
    // Without stream info the run is grey, with theme 0, 20000 us of accumulation and 30 frames
    // per second.
    const bool colour = info && info->m_evsBitDepth.load() == 1;
    evs_detail::FirstOffsets offsets;
    FrameDelivery delivery(context, log, texts, colour, offsets);
    std::unique_ptr<IEvsFrameGenerator> generator = evs_detail::CoreOf(context).MakeGenerator(width, height);
    const int64_t theme = info ? info->m_evsColorTheme.load() : 0;
    // The range test protects the table index; any other value leaves the generator with its own
    // colours.
    if (theme >= 0 && theme <= 3) {
        const Theme& t = colour ? kColourThemes[theme] : kGreyThemes[theme];
        generator->SetColors(t.background, t.positive, t.negative, colour);
    }
    generator->SetAccumulationTimeUs(info ? info->m_frameGeneratorAccumTimeUs.load() : 20000);
    const double fps = info ? info->m_frameGeneratorFps.load() : 30.0;
    // The rate is clamped before narrowing, because converting a double outside the range of
    // uint16_t is undefined. 70000 becomes 65535, and 29.97 is cut to 29.
    generator->Start(uint16_t(std::clamp(fps, 0.0, 65535.0)),
                     [&delivery](int64_t ts, cv::Mat& frame) { delivery(ts, frame); });
    // Left uninitialised: every record is written before it is handed on.
    const std::unique_ptr<EventCD[]> batch(new EventCD[kBatchRecords]);
    // One decoder serves the whole run, so its time carries over from one event buffer to the
    // next. The sensor size was read once above; a later change reaches the image description but
    // not the decoder.
    Evt3Decoder decoder(uint32_t(std::max(0, width)), uint32_t(std::max(0, height)));
    CdSink sink(context, log, texts, *generator, *estimator, batch.get());

    // The socket family stops the generator before it goes; both destroy it (and
    // with it its thread) before the delivery state it calls into.
    struct EndOfRun {
        bool socket;
        std::unique_ptr<IEvsFrameGenerator>& generator;
        // Runs on normal exit and also when an interruption unwinds the stack. Being declared
        // last, the guard goes first, so the generator ends while the batch, the sink and the
        // delivery state still exist.
        ~EndOfRun() {
            if (socket) generator->Stop();
            generator.reset();
        }
    } end{!driver, generator};

    while (!context.decoderStop.load()) {
        // Throws if the thread was interrupted. No event buffer is held at this point, so none is
        // lost.
        boost::this_thread::interruption_point();
        BUFFER_HANDLE h =
            evs_detail::NextEventBuffer(context, log, "EvsCDDecoderThread(): Failed to get next eventbuffer: {0}.");
        // Null means a timeout or a failed wait; going round again re-reads the stop flag.
        if (!h) continue;
        Buffer& b = evs_detail::BufferOf(h);
        // Offsets and block id are set before decoding, because Decode can already hand on batches
        // that lead to frames, and offer triggers that carry the id.
        offsets.Remember(b);
        sink.SetBlockId(b.frameId);
        const auto r = decoder.Decode(static_cast<const uint8_t*>(b.base), size_t(b.sizeFilled), sink);
        if (r.verdict == Evt3Decoder::Verdict::Invalid) {
            const char* text = r.fault == Evt3Decoder::Fault::Row      ? texts.invalidRow
                               : r.fault == Evt3Decoder::Fault::Column ? texts.invalidColumn
                                                                       : texts.invalidTrigger;
            // The value fills {0} in the row and column texts, as in "ypos = 900"; the trigger
            // text has no placeholder and drops it.
            log.Format(kEvsLogError, text, {evs_detail::Decimal(r.value)});
            context.decoderFailed = true;
            context.decoderStop = true;
            // Wakes a consumer waiting for an image, since this thread will deliver no more.
            context.images->KillWaitOnNewBuffer();
        }
        // The events were copied into the batch, so the event buffer can go back before they are
        // handed on.
        context.queueEvsBuffer(h);
        // Passes on the rest, so events do not wait for a later buffer to fill the batch. In the
        // driver family 150000 events make two batches of 62500 in the sink and 25000 here. After
        // invalid data, this still delivers the events decoded before the fault.
        sink.HandOn(decoder.Time());
        if (r.verdict == Evt3Decoder::Verdict::Invalid) break;
    }
}

}  // namespace GenTL
