// The event-sensor socket stream's in-flight blocks: the 20 ms resend timer that
// re-sends open requests and asks for quiet tails, and the pass that hands finished
// blocks on strictly in block order (event buffers to the decoder, or the consumer's
// buffers in RawFrameEncoded) and gives lost ones back.
#include <algorithm>
#include <new>

#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/payload_type.h"

namespace GenTL {

using namespace udp_engine;

BufferStateMachine& DataStreamGevUDPEvs::FilledMachine() {
    return m_rawEncoded.load() ? *m_pBufferStateMachine : *m_eventMachine;
}

void DataStreamGevUDPEvs::OnResendTimer(bool cancelled) {
    std::lock_guard<std::mutex> timerGuard(m_timerLock);
    if (!m_timerActive || cancelled || !m_timer) return;
    const StreamInfo& si = m_streamInfo;
    // A camera without PACKETRESEND_CMD gets none, tails included.
    const bool resend = m_resendActive.load();
    const bool extendedId = si.m_extendedId;
    const int64_t interPacketNs = MsToNs(si.m_interPacketTimeoutMs);
    const int64_t retryNs = MsToNs(si.m_resendRetryIntervalMs);
    bool passDue = false;
    {
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        for (auto it = m_inFlightBuffers.begin(); it != m_inFlightBuffers.end(); ++it) {
            Buffer* b = HandleToBuffer(*it);
            if (!b) continue;
            std::lock_guard<std::mutex> bl(b->infoLock);
            if (!resend) {
                // The receive thread ends its own blocks; an ended one is due.
                if (b->reception.blockEnded) passDue = true;
                continue;
            }
            const int64_t now = NowNs();
            auto& r = b->reception;
            const bool expired = now >= r.blockDeadlineNs;
            if (now >= r.firstPacketDeadlineNs) {
                if (b->packetSeen) {
                    b->packetSeen = false;
                    r.firstPacketDeadlineNs = now + interPacketNs;
                } else if (!expired) {
                    (void)m_pHALGev->SendPacketResend(m_pDeviceHandle, b->frameId, b->nextPacketId,
                                                      m_lastPacketConstant, extendedId);
                    r.firstPacketDeadlineNs = now + interPacketNs;
                } else if (b->nextPacketId != 0 || std::next(it) != m_inFlightBuffers.end()) {
                    passDue = true;
                    continue;
                } else {
                    r.firstPacketDeadlineNs = now + interPacketNs;
                }
            }
            std::lock_guard<std::mutex> rl(b->resendLock);
            for (ResendRequest* q : b->resendRequests) {
                if (q->nextSendNs > now || q->retriesLeft == 0 || q->missing == 0) continue;
                (void)m_pHALGev->SendPacketResend(m_pDeviceHandle, q->blockId, q->firstPacketId, q->lastPacketId,
                                                  extendedId);
                q->nextSendNs = now + retryNs;
                --q->retriesLeft;
            }
        }
    }
    if (passDue) ProcessInFlightBuffers();
    ArmTimer();
}

void DataStreamGevUDPEvs::AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last) {
    ++buffer.resendRequestCount;
    auto* q = new (std::nothrow) ResendRequest;
    if (!q) return;
    q->owner = &buffer;
    q->blockId = blockId;
    q->firstPacketId = first;
    q->lastPacketId = last;
    q->missing = last - first + 1;
    q->retriesLeft = m_streamInfo.m_resendAttempts;
    try {
        std::lock_guard<std::mutex> g(buffer.resendLock);
        buffer.resendRequests.push_back(q);
        std::lock_guard<std::mutex> pl(m_pendingLock);
        try {
            m_pendingResends.push_back(q);
        } catch (const std::bad_alloc&) {
            buffer.resendRequests.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        delete q;
        return;
    }
    (void)m_pHALGev->SendPacketResend(m_pDeviceHandle, blockId, first, last, m_streamInfo.m_extendedId);
    q->nextSendNs = NowNs() + MsToNs(m_streamInfo.m_resendRetryIntervalMs);
}

uint8_t* DataStreamGevUDPEvs::BitmapOf(Buffer& buffer, uint32_t bytes) {
    std::lock_guard<std::mutex> g(m_bitmapLock);
    try {
        std::vector<uint8_t>& memory = m_bitmaps[&buffer];
        if (memory.size() < bytes) memory.resize(bytes);
        return memory.data();
    } catch (const std::bad_alloc&) {
        return nullptr;  // the block is assembled without duplicate detection
    }
}

namespace {

// An event block is as long as its trailer says, or its leader when the trailer
// was lost; the packets the pool's buffer size would take are no measure of it.
// Its missed packets are those it took that did not come.
void CountMissingEventPackets(Buffer& b, uint32_t perPacket) {
    uint64_t packets = 0;
    if (b.trailerSeen)
        packets = uint64_t(b.trailerPacketId) + 1;
    else if (b.leaderSeen && b.width == 1 && perPacket > 0)
        packets = (b.dataSize + perPacket - 1) / perPacket + 2;
    else
        return;
    const uint64_t received = b.reception.packetsReceived;
    b.missingPackets = int32_t(std::min<uint64_t>(packets > received ? packets - received : 0, INT32_MAX));
}

}  // namespace

void DataStreamGevUDPEvs::ProcessInFlightBuffers() {
    StreamInfo& si = m_streamInfo;
    const bool resend = m_resendActive.load();
    const bool raw = m_rawEncoded.load();
    BufferStateMachine& machine = FilledMachine();
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    for (auto it = m_inFlightBuffers.begin(); it != m_inFlightBuffers.end();) {
        const BUFFER_HANDLE h = *it;
        Buffer* b = HandleToBuffer(h);
        if (!b) {
            LogError("DataStreamGevUDPEvs::ProcessInFlightBuffers(): Invalid buffer handle in flight");
            it = m_inFlightBuffers.erase(it);
            continue;
        }
        std::unique_lock<std::mutex> bl(b->infoLock);
        if (b->state.load() != BufferState::Fill) {
            // Handed on, or taken back by the consumer: it leaves the list undelivered.
            FreeBitmap(*b);
            bl.unlock();
            CancelResendRequests(*b);
            it = m_inFlightBuffers.erase(it);
            continue;
        }
        const int64_t now = NowNs();
        const auto& r = b->reception;
        // A block none of whose packets placed anything (next packet id 0, a trailer
        // alone say) is waited for only while it is the newest: behind a newer block
        // it would hold back every delivery for good.
        const bool stalled = now >= r.blockDeadlineNs && now >= r.firstPacketDeadlineNs && !b->packetSeen &&
                             (b->nextPacketId != 0 || std::next(it) != m_inFlightBuffers.end());
        // Complete is the block assembler's verdict (the receive thread's); without
        // resend a block leaves once its thread ended it.
        const bool complete = r.complete;
        const bool ready = resend ? (stalled || complete) : r.blockEnded;
        if (!ready) break;
        if (complete)
            b->missingPackets = 0;
        else
            CountMissingEventPackets(*b, GvspPayloadPerPacket(si.m_packetSize.load(), si.m_extendedId));
        FreeBitmap(*b);
        b->acquiring = false;
        if (b->leaderSeen) {
            uint64_t last = si.m_lastBlockId, missedImages = si.m_missedImageCount,
                     missedPackets = si.m_missedPacketCount, incomplete = si.m_cumulativeIncompleteImageCount;
            const uint64_t missedBefore = missedImages, incompleteBefore = incomplete;
            FinalizeBlockInfo(si.m_payloadType.load(), si.m_extendedId,
                              GvspBlockCounters{last, missedImages, missedPackets, incomplete}, *b, MapGvspPayloadType);
            si.m_lastBlockId = last;
            si.m_missedImageCount = missedImages;
            si.m_cumulativeMissedImageCount += missedImages - missedBefore;
            si.m_missedPacketCount = missedPackets;
            const int32_t sensorWidth = m_decodeContext.sensorWidth.load();
            const int32_t sensorHeight = m_decodeContext.sensorHeight.load();
            if (b->width == 1 && sensorWidth > 0 && sensorHeight > 0) {
                // Its byte count: the trailer's, or the leader's when the trailer was lost.
                const uint64_t blockBytes = b->trailerSeen ? b->deliveredImageHeight : b->dataSize;
                b->incomplete = b->sizeFilled < blockBytes;
                const uint64_t words = b->sizeFilled / 2;  // 16-bit event words
                if (words < uint64_t(sensorWidth)) {
                    b->width = words;
                    b->height = 1;
                } else {
                    b->width = uint64_t(sensorWidth);
                    b->height = std::max<uint64_t>(1, (words + uint64_t(sensorWidth) - 1) / uint64_t(sensorWidth));
                }
            }
            // Holes in an event block would decode into events the camera never sent.
            const bool undecodable = !raw && b->incomplete;
            if (undecodable && incomplete == incompleteBefore) incomplete += 1;
            si.m_cumulativeIncompleteImageCount = incomplete;
            const uint64_t timestamp = b->timestamp, filled = b->sizeFilled;
            bl.unlock();
            if (resend) CancelResendRequests(*b);
            if (undecodable) {
                (void)machine.QueueBufferToInput(h);
            } else {
                m_statistics.Update(timestamp, filled, si);
                if (raw && m_bufferHandlingMode.load() == kNewestOnly && machine.GetOutputQueueCount() > 0)
                    (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, kNewestOnly, true);
                (void)machine.QueueBufferToOutput(h);
            }
        } else {
            CountLostBlockInto(si, *b);
            bl.unlock();
            if (resend) CancelResendRequests(*b);
            (void)machine.QueueBufferToInput(h);
        }
        it = m_inFlightBuffers.erase(it);
    }
}

}  // namespace GenTL
