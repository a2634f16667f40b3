// The image stream's grab thread with packet resend: datagrams taken in batches,
// their payloads received straight to their places where that can be foreseen,
// each then one turn of the engine's resend_turn.h (matched to its block's
// in-flight buffer or starting one, placed by its packet id, gaps and stalled
// tails asked for again with PACKETRESEND).
#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/thread/thread.hpp>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/overlapped_socket.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/hal/udp/resend_turn.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/hal/udp/udp_engine.h"

namespace GenTL {

using namespace udp_engine;

struct DataStreamGevUDP::ResendRules {
    static constexpr bool kEventBlocks = false;
    // A payload past the buffer fails to place (and says so).
    static constexpr bool kDropIdsPastBlock = false;
    const char* name = "GrabThreadResend()";
    DataStreamGevUDP& stream;

    bool SilentPastBlockTimeout() const {
        return NowNs() - stream.m_lastAcceptedNs > MsToNs(stream.m_streamInfo.m_bufferExpiryMs);
    }
    void Accepted(int64_t nowNs) { stream.m_lastAcceptedNs = nowNs; }
    // Not the camera's stream (a forged or foreign packet): dropped.
    bool TakesOtherHeaderForm() {
        ++stream.m_otherHeaderFormPackets;
        return false;
    }
    uint8_t* Bitmap(Buffer& buffer, uint32_t bytes) { return stream.BitmapOf(buffer, bytes); }
    void Unlink(BUFFER_HANDLE hBuffer) { stream.UnlinkLocked(hBuffer); }
    void StartBlock(Buffer&) {}
    void LeaderParsed(Buffer&, uint16_t) {}
    void AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last) {
        stream.AddResendRequest(buffer, blockId, first, last);
    }
    void ForgetRequest(ResendRequest*) {}
    void Completed(Buffer&) {}
    void CancelRequests(Buffer& buffer) { CancelResendRequests(buffer); }
};

void DataStreamGevUDP::GrabThreadResend() {
    (void)ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread).load());
    LogInfo("DataStreamGevUDP::GrabThreadResend(): Starting");
    StreamInfo& si = m_streamInfo;
    const uint32_t packetSize = si.m_packetSize;
    si.m_expectedBlockId = 1;
    si.m_lastBlockId = 0;
    si.m_resendRetryIntervalMs = kResendRetryIntervalMs;
    si.m_packetsPerBlock = m_packetsPerBlock;
    m_lastAcceptedNs = NowNs();
    std::vector<uint8_t> receive(packetSize);
    // Datagrams come in batches of one system call where the HAL offers them, each
    // handled as if it had been received alone. The payloads of a batch are
    // received straight to the places of the next packets of the expected block
    // (fate below for those that came elsewhere).
    const bool extendedId = si.m_extendedId;
    const uint32_t headerLength = GvspHeaderLength(extendedId);
    const uint32_t perPacket = GvspPayloadPerPacket(packetSize, extendedId);
    HALGvspUDP* const batchHal = dynamic_cast<HALGvspUDP*>(m_pHal);
    bool batched = batchHal != nullptr;
    SocketDatagram* batch = nullptr;
    uint32_t batchCount = 0;
    uint32_t batchNext = 0;
    int64_t batchNs = 0;  // when the batch being handled came
    BatchPlacement placement;
    placement.headerLength = headerLength;
    placement.payloadLength = perPacket;
    uint64_t placedBlock = 0;
    uint32_t placedFirst = 0;  // the packet id of the batch's first place
    // The places of the next batch, in the expected block's buffer (none while it
    // is not being filled, has no next packet id yet or saw its trailer).
    const auto plan = [&] {
        placement.count = 0;
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        m_placedBuffer = nullptr;
        for (BUFFER_HANDLE hb : m_inFlightBuffers) {
            Buffer* b = HandleToBuffer(hb);
            if (!b) continue;
            std::lock_guard<std::mutex> bl(b->infoLock);
            if (b->frameId != si.m_expectedBlockId) continue;
            const uint32_t e = b->nextPacketId;
            if (b->state.load() != BufferState::Fill || !b->base || b->dataLargerThanBuffer || b->trailerSeen ||
                e == 0 || e > m_highestPacketId - kReceiveBatchDatagrams)
                return;
            uint8_t* const base = static_cast<uint8_t*>(b->base);
            uint32_t n = 0;
            while (n < kReceiveBatchDatagrams && uint64_t(e + n) * perPacket <= b->size) {
                placement.payloads[n] = base + uint64_t(e + n - 1) * perPacket;
                ++n;
            }
            placement.count = n;
            if (n > 0) m_placedBuffer = b;  // not delivered while the kernel may write into it
            placedBlock = b->frameId;
            placedFirst = e;
            return;
        }
    };
    // Rebuilds the datagrams from batchNext on whole in their slots: nothing more
    // is taken from the buffer's memory.
    const auto unplace = [&] {
        if (placement.count == 0) return;
        for (uint32_t i = batchNext; i < batchCount; ++i) {
            SocketDatagram& d = batch[i];
            if (!d.payload) continue;
            std::memcpy(d.data + headerLength, d.payload, d.length - headerLength);
            d.payload = nullptr;
        }
        placement.count = 0;
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        m_placedBuffer = nullptr;
    };
    // What becomes of the next datagram of a placed batch. Placed datagrams came in
    // the order of their places, so a place foreseen for an earlier one, or one
    // outside the foreseen ones, holds nothing still to be handled: a payload of the
    // placed block whose own place is such goes there from where it came. One whose
    // own place is foreseen for a later datagram would overwrite that one's bytes:
    // the rest of the batch is rebuilt whole first.
    enum class Fate { kHere, kElsewhere, kWhole, kRebuildRest };
    int64_t lastPlace = -1;  // the foreseen place of the last placed datagram handled
    const auto fate = [&](const SocketDatagram& d) {
        GvspPacketHeaderInfo h;
        const bool ours = d.status == GC_ERR_SUCCESS &&
                          GetPktHeaderInfo(d.data, headerLength, headerLength, &h) == GC_ERR_SUCCESS &&
                          (h.status & ~kGvspStatusPacketResend) == 0 && h.packetFormat == kGvspFormatPayload &&
                          OfNegotiatedHeaderForm(h.extendedId != 0, extendedId) && h.blockId == placedBlock;
        // Its own place among the foreseen ones (or past them, or before them: -1).
        const int64_t own = ours && h.packetId >= placedFirst ? int64_t(h.packetId - placedFirst) : -1;
        const bool foreseen = own >= 0 && own < int64_t(placement.count);
        if (!d.payload) return ours && foreseen && own > lastPlace ? Fate::kRebuildRest : Fate::kWhole;
        const int64_t came = (d.payload - placement.payloads[0]) / int64_t(perPacket);
        if (!ours) return Fate::kWhole;  // a leader, trailer, other block...: read whole
        lastPlace = came;
        if (own == came) return Fate::kHere;
        return foreseen && own > came ? Fate::kRebuildRest : Fate::kElsewhere;
    };
    const auto receiveNext = [&](const uint8_t** packet, int32_t* length, uint8_t** placed) -> GC_ERROR {
        *placed = nullptr;
        if (batched && batchNext == batchCount) {
            batchNext = batchCount = 0;
            lastPlace = -1;
            plan();
            const GC_ERROR rc = batchHal->ReceiveBatch(packetSize, kGrabReceiveTimeoutMs, &batch, &batchCount,
                                                       placement.count ? &placement : nullptr);
            if (rc != GC_ERR_SUCCESS) {
                unplace();
                return rc;
            }
            batchNs = NowNs();
        }
        if (!batched) {
            *packet = receive.data();
            return m_pHal->GetNextResult(receive.data(), packetSize, length, kGrabReceiveTimeoutMs);
        }
        if (placement.count) {
            SocketDatagram& next = batch[batchNext];
            switch (fate(next)) {
                case Fate::kHere:
                case Fate::kElsewhere:
                    break;
                case Fate::kWhole:
                    if (next.payload) {
                        std::memcpy(next.data + headerLength, next.payload, next.length - headerLength);
                        next.payload = nullptr;
                    }
                    break;
                case Fate::kRebuildRest:
                    unplace();
                    break;
            }
        }
        SocketDatagram& d = batch[batchNext++];
        *packet = d.data;
        *length = int32_t(d.length);
        *placed = d.payload;
        if (batchNext == batchCount) unplace();
        return d.status;
    };
    ResendRules rules{.stream = *this};
    InFlightHint hint;
    ReceivePosition at;
    at.position.Reset(extendedId);
    InFlightBlocks blocks;
    const ResendStream turn{m_streamInfo,
                            *m_pBufferStateMachine,
                            *m_pHal,
                            m_inFlightMutex,
                            m_inFlightBuffers,
                            m_packetsPerBlock,
                            m_highestPacketId,
                            hint,
                            at,
                            blocks,
                            m_numUnderrun};
    Starvation starved;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            (void)m_pBufferStateMachine->RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            for (bool complete = false; !complete;) {
                boost::this_thread::interruption_point();
                int32_t length = 0;
                const uint8_t* packet = nullptr;
                uint8_t* placed = nullptr;
                const GC_ERROR rc = receiveNext(&packet, &length, &placed);
                if (rc != GC_ERR_SUCCESS) {
                    // Nobody reads the grab thread's stored errors: keep them from piling up.
                    DropStoredError();
                    if (rc == GC_ERR_TIMEOUT)
                        LogDebug("GrabThreadResend(): Timed out waiting for packet");
                    else
                        LogError("GrabThreadResend(): Failed to retrieve a packet. Error: " + std::to_string(rc));
                    continue;
                }
                complete = HandleResendDatagram(turn, rules, packet, uint32_t(std::max(length, 0)), placed,
                                                batched ? batchNs : NowNs(), starved);
                if (complete) unplace();  // the block may be delivered now
            }
            ProcessInFlightBuffers();
        }
    } catch (const boost::thread_interrupted&) {
    }
    // Every in-flight buffer not handed on goes back to the input queue.
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    m_placedBuffer = nullptr;
    for (BUFFER_HANDLE h : m_inFlightBuffers) {
        Buffer* b = HandleToBuffer(h);
        if (!b) continue;
        CancelResendRequests(*b);
        bool giveBack = false;
        {
            std::lock_guard<std::mutex> bl(b->infoLock);
            FreeBitmap(*b);
            b->acquiring = false;
            giveBack = b->state.load() == BufferState::Fill;
        }
        if (giveBack) (void)m_pBufferStateMachine->QueueBufferToInput(h);
    }
    m_inFlightBuffers.clear();
}

}  // namespace GenTL
