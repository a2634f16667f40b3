#include "driver/filter/reassembly.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/filter/dropped_packets_event.h"
#include "driver/filter/gvcp_channel.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/filter/packet_resend.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

using ull = unsigned long long;
namespace gvsp = tavric::gvsp;

// A GVSP packet as the frame carries it: its header, and where its payload lies.
struct GvspPacket {
    gvsp::Header header;
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    uint8_t format = 0;
    uint8_t extendedIds = 0;
    size_t payloadOffset = 0;  // from the frame's start
    size_t payloadLength = 0;  // by the UDP length, never more than the frame holds
};

// Headers up to the longest GVSP header, contiguous or copied.
bool ReadGvspPacket(rt::NetBuffer* nb, GvspPacket* p) {
    uint8_t storage[kFrameHeaderBytes + gvsp::kExtendedHeaderSize];
    size_t have = sizeof storage;
    const uint8_t* f = rt::GetDataBuffer(nb, have, storage);
    if (!f) f = rt::GetDataBuffer(nb, have = kFrameHeaderBytes + gvsp::kHeaderSize, storage);
    if (!f) return false;
    if (!gvsp::DecodeHeader(f + kFrameHeaderBytes, have - kFrameHeaderBytes, &p->header)) return false;
    const gvsp::Header& h = p->header;
    p->extendedIds = h.extendedId ? 1 : 0;
    p->format = h.format;
    p->blockId = h.blockId;
    p->packetId = h.packetId;
    // A UDP length short of the headers leaves no payload rather than a negative one.
    const size_t header = h.Length();
    const size_t udp = gvsp::ReadBe16(f + 38);
    const size_t datagram = std::min<size_t>(udp >= 8 ? udp - 8 : 0, nb->dataLength - kFrameHeaderBytes);
    p->payloadOffset = kFrameHeaderBytes + header;
    p->payloadLength = datagram > header ? datagram - header : 0;
    return true;
}

// n bytes of the GVSP payload into out; false when the packet holds fewer.
bool ReadPayload(rt::NetBuffer* nb, const GvspPacket& p, size_t n, uint8_t* out) {
    return p.payloadLength >= n && rt::CopyNetBufferData(nb, p.payloadOffset, n, out);
}

bool InstanceRunning(FilterInstance* instance) {
    rt::SpinLockGuard guard(instance->lock);
    return instance->state == FilterRunning;
}

// The block of a newly taken buffer starts: its descriptor's result fields and its
// own marks cleared, its two timers armed while the adapter runs.
void StartBlock(AssemblyStream* s, AssemblyBuffer* b, uint64_t blockId) {
    ImageBufferDescriptor* d = b->descriptor;
    d->blockId = blockId;
    d->payloadType = 0;
    d->timestamp = 0;
    d->pixelFormat = d->sizeX = d->sizeY = d->offsetX = d->offsetY = 0;
    d->paddingX = d->paddingY = 0;
    d->cleared48 = 0;
    d->deliveredHeight = d->byteCount = 0;
    d->leaderReceived = d->trailerReceived = 0;
    d->chunkLength = d->chunkLayoutId = 0;
    d->chunkPresent = d->overflow = 0;
    b->flaggedComplete = 0;
    b->resendRequests = 0;
    b->lastPass = 0;
    b->packetSinceTick = 0;
    // A buffer smaller than the stream's blocks (a part of a multipart buffer, say)
    // assembles the packets it has room for.
    const uint32_t perPacket = gvsp::PayloadPerPacket(s->packetSize, s->extendedIds != 0);
    const uint64_t room = perPacket ? (uint64_t(d->imageSize) + perPacket - 1) / perPacket + 2 : s->numPackets;
    b->block.Start(blockId, s->numPackets, perPacket, b->bitmap, b->bitmapLength,
                   static_cast<uint32_t>(std::min<uint64_t>(room, s->numPackets)));
    const bool running = InstanceRunning(s->instance);
    StopExpiryTimer(b);
    if (running) {
        rt::SetTimerObject(b->expiryTimer, DueIn(s->bufferExpiryMs), b);
        b->expiryTimerStopped = 0;
    }
    StopInterPacketTimer(s, b);
    if (!running) return;
    // Without its entry the timer stays stopped: the block then ends at its expiry.
    void* memory = rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, sizeof(InterPacketTimerEntry), kTagRecords,
                                          rt::PoolPriority::kNormal);
    if (!memory) return;
    auto* entry = new (memory) InterPacketTimerEntry;
    entry->stream = s;
    entry->buffer = b;
    rt::InsertTailList(&s->interPacketTimers, &entry->link);
    rt::SetTimerObject(b->interPacketTimer, DueIn(s->interPacketExpiryMs), b);
    b->interPacketTimerStopped = 0;
}

// What a packet of block p.blockId that asked for a request shows: one more block
// lost for want of one (its line, with the stream's count), or none.
void CountUnderrun(AssemblyStream* s, const GvspPacket& p, bool found) {
    if (!s->starvation.Found(p.blockId, found)) return;
    ++s->underruns;
    LogMessage(s->deviceIp, s->instance, "Block lost without an image buffer before BlockId[%llu]. Underruns[%u]",
               static_cast<ull>(p.blockId), s->underruns);
}

// The oldest queued request, taken for the block blockId; null when none is queued.
AssemblyBuffer* TakeBuffer(AssemblyStream* s, const GvspPacket& p) {
    for (;;) {
        rt::Request* r = rt::CsqRemoveNextIrp(&s->queue, nullptr);
        if (!r) {
            if (!s->noBufferLogged) {
                s->noBufferLogged = 1;
                LogMessage(s->deviceIp, s->instance, "No available image buffers. CurrBlockId[%llu] - CurrPacketId[%d]",
                           static_cast<ull>(p.blockId), p.packetId);
            }
            CountUnderrun(s, p, false);
            return nullptr;
        }
        s->noBufferLogged = 0;
        rt::MarkRequestPending(r);
        rt::SetCancelRoutine(r, CancelInProgressBuffer);
        // A cancel that came between the queue and here found no routine to call.
        if (r->Cancelled() && rt::SetCancelRoutine(r, nullptr)) {
            ReleaseAssemblyBuffer(r);
            r->IoStatus = {STATUS_CANCELLED, 0};
            rt::CompleteRequest(r);
            continue;
        }
        auto* b = static_cast<AssemblyBuffer*>(r->DriverContext[0]);
        rt::InsertTailList(&s->inProgress, &b->pendingLink);
        StartBlock(s, b, p.blockId);
        CountUnderrun(s, p, true);
        return b;
    }
}

// The tail of the expected block, asked for when a newer block begins before it ended.
void RequestTail(AssemblyStream* s, AssemblyBuffer* expected) {
    ++expected->resendRequests;
    const uint32_t last = s->numPackets - 1;
    const uint64_t blockId = s->position.Expected();
    PacketResendEntry* e =
        TrackPacketResend(s, expected, blockId, s->expPacketId, last, "Failed to allocate resend request timer");
    if (!e) return;
    LogMessage(s->deviceIp, s->instance,
               "Request packet resend [%p]. BlockId[%llu]: FirstPacketId[%d] - LastPacketId[%d]", static_cast<void*>(e),
               static_cast<ull>(blockId), s->expPacketId, last);
    FirePacketResend(s, s->instance, blockId, s->expPacketId, last, s->extendedIds);
}

// A gap before packetId (first the next expected id): asked for at once, then tracked.
void RequestGap(AssemblyStream* s, AssemblyBuffer* b, const GvspPacket& p, uint32_t first, uint32_t last) {
    if (DroppedPacketsEventEnabled()) EtwWriteDroppedPackets(last + 1 - first, p.blockId, p.packetId, first);
    LogMessage(s->deviceIp, s->instance, "BlockId[%llu]: CurrPacketId[%d] > ExpPacketId[%d]",
               static_cast<ull>(p.blockId), p.packetId, first);
    if (!s->pktResendEnabled || b->resendRequests >= s->maxResendRequests) return;
    ++b->resendRequests;
    FirePacketResend(s, s->instance, p.blockId, first, last, s->extendedIds);
    TrackPacketResend(s, b, p.blockId, first, last, "Failed to allocate resend request timer");
}

// A late packet lowers the outstanding count of the first request covering it; a
// request with nothing outstanding stops.
void SettleLatePacket(AssemblyBuffer* b, uint32_t packetId) {
    rt::SpinLockGuard entries(b->entryLock);
    for (rt::ListEntry* e = b->entries.next; e != &b->entries; e = e->next) {
        auto* entry = rt::ContainingRecord<PacketResendEntry>(e);
        if (packetId < entry->firstPacketId || packetId > entry->lastPacketId) continue;
        if (entry->outstanding && --entry->outstanding == 0) {
            entry->active = 0;
            if (entry->timer) rt::FreeTimerObjectNoWait(entry->timer);
            entry->timer = nullptr;
        }
        return;
    }
}

// Flags the block complete and stops its timers (the receive path's own finish).
// Any thread may complete it once the buffer lock is released: its streaming
// copies are ordered first.
void FlagComplete(AssemblyStream* s, AssemblyBuffer* b) {
    rt::FenceStreamingCopies();
    b->flaggedComplete = 1;
    StopInterPacketTimer(s, b);
    StopExpiryTimer(b);
}

// A leader's fields into the descriptor; false for a type this driver does not
// assemble or a leader too short to read.
bool StoreLeader(rt::NetBuffer* nb, const GvspPacket& p, ImageBufferDescriptor* d) {
    uint8_t l[gvsp::kLeaderImageBytes];
    const size_t n = std::min<size_t>(p.payloadLength, sizeof l);
    if (!ReadPayload(nb, p, n, l)) return false;
    gvsp::Leader leader;
    if (gvsp::DecodeLeader(l, n, &leader) != gvsp::Decoded::kOk) return false;
    d->timestamp = leader.timestamp;
    if (gvsp::IsImagePayload(leader.payloadType)) {
        d->pixelFormat = leader.pixelFormat;
        d->sizeX = leader.sizeX;
        d->sizeY = leader.sizeY;
        d->offsetX = leader.offsetX;
        d->offsetY = leader.offsetY;
        d->paddingX = leader.paddingX;
        d->paddingY = leader.paddingY;
    }
    d->leaderReceived = 1;
    d->payloadType = leader.payloadType;
    return true;
}

// A trailer's chunk fields into the descriptor, read as its own payload type says;
// false (logged for a foreign type) when it is not kept.
bool StoreTrailer(AssemblyStream* s, rt::NetBuffer* nb, const GvspPacket& p, ImageBufferDescriptor* d) {
    uint8_t t[16];
    const size_t n = std::min<size_t>(p.payloadLength, sizeof t);
    uint16_t type = 0;
    if (!ReadPayload(nb, p, n, t) || !gvsp::TrailerType(t, n, &type)) return false;
    gvsp::Trailer trailer;
    switch (gvsp::DecodeTrailer(t, n, type, &trailer)) {
        case gvsp::Decoded::kOk:
            break;
        case gvsp::Decoded::kTooShort:
            return false;
        case gvsp::Decoded::kUnsupportedType:
            LogMessage(s->deviceIp, s->instance, "BlockId[%llu], PacketId[%d]: Trailer - Invalid payload type[%d]",
                       static_cast<ull>(p.blockId), p.packetId, type);
            return false;
    }
    // An event block's trailer carries its size in lines of its one-pixel width.
    if (type == gvsp::kPayloadImage && d->leaderReceived && d->sizeX == 1) d->deliveredHeight = trailer.sizeY;
    if (type != gvsp::kPayloadImage) {
        d->chunkLengthCopy = d->chunkLength = trailer.chunkLength;
        d->chunkLayoutId = trailer.chunkLayoutId;
        d->chunkPresent = 1;
    }
    d->trailerReceived = 1;
    return true;
}

// A payload packet copied from the frame straight to its place in the image memory,
// as far as it fits, past the cache: the consumer reads the image only once it is
// complete, long after. The bytes copied.
uint32_t PlacePayload(AssemblyBuffer* b, rt::NetBuffer* nb, const GvspPacket& p, const gvsp::Accepted& a) {
    ImageBufferDescriptor* d = b->descriptor;
    const uint64_t offset = a.offset;
    const uint64_t room = !a.noPlace && offset < d->imageSize ? d->imageSize - offset : 0;
    uint64_t copy = p.payloadLength;
    if (a.noPlace) {
        copy = 0;  // no place in this block
        d->overflow = 1;
    } else if (room < copy) {
        copy = room;
        d->overflow = 1;
    }
    if (copy && rt::CopyNetBufferDataStreaming(nb, p.payloadOffset, copy, b->image + offset)) {
        d->byteCount += static_cast<uint32_t>(copy);
        return static_cast<uint32_t>(copy);
    }
    return 0;
}

// Keeps a held packet's whole frame for its replay, a payload's as a leader's (none
// when it is longer than the stream's packets, or its memory cannot be had).
void HoldFrame(AssemblyStream* s, rt::NetBuffer* nb) {
    s->heldLength = 0;
    const uint32_t capacity = kEthernetHeaderBytes + s->packetSize;
    if (nb->dataLength > capacity) return;
    if (!s->heldFrame)
        s->heldFrame = static_cast<uint8_t*>(
            rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, capacity, kTagRecords, rt::PoolPriority::kLow));
    if (s->heldFrame && rt::CopyNetBufferData(nb, 0, nb->dataLength, s->heldFrame))
        s->heldLength = static_cast<uint32_t>(nb->dataLength);
}

// The held packet first, as the first of its block (its memory taken from the
// stream while it is handled, so a hold meanwhile cannot overwrite it).
void ReplayHeld(FilterInstance* instance, AssemblyStream* s) {
    uint8_t* held = s->heldFrame;
    const uint32_t length = s->heldLength;
    s->heldLength = 0;
    if (!length) return;
    s->heldFrame = nullptr;
    rt::MemorySegment segment{held, length, nullptr};
    rt::NetBuffer replay;
    replay.segments = &segment;
    replay.dataLength = length;
    HandleStreamPacket(instance, s, &replay);
    if (s->heldFrame)
        rt::FreePool(held, kTagRecords);
    else
        s->heldFrame = held;
}

}  // namespace

int IsNewerBlockId(uint64_t candidate, uint64_t reference, uint8_t extendedIds) {
    switch (gvsp::CompareBlockIds(candidate, reference, extendedIds != 0)) {
        case gvsp::Order::kSame:
            return kSameBlock;
        case gvsp::Order::kNewer:
            return kNewerBlock;
        case gvsp::Order::kOlder:
            break;
    }
    return kOlderBlock;
}

uint64_t NextBlockId(uint64_t id, uint8_t extendedIds) { return gvsp::NextBlockId(id, extendedIds != 0); }

bool IsPacketReceived(const uint8_t* bitmap, uint32_t length, uint32_t packetId) {
    if (!bitmap || packetId / 8 >= length) return false;
    return bitmap[packetId / 8] & (0x80 >> (packetId % 8));
}

namespace {

// The request whose block packet p belongs to, taken for it when it starts one;
// null when it is no block's (a straggler, a far id held aside, no request queued)
// or was handled already (a confirmed jump replays the held packet, then p).
AssemblyBuffer* BufferFor(FilterInstance* instance, AssemblyStream* s, rt::NetBuffer* nb, const GvspPacket& p) {
    AssemblyBuffer* expected = nullptr;
    for (rt::ListEntry* e = s->inProgress.next; e != &s->inProgress; e = e->next) {
        auto* candidate = rt::ContainingRecord<AssemblyBuffer>(e);
        if (candidate->descriptor->blockId == s->position.Expected()) {
            expected = candidate;
            s->expPacketId = candidate->block.NextPacketId();
        }
        if (candidate->descriptor->blockId == p.blockId) return candidate;
    }
    // A leader after the stream was silent past its block expiry may restart the ids.
    const bool silent = p.format == gvsp::kFormatLeader &&
                        rt::TimerClock::NowMs() - s->lastAcceptedMs > static_cast<int64_t>(s->bufferExpiryMs);
    const gvsp::Place place = s->position.Locate(p.header, silent);
    switch (place) {
        case gvsp::Place::kHold:
            HoldFrame(s, nb);
            LogMessage(s->deviceIp, instance,
                       "Held far blockId. CurrBlockId[%llu] - CurrPacketId[%d], ExpBlockId[%llu]",
                       static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->position.Expected()));
            return nullptr;
        case gvsp::Place::kStraggler:
            LogMessage(s->deviceIp, instance,
                       "Received old blockId. CurrBlockId[%llu] - CurrPacketId[%d], ExpBlockId[%llu] - ExpPacketId[%d]",
                       static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->position.Expected()),
                       s->expPacketId);
            return nullptr;
        case gvsp::Place::kExpected:
            break;
        case gvsp::Place::kNewer:
        case gvsp::Place::kConfirmed:
        case gvsp::Place::kRestart:
            if (DroppedPacketsEventEnabled()) EtwWriteDroppedPackets(0, p.blockId, p.packetId, s->expPacketId);
            LogMessage(
                s->deviceIp, instance,
                "Received new blockId. CurrBlockId[%llu] - CurrPacketId[%d],  ExpBlockId[%llu] - ExpPacketId[%d]",
                static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->position.Expected()), s->expPacketId);
            if (s->pktResendEnabled && expected && expected->resendRequests < s->maxResendRequests)
                RequestTail(s, expected);
            s->position.MoveTo(place == gvsp::Place::kConfirmed ? s->position.HeldBlockId() : p.blockId);
            break;
    }
    if (place == gvsp::Place::kConfirmed) {
        // The held packet first, as the first of its block, then this one again.
        ReplayHeld(instance, s);
        HandleStreamPacket(instance, s, nb);
        return nullptr;
    }
    return TakeBuffer(s, p);
}

// What a placed packet tells: a gap asked for, or a late packet that fills one
// (true; logged).
bool NoteOrder(FilterInstance* instance, AssemblyStream* s, AssemblyBuffer* b, const GvspPacket& p,
               const gvsp::Accepted& a) {
    const uint64_t exp = s->position.Expected();
    if (a.gap) {
        RequestGap(s, b, p, a.gapFirst, a.gapLast);
        return false;
    }
    if (a.noPlace) return false;  // outside the block: placed as far as its format allows, never a gap
    if (IsNewerBlockId(p.blockId, exp, s->extendedIds) == kOlderBlock) {
        LogMessage(s->deviceIp, instance,
                   "Received old packet. CurrBlockId[%llu] - CurrPacketId[%d],  ExpBlockId[%llu]",
                   static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(exp));
        return true;
    }
    if (p.blockId == exp && a.late) {
        LogMessage(s->deviceIp, instance,
                   "Received old packet. CurrBlockId[%llu] - CurrPacketId[%d],  ExpBlockId[%llu] - ExpPacketId[%d]",
                   static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(exp), b->block.NextPacketId());
        return true;
    }
    return false;
}

// The packet's fields or bytes into the request, recorded in its block; false when
// a leader or trailer could not be read (not recorded).
bool Place(AssemblyStream* s, AssemblyBuffer* b, rt::NetBuffer* nb, const GvspPacket& p, const gvsp::Accepted& a) {
    ImageBufferDescriptor* d = b->descriptor;
    switch (a.verdict) {
        case gvsp::Verdict::kLeader:
            if (!StoreLeader(nb, p, d)) return false;
            s->lastAcceptedMs = rt::TimerClock::NowMs();
            b->block.Placed(p.header, 0, d->sizeX == 1);
            if (s->leaderEvent) rt::SetEvent(s->leaderEvent);
            return true;
        case gvsp::Verdict::kTrailer: {
            if (!StoreTrailer(s, nb, p, d)) return false;
            s->lastAcceptedMs = rt::TimerClock::NowMs();
            d->byteCount -= std::min(d->byteCount, b->block.Placed(p.header, 0));
            return true;
        }
        default:  // a payload
            b->block.Placed(p.header, PlacePayload(b, nb, p, a), false, static_cast<uint32_t>(p.payloadLength));
            // The copy is ordered at the end of the chain (receive path), or here
            // when a timer could complete the block before: its expiry does so at
            // once once the inter-packet timer stopped; the inter-packet timer only
            // after a whole tick without a packet for it.
            if (b->interPacketTimerStopped || b->expiryTimerStopped || s->interPacketExpiryMs == 0)
                rt::FenceStreamingCopies();
            return true;
    }
}

// The hand-over: a block the assembler calls complete (or, without packet resend,
// one whose trailer came: nothing more will be asked for) is flagged and the
// requests done in order complete, the buffer lock released meanwhile.
void HandOver(FilterInstance* instance, AssemblyStream* s, AssemblyBuffer* b, const GvspPacket& p, bool late) {
    const bool trailerEnds = p.format == gvsp::kFormatTrailer && !s->pktResendEnabled;
    if (!late) {
        if (p.format == gvsp::kFormatTrailer)
            s->position.Finished(p.blockId);
        else
            s->position.MoveTo(p.blockId);
    } else if (!trailerEnds) {
        SettleLatePacket(b, p.packetId);
    }
    if (!trailerEnds && !b->block.Complete()) return;
    FlagComplete(s, b);
    LogMessage(s->deviceIp, instance,
               trailerEnds ? "BlockId[%llu]: Trailer Rcvd -- Flag for completion"
                           : "BlockId[%llu]: Payload Rcvd -- Flag for completion",
               static_cast<ull>(p.blockId));
    s->bufferLock.Release();
    CompleteBuffers(s);
    s->bufferLock.Acquire();
}

}  // namespace

// One packet: read, to its block's request, the assembler's verdict, placed, handed over.
void HandleStreamPacket(FilterInstance* instance, AssemblyStream* s, rt::NetBuffer* nb) {
    if (s->streamMode < kStreamModeAssemble) return;
    s->instance = instance;
    GvspPacket p;
    if (!ReadGvspPacket(nb, &p)) {
        LogMessage(s->deviceIp, instance, "Failed to get data from packet buffer.");
        return;
    }
    // A format, status or block id no block takes neither starts nor moves one.
    if (!p.header.KnownFormat() || !p.header.StatusTaken() || p.blockId == 0) {
        LogMessage(s->deviceIp, instance, "BlockId[%llu], PacketId[%d]: - Invalid packet format[%d]",
                   static_cast<ull>(p.blockId), p.packetId, p.format);
        return;
    }
    // The first packet a block takes says which block ids the camera sends; a
    // packet of the other form cannot be ordered among them. One no block takes
    // says nothing: a test packet (block id 0, standard form) that comes after
    // the stream was enabled must not shut out an extended-id camera's stream.
    if (!s->idModeKnown) {
        s->idModeKnown = 1;
        s->extendedIds = p.extendedIds;
        s->position.Reset(p.extendedIds != 0, s->position.Expected());
    }
    if (p.extendedIds != s->extendedIds) return;
    s->expPacketId = 0;

    AssemblyBuffer* b = BufferFor(instance, s, nb, p);
    if (!b) return;
    b->packetSinceTick = 1;
    const gvsp::Accepted a = b->block.Accept(p.header, static_cast<uint32_t>(p.payloadLength));
    switch (a.verdict) {
        case gvsp::Verdict::kDuplicate:
            LogMessage(s->deviceIp, instance, "Received duplicate packet. CurrBlockId[%llu] - CurrPacketId[%d]",
                       static_cast<ull>(p.blockId), p.packetId);
            return;
        case gvsp::Verdict::kMalformed:
            LogMessage(s->deviceIp, instance, "BlockId[%llu], PacketId[%d]: - Invalid packet format[%d]",
                       static_cast<ull>(p.blockId), p.packetId, p.format);
            return;
        case gvsp::Verdict::kOlderBlock:
        case gvsp::Verdict::kNewerBlock:
            return;  // matched by its block id: never
        default:
            break;
    }
    // A short packet this one showed was not the last: its bytes no longer count.
    b->descriptor->byteCount -= std::min(b->descriptor->byteCount, a.gaveBackBytes);
    const bool late = NoteOrder(instance, s, b, p, a);
    if (!Place(s, b, nb, p, a)) return;
    HandOver(instance, s, b, p, late);
}

void CompleteBuffers(AssemblyStream* s) {
    // The calling thread's copies into the images come before their completions
    // (the receive path's; see HandleStreamPacket for another thread's).
    rt::FenceStreamingCopies();
    rt::SpinLockGuard buffers(s->bufferLock);
    for (rt::ListEntry* e = s->inProgress.next; e != &s->inProgress;) {
        auto* b = rt::ContainingRecord<AssemblyBuffer>(e);
        e = e->next;
        const bool finished = b->block.Complete() || (b->expiryTimerStopped && b->interPacketTimerStopped);
        if (!finished) break;  // later blocks wait for this one
        rt::Request* r = b->request;
        if (!rt::SetCancelRoutine(r, nullptr)) continue;  // its cancel completes it
        rt::RemoveEntryList(&b->pendingLink);
        const uint64_t blockId = b->descriptor->blockId;
        if (b->descriptor->leaderReceived) {
            const uint32_t size = b->descriptor->imageSize;
            LogMessage(s->deviceIp, nullptr, "CompletBuffer: BlockId: [%llu]", static_cast<ull>(blockId));
            b->descriptor->underruns = s->underruns;
            RetireInProgressBuffer(s, r);
            r->IoStatus = {STATUS_SUCCESS, size};
            rt::CompleteRequest(r);
        } else {
            // Without its leader the block is given up; the request serves a later one.
            StopInterPacketTimer(s, b);
            StopExpiryTimer(b);
            FreeResendEntries(b);
            rt::CsqInsertIrp(&s->queue, r);
        }
        if (IsNewerBlockId(s->position.Expected(), blockId, s->extendedIds) != kNewerBlock)
            s->position.Finished(blockId);
    }
}

void CancelInProgressBuffer(rt::DeviceObject*, rt::Request* request) {
    auto* b = static_cast<AssemblyBuffer*>(request->DriverContext[0]);
    AssemblyStream* s = b ? b->stream : nullptr;
    bool dropReference = false;
    if (s) {
        rt::SpinLockGuard guard(s->lock);
        {
            rt::SpinLockGuard buffers(s->bufferLock);
            dropReference = b->orphaned;
            if (!b->orphaned) rt::RemoveEntryList(&b->pendingLink);
        }
        RetireInProgressBuffer(s, request);
    }
    request->IoStatus = {STATUS_CANCELLED, 0};
    rt::CompleteRequest(request);
    if (dropReference) DereferenceStream(s);
}

}  // namespace lwf
