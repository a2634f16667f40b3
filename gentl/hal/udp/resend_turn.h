#pragma once
// One datagram of a receive thread with packet resend, as the image stream's
// GrabThreadResend and the event-sensor stream's resend receivers handle it: matched
// to its block's in-flight buffer (or starting one from the input queue), placed by
// its packet id, a gap before it asked for again, a packet that fills a gap taken off
// its request, and the block found complete when every packet came (or, for a block
// one pixel wide, its trailer and every packet before it). The rules' state of each
// block is its gvsp::Block (InFlightBlocks): its verdict on each packet decides
// duplicates and the short last packet's claim, its Complete() the hand-over.
//
// What differs between the streams is the Rules type the turn is made with (each
// called at most once per datagram, never through a table):
//   name                   the thread's name in its texts ("GrabThreadResend()" ...);
//   kEventBlocks           the trailer read in the event-block form (ParseGVSPTrailer);
//   kDropIdsPastBlock      a packet id at or past the packets per block is dropped
//                          before anything else (else a payload past the buffer
//                          fails to place);
//   SilentPastBlockTimeout()  whether the stream accepted nothing for longer than its
//                          block time-out (an older leader then restarts the ids);
//   Accepted(nowNs)        a packet of the stream was accepted at nowNs;
//   TakesOtherHeaderForm() a packet of the other header form came (already logged):
//                          whether it is handled all the same (else it is dropped,
//                          and counted where the stream counts such packets);
//   Bitmap(b, bytes)       the engine's packet bitmap memory of b (null: none);
//   Unlink(h)              takes h off the in-flight list with its requests and
//                          bitmap (the in-flight lock held, no buffer lock);
//   StartBlock(b)          the start-of-block step after the block's reset (b's lock held);
//   LeaderParsed(b, type)  after an accepted leader of GVSP payload type `type`;
//   AddResendRequest(b, blockId, first, last)  (b's lock held);
//   ForgetRequest(q)       a request all of whose packets came, before it is deleted
//                          (b's request lock held);
//   Completed(b)           the block is complete (b's lock held), then
//   CancelRequests(b)      its outstanding requests dropped (no buffer lock).
//
// Threads: the stream's receive thread; the caller holds nothing, the turn takes
//          the in-flight lock for its whole length (so the resend timer sees a
//          datagram's effects at once).

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/stream_info.h"
#include "platform/gvsp/gvsp_block.h"
#include "platform/gvsp/gvsp_starvation.h"

namespace GenTL::udp_engine {

// The in-flight buffer the last datagram went to, its block id and assembly (the
// receive thread's, under the in-flight lock).
struct InFlightHint {
    BUFFER_HANDLE handle = nullptr;
    uint64_t blockId = 0;
    tavric::gvsp::Block* block = nullptr;
};

// The block each buffer this thread took assembles: its rules' state (packet bitmap,
// next packet id, the short last packet's claim, leader and trailer), the one the
// verdicts and the completion come from. Started when the thread takes the buffer;
// the receive thread's, under the in-flight lock.
using InFlightBlocks = std::map<const Buffer*, tavric::gvsp::Block>;

// Blocks that found no input buffer (the receive thread's): one line per starvation,
// and the underruns by the rule every receiver counts them by (gvsp_starvation.h).
using Starvation = tavric::gvsp::Starvation;

// What the turn works on, borrowed from the stream while it acquires.
struct ResendStream {
    StreamInfo& info;
    BufferStateMachine& machine;  // the one whose buffers are filled
    IHALGvspUDP& hal;
    std::mutex& inFlightMutex;
    std::list<BUFFER_HANDLE>& inFlight;  // under inFlightMutex, oldest block first
    uint32_t packetsPerBlock;
    uint32_t tailTop;  // the last packet id a tail request names
    InFlightHint& hint;
    ReceivePosition& at;               // under inFlightMutex
    InFlightBlocks& blocks;            // under inFlightMutex
    std::atomic<uint64_t>& underruns;  // blocks lost for want of a buffer
};

// Handles one datagram of `length` bytes at packet, received at nowNs (steady clock;
// a batch's datagrams share its time); placed: where its payload was received to
// (already at its place), or null. starved: the blocks that found no input buffer.
// True when it completed a block.
template <class Rules>
bool HandleResendDatagram(const ResendStream& s, Rules& rules, const uint8_t* packet, uint32_t length,
                          const uint8_t* placed, int64_t nowNs, Starvation& starved) {
    StreamInfo& si = s.info;
    const uint32_t packetSize = si.m_packetSize;
    const uint32_t packetsPerBlock = s.packetsPerBlock;
    GvspPacketHeaderInfo h;
    if (GetPktHeaderInfo(packet, packetSize, length, &h) != GC_ERR_SUCCESS) return false;
    if ((h.status & ~kGvspStatusPacketResend) != 0 || h.blockId == 0) return false;
    // An id past the block's packets would be counted but never recorded.
    if (Rules::kDropIdsPastBlock && h.packetId >= packetsPerBlock) return false;
    if (h.packetFormat < kGvspFormatLeader || h.packetFormat > kGvspFormatPayload) {
        // Checked before anything else: such a packet neither starts a block nor takes a slot.
        LogError(std::string(rules.name) + ": Unsupported GVSP packet format: " + std::to_string(int(h.packetFormat)));
        return false;
    }
    const bool extendedId = si.m_extendedId;
    if (!OfNegotiatedHeaderForm(h.extendedId != 0, extendedId)) {
        LogError(std::string(rules.name) + ": Invalid packet header expected. EI bit = " +
                 std::to_string(int(extendedId)) + " received header = " + std::to_string(int(h.extendedId)));
        if (!rules.TakesOtherHeaderForm()) return false;
    }
    const uint32_t maxRequests = si.m_maxResendRequestsPerImage;

    std::unique_lock<std::mutex> fl(s.inFlightMutex);
    tavric::gvsp::StreamPosition& position = s.at.position;
    const uint64_t expected = position.Expected();
    Buffer* expectedBlock = nullptr;
    BUFFER_HANDLE target = nullptr;
    Buffer* targetBuffer = nullptr;
    tavric::gvsp::Block* block = nullptr;  // the target's
    std::unique_lock<std::mutex> bl;       // the target's buffer lock, once it is known
    // Most datagrams belong to the block the one before went to: found without
    // looking at every buffer in flight, its lock kept.
    if (s.hint.handle && s.hint.blockId == h.blockId &&
        std::find(s.inFlight.begin(), s.inFlight.end(), s.hint.handle) != s.inFlight.end())
        if (Buffer* b = InFlightBuffer(s.hint.handle)) {
            std::unique_lock<std::mutex> hinted(b->infoLock);
            if (b->frameId == h.blockId) {
                target = s.hint.handle;
                targetBuffer = b;
                block = s.hint.block;
                bl = std::move(hinted);
            }
        }
    for (auto it = s.inFlight.begin(); !target && it != s.inFlight.end();) {
        Buffer* b = InFlightBuffer(*it);
        if (!b) {
            LogError(std::string(rules.name) + ": Invalid buffer handle in flight");
            it = s.inFlight.erase(it);
            continue;
        }
        uint64_t frameId = 0;
        {
            std::lock_guard<std::mutex> frameLock(b->infoLock);
            frameId = b->frameId;
        }
        if (frameId == expected) expectedBlock = b;
        if (frameId == h.blockId) {
            const auto found = s.blocks.find(b);
            if (found == s.blocks.end()) return false;  // not a block this thread started
            target = *it;
            targetBuffer = b;
            block = &found->second;
            break;
        }
        ++it;
    }

    if (!target) {
        using tavric::gvsp::Place;
        const Place place = position.Locate(ToHeader(h), rules.SilentPastBlockTimeout());
        if (place == Place::kStraggler) return false;
        if (place == Place::kHold) {
            // Kept whole (a payload received to its foreseen place is copied from there).
            const uint32_t headerBytes = std::min(length, GvspHeaderLength(h.extendedId != 0));
            s.at.held.assign(packet, packet + (placed ? headerBytes : length));
            if (placed) s.at.held.insert(s.at.held.end(), placed, placed + (length - headerBytes));
            return false;
        }
        if (place != Place::kExpected) {
            if (expectedBlock) {
                std::lock_guard<std::mutex> el(expectedBlock->infoLock);
                if (expectedBlock->resendRequestCount < maxRequests && expectedBlock->state.load() == BufferState::Fill)
                    rules.AddResendRequest(*expectedBlock, expected, expectedBlock->nextPacketId, s.tailTop);
            }
            position.MoveTo(place == Place::kConfirmed ? position.HeldBlockId() : h.blockId);
        }
        si.m_expectedBlockId = position.Expected();
        if (place == Place::kConfirmed) {
            // The held datagram first, as the first of its block, then this one.
            const std::vector<uint8_t> held = std::move(s.at.held);
            s.at.held.clear();
            fl.unlock();
            bool complete = false;
            if (!held.empty())
                complete = HandleResendDatagram(s, rules, held.data(), uint32_t(held.size()), nullptr, nowNs, starved);
            return HandleResendDatagram(s, rules, packet, length, placed, nowNs, starved) || complete;
        }
        const BUFFER_HANDLE fresh = s.machine.TakeInputBufferForFill(nullptr, nullptr);
        if (!fresh) {
            if (!starved.Starved()) LogInfo(std::string(rules.name) + ": Grab thread starved of input image buffers");
            s.underruns += starved.Found(h.blockId, false);
            return false;
        }
        s.underruns += starved.Found(h.blockId, true);
        rules.Unlink(fresh);  // taken back and queued again: its old block is gone
        Buffer& b = *HandleToBuffer(fresh);
        try {
            block = &s.blocks[&b];
            s.inFlight.push_back(fresh);
        } catch (const std::bad_alloc&) {
            LogError(std::string(rules.name) + ": Out of memory for a block");
            (void)s.machine.QueueBufferToInput(fresh);
            return false;
        }
        targetBuffer = &b;
        const uint32_t bitmapBytes = BitmapBytes(packetsPerBlock);
        uint8_t* bitmap = rules.Bitmap(b, bitmapBytes);
        std::lock_guard<std::mutex> sl(b.infoLock);
        StartBlock(b, h.blockId, packetsPerBlock, bitmap, bitmapBytes);
        // Placed by its first packet's header form (PlaceBy below).
        block->Start(h.blockId, packetsPerBlock, 0, bitmap, bitmap ? bitmapBytes : 0);
        rules.StartBlock(b);
        b.reception.blockDeadlineNs = nowNs + MsToNs(si.m_bufferExpiryMs);
        b.reception.firstPacketDeadlineNs = nowNs + MsToNs(si.m_interPacketTimeoutMs);
        target = fresh;
    }

    Buffer& b = *targetBuffer;
    if (!bl.owns_lock()) bl = std::unique_lock<std::mutex>(b.infoLock);
    s.hint = {target, h.blockId, block};
    if (b.state.load() != BufferState::Fill) {
        // Taken back by the consumer while in flight: never written again.
        bl.unlock();
        rules.Unlink(target);
        s.hint = {};
        return false;
    }
    b.packetSeen = true;
    const uint32_t p = h.packetId;
    const uint32_t headerLength = GvspHeaderLength(h.extendedId != 0);
    const uint32_t payloadLength = length > headerLength ? length - headerLength : 0;
    const uint32_t perPacket = BlockPayloadPerPacket(b, packetSize, h.extendedId != 0);
    // The block's verdict: a short payload packet is a duplicate too when it cannot be
    // the block's last, and gives back a short one it shows was not.
    const tavric::gvsp::Header gh = ToHeader(h);
    block->PlaceBy(perPacket);
    const tavric::gvsp::Accepted verdict = block->Accept(gh, payloadLength);
    if (verdict.verdict == tavric::gvsp::Verdict::kDuplicate) {
        LogInfo(std::string(rules.name) + ": Duplicate packet received");
        return false;
    }
    if (verdict.verdict != tavric::gvsp::Verdict::kLeader && verdict.verdict != tavric::gvsp::Verdict::kPayload &&
        verdict.verdict != tavric::gvsp::Verdict::kTrailer)
        return false;  // not of the block it assembles
    if (verdict.gaveBackId != 0) GiveBack(b, verdict.gaveBackBytes);

    const uint32_t e = block->NextPacketId();
    bool late = false;
    if (p > e) {
        // The gap belongs to the packet's own block, whichever the stream expects.
        if (b.resendRequestCount < maxRequests) rules.AddResendRequest(b, h.blockId, e, p - 1);
    } else {
        const uint64_t expectedNow = position.Expected();
        late = IsOlderBlockId(h.blockId, expectedNow, extendedId) || (h.blockId == expectedNow && p < e);
    }

    uint16_t payloadType = si.m_payloadType;
    // Before the stream's first leader the payloads and trailer are read all the same.
    const uint16_t readAs = PayloadTypeToRead(payloadType, packet, length, h);
    bool accepted = false;
    uint32_t before = 0;  // a payload's: the buffer's bytes before it
    switch (h.packetFormat) {
        case kGvspFormatLeader: {
            const GC_ERROR rc = ParseGVSPLeaderResend(payloadType, packet, length, b, h);
            if (rc == GC_ERR_SUCCESS) {
                accepted = true;
                rules.LeaderParsed(b, payloadType);
                b.hostReceiveTime = SystemTime100ns();
                (void)s.hal.SignalLeader();
            } else {
                LogError(std::string(rules.name) + ": Failed to parse GVSP leader! Error: " + std::to_string(rc));
            }
            break;
        }
        case kGvspFormatTrailer: {
            bool blockDone = false;
            const GC_ERROR rc = ParseGVSPTrailer(readAs, true, packet, length, b, &blockDone, h, Rules::kEventBlocks);
            if (rc == GC_ERR_SUCCESS) {
                b.trailerPacketId = p;
                // A short packet other than the one before it was not the last.
                const uint32_t shortBefore = block->ShortPacketId();
                const uint32_t gaveBack = block->Placed(gh, 0);
                if (shortBefore != 0 && block->ShortPacketId() == 0) GiveBack(b, gaveBack);
                rules.Accepted(nowNs);
                ++b.reception.packetsReceived;
            } else {
                LogError(std::string(rules.name) + ": Failed to parse GVSP trailer! Error: " + std::to_string(rc));
            }
            break;
        }
        default: {  // a payload: the formats were checked above
            before = b.receivedBytes;
            const GC_ERROR rc = placed ? ParseGVSPPayloadBytes(readAs, packetSize, placed, length, b, h, perPacket)
                                       : ParseGVSPPayload(readAs, packetSize, packet, length, b, h, perPacket);
            if (rc == GC_ERR_SUCCESS) {
                accepted = true;
            } else {
                LogError(std::string(rules.name) + ": Failed to parse GVSP payload! Error: " + std::to_string(rc));
            }
            break;
        }
    }
    si.m_payloadType = payloadType;
    if (accepted) {
        rules.Accepted(nowNs);
        const bool payload = h.packetFormat == kGvspFormatPayload;
        // A leader of a block one pixel wide: the block ends at its trailer.
        (void)block->Placed(gh, payload ? b.receivedBytes - before : 0, !payload && b.width == 1,
                            payload ? payloadLength : UINT32_MAX);
        ++b.reception.packetsReceived;
        b.nextPacketId = block->NextPacketId();
    }

    if (late) {
        std::lock_guard<std::mutex> rl(b.resendLock);
        auto& list = b.resendRequests;
        for (auto it = list.begin(); it != list.end(); ++it) {
            ResendRequest* q = *it;
            if (p < q->firstPacketId || p > q->lastPacketId) continue;
            if (q->missing > 0) --q->missing;
            if (q->missing == 0) {
                rules.ForgetRequest(q);
                delete q;
                list.erase(it);
            }
            break;
        }
    } else if (h.packetFormat == kGvspFormatTrailer) {
        position.Finished(h.blockId);
        si.m_expectedBlockId = position.Expected();
    }

    // Complete is the block's verdict, which the hand-over reads.
    if (!block->Complete()) return false;
    b.reception.complete = true;
    b.acquiring = false;
    rules.Completed(b);
    bl.unlock();
    rules.CancelRequests(b);
    return true;
}

}  // namespace GenTL::udp_engine
