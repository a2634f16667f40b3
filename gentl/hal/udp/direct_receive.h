#pragma once
// The receive loop without packet resend, run by the image stream's GrabThread and
// by the event-sensor stream's two direct receivers.
//
// While a block is in progress each datagram is received scattered: its GVSP header
// into a small area, its payload straight into the buffer at the offset the packet
// it is foreseen to be belongs to, when a whole packet payload fits there; a
// mispredicted payload is moved afterwards, and only the bytes that came are ever
// counted or moved. Near the buffer's end, where a whole payload does not fit,
// datagrams are received whole. Where the HAL takes datagrams in batches
// (direct_batch.h) one system call brings many, foreseen as the next packets in
// order; otherwise each is one call. With no buffer queued the block goes into a private spare buffer,
// copied into a buffer queued meanwhile or counted lost. This thread alone ends its
// blocks (trailer, a newer block's first packet, or no packet for an inter-packet
// time-out past the block's expiry), so nothing is written into a buffer after it
// was handed on.
//
// What differs between the streams is the Rules type the loop is made with (each
// called once per block or per leader, never through a table per packet):
//   kEventBlocks          the trailer read in the event-block form (ParseGVSPTrailer):
//                         what completes a block whose size is known only at its end;
//   BeforeTake()          each turn before a buffer is taken (recycling the oldest
//                         output buffer where the consumer's buffers are filled);
//   Bitmap(b, bytes)      the engine's packet bitmap memory of b (null: none);
//   Unlink(h)             takes h off the in-flight list (the in-flight lock held);
//   StartBlock(b)         the start-of-block step after the block's reset (b's lock held);
//   LeaderParsed(b, type) after an accepted leader of GVSP payload type `type` (b's lock held);
//   TakesOtherHeaderForm() a packet of the other header form came (already logged):
//                         whether it is handled all the same (else dropped and counted);
//   BlockEnded()          after each block: hands finished blocks on.
//
// Threads: the stream's receive thread only; it ends on interruption.
// Lock order: in-flight lock -> buffer lock (as the streams').

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/udp/direct_batch.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/stream_info.h"
#include "platform/gvsp/gvsp_block.h"

namespace GenTL::udp_engine {

// What the loop works on, borrowed from the stream for the thread's life.
struct DirectStream {
    StreamInfo& info;
    BufferStateMachine& machine;  // the one whose buffers are filled
    IHALGvspUDP& hal;
    std::mutex& inFlightMutex;
    std::list<BUFFER_HANDLE>& inFlight;  // under inFlightMutex
    std::atomic<uint64_t>& underruns;    // blocks lost for want of a buffer
    uint32_t receiveTimeoutMs;
};

// The spare buffer: a buffer with its own memory and handle, never announced.
struct DirectSpareBuffer {
    DirectSpareBuffer(uint64_t size, uint32_t bitmapBytes) : memory(size), bitmap(bitmapBytes) {
        buffer.base = memory.data();
        buffer.size = size;
        GenTLHandle* h = nullptr;
        if (CreateHandle(&h, static_cast<IBuffer*>(&buffer)) == GC_ERR_SUCCESS) handle = h;
    }
    ~DirectSpareBuffer() {
        if (handle) (void)DeleteHandle(handle);
        std::lock_guard<std::mutex> g(buffer.infoLock);
        FreeBitmap(buffer);
    }
    DirectSpareBuffer(const DirectSpareBuffer&) = delete;
    DirectSpareBuffer& operator=(const DirectSpareBuffer&) = delete;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> bitmap;
    Buffer buffer;
    BUFFER_HANDLE handle = nullptr;
};

inline constexpr uint32_t kDirectHeaderAreaBytes = 1024;

template <class Rules>
void ReceiveDirect(const DirectStream& s, Rules& rules) {
    StreamInfo& si = s.info;
    BufferStateMachine& machine = s.machine;
    IHALGvspUDP& hal = s.hal;
    const uint32_t packetSize = si.m_packetSize;
    const bool extendedId = si.m_extendedId;
    const uint32_t headerLength = GvspHeaderLength(extendedId);
    const uint32_t P = GvspPayloadPerPacket(packetSize, extendedId);  // > 0: checked at start
    const uint64_t S = machine.GetAnnouncedBufferSize();
    const uint32_t N = uint32_t((S + P - 1) / P) + 2;
    const int64_t interPacketNs = MsToNs(si.m_interPacketTimeoutMs);
    const int64_t expiryNs = MsToNs(si.m_bufferExpiryMs);

    DirectSpareBuffer spare(S, BitmapBytes(N));
    std::vector<uint8_t> receive(packetSize);
    std::vector<uint8_t> header(kDirectHeaderAreaBytes);
    DirectBatches batches(hal, packetSize, headerLength, P);
    // The thread's position among the camera's blocks, copied for the others.
    ReceivePosition at;
    at.position.Reset(extendedId);
    si.m_expectedBlockId = at.position.Expected();
    si.m_lastBlockId = 0;
    si.m_packetsPerBlock = 0;
    // A held datagram a later one confirmed goes first, then that one (`after`).
    std::vector<uint8_t> after;
    // When a packet of the stream was last accepted (the start before the first).
    int64_t lastAcceptedNs = NowNs();

    // The block being assembled: its rules' state (packet bitmap, next packet id,
    // the short last packet's claim), the one the verdicts come from. The buffer's
    // own fields are what the stream reads of it.
    tavric::gvsp::Block block;
    bool pending = false;
    int32_t pendingLength = 0;
    Buffer* current = nullptr;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            rules.BeforeTake();
            bool usedSpare = false;
            BUFFER_HANDLE hCurrent = machine.TakeInputBufferForFill(spare.handle, &usedSpare);
            if (!hCurrent) {
                std::this_thread::yield();
                continue;
            }
            current = HandleToBuffer(hCurrent);
            if (!usedSpare) {
                std::lock_guard<std::mutex> fl(s.inFlightMutex);
                rules.Unlink(hCurrent);  // taken back and queued again: its old block is gone
                s.inFlight.push_back(hCurrent);
            }
            {
                const uint32_t bitmapBytes = BitmapBytes(N);
                uint8_t* bitmap = usedSpare ? spare.bitmap.data() : rules.Bitmap(*current, bitmapBytes);
                std::lock_guard<std::mutex> bl(current->infoLock);
                StartBlock(*current, at.position.Expected(), N, bitmap, bitmapBytes);
                block.Start(at.position.Expected(), N, P, bitmap, bitmap ? bitmapBytes : 0);
                rules.StartBlock(*current);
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
                uint32_t e = block.NextPacketId();
                bool scattered = false;
                uint64_t scatterOffset = 0;
                const uint8_t* scatterHeader = header.data();
                int32_t length = 0;        // whole datagram (plain) or header bytes (scattered)
                int32_t payloadBytes = 0;  // scattered payload bytes
                if (pending) {
                    pending = false;
                    length = pendingLength;
                    e = 0;
                } else if (!after.empty()) {
                    // The datagram that confirmed the held one, after it.
                    length = int32_t(std::min<size_t>(after.size(), packetSize));
                    std::memcpy(receive.data(), after.data(), size_t(length));
                    after.clear();
                } else {
                    GC_ERROR rc = GC_ERR_SUCCESS;
                    if (batches.Active()) {
                        SocketDatagram d;
                        rc = batches.Next(base, size, e, N - 2, s.receiveTimeoutMs, &d);
                        if (rc == GC_ERR_SUCCESS) rc = d.status;
                        if (rc == GC_ERR_SUCCESS && d.payload) {
                            scattered = true;
                            scatterOffset = uint64_t(d.payload - base);
                            scatterHeader = d.data;
                            length = int32_t(headerLength);
                            payloadBytes = int32_t(std::min(d.length - headerLength, P));
                        } else if (rc == GC_ERR_SUCCESS) {
                            length = int32_t(std::min(d.length, packetSize));
                            std::memcpy(receive.data(), d.data, size_t(length));
                        }
                    } else if (e >= 1 && e <= N - 2 && uint64_t(e) * P <= size) {
                        scattered = true;
                        scatterOffset = uint64_t(e - 1) * P;
                        int32_t first = 0;
                        rc = hal.Receive(header.data(), headerLength, &first, base + scatterOffset, P, &payloadBytes,
                                         s.receiveTimeoutMs);
                        // Longer than a packet: cut short, so not a packet (a whole
                        // receive would refuse it too).
                        if (rc == GC_ERR_BUFFER_TOO_SMALL) rc = GC_ERR_IO;
                        length = payloadBytes < 0 ? int32_t(headerLength) + payloadBytes : int32_t(headerLength);
                        payloadBytes = std::max(payloadBytes, 0);
                    } else {
                        if (e >= N) LogError("GrabThread(NC): Invalid expected packet Id: [" + std::to_string(e) + "]");
                        rc = hal.GetNextResult(receive.data(), packetSize, &length, s.receiveTimeoutMs);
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
                // The whole datagram in the receive buffer (a scattered one rebuilt).
                const auto rebuild = [&] {
                    std::memcpy(receive.data(), scatterHeader, headerLength);
                    const uint32_t n = std::min<uint32_t>(uint32_t(payloadBytes), packetSize - headerLength);
                    std::memcpy(receive.data() + headerLength, base + scatterOffset, n);
                    length = int32_t(headerLength + n);
                };
                // A datagram of the other header form was split at the wrong place: whole again.
                if (scattered && length > 4 && ((scatterHeader[4] & 0x80) != 0) != extendedId) {
                    rebuild();
                    scattered = false;
                }
                const uint8_t* head = scattered ? scatterHeader : receive.data();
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

                if (!OfNegotiatedHeaderForm(h.extendedId != 0, extendedId)) {
                    LogError("Invalid packet header for BlockId [" + std::to_string(h.blockId) +
                             "]! Expected EI bit [" + std::to_string(int(extendedId)) + "], received header [" +
                             std::to_string(int(h.extendedId)) + "]");
                    if (!rules.TakesOtherHeaderForm()) continue;
                }

                std::unique_lock<std::mutex> bl(b.infoLock);
                if (!usedSpare && b.state.load() != BufferState::Fill) {
                    abandoned = true;  // taken back by the consumer: never written again
                    break;
                }
                const uint32_t p = h.packetId;
                if (h.blockId != b.frameId) {
                    using tavric::gvsp::Place;
                    const Place place = at.position.Locate(ToHeader(h), NowNs() - lastAcceptedNs > expiryNs);
                    if (place == Place::kStraggler) continue;
                    if (scattered) rebuild();
                    if (place == Place::kHold) {
                        at.held.assign(receive.data(), receive.data() + std::max(length, 0));
                        continue;
                    }
                    if (place == Place::kConfirmed) {
                        // The held datagram starts the block, this one follows it.
                        at.position.MoveTo(at.position.HeldBlockId());
                        after.assign(receive.data(), receive.data() + std::max(length, 0));
                        length = int32_t(std::min<size_t>(at.held.size(), packetSize));
                        std::memcpy(receive.data(), at.held.data(), size_t(length));
                        at.held.clear();
                    } else {
                        at.position.MoveTo(h.blockId);
                    }
                    si.m_expectedBlockId = at.position.Expected();
                    pendingLength = length;
                    pending = true;
                    done = true;
                    continue;
                }
                const bool first = e == 0;
                const uint32_t datagram = uint32_t(std::max(length, 0));
                const bool payload = h.packetFormat == kGvspFormatPayload;
                // The packet's own header, and the block's payload per packet (by its
                // first packet's form) that places it.
                const uint32_t ownHeader = GvspHeaderLength(h.extendedId != 0);
                const uint32_t blockP = BlockPayloadPerPacket(b, packetSize, h.extendedId != 0);
                // The payload bytes that came (a scattered one's are at the scatter offset).
                const uint32_t payloadLength = scattered              ? uint32_t(payloadBytes)
                                               : datagram > ownHeader ? datagram - ownHeader
                                                                      : 0;
                // The block's verdict. Only a packet of this block can be a duplicate (a
                // newer block's ids start again at 0); a short payload packet is one when
                // it cannot be the block's last, and gives back a short one it shows was not.
                const tavric::gvsp::Header gh = ToHeader(h);
                block.PlaceBy(blockP);
                const tavric::gvsp::Accepted verdict = block.Accept(gh, payloadLength);
                if (verdict.verdict == tavric::gvsp::Verdict::kDuplicate) {
                    LogInfo("GrabThread(NC): Duplicate packet received");
                    continue;
                }
                if (verdict.gaveBackId != 0) GiveBack(b, verdict.gaveBackBytes);
                const uint32_t receivedBefore = b.receivedBytes;
                // A payload copied from the receive buffer to its own offset.
                const auto placePayload = [&](const uint8_t* from, uint32_t n) -> bool {
                    const uint64_t offset = p == 0 ? UINT64_MAX : uint64_t(p - 1) * blockP;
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
                    // Its place may hold a payload of the batch still to be taken.
                    batches.UnplaceAt(base + offset, n);
                    std::memmove(base + offset, from, n);
                    b.receivedBytes += n;
                    --b.missingPackets;
                    return true;
                };
                uint16_t payloadType = si.m_payloadType;
                bool ok = false;
                if (scattered && payload) {
                    if (p >= 1 && uint64_t(p - 1) * blockP == scatterOffset) {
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
                        if (ok)
                            rules.LeaderParsed(b, payloadType);
                        else
                            LogError("GrabThread(): Failed to parse GVSP leader! Error: " + std::to_string(rc));
                    } else if (h.packetFormat == kGvspFormatTrailer) {
                        bool blockDone = false;
                        // Before the stream's first leader the trailer is read as its own type says.
                        const GC_ERROR rc =
                            ParseGVSPTrailer(PayloadTypeToRead(payloadType, receive.data(), n, h), false,
                                             receive.data(), n, b, &blockDone, h, Rules::kEventBlocks);
                        ok = rc == GC_ERR_SUCCESS;
                        if (ok) {
                            done = true;
                            at.position.Finished(h.blockId);
                            si.m_expectedBlockId = at.position.Expected();
                            b.trailerPacketId = p;
                        } else {
                            LogError("GrabThread(): Failed to parse GVSP trailer! Error: " + std::to_string(rc));
                        }
                    } else {
                        ok = placePayload(receive.data() + ownHeader, n > ownHeader ? n - ownHeader : 0);
                    }
                }
                si.m_payloadType = payloadType;
                b.packetSeen = true;
                lastPacketNs = NowNs();
                if (!ok) continue;
                lastAcceptedNs = lastPacketNs;
                // Placed: the block records it (a trailer gives back a short packet
                // other than its last), the buffer's counts follow.
                const uint32_t shortBefore = block.ShortPacketId();
                // A leader of a block one pixel wide: the block ends at its trailer.
                const uint32_t gaveBack = block.Placed(gh, payload ? b.receivedBytes - receivedBefore : 0,
                                                       h.packetFormat == kGvspFormatLeader && b.width == 1,
                                                       payload ? payloadLength : UINT32_MAX);
                if (!payload && shortBefore != 0 && block.ShortPacketId() == 0) GiveBack(b, gaveBack);
                b.frameId = h.blockId;
                ++b.reception.packetsReceived;
                b.nextPacketId = block.NextPacketId();
                if (first) {
                    b.hostReceiveTime = SystemTime100ns();
                    (void)hal.SignalLeader();
                }
                if (!armed) {
                    b.reception.blockDeadlineNs = lastPacketNs + expiryNs;
                    b.reception.firstPacketDeadlineNs = lastPacketNs + interPacketNs;
                    armed = true;
                }
            }

            // The datagrams still to be taken leave the buffer before it is handed on.
            batches.Unplace();
            if (abandoned) {
                std::lock_guard<std::mutex> fl(s.inFlightMutex);
                rules.Unlink(hCurrent);
                current = nullptr;
                continue;
            }
            {
                std::lock_guard<std::mutex> bl(b.infoLock);
                b.reception.firstPacketDeadlineNs = 0;
                b.reception.blockDeadlineNs = 0;
                b.reception.blockEnded = true;
                b.reception.complete = block.Complete();
            }
            if (usedSpare) {
                uint64_t lost = 0;
                const BUFFER_HANDLE real = machine.ReplaceSpareBuffer(spare.handle, hCurrent, &usedSpare, &lost);
                s.underruns += lost;
                if (!usedSpare && real) {
                    Buffer* r = HandleToBuffer(real);
                    {
                        std::lock_guard<std::mutex> bl(r->infoLock);
                        r->reception.blockEnded = true;
                        r->reception.complete = block.Complete();
                        r->incomplete = true;
                    }
                    std::lock_guard<std::mutex> fl(s.inFlightMutex);
                    rules.Unlink(real);
                    s.inFlight.push_back(real);
                }
            }
            current = nullptr;
            rules.BlockEnded();
            boost::this_thread::interruption_point();
        }
    } catch (const boost::thread_interrupted&) {
    }
    if (current) {
        std::lock_guard<std::mutex> bl(current->infoLock);
        current->acquiring = false;
    }
    // The in-flight buffers stay on the fill list, which the stop discards.
    std::lock_guard<std::mutex> fl(s.inFlightMutex);
    for (BUFFER_HANDLE hb : s.inFlight)
        if (Buffer* x = HandleToBuffer(hb)) {
            std::lock_guard<std::mutex> bl(x->infoLock);
            FreeBitmap(*x);
        }
    s.inFlight.clear();
}

}  // namespace GenTL::udp_engine
