// The event-sensor socket stream's receive threads. With packet resend every
// datagram is received whole, matched to its block's in-flight buffer (or starts
// one), placed by its packet id, and gaps and quiet tails are asked for again.
// Without it each datagram of a block in progress is received scattered: its GVSP
// header into a small area, its payload straight to the offset the next expected
// packet belongs to; a mispredicted payload is moved afterwards. A variable-size
// event block (leader width 1) is done once its trailer and every packet before it
// came. The decoder variants fill event buffers (zeroed first, so holes read as
// zeros); RawFrameEncoded fills the consumer's buffers.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/thread/thread.hpp>

#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"

namespace GenTL {

using namespace udp_engine;

namespace {

constexpr uint32_t kHeaderAreaBytes = 1024;
constexpr uint64_t kMono8 = 0x01080001;

void BeginReceiveThread(const char* startLine) {
    (void)ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread).load());
    LogInfo(startLine);
}

// The spare buffer: a buffer with its own memory and handle, never announced.
struct SpareBuffer {
    SpareBuffer(uint64_t size, uint32_t bitmapBytes) : memory(size), bitmap(bitmapBytes) {
        buffer.base = memory.data();
        buffer.size = size;
        GenTLHandle* h = nullptr;
        if (CreateHandle(&h, static_cast<IBuffer*>(&buffer)) == GC_ERR_SUCCESS) handle = h;
    }
    ~SpareBuffer() {
        if (handle) (void)DeleteHandle(handle);
        std::lock_guard<std::mutex> g(buffer.infoLock);
        FreeBitmap(buffer);
    }
    std::vector<uint8_t> memory;
    std::vector<uint8_t> bitmap;
    Buffer buffer;
    BUFFER_HANDLE handle = nullptr;
};

// Packets per block of a thread: whole payloads of the buffer, leader and trailer.
uint32_t PacketsPerBlock(uint64_t bufferSize, uint32_t payloadPerPacket) {
    return uint32_t((bufferSize + payloadPerPacket - 1) / payloadPerPacket) + 2;
}

}  // namespace

void DataStreamGevUDPEvs::GrabThreadResendEvsDecoder() { ResendReceiver(true); }
void DataStreamGevUDPEvs::GrabThreadResend() { ResendReceiver(false); }
void DataStreamGevUDPEvs::GrabThreadEvsDecoder() { DirectReceiver(true); }
void DataStreamGevUDPEvs::GrabThread() { DirectReceiver(false); }

// ---- With packet resend ----

void DataStreamGevUDPEvs::ResendReceiver(bool decoder) {
    const std::string name = decoder ? "GrabThreadResendEvsDecoder()" : "GrabThreadResend()";
    BeginReceiveThread(decoder ? "DataStreamGevUDPEvs::GrabThreadResendEvsDecoder(): Starting"
                               : "DataStreamGevUDPEvs::GrabThreadResend(): Starting");
    StreamInfo& si = m_streamInfo;
    BufferStateMachine& machine = FilledMachine();
    const uint32_t packetSize = si.m_packetSize;
    std::vector<uint8_t> receive(packetSize);
    si.m_expectedBlockId = 1;
    si.m_lastBlockId = 0;
    si.m_resendRetryIntervalMs = kResendRetryIntervalMs;
    const uint32_t perPacket = std::max<uint32_t>(1, GvspPayloadPerPacket(packetSize, si.m_extendedId));
    si.m_packetsPerBlock = PacketsPerBlock(machine.GetAnnouncedBufferSize(), perPacket);
    bool starved = false;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            if (!decoder) (void)machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            for (bool done = false; !done;) {
                boost::this_thread::interruption_point();
                int32_t length = 0;
                const GC_ERROR rc = m_pHal->GetNextResult(receive.data(), packetSize, &length, kGrabReceiveTimeoutMs);
                if (rc != GC_ERR_SUCCESS) {
                    DropStoredError();  // nobody reads the receive thread's stored errors
                    if (rc == GC_ERR_TIMEOUT)
                        LogDebug(name + ": Timed out waiting for packet");
                    else
                        LogError(name + ": Failed to retrieve a packet. Error: " + std::to_string(rc));
                    continue;
                }
                done = HandleResendPacket(receive.data(), uint32_t(std::max(length, 0)), decoder, starved);
            }
            ProcessInFlightBuffers();
        }
    } catch (const boost::thread_interrupted&) {
    }
    // Every block still in flight goes back for refilling.
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    for (BUFFER_HANDLE h : m_inFlightBuffers) {
        Buffer* b = HandleToBuffer(h);
        if (!b) continue;
        bool giveBack = false;
        {
            std::lock_guard<std::mutex> bl(b->infoLock);
            FreeBitmap(*b);
            b->acquiring = false;
            if (decoder) b->reception.blockDeadlineNs = b->reception.firstPacketDeadlineNs = 0;
            giveBack = b->state.load() == BufferState::Fill;
        }
        CancelResendRequests(*b);
        if (!giveBack) continue;
        if (decoder)
            (void)machine.QueueBufferToInput(h);
        else
            (void)QueueBuffer(h);
    }
    m_inFlightBuffers.clear();
}

bool DataStreamGevUDPEvs::HandleResendPacket(const uint8_t* packet, uint32_t length, bool decoder, bool& starved) {
    const char* name = decoder ? "GrabThreadResendEvsDecoder()" : "GrabThreadResend()";
    StreamInfo& si = m_streamInfo;
    BufferStateMachine& machine = FilledMachine();
    const uint32_t packetSize = si.m_packetSize;
    const uint32_t packetsPerBlock = si.m_packetsPerBlock;
    GvspPacketHeaderInfo h;
    if (GetPktHeaderInfo(packet, packetSize, length, &h) != GC_ERR_SUCCESS) return false;
    if ((h.status & ~kGvspStatusPacketResend) != 0 || h.blockId == 0) return false;
    // An id past the block's packets would be counted but never recorded.
    if (h.packetId >= packetsPerBlock) return false;
    const bool extendedId = si.m_extendedId;
    const uint32_t maxRequests = si.m_maxResendRequestsPerImage;

    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    const uint64_t expected = si.m_expectedBlockId;
    Buffer* expectedBlock = nullptr;
    BUFFER_HANDLE target = nullptr;
    for (BUFFER_HANDLE hb : m_inFlightBuffers) {
        Buffer* b = HandleToBuffer(hb);
        if (!b) continue;
        uint64_t frameId = 0;
        {
            std::lock_guard<std::mutex> bl(b->infoLock);
            frameId = b->frameId;
        }
        if (frameId == expected) expectedBlock = b;
        if (frameId == h.blockId) {
            target = hb;
            break;
        }
    }

    if (!target) {
        if (h.blockId != expected) {
            if (IsOlderBlockId(h.blockId, expected, bool(h.extendedId))) return false;  // a straggler
            if (expectedBlock) {
                std::lock_guard<std::mutex> bl(expectedBlock->infoLock);
                if (expectedBlock->resendRequestCount < maxRequests && expectedBlock->state.load() == BufferState::Fill)
                    AddResendRequest(*expectedBlock, expected, expectedBlock->nextPacketId, m_lastPacketConstant);
            }
            si.m_expectedBlockId = h.blockId;
        }
        const BUFFER_HANDLE fresh = machine.TakeInputBufferForFill(nullptr, nullptr);
        if (!fresh) {
            if (!starved) LogInfo(std::string(name) + ": Grab thread starved of input image buffers");
            starved = true;
            return false;
        }
        starved = false;
        m_inFlightBuffers.remove(fresh);  // taken back and queued again: its old block is gone
        m_inFlightBuffers.push_back(fresh);
        Buffer& b = *HandleToBuffer(fresh);
        CancelResendRequests(b);
        const uint32_t bitmapBytes = BitmapBytes(packetsPerBlock);
        uint8_t* bitmap = BitmapOf(b, bitmapBytes);
        std::lock_guard<std::mutex> bl(b.infoLock);
        StartBlock(b, h.blockId, packetsPerBlock, bitmap, bitmapBytes);
        if (decoder && b.base) std::memset(b.base, 0, b.size);
        const int64_t now = NowNs();
        b.reception.blockDeadlineNs = now + MsToNs(si.m_bufferExpiryMs);
        b.reception.firstPacketDeadlineNs = now + MsToNs(si.m_interPacketTimeoutMs);
        target = fresh;
    }

    Buffer& b = *HandleToBuffer(target);
    std::unique_lock<std::mutex> bl(b.infoLock);
    if (b.state.load() != BufferState::Fill) {
        // Taken back by the consumer while in flight: never written again.
        FreeBitmap(b);
        bl.unlock();
        CancelResendRequests(b);
        m_inFlightBuffers.remove(target);
        return false;
    }
    b.packetSeen = true;
    const uint32_t p = h.packetId;
    const uint32_t headerLength = GvspHeaderLength(h.extendedId != 0);
    const uint32_t payloadLength = length > headerLength ? length - headerLength : 0;
    const uint32_t perPacket = GvspPayloadPerPacket(packetSize, h.extendedId != 0);
    // A short payload packet is a duplicate too when it cannot be the block's last.
    if (h.packetFormat == kGvspFormatPayload ? !ClaimPayloadSlot(b, p, payloadLength, perPacket) : BitSet(b, p)) {
        LogInfo(std::string(name) + ": Duplicate packet received");
        return false;
    }
    if (bool(h.extendedId) != extendedId)
        LogError(std::string(name) + ": Invalid packet header expected. EI bit = " + std::to_string(int(extendedId)) +
                 " received header = " + std::to_string(int(h.extendedId)));

    const uint32_t e = b.nextPacketId;
    bool resent = false;
    if (p > e) {
        // The gap belongs to the packet's own block, whichever the stream expects.
        if (b.resendRequestCount < maxRequests) AddResendRequest(b, h.blockId, e, p - 1);
    } else {
        const uint64_t expectedNow = si.m_expectedBlockId;
        resent = IsOlderBlockId(h.blockId, expectedNow, extendedId) || (h.blockId == expectedNow && p < e);
    }

    uint16_t payloadType = si.m_payloadType;
    bool accepted = false;
    switch (h.packetFormat) {
        case kGvspFormatLeader: {
            const GC_ERROR rc = ParseGVSPLeaderResend(payloadType, packet, length, b, h);
            if (rc == GC_ERR_SUCCESS) {
                accepted = true;
                b.payloadType = payloadType;
                if (!decoder) b.pixelFormat = kMono8;
                b.hostReceiveTime = SystemTime100ns();
                (void)m_pHal->SignalLeader();
            } else {
                LogError(std::string(name) + ": Failed to parse GVSP leader! Error: " + std::to_string(rc));
            }
            break;
        }
        case kGvspFormatTrailer: {
            bool blockDone = false;
            const GC_ERROR rc = ParseGVSPTrailer(payloadType, true, packet, length, b, &blockDone, h, true);
            if (rc == GC_ERR_SUCCESS) {
                b.trailerPacketId = p;
                NoteTrailerPacketId(b, p);
                MarkBit(b, p);
                ++b.reception.packetsReceived;
            } else {
                LogError(std::string(name) + ": Failed to parse GVSP trailer! Error: " + std::to_string(rc));
            }
            break;
        }
        case kGvspFormatPayload: {
            const uint32_t before = b.receivedBytes;
            const GC_ERROR rc = ParseGVSPPayload(payloadType, packetSize, packet, length, b, h);
            if (rc == GC_ERR_SUCCESS) {
                accepted = true;
                NotePlacedPayload(b, p, payloadLength, b.receivedBytes - before, perPacket);
            } else {
                LogError(std::string(name) + ": Failed to parse GVSP payload! Error: " + std::to_string(rc));
            }
            break;
        }
        default:
            LogError(std::string(name) + ": Unsupported GVSP packet format: " + std::to_string(int(h.packetFormat)));
            break;
    }
    si.m_payloadType = payloadType;
    if (accepted) {
        MarkBit(b, p);
        ++b.reception.packetsReceived;
        b.nextPacketId = std::max(b.nextPacketId, p + 1);
    }

    if (resent) {
        std::lock_guard<std::mutex> rl(b.resendLock);
        auto& list = b.resendRequests;
        for (auto it = list.begin(); it != list.end(); ++it) {
            ResendRequest* q = *it;
            if (p < q->firstPacketId || p > q->lastPacketId) continue;
            if (q->missing > 0) --q->missing;
            if (q->missing == 0) {
                {
                    std::lock_guard<std::mutex> pl(m_pendingLock);
                    m_pendingResends.remove(q);
                }
                delete q;
                list.erase(it);
            }
            break;
        }
    } else if (h.packetFormat == kGvspFormatTrailer) {
        si.m_expectedBlockId = NextBlockId(h.blockId, extendedId);
    }

    const bool done = b.reception.packetsReceived == packetsPerBlock ||
                      (b.leaderSeen && b.trailerSeen && b.width == 1 &&
                       b.reception.packetsReceived == uint64_t(b.trailerPacketId) + 1);
    if (!done) return false;
    b.acquiring = false;
    if (decoder) b.reception.blockDeadlineNs = b.reception.firstPacketDeadlineNs = 0;
    bl.unlock();
    CancelResendRequests(b);
    return true;
}

// ---- Without packet resend ----

void DataStreamGevUDPEvs::DirectReceiver(bool decoder) {
    BeginReceiveThread("DataStreamGevUDPEvs::GrabThread(NC): Starting");
    StreamInfo& si = m_streamInfo;
    BufferStateMachine& machine = FilledMachine();
    const uint32_t packetSize = si.m_packetSize;
    const bool extendedId = si.m_extendedId;
    const uint32_t headerLength = GvspHeaderLength(extendedId);
    const uint32_t P = GvspPayloadPerPacket(packetSize, extendedId);  // > 0: checked at start
    const uint64_t S = machine.GetAnnouncedBufferSize();
    const uint32_t N = uint32_t((S + P - 1) / P) + 2;
    const int64_t interPacketNs = MsToNs(si.m_interPacketTimeoutMs);
    const int64_t expiryNs = MsToNs(si.m_bufferExpiryMs);

    SpareBuffer spare(S, BitmapBytes(N));
    std::vector<uint8_t> receive(packetSize);
    std::vector<uint8_t> header(kHeaderAreaBytes);
    si.m_expectedBlockId = 1;
    si.m_lastBlockId = 0;
    si.m_packetsPerBlock = 0;
    // When a packet of the stream was last accepted (the start before the first).
    int64_t lastAcceptedNs = NowNs();

    bool pending = false;
    int32_t pendingLength = 0;
    Buffer* current = nullptr;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            if (!decoder) (void)machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            bool usedSpare = false;
            BUFFER_HANDLE hCurrent = machine.TakeInputBufferForFill(spare.handle, &usedSpare);
            if (!hCurrent) {
                std::this_thread::yield();
                continue;
            }
            current = HandleToBuffer(hCurrent);
            if (!usedSpare) {
                std::lock_guard<std::mutex> fl(m_inFlightMutex);
                m_inFlightBuffers.remove(hCurrent);  // taken back and queued again: its old block is gone
                m_inFlightBuffers.push_back(hCurrent);
            }
            {
                const uint32_t bitmapBytes = BitmapBytes(N);
                uint8_t* bitmap = usedSpare ? spare.bitmap.data() : BitmapOf(*current, bitmapBytes);
                std::lock_guard<std::mutex> bl(current->infoLock);
                StartBlock(*current, si.m_expectedBlockId, N, bitmap, bitmapBytes);
                if (decoder && current->base) std::memset(current->base, 0, current->size);
            }
            Buffer& b = *current;
            uint8_t* const base = static_cast<uint8_t*>(b.base);
            const uint64_t size = b.size;
            bool done = false;
            bool abandoned = false;
            bool armed = false;
            int64_t lastPacketNs = 0;

            while (!done) {
                boost::this_thread::interruption_point();
                uint32_t e = 0;
                {
                    std::lock_guard<std::mutex> bl(b.infoLock);
                    e = b.nextPacketId;
                }
                bool scattered = false;
                uint64_t scatterOffset = 0;
                int32_t length = 0;        // whole datagram (plain) or header bytes (scattered)
                int32_t payloadBytes = 0;  // scattered payload bytes
                if (pending) {
                    pending = false;
                    length = pendingLength;
                    e = 0;
                } else {
                    GC_ERROR rc = GC_ERR_SUCCESS;
                    if (e >= 1 && e <= N - 2 && uint64_t(e) * P <= size) {
                        scattered = true;
                        scatterOffset = uint64_t(e - 1) * P;
                        int32_t first = 0;
                        rc = m_pHal->Receive(header.data(), headerLength, &first, base + scatterOffset, P,
                                             &payloadBytes, kGrabReceiveTimeoutMs);
                        // Longer than a packet: cut short, so not a packet (a whole
                        // receive would refuse it too).
                        if (rc == GC_ERR_BUFFER_TOO_SMALL) rc = GC_ERR_IO;
                        length = payloadBytes < 0 ? int32_t(headerLength) + payloadBytes : int32_t(headerLength);
                        payloadBytes = std::max(payloadBytes, 0);
                    } else {
                        if (e >= N) LogError("GrabThread(NC): Invalid expected packet Id: [" + std::to_string(e) + "]");
                        rc = m_pHal->GetNextResult(receive.data(), packetSize, &length, kGrabReceiveTimeoutMs);
                    }
                    if (rc != GC_ERR_SUCCESS) {
                        DropStoredError();
                        // A stalled block ends once no packet came for an inter-packet
                        // time-out past its expiry.
                        const int64_t now = NowNs();
                        std::lock_guard<std::mutex> bl(b.infoLock);
                        if (armed && now >= b.reception.blockDeadlineNs && now - lastPacketNs >= interPacketNs)
                            done = true;
                        continue;
                    }
                }
                const uint8_t* head = scattered ? header.data() : receive.data();
                GvspPacketHeaderInfo h;
                if (GetPktHeaderInfo(head, scattered ? headerLength : packetSize, uint32_t(std::max(length, 0)), &h) !=
                        GC_ERR_SUCCESS ||
                    h.status != kGvspStatusSuccess || h.blockId == 0)
                    continue;
                if (h.packetFormat < kGvspFormatLeader || h.packetFormat > kGvspFormatPayload) {
                    if (DebugEnabled())
                        LogDebug("GrabThread(NC): Unsupported GVSP packet format: " +
                                 std::to_string(int(h.packetFormat)));
                    continue;
                }

                std::unique_lock<std::mutex> bl(b.infoLock);
                if (!usedSpare && b.state.load() != BufferState::Fill) {
                    abandoned = true;  // taken back by the consumer: never written again
                    break;
                }
                const uint32_t p = h.packetId;
                if (bool(h.extendedId) != extendedId)
                    LogError("Invalid packet header for BlockId [" + std::to_string(h.blockId) +
                             "]! Expected EI bit [" + std::to_string(int(extendedId)) + "], received header [" +
                             std::to_string(int(h.extendedId)) + "]");
                // The whole datagram in the receive buffer (a scattered one rebuilt).
                const auto rebuild = [&] {
                    std::memcpy(receive.data(), header.data(), headerLength);
                    const uint32_t n = std::min<uint32_t>(uint32_t(payloadBytes), packetSize - headerLength);
                    std::memcpy(receive.data() + headerLength, base + scatterOffset, n);
                    length = int32_t(headerLength + n);
                };
                if (h.blockId != si.m_expectedBlockId) {
                    if (IsOlderBlockId(h.blockId, si.m_expectedBlockId, extendedId) &&
                        !(h.packetFormat == kGvspFormatLeader &&
                          LeaderRestartsBlockIds(h.blockId, si.m_expectedBlockId, extendedId,
                                                 NowNs() - lastAcceptedNs > expiryNs)))
                        continue;
                    si.m_expectedBlockId = h.blockId;
                    if (scattered) rebuild();
                    pendingLength = length;
                    pending = true;
                    done = true;
                    continue;
                }
                const bool first = e == 0;
                const uint32_t datagram = uint32_t(std::max(length, 0));
                const bool payload = h.packetFormat == kGvspFormatPayload;
                // The payload bytes that came (a scattered one's are at the scatter offset).
                const uint32_t payloadLength = scattered                 ? uint32_t(payloadBytes)
                                               : datagram > headerLength ? datagram - headerLength
                                                                         : 0;
                // Only a packet of this block can be a duplicate (a newer block's ids
                // start again at 0); a short payload packet is one when it cannot
                // be the block's last.
                if (payload ? !ClaimPayloadSlot(b, p, payloadLength, P) : BitSet(b, p)) {
                    LogInfo("GrabThread(NC): Duplicate packet received");
                    continue;
                }
                const uint32_t receivedBefore = b.receivedBytes;
                // A payload copied from the receive buffer to its own offset.
                const auto placePayload = [&](const uint8_t* from, uint32_t n) -> bool {
                    const uint64_t offset = p == 0 ? UINT64_MAX : uint64_t(p - 1) * P;
                    if (offset >= size) {
                        b.dataLargerThanBuffer = true;
                        LogError("GrabThread(NC): Destination offset invalid for Bid:Pid [" +
                                 std::to_string(h.blockId) + "]:[" + std::to_string(p) + "]");
                        return false;
                    }
                    if (n > size - offset) {
                        n = uint32_t(size - offset);
                        b.dataLargerThanBuffer = true;
                    }
                    std::memmove(base + offset, from, n);
                    b.receivedBytes += n;
                    --b.missingPackets;
                    return true;
                };
                uint16_t payloadType = si.m_payloadType;
                bool ok = false;
                if (scattered && payload) {
                    if (p == e) {
                        b.receivedBytes += payloadLength;
                        --b.missingPackets;
                        ok = true;
                    } else {
                        ok = placePayload(base + scatterOffset, payloadLength);
                    }
                } else {
                    if (scattered) rebuild();
                    const uint32_t n = scattered ? uint32_t(length) : datagram;
                    if (h.packetFormat == kGvspFormatLeader) {
                        const GC_ERROR rc = ParseGVSPLeaderResend(payloadType, receive.data(), n, b, h);
                        ok = rc == GC_ERR_SUCCESS;
                        if (ok) {
                            b.payloadType = payloadType;
                            if (!decoder) b.pixelFormat = kMono8;
                        } else {
                            LogError("GrabThread(): Failed to parse GVSP leader! Error: " + std::to_string(rc));
                        }
                    } else if (h.packetFormat == kGvspFormatTrailer) {
                        bool blockDone = false;
                        const GC_ERROR rc =
                            ParseGVSPTrailer(payloadType, false, receive.data(), n, b, &blockDone, h, true);
                        ok = rc == GC_ERR_SUCCESS;
                        if (ok) {
                            done = true;
                            si.m_expectedBlockId = NextBlockId(h.blockId, extendedId);
                            b.trailerPacketId = p;
                            NoteTrailerPacketId(b, p);
                        } else {
                            LogError("GrabThread(): Failed to parse GVSP trailer! Error: " + std::to_string(rc));
                        }
                    } else {
                        ok = placePayload(receive.data() + headerLength, n > headerLength ? n - headerLength : 0);
                    }
                }
                si.m_payloadType = payloadType;
                b.packetSeen = true;
                lastPacketNs = NowNs();
                if (!ok) continue;
                lastAcceptedNs = lastPacketNs;
                if (payload) NotePlacedPayload(b, p, payloadLength, b.receivedBytes - receivedBefore, P);
                b.frameId = h.blockId;
                MarkBit(b, p);
                if (h.packetFormat != kGvspFormatTrailer) b.nextPacketId = std::max(e, p + 1);
                if (first) {
                    b.hostReceiveTime = SystemTime100ns();
                    (void)m_pHal->SignalLeader();
                }
                if (!armed) {
                    b.reception.blockDeadlineNs = lastPacketNs + expiryNs;
                    b.reception.firstPacketDeadlineNs = lastPacketNs + interPacketNs;
                    armed = true;
                }
            }

            if (abandoned) {
                std::lock_guard<std::mutex> fl(m_inFlightMutex);
                m_inFlightBuffers.remove(hCurrent);
                current = nullptr;
                continue;
            }
            {
                std::lock_guard<std::mutex> bl(b.infoLock);
                b.reception.firstPacketDeadlineNs = 0;
                b.reception.blockDeadlineNs = 0;
                b.reception.blockEnded = true;
            }
            if (usedSpare) {
                uint64_t lost = 0;
                const BUFFER_HANDLE real = machine.ReplaceSpareBuffer(spare.handle, hCurrent, &usedSpare, &lost);
                m_numUnderrun += lost;
                if (!usedSpare && real) {
                    Buffer* r = HandleToBuffer(real);
                    {
                        std::lock_guard<std::mutex> bl(r->infoLock);
                        r->reception.blockEnded = true;
                        r->incomplete = true;
                    }
                    std::lock_guard<std::mutex> fl(m_inFlightMutex);
                    m_inFlightBuffers.remove(real);
                    m_inFlightBuffers.push_back(real);
                }
            }
            current = nullptr;
            ProcessInFlightBuffers();
            boost::this_thread::interruption_point();
        }
    } catch (const boost::thread_interrupted&) {
    }
    if (current) {
        std::lock_guard<std::mutex> bl(current->infoLock);
        current->acquiring = false;
    }
    // The in-flight buffers stay on the fill list, which the stop discards.
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    for (BUFFER_HANDLE hb : m_inFlightBuffers)
        if (Buffer* x = HandleToBuffer(hb)) {
            std::lock_guard<std::mutex> bl(x->infoLock);
            FreeBitmap(*x);
        }
    m_inFlightBuffers.clear();
}

}  // namespace GenTL
