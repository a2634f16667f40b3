// The threads of the driver-assisted event-sensor stream: the two driver feeders,
// the two block threads and the decoder threads' members.
#include <boost/thread/thread.hpp>

#include <exception>
#include <iostream>
#include <string>

#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/lwf/data_stream_gev_evs_lwf.h"
#include "gentl/hal/lwf/evs_lwf_log.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/stream/payload_type.h"
#include "platform/thread_priority.h"

namespace GenTL {

namespace evs_lwf {

void Log(EvsDecodeContext& context, int32_t level, const std::string& message) {
    // Created at the first call and shared by all streams whose context has no log of its own. The
    // language makes that first construction thread-safe, which matters because several threads
    // log.
    static EvsLog producerLog;
    EvsLog& log = context.log ? *context.log : producerLog;
    if (log.Enabled(level)) log.Write(level, message);
}

}  // namespace evs_lwf

namespace {

// The longest single wait for a completion, so a block thread gets back to its interruption point
// in about this time even when the camera is silent.
constexpr uint32_t kEvsLwfCompletionWaitMs = 50;
constexpr uint64_t kEvsLwfPacketOverhead = 36, kEvsLwfExtendedPacketOverhead = 48;
constexpr uint64_t kEvsLwfNewestOnlyFlush = 1001;

// Rounds up: 10 by 4 gives 3, and 0 gives 0. b must not be 0, and a + b - 1 must fit in 64 bits.
uint64_t CeilDivide(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The packets a block of this many payload bytes takes besides leader and trailer.
uint64_t PayloadPackets(uint64_t bytes, uint64_t perPacket) { return bytes / perPacket + (bytes % perPacket ? 1 : 0); }

// Hands every buffer of the machine's input queue to the driver; one refused stays
// in the fill state until the run ends.
void HandOver(EvsDecodeContext& log, BufferStateMachine& machine, IHALGvspUDPEvsLwf& receiver, const char* name) {
    // Ends when the machine returns a null handle. A refusal is logged and the loop goes on, so
    // one bad buffer does not hold back the rest.
    while (BUFFER_HANDLE h = machine.PopInputToFill())
        if (const GC_ERROR rc = receiver.QueueImageBufferInLwfDriver(h); rc)
            evs_lwf::Log(log, kEvsLogError,
                         std::string("DataStreamGevEvsLwf::") + name +
                             "(): Failed to queue buffer to driver. Error: " + std::to_string(rc));
}

}  // namespace

// ---- Driver feeders ----

bool DataStreamGevEvsLwf::QueueAllBuffersFromEvsInputToLwf() {
    // The decoding pipeline: the driver is fed with event buffers, and the consumer's images stay
    // out of its hands.
    return Feed(*m_eventMachine, "QueueAllBuffersFromEvsInputToLwf", kEvsLogInfo);
}

// The raw pipeline: the driver fills the consumer's announced buffers directly.
bool DataStreamGevEvsLwf::QueueAllBuffersFromInputToLwf() {
    return Feed(*m_pBufferStateMachine, "QueueAllBuffersFromInputToLwf", kEvsLogError);
}

// Body of the feeder thread for both pipelines. It makes a first hand-over, meets StartFeeder at
// the barrier, then sleeps until buffers return to the input queue and hands those over too. The
// result tells whether a stop had been requested by the end; StartFeeder discards it.
bool DataStreamGevEvsLwf::Feed(BufferStateMachine& machine, const char* name, int32_t priorityReportLevel) {
    namespace plat = tavric::platform;
    EvsDecodeContext& log = m_decodeContext;
    const std::string thread = name;
    bool released = false;
    try {
        // A refused priority is logged and no more: the feeder works at normal priority as well.
        if (const int error = plat::SetCurrentThreadPriority(plat::ThreadPriorityLevel::AboveNormal); error != 0)
            evs_lwf::Log(log, kEvsLogError, thread + "(): Failed to set Thread priority : " + std::to_string(error));
        int level = 0;
        if (const int error = plat::CurrentThreadPriorityLevel(&level); error != 0)
            evs_lwf::Log(log, kEvsLogError,
                         "Failed to retrieve Buffer Queue Thread priority :" + std::to_string(error));
        else
            evs_lwf::Log(log, priorityReportLevel, thread + "(): ThreadPriority: " + std::to_string(level));
        HandOver(log, machine, *m_receiver, name);
        // Set before the wait and not after it. An exception from here on must not lead to a
        // second wait, because the starter comes to the barrier once and the feeder would stay
        // there for good.
        released = true;
        m_startBarrier.wait();
        evs_lwf::Log(log, kEvsLogInfo, "DataStreamGevEvsLwf::" + thread + "(): Entering processing loop.");
        while (!m_feederStop.load()) {
            // The wait may end with the queue still empty. The second count then sends the loop
            // back to its head, where the stop flag is read.
            if (machine.GetInputQueueCount() == 0) {
                machine.WaitForInputBuffer();
                if (machine.GetInputQueueCount() == 0) continue;
            }
            HandOver(log, machine, *m_receiver, name);
        }
    } catch (const std::exception& e) {
        evs_lwf::Log(log, kEvsLogError, "DataStreamGevEvsLwf::" + thread + "(): exception: " + e.what());
        // The start waits for this thread: it is let go whatever happened.
        if (!released) m_startBarrier.wait();
    }
    return m_feederStop.load();
}

// ---- Block threads ----

void DataStreamGevEvsLwf::AccountBlock(Buffer& b, RollingStatistics& statistics) {
    // The caller holds b.infoLock; both block handlers take it before they call this.
    StreamInfo& si = m_streamInfo;
    m_numUnderrun += b.underrunsBefore;
    statistics.Update(b.timestamp, b.sizeFilled, si);
    // Copied before the mapping, which receives the buffer and may change its payload type, while
    // the chunk test below needs the value as it arrived.
    const uint64_t gvspPayloadType = b.payloadType;
    MapGvspPayloadType(gvspPayloadType, b);
    // The top four bits mark the chunk variants: 0x4001 masked gives 0x4000 and sets the mark,
    // 0x0001 gives 0 and does not.
    if ((gvspPayloadType & 0xF000) == 0x4000) b.containsChunkData = true;
}

void DataStreamGevEvsLwf::CountFinished(uint64_t blockId, uint64_t missing, uint64_t received) {
    StreamInfo& si = m_streamInfo;
    // CountFinishedBlockInto moves the last id forward, so it works on a local copy that is stored
    // back afterwards.
    uint64_t last = si.m_lastBlockId;
    CountFinishedBlockInto(si, last, blockId, missing, received);
    si.m_lastBlockId = last;
}

// Loop shared by both grab threads. It fetches completions and leaves each buffer to the handler,
// which must pass it on to a queue. A lost driver or an exception ends the loop for the rest of
// the run; a time-out does not.
void DataStreamGevEvsLwf::RunBlockThread(const char* name, const BlockHandler& handle) {
    StreamInfo& si = m_streamInfo;
    // A packet size of 1500 leaves 1464 payload bytes, or 1452 with extended ids. The fallback to
    // 1 below keeps the divisions by this value defined.
    const uint64_t overhead = si.m_extendedId.load() ? kEvsLwfExtendedPacketOverhead : kEvsLwfPacketOverhead;
    const uint64_t packetSize = si.m_packetSize.load();
    // A start succeeded only with room for payload in a packet.
    m_payloadPerPacket = packetSize > overhead ? packetSize - overhead : 1;
    si.m_lastBlockId = 0;
    RollingStatistics statistics;
    IHALGvspUDPEvsLwf& receiver = *m_receiver;
    // Set while the handler works on a buffer, so that an interruption inside it can clear that
    // buffer's acquiring mark.
    Buffer* inHand = nullptr;
    std::string failure;
    bool driverLost = false;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            boost::this_thread::interruption_point();
            void* completed = nullptr;
            uint32_t bytes = 0;
            const GC_ERROR rc = receiver.GetNextImageFromLwf(&completed, &bytes, kEvsLwfCompletionWaitMs);
            // Both conditions are needed: an I/O error alone is retried, and it ends the loop when
            // the receiver also reports its device as gone.
            if (rc == GC_ERR_IO && DriverLost()) {
                failure = "filter driver lost: 1167";
                driverLost = true;
                break;
            }
            // A time-out is the normal case with a quiet camera, so it is not logged.
            if (rc != GC_ERR_SUCCESS || !completed) continue;
            Buffer* b = HandleToBuffer(completed);
            if (!b) continue;
            inHand = b;
            handle(completed, *b, statistics);
            inHand = nullptr;
        }
    } catch (const boost::thread_interrupted&) {
        if (inHand) {
            std::lock_guard<std::mutex> lock(inHand->infoLock);
            inHand->acquiring = false;
        }
        return;
    } catch (const std::exception& e) {
        std::cout << "exception: " << e.what() << std::endl;
        failure = std::string("exception: ") + e.what();
    }
    // Nothing completes through this thread again: the consumer's wait ends once,
    // and the thread only waits for the stop.
    evs_lwf::Log(m_decodeContext, kEvsLogError, "GenTL::DataStreamGevEvsLwf::" + std::string(name) + "(): " + failure);
    m_pBufferStateMachine->KillWaitOnNewBuffer(driverLost ? kLwfDriverLostError : "");
    // The thread stays alive until StopThreads interrupts it; the sleep is where that interruption
    // arrives.
    try {
        for (;;) boost::this_thread::sleep_for(boost::chrono::milliseconds(kEvsLwfCompletionWaitMs));
    } catch (const boost::thread_interrupted&) {
    }
}

void DataStreamGevEvsLwf::GrabThreadImageAssemblyEvsDecode() {
    evs_lwf::Log(m_decodeContext, kEvsLogDebug, "DataStreamGevEvsLwf::GrabThreadImageAssemblyEvsDecode(): Starting");
    RunBlockThread("GrabThreadImageAssemblyEvsDecode", [this](BUFFER_HANDLE h, Buffer& b, RollingStatistics& stats) {
        StreamInfo& si = m_streamInfo;
        // Set by RunBlockThread before its first completion and constant for the run.
        const uint64_t perPacket = m_payloadPerPacket;
        bool incomplete = false;
        {
            std::lock_guard<std::mutex> lock(b.infoLock);
            AccountBlock(b, stats);
            // Without the trailer the length of the event data is not known, so such a block takes
            // the other branch.
            if (b.width == 1 && b.trailerSeen) {
                // An event-data block: its length is the trailer's line count.
                incomplete = b.sizeFilled < b.deliveredImageHeight;
                const int32_t sensorWidth = m_decodeContext.sensorWidth.load();
                // Until the sensor width is known, the buffer keeps its width of 1. The height is
                // the number of whole rows that fit in the buffer, not in the data received.
                if (sensorWidth > 0) {
                    b.width = uint64_t(sensorWidth);
                    b.height = b.size / uint64_t(sensorWidth);
                }
                // With 1464 bytes in a packet, 10000 announced bytes need 7 packets, and leader
                // and trailer make 9. If 8000 bytes arrived, that is 6 packets plus 2, so 8
                // received and 1 missing. The last 1 in received is the trailer, already tested
                // above.
                const uint64_t expected = CeilDivide(b.trailerHeight, perPacket) + 2;
                const uint64_t received = (b.leaderSeen ? 1 : 0) + PayloadPackets(b.sizeFilled, perPacket) + 1;
                CountFinished(b.frameId, expected > received ? expected - received : 0, received);
            } else {
                // This branch derives no expected packet count, so none are reported missing,
                // although the block can still be incomplete by its bytes.
                incomplete = b.sizeFilled < b.dataSize;
                CountFinished(
                    b.frameId, 0,
                    (b.leaderSeen ? 1 : 0) + PayloadPackets(b.sizeFilled, perPacket) + (b.trailerSeen ? 1 : 0));
            }
            b.incomplete = incomplete;
        }
        // The info lock is released before the buffer is passed on, since its next user may want
        // that lock at once.
        if (incomplete) {
            // Never decoded: its words would be cut in the middle.
            ++si.m_cumulativeIncompleteImageCount;
            (void)QueueEvsBuffer(h);
        } else {
            // From here on the buffer belongs to the decoder thread and must not be touched by
            // this one.
            m_eventBlocks.Push(h);
        }
    });
}

void DataStreamGevEvsLwf::GrabThreadImageAssembly() {
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread));
    evs_lwf::Log(m_decodeContext, kEvsLogDebug, "DataStreamGevEvsLwf::GrabThreadImageAssembly(): Starting");
    // Read once for the whole run, which is sound because no buffer can be announced while
    // grabbing.
    const uint64_t imageBytes = m_pBufferStateMachine->GetAnnouncedBufferSize();
    RunBlockThread("GrabThreadImageAssembly", [this, imageBytes](BUFFER_HANDLE h, Buffer& b, RollingStatistics& stats) {
        StreamInfo& si = m_streamInfo;
        const uint64_t perPacket = m_payloadPerPacket;
        // Adds leader and trailer to the payload packets, and one more for a partly filled last
        // packet. With 1464 bytes in a packet, 10000 bytes give 6 + 3 = 9, and 14640 bytes give 10
        // + 2 = 12.
        const uint64_t expected = imageBytes / perPacket + (imageBytes % perPacket ? 3 : 2);
        bool incomplete = false;
        {
            std::lock_guard<std::mutex> lock(b.infoLock);
            AccountBlock(b, stats);
            const uint64_t received =
                (b.leaderSeen ? 1 : 0) + (b.trailerSeen ? 1 : 0) + PayloadPackets(b.sizeFilled, perPacket);
            CountFinished(b.frameId, expected > received ? expected - received : 0, received);
            if (b.width == 1) {
                // Raw EVT 3.0 words, shown as rows of the sensor's width.
                incomplete = b.sizeFilled < b.deliveredImageHeight;
                // A word is two bytes, so an odd last byte is dropped.
                const uint64_t words = b.sizeFilled / 2;
                const int32_t sensorWidth = m_decodeContext.sensorWidth.load();
                if (sensorWidth > 0) {
                    const uint64_t w = uint64_t(sensorWidth);
                    // With a sensor width of 1280, 500 words are shown as 500 by 1, and 3000 words
                    // as 1280 by 3 with the last row partly filled. Fewer words than one row
                    // narrow the image, so that no row claims data that did not arrive.
                    if (words < w) {
                        b.width = words;
                        b.height = 1;
                    } else {
                        b.width = w;
                        b.height = CeilDivide(words, w);
                    }
                }
            } else {
                incomplete = b.sizeFilled < b.dataSize;
            }
            b.incomplete = incomplete;
        }
        // Unlike the decoding pipeline, an incomplete block still goes to the consumer, marked
        // through b.incomplete.
        if (incomplete) ++si.m_cumulativeIncompleteImageCount;
        BufferStateMachine& images = *m_pBufferStateMachine;
        const uint64_t mode = m_bufferHandlingMode.load();
        // Flushed before this buffer is queued, or the newest image would be swept away with the
        // older ones.
        if (mode == kNewestOnly && images.GetOutputQueueCount() > 0)
            (void)images.FlushQueue(kEvsLwfNewestOnlyFlush, mode, true);
        (void)images.QueueBufferToOutput(h);
    });
}

// ---- Decoder threads ----

void DataStreamGevEvsLwf::EvsDecoderThread() { RunEvsCdDecoder(m_decodeContext); }

// Started for format 1; like its two siblings it takes its blocks from the decode context that
// StartDecodeContext prepared.
void DataStreamGevEvsLwf::EvsRawDecodedXYTPThread() { RunEvsXytpDecoder(m_decodeContext); }

// Started for any decoding format other than 0 and 1.
void DataStreamGevEvsLwf::EvsRawDecodedThread() { RunEvsRawDecoder(m_decodeContext); }

}  // namespace GenTL
