#include "driver/filter/reassembly.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/filter/big_endian.h"
#include "driver/filter/dropped_packets_event.h"
#include "driver/filter/gvcp_channel.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/filter/packet_resend.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

using ull = unsigned long long;

constexpr size_t kStandardHeader = 8;
constexpr size_t kExtendedHeader = 20;

enum PacketFormat : uint8_t { kLeader = 1, kTrailer = 2, kPayload = 3 };
enum PayloadType : uint16_t { kImage = 1, kChunkData = 4, kImageExtendedChunk = 0x4001 };

// A GVSP packet as the frame carries it: its header read in either form, and
// where its payload lies.
struct GvspPacket {
    uint64_t blockId = 0;
    uint32_t packetId = 0;
    uint8_t format = 0;
    uint8_t extendedIds = 0;
    size_t payloadOffset = 0;  // from the frame's start
    size_t payloadLength = 0;  // by the UDP length, never more than the frame holds
};

// Headers up to the longest GVSP header, contiguous or copied.
bool ReadGvspPacket(rt::NetBuffer* nb, GvspPacket* p) {
    uint8_t storage[kFrameHeaderBytes + kExtendedHeader];
    const uint8_t* f = rt::GetDataBuffer(nb, sizeof storage, storage);
    if (!f) f = rt::GetDataBuffer(nb, kFrameHeaderBytes + kStandardHeader, storage);
    if (!f) return false;
    const uint8_t* g = f + kFrameHeaderBytes;
    p->extendedIds = (g[4] & 0x80) ? 1 : 0;
    p->format = g[4] & 0x0F;
    size_t header = kStandardHeader;
    if (p->extendedIds) {
        if (nb->dataLength < kFrameHeaderBytes + kExtendedHeader) return false;
        header = kExtendedHeader;
        p->blockId = ReadBe64(g + 8);
        p->packetId = ReadBe32(g + 16);
    } else {
        p->blockId = ReadBe16(g + 2);
        p->packetId = static_cast<uint32_t>(g[5]) << 16 | ReadBe16(g + 6);
    }
    // A UDP length short of the headers leaves no payload rather than a negative one.
    const size_t udp = ReadBe16(f + 38);
    const size_t datagram = std::min<size_t>(udp >= 8 ? udp - 8 : 0, nb->dataLength - kFrameHeaderBytes);
    p->payloadOffset = kFrameHeaderBytes + header;
    p->payloadLength = datagram > header ? datagram - header : 0;
    return true;
}

// n bytes of the GVSP payload into out; false when the packet holds fewer.
bool ReadPayload(rt::NetBuffer* nb, const GvspPacket& p, size_t n, uint8_t* out) {
    return p.payloadLength >= n && rt::CopyNetBufferData(nb, p.payloadOffset, n, out);
}

void SetPacketReceived(AssemblyBuffer* b, uint32_t packetId) {
    if (packetId / 8 < b->bitmapLength) b->bitmap[packetId / 8] |= static_cast<uint8_t>(0x80 >> (packetId % 8));
}

// A placed packet inside the block: its bit, the count and the next expected id.
// An id beyond the block's packets is neither counted nor expected, so the count
// reaches NumPackets only with every packet of the block in place.
void CountPacket(AssemblyStream* s, AssemblyBuffer* b, uint32_t packetId) {
    if (packetId >= s->numPackets) return;
    SetPacketReceived(b, packetId);
    ++b->receivedCount;
    if (packetId >= b->nextExpectedPacketId) b->nextExpectedPacketId = packetId + 1;
}

// Whether every packet of the block is in place. A block of fixed size has
// NumPackets of them; an event block, whose leader reports it one pixel wide and
// whose size only its trailer tells, has every id up to its trailer's (the count
// of distinct ids then equals the highest id plus one), however many packets the
// stream was enabled for.
bool BlockDone(const AssemblyStream* s, const AssemblyBuffer* b) {
    if (b->receivedCount == s->numPackets) return true;
    const ImageBufferDescriptor* d = b->descriptor;
    return d->leaderReceived && d->trailerReceived && d->sizeX == 1 && b->receivedCount == b->trailerPacketId + 1 &&
           b->nextExpectedPacketId == b->trailerPacketId + 1;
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
    b->nextExpectedPacketId = 0;
    b->flaggedComplete = 0;
    b->receivedCount = 0;
    b->trailerPacketId = 0;
    b->resendRequests = 0;
    b->lastPass = 0;
    b->packetSinceTick = 0;
    if (b->bitmap) std::memset(b->bitmap, 0, b->bitmapLength);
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
        return b;
    }
}

// The tail of the expected block, asked for when a newer block begins before it ended.
void RequestTail(AssemblyStream* s, AssemblyBuffer* expected) {
    ++expected->resendRequests;
    const uint32_t last = s->numPackets - 1;
    PacketResendEntry* e =
        TrackPacketResend(s, expected, s->expBlockId, s->expPacketId, last, "Failed to allocate resend request timer");
    if (!e) return;
    LogMessage(s->deviceIp, s->instance,
               "Request packet resend [%p]. BlockId[%llu]: FirstPacketId[%d] - LastPacketId[%d]", static_cast<void*>(e),
               static_cast<ull>(s->expBlockId), s->expPacketId, last);
    FirePacketResend(s, s->instance, s->expBlockId, s->expPacketId, last, s->extendedIds);
}

// A gap before packetId: asked for at once, then tracked.
void RequestGap(AssemblyStream* s, AssemblyBuffer* b, const GvspPacket& p) {
    if (DroppedPacketsEventEnabled())
        EtwWriteDroppedPackets(p.packetId - b->nextExpectedPacketId, p.blockId, p.packetId, b->nextExpectedPacketId);
    LogMessage(s->deviceIp, s->instance, "BlockId[%llu]: CurrPacketId[%d] > ExpPacketId[%d]",
               static_cast<ull>(p.blockId), p.packetId, b->nextExpectedPacketId);
    if (!s->pktResendEnabled || b->resendRequests >= s->maxResendRequests) return;
    ++b->resendRequests;
    FirePacketResend(s, s->instance, p.blockId, b->nextExpectedPacketId, p.packetId - 1, s->extendedIds);
    TrackPacketResend(s, b, p.blockId, b->nextExpectedPacketId, p.packetId - 1,
                      "Failed to allocate resend request timer");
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
    uint8_t l[36];
    if (!ReadPayload(nb, p, 4, l)) return false;
    const uint16_t type = ReadBe16(l + 2);
    if (type == kImage || type == kImageExtendedChunk) {
        if (!ReadPayload(nb, p, 36, l)) return false;
        d->timestamp = ReadBe64(l + 4);
        d->pixelFormat = ReadBe32(l + 12);
        d->sizeX = ReadBe32(l + 16);
        d->sizeY = ReadBe32(l + 20);
        d->offsetX = ReadBe32(l + 24);
        d->offsetY = ReadBe32(l + 28);
        d->paddingX = ReadBe16(l + 32);
        d->paddingY = ReadBe16(l + 34);
    } else if (type == kChunkData) {
        if (!ReadPayload(nb, p, 12, l)) return false;
        d->timestamp = ReadBe64(l + 4);
    } else {
        return false;
    }
    d->leaderReceived = 1;
    d->payloadType = type;
    return true;
}

// A trailer's chunk fields into the descriptor; false (logged for a foreign type)
// when it is not kept.
bool StoreTrailer(AssemblyStream* s, rt::NetBuffer* nb, const GvspPacket& p, ImageBufferDescriptor* d) {
    uint8_t t[16];
    if (!ReadPayload(nb, p, 4, t)) return false;
    const uint16_t type = ReadBe16(t + 2);
    if (type == kImage) {
        if (!ReadPayload(nb, p, 8, t)) return false;
        // An event block's trailer carries its size in lines of its one-pixel width.
        if (d->leaderReceived && d->sizeX == 1) d->deliveredHeight = ReadBe32(t + 4);
    } else if (type == kImageExtendedChunk) {
        if (!ReadPayload(nb, p, 16, t)) return false;
        d->chunkLengthCopy = d->chunkLength = ReadBe32(t + 8);
        d->chunkLayoutId = ReadBe32(t + 12);
        d->chunkPresent = 1;
    } else if (type == kChunkData) {
        if (!ReadPayload(nb, p, 8, t)) return false;
        d->chunkLengthCopy = d->chunkLength = ReadBe32(t + 4);
        d->chunkPresent = 1;
    } else {
        LogMessage(s->deviceIp, s->instance, "BlockId[%llu], PacketId[%d]: Trailer - Invalid payload type[%d]",
                   static_cast<ull>(p.blockId), p.packetId, type);
        return false;
    }
    d->trailerReceived = 1;
    return true;
}

// A payload packet copied from the frame straight to its place in the image memory,
// as far as it fits, past the cache: the consumer reads the image only once it is
// complete, long after.
void PlacePayload(AssemblyStream* s, AssemblyBuffer* b, rt::NetBuffer* nb, const GvspPacket& p) {
    ImageBufferDescriptor* d = b->descriptor;
    const size_t header = p.payloadOffset - kFrameHeaderBytes;
    const uint64_t chunk = static_cast<uint64_t>(s->packetSize) - header - 28;
    const uint64_t offset = chunk * static_cast<uint32_t>(p.packetId - 1);
    const uint64_t room = offset < d->imageSize ? d->imageSize - offset : 0;
    uint64_t copy = p.payloadLength;
    if (p.packetId >= s->numPackets) {
        copy = 0;  // no place in this block
        d->overflow = 1;
    } else if (room < copy) {
        copy = room;
        d->overflow = 1;
    }
    if (copy && rt::CopyNetBufferDataStreaming(nb, p.payloadOffset, copy, b->image + offset))
        d->byteCount += static_cast<uint32_t>(copy);
}

}  // namespace

int IsNewerBlockId(uint64_t candidate, uint64_t reference, uint8_t extendedIds) {
    if (candidate == reference) return kSameBlock;
    if (extendedIds) return reference - candidate < 0x7FFFFFFFFFFFFFFFULL ? kOlderBlock : kNewerBlock;
    const uint64_t distance = reference >= candidate ? reference - candidate : reference + 0xFFFF - candidate;
    return distance < 0x7FFF ? kOlderBlock : kNewerBlock;
}

uint64_t NextBlockId(uint64_t id, uint8_t extendedIds) {
    const uint64_t next = id + 1;
    if (extendedIds) return next == 0 ? 1 : next;
    return next > 0xFFFF ? 1 : next;
}

bool IsPacketReceived(const uint8_t* bitmap, uint32_t length, uint32_t packetId) {
    if (!bitmap || packetId / 8 >= length) return false;
    return bitmap[packetId / 8] & (0x80 >> (packetId % 8));
}

void HandleStreamPacket(FilterInstance* instance, AssemblyStream* s, rt::NetBuffer* nb) {
    if (s->streamMode < kStreamModeAssemble) return;
    s->instance = instance;
    GvspPacket p;
    if (!ReadGvspPacket(nb, &p)) {
        LogMessage(s->deviceIp, instance, "Failed to get data from packet buffer.");
        return;
    }
    // The first packet says which block ids the camera sends; a packet of the
    // other form cannot be ordered among them.
    if (!s->idModeKnown) {
        s->idModeKnown = 1;
        s->extendedIds = p.extendedIds;
    }
    if (p.extendedIds != s->extendedIds) return;
    // The camera's first leader starts the stream, wherever its ids stand: ids that
    // start in the upper half are not older than the initial expectation.
    if (!s->leaderSeen && p.format == kLeader) {
        s->leaderSeen = 1;
        s->expBlockId = p.blockId;
    }
    s->expPacketId = 0;

    AssemblyBuffer* expected = nullptr;
    AssemblyBuffer* b = nullptr;
    for (rt::ListEntry* e = s->inProgress.next; e != &s->inProgress && !b; e = e->next) {
        auto* candidate = rt::ContainingRecord<AssemblyBuffer>(e);
        if (candidate->descriptor->blockId == s->expBlockId) {
            expected = candidate;
            s->expPacketId = candidate->nextExpectedPacketId;
        }
        if (candidate->descriptor->blockId == p.blockId) b = candidate;
    }
    if (!b) {
        const int order = IsNewerBlockId(p.blockId, s->expBlockId, s->extendedIds);
        if (order == kOlderBlock) {
            LogMessage(s->deviceIp, instance,
                       "Received old blockId. CurrBlockId[%llu] - CurrPacketId[%d], ExpBlockId[%llu] - ExpPacketId[%d]",
                       static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->expBlockId), s->expPacketId);
            return;
        }
        if (order == kNewerBlock) {
            if (DroppedPacketsEventEnabled()) EtwWriteDroppedPackets(0, p.blockId, p.packetId, s->expPacketId);
            LogMessage(
                s->deviceIp, instance,
                "Received new blockId. CurrBlockId[%llu] - CurrPacketId[%d],  ExpBlockId[%llu] - ExpPacketId[%d]",
                static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->expBlockId), s->expPacketId);
            if (s->pktResendEnabled && expected && expected->resendRequests < s->maxResendRequests)
                RequestTail(s, expected);
            s->expBlockId = p.blockId;
        }
        if (!(b = TakeBuffer(s, p))) return;
    }

    b->packetSinceTick = 1;
    if (IsPacketReceived(b->bitmap, b->bitmapLength, p.packetId)) {
        LogMessage(s->deviceIp, instance, "Received duplicate packet. CurrBlockId[%llu] - CurrPacketId[%d]",
                   static_cast<ull>(p.blockId), p.packetId);
        return;
    }
    bool late = false;
    if (p.packetId >= s->numPackets) {
        // Outside the block: placed as far as its format allows, never a gap.
    } else if (p.packetId > b->nextExpectedPacketId) {
        RequestGap(s, b, p);
    } else if (IsNewerBlockId(p.blockId, s->expBlockId, s->extendedIds) == kOlderBlock) {
        late = true;
        LogMessage(s->deviceIp, instance,
                   "Received old packet. CurrBlockId[%llu] - CurrPacketId[%d],  ExpBlockId[%llu]",
                   static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->expBlockId));
    } else if (p.blockId == s->expBlockId && p.packetId < b->nextExpectedPacketId) {
        late = true;
        LogMessage(s->deviceIp, instance,
                   "Received old packet. CurrBlockId[%llu] - CurrPacketId[%d],  ExpBlockId[%llu] - ExpPacketId[%d]",
                   static_cast<ull>(p.blockId), p.packetId, static_cast<ull>(s->expBlockId), b->nextExpectedPacketId);
    }

    switch (p.format) {
        case kLeader:
            if (!StoreLeader(nb, p, b->descriptor)) return;
            CountPacket(s, b, p.packetId);
            if (s->leaderEvent) rt::SetEvent(s->leaderEvent);
            break;
        case kTrailer:
            if (!StoreTrailer(s, nb, p, b->descriptor)) return;
            b->trailerPacketId = p.packetId;
            CountPacket(s, b, p.packetId);
            if (!s->pktResendEnabled) {
                LogMessage(s->deviceIp, instance, "BlockId[%llu]: Trailer Rcvd -- Flag for completion",
                           static_cast<ull>(p.blockId));
                FlagComplete(s, b);
                s->bufferLock.Release();
                CompleteBuffers(s);
                if (!late) s->expBlockId = NextBlockId(p.blockId, s->extendedIds);
                s->bufferLock.Acquire();
                return;
            }
            break;
        case kPayload:
            PlacePayload(s, b, nb, p);
            CountPacket(s, b, p.packetId);
            // The copy is ordered at the end of the chain (receive path), or here
            // when a timer could complete the block before: its expiry does so at
            // once once the inter-packet timer stopped; the inter-packet timer only
            // after a whole tick without a packet for it.
            if (b->interPacketTimerStopped || b->expiryTimerStopped || s->interPacketExpiryMs == 0)
                rt::FenceStreamingCopies();
            break;
        default:
            LogMessage(s->deviceIp, instance, "BlockId[%llu], PacketId[%d]: - Invalid packet format[%d]",
                       static_cast<ull>(p.blockId), p.packetId, p.format);
            return;
    }

    if (!late)
        s->expBlockId = p.format == kTrailer ? NextBlockId(p.blockId, s->extendedIds) : p.blockId;
    else
        SettleLatePacket(b, p.packetId);
    if (BlockDone(s, b)) {
        FlagComplete(s, b);
        LogMessage(s->deviceIp, instance, "BlockId[%llu]: Payload Rcvd -- Flag for completion",
                   static_cast<ull>(p.blockId));
        s->bufferLock.Release();
        CompleteBuffers(s);
        s->bufferLock.Acquire();
    }
}

void CompleteBuffers(AssemblyStream* s) {
    // The calling thread's copies into the images come before their completions
    // (the receive path's; see HandleStreamPacket for another thread's).
    rt::FenceStreamingCopies();
    rt::SpinLockGuard buffers(s->bufferLock);
    for (rt::ListEntry* e = s->inProgress.next; e != &s->inProgress;) {
        auto* b = rt::ContainingRecord<AssemblyBuffer>(e);
        e = e->next;
        const bool finished = BlockDone(s, b) || (b->expiryTimerStopped && b->interPacketTimerStopped);
        if (!finished) break;  // later blocks wait for this one
        rt::Request* r = b->request;
        if (!rt::SetCancelRoutine(r, nullptr)) continue;  // its cancel completes it
        rt::RemoveEntryList(&b->pendingLink);
        const uint64_t blockId = b->descriptor->blockId;
        if (b->descriptor->leaderReceived) {
            const uint32_t size = b->descriptor->imageSize;
            LogMessage(s->deviceIp, nullptr, "CompletBuffer: BlockId: [%llu]", static_cast<ull>(blockId));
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
        if (IsNewerBlockId(s->expBlockId, blockId, s->extendedIds) != kNewerBlock)
            s->expBlockId = NextBlockId(blockId, s->extendedIds);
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
