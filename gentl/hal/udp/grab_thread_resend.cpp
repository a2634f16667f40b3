// The grab thread with packet resend: every datagram is received whole, matched to
// its block's in-flight buffer (or starts one), placed by its packet id, and gaps
// and stalled tails are asked for again with PACKETRESEND.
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
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/hal/udp/udp_engine.h"

namespace GenTL {

using namespace udp_engine;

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
    // received straight to the places of the next packets of the expected block;
    // from the first datagram that is not the packet its place was meant for, the
    // rest of the batch is rebuilt whole and handled from there (a payload moved to
    // its own place would overwrite a later one's).
    const bool extendedId = si.m_extendedId;
    const uint32_t headerLength = GvspHeaderLength(extendedId);
    const uint32_t perPacket = GvspPayloadPerPacket(packetSize, extendedId);
    HALGvspUDP* const batchHal = dynamic_cast<HALGvspUDP*>(m_pHal);
    bool batched = batchHal != nullptr;
    SocketDatagram* batch = nullptr;
    uint32_t batchCount = 0;
    uint32_t batchNext = 0;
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
    // Whether datagram d is a payload that came to its own place.
    const auto inPlace = [&](const SocketDatagram& d) {
        if (!d.payload || d.status != GC_ERR_SUCCESS) return false;
        GvspPacketHeaderInfo h;
        if (GetPktHeaderInfo(d.data, headerLength, headerLength, &h) != GC_ERR_SUCCESS ||
            (h.status & ~kGvspStatusPacketResend) != 0 || h.packetFormat != kGvspFormatPayload ||
            bool(h.extendedId) != extendedId || h.blockId != placedBlock || h.packetId < placedFirst)
            return false;
        const uint32_t k = h.packetId - placedFirst;
        return k < placement.count && placement.payloads[k] == d.payload;
    };
    const auto receiveNext = [&](const uint8_t** packet, int32_t* length, uint8_t** placed) -> GC_ERROR {
        *placed = nullptr;
        if (batched && batchNext == batchCount) {
            batchNext = batchCount = 0;
            plan();
            const GC_ERROR rc = batchHal->ReceiveBatch(packetSize, kGrabReceiveTimeoutMs, &batch, &batchCount,
                                                       placement.count ? &placement : nullptr);
            if (rc != GC_ERR_SUCCESS) {
                unplace();
                return rc;
            }
        }
        if (!batched) {
            *packet = receive.data();
            return m_pHal->GetNextResult(receive.data(), packetSize, length, kGrabReceiveTimeoutMs);
        }
        if (batch[batchNext].payload && !inPlace(batch[batchNext])) unplace();
        SocketDatagram& d = batch[batchNext++];
        *packet = d.data;
        *length = int32_t(d.length);
        *placed = d.payload;
        if (batchNext == batchCount) unplace();
        return d.status;
    };
    bool starved = false;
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
                complete = HandleResendPacket(packet, uint32_t(std::max(length, 0)), placed, starved);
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

bool DataStreamGevUDP::HandleResendPacket(const uint8_t* packet, uint32_t length, const uint8_t* placed,
                                          bool& starved) {
    StreamInfo& si = m_streamInfo;
    const uint32_t packetSize = si.m_packetSize;
    GvspPacketHeaderInfo h;
    if (GetPktHeaderInfo(packet, packetSize, length, &h) != GC_ERR_SUCCESS) return false;
    if ((h.status & ~kGvspStatusPacketResend) != 0 || h.blockId == 0) return false;
    if (h.packetFormat < kGvspFormatLeader || h.packetFormat > kGvspFormatPayload) {
        // Checked before anything else: such a packet neither starts a block nor takes a slot.
        LogError("GrabThreadResend(): Unsupported GVSP packet format: " + std::to_string(int(h.packetFormat)));
        return false;
    }
    const bool extendedId = si.m_extendedId;
    const uint32_t maxRequests = si.m_maxResendRequestsPerImage;

    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    const uint64_t expected = si.m_expectedBlockId;
    Buffer* current = nullptr;
    BUFFER_HANDLE target = nullptr;
    for (auto it = m_inFlightBuffers.begin(); it != m_inFlightBuffers.end();) {
        Buffer* b = HandleToBuffer(*it);
        if (!b) {
            LogError("GrabThreadResend(): Invalid buffer handle in flight");
            it = m_inFlightBuffers.erase(it);
            continue;
        }
        uint64_t frameId = 0;
        {
            std::lock_guard<std::mutex> bl(b->infoLock);
            frameId = b->frameId;
        }
        if (frameId == expected) current = b;
        if (frameId == h.blockId) {
            target = *it;
            break;
        }
        ++it;
    }

    if (!target) {
        if (h.blockId != expected) {
            const bool silent = NowNs() - m_lastAcceptedNs > MsToNs(si.m_bufferExpiryMs);
            if (IsOlderBlockId(h.blockId, expected, extendedId) &&
                !(h.packetFormat == kGvspFormatLeader &&
                  LeaderRestartsBlockIds(h.blockId, expected, extendedId, silent)))
                return false;  // a straggler
            if (current) {
                std::lock_guard<std::mutex> bl(current->infoLock);
                if (current->resendRequestCount < maxRequests && current->state.load() == BufferState::Fill)
                    AddResendRequest(*current, expected, current->nextPacketId, m_highestPacketId);
            }
            si.m_expectedBlockId = h.blockId;
        }
        const BUFFER_HANDLE fresh = m_pBufferStateMachine->TakeInputBufferForFill(nullptr, nullptr);
        if (!fresh) {
            if (!starved) LogInfo("GrabThreadResend(): Grab thread starved of input image buffers");
            starved = true;
            return false;
        }
        starved = false;
        UnlinkLocked(fresh);  // the consumer took it back and queued it again: its old block is gone
        m_inFlightBuffers.push_back(fresh);
        Buffer& b = *HandleToBuffer(fresh);
        std::lock_guard<std::mutex> bl(b.infoLock);
        const uint32_t bitmapBytes = BitmapBytes(m_packetsPerBlock);
        StartBlock(b, h.blockId, m_packetsPerBlock, BitmapOf(b, bitmapBytes), bitmapBytes);
        const int64_t now = NowNs();
        b.reception.blockDeadlineNs = now + MsToNs(si.m_bufferExpiryMs);
        b.reception.firstPacketDeadlineNs = now + MsToNs(si.m_interPacketTimeoutMs);
        target = fresh;
    }

    Buffer& b = *HandleToBuffer(target);
    std::unique_lock<std::mutex> bl(b.infoLock);
    if (b.state.load() != BufferState::Fill) {
        // Taken back by the consumer while in flight: never written again.
        bl.unlock();
        UnlinkLocked(target);
        return false;
    }
    b.packetSeen = true;
    const uint32_t p = h.packetId;
    const uint32_t headerLength = GvspHeaderLength(h.extendedId != 0);
    const uint32_t payloadLength = length > headerLength ? length - headerLength : 0;
    const uint32_t perPacket = GvspPayloadPerPacket(packetSize, h.extendedId != 0);
    // A short payload packet is a duplicate too when it cannot be the block's last.
    if (h.packetFormat == kGvspFormatPayload ? !ClaimPayloadSlot(b, p, payloadLength, perPacket) : BitSet(b, p)) {
        LogInfo("GrabThreadResend(): Duplicate packet received");
        return false;
    }
    if (bool(h.extendedId) != extendedId)
        LogError("GrabThreadResend(): Invalid packet header expected. EI bit = " + std::to_string(int(extendedId)) +
                 " received header = " + std::to_string(int(h.extendedId)));

    const uint32_t e = b.nextPacketId;
    bool late = false;
    if (p > e) {
        if (b.resendRequestCount < maxRequests) AddResendRequest(b, h.blockId, e, p - 1);
    } else {
        late = h.blockId < si.m_expectedBlockId || (h.blockId == si.m_expectedBlockId && p < e);
    }

    uint16_t payloadType = si.m_payloadType;
    bool accepted = false;
    switch (h.packetFormat) {
        case kGvspFormatLeader: {
            const GC_ERROR rc = ParseGVSPLeaderResend(payloadType, packet, length, b, h);
            if (rc == GC_ERR_SUCCESS) {
                accepted = true;
                b.hostReceiveTime = SystemTime100ns();
                (void)m_pHal->SignalLeader();
            } else {
                LogError("GrabThreadResend(): Failed to parse GVSP leader! Error: " + std::to_string(rc));
            }
            break;
        }
        case kGvspFormatTrailer: {
            bool blockDone = false;
            const GC_ERROR rc = ParseGVSPTrailer(payloadType, true, packet, length, b, &blockDone, h);
            if (rc == GC_ERR_SUCCESS) {
                b.trailerPacketId = p;
                NoteTrailerPacketId(b, p);
                m_lastAcceptedNs = NowNs();
                MarkBit(b, p);
                ++b.reception.packetsReceived;
            } else {
                LogError("GrabThreadResend(): Failed to parse GVSP trailer! Error: " + std::to_string(rc));
            }
            break;
        }
        case kGvspFormatPayload: {
            const uint32_t before = b.receivedBytes;
            const GC_ERROR rc = placed ? ParseGVSPPayloadBytes(payloadType, packetSize, placed, length, b, h)
                                       : ParseGVSPPayload(payloadType, packetSize, packet, length, b, h);
            if (rc == GC_ERR_SUCCESS) {
                accepted = true;
                NotePlacedPayload(b, p, payloadLength, b.receivedBytes - before, perPacket);
            } else {
                LogError("GrabThreadResend(): Failed to parse GVSP payload! Error: " + std::to_string(rc));
            }
            break;
        }
        default:
            break;  // dropped on arrival
    }
    si.m_payloadType = payloadType;
    if (accepted) {
        m_lastAcceptedNs = NowNs();
        MarkBit(b, p);
        ++b.reception.packetsReceived;
        b.nextPacketId = std::max(b.nextPacketId, p + 1);
    }

    if (!late && h.packetFormat == kGvspFormatTrailer) si.m_expectedBlockId = NextBlockId(h.blockId, extendedId);
    if (late) {
        std::lock_guard<std::mutex> rl(b.resendLock);
        auto& list = b.resendRequests;
        for (auto it = list.begin(); it != list.end(); ++it) {
            ResendRequest* q = *it;
            if (p < q->firstPacketId || p > q->lastPacketId) continue;
            if (q->missing > 0) --q->missing;
            if (q->missing == 0) {
                delete q;
                list.erase(it);
            }
            break;
        }
    }

    const bool complete = b.reception.packetsReceived == m_packetsPerBlock ||
                          (b.leaderSeen && b.trailerSeen && b.width == 1 &&
                           b.reception.packetsReceived == uint64_t(b.trailerPacketId) + 1);
    if (complete) {
        b.acquiring = false;
        CancelResendRequests(b);
    }
    return complete;
}

}  // namespace GenTL
