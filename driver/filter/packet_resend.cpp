/*
 * Asks the camera again for missing packets and decides when a block stops waiting. A request is
 * sent as a frame built from the stream's template and tracked by an entry in the buffer, whose
 * timer repeats it until its retries run out or late packets settle it. Two more timers watch each
 * block: one looks for silence between packets and asks for the tail, the other limits the block's
 * whole life. The three timer handlers work under the stream lock, and CompleteBuffers delivers a
 * block once it is complete or both block timers have stopped.
 */
#include "driver/filter/packet_resend.h"

#include <cstring>
#include <new>

#include "driver/filter/big_endian.h"
#include "driver/filter/gvcp_channel.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/filter/own_frames.h"
#include "driver/filter/reassembly.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

using ull = unsigned long long;

// The template's constant part: Ethernet, IPv4 and UDP headers and the GVCP
// header up to the stream channel index.
constexpr size_t kTemplateBytes = 52;

// The request's fields into a frame that holds the template; the IPv4 checksum last.
void FillResendFrame(uint8_t* f, uint64_t blockId, uint32_t first, uint32_t last, uint8_t extendedIds) {
    // Lengths nest: IPv4 starts at byte 14 and UDP at 34, so the extended form's 20 bytes of
    // fields make 8 + 8 + 20 = 36 for UDP and 56 for IPv4, a 70-byte frame. The standard form
    // carries 12 bytes of fields, giving 28 and 48, and keeps the template's flags and GVCP
    // length. Its block id is 16 bits wide at byte 52, while the extended form puts 64 bits after
    // the packet ids.
    if (extendedIds) {
        WriteBe16(f + 16, 56);
        WriteBe16(f + 38, 36);
        f[43] = 0x10;
        WriteBe16(f + 46, 20);
        WriteBe32(f + 54, first);
        WriteBe32(f + 58, last);
        WriteBe32(f + 62, static_cast<uint32_t>(blockId >> 32));
        WriteBe32(f + 66, static_cast<uint32_t>(blockId));
    } else {
        WriteBe16(f + 16, 48);
        WriteBe16(f + 38, 28);
        WriteBe16(f + 52, static_cast<uint32_t>(blockId));
        WriteBe32(f + 54, first);
        WriteBe32(f + 58, last & 0xFFFFFF);
    }
    // The checksum field lies inside the 20 bytes summed, so it must be zero while the sum is
    // taken.
    WriteBe16(f + 24, 0);
    WriteBe16(f + 24, InternetChecksum(f + 14, 20));
}

// The lock is released on return, so the answer can be stale at once; FirePacketResend therefore
// checks again before it sends.
bool InstanceRunning(FilterInstance* instance) {
    rt::SpinLockGuard guard(instance->lock);
    return instance->state == FilterRunning;
}

// StartBlock links this entry when it arms the timer, so a tick that finds none belongs to a timer
// no longer wanted.
bool HasInterPacketEntry(AssemblyStream* s, AssemblyBuffer* b) {
    for (rt::ListEntry* e = s->interPacketTimers.next; e != &s->interPacketTimers; e = e->next)
        if (rt::ContainingRecord<InterPacketTimerEntry>(e)->buffer == b) return true;
    return false;
}

void ReleaseEntry(void* record) {
    static_cast<PacketResendEntry*>(record)->~PacketResendEntry();
    rt::FreePool(record, kTagRecords);
}

}  // namespace

void FirePacketResend(AssemblyStream* s, FilterInstance* instance, uint64_t blockId, uint32_t first, uint32_t last,
                      uint8_t extendedIds) {
    // This early check merely saves building a frame while the filter is not running; the one
    // under the lock below decides.
    if (!s || !instance || !InstanceRunning(instance)) return;
    uint8_t* frame = nullptr;
    OwnFrameFailure why = OwnFrameFailure::kNone;
    rt::NetBufferList* list =
        AllocateOwnFrame(instance, extendedIds ? kResendFrameExtendedBytes : kResendFrameBytes, &frame, &why);
    if (!list) return;
    std::memcpy(frame, s->resendTemplate, kTemplateBytes);
    FillResendFrame(frame, blockId, first, last, extendedIds);
    // Counted and checked in one section: a pause that finished meanwhile sends nothing.
    bool send = false;
    {
        rt::SpinLockGuard guard(instance->lock);
        // The send is counted before the lock is dropped, so whoever changes the state under this
        // lock already sees it in outstandingSends. The send itself runs outside the instance
        // lock.
        if ((send = instance->state == FilterRunning)) ++instance->outstandingSends;
    }
    if (!send) {
        FreeOwnFrame(list);
        return;
    }
    rt::SendNetBufferLists(instance->filterHandle, list, 0, 0);
    if (first > last)
        LogMessage(s->deviceIp, instance, "FirePacketResend: BlockId[%llu]: FirstPacketId[%d] > LastPacketId[%d]",
                   static_cast<ull>(blockId), first, last);
}

PacketResendEntry* TrackPacketResend(AssemblyStream* s, AssemblyBuffer* b, uint64_t blockId, uint32_t first,
                                     uint32_t last, const char* timerFailure) {
    void* memory = rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, sizeof(PacketResendEntry), kTagRecords,
                                          rt::PoolPriority::kNormal);
    if (!memory) return nullptr;
    auto* e = new (memory) PacketResendEntry;
    e->blockId = blockId;
    e->firstPacketId = first;
    e->lastPacketId = last;
    e->extendedIds = s->extendedIds;
    // Both ends are included: packets 5 to 9 give 5. SettleLatePacket counts this down and stops
    // the timer at zero.
    e->outstanding = last - first + 1;
    // The caller's own send is the first attempt. With numResendAttempts at 3, the timer sends
    // twice more and its third expiry gives up.
    e->retriesLeft = s->numResendAttempts - 1;
    e->stream = s;
    if (!NT_SUCCESS(rt::AllocateTimerObject({kTagTimers, PacketResendRequestTimer, nullptr}, &e->timer))) {
        // The entry is not linked yet, so it can be freed here without touching the buffer's list.
        ReleaseEntry(e);
        LogMessage(s->deviceIp, nullptr, "%s", timerFailure);
        return nullptr;
    }
    rt::SpinLockGuard entries(b->entryLock);
    rt::InsertTailList(&b->entries, &e->link);
    // Both marks are set before the timer is armed, because its handler drops an entry that lacks
    // either one.
    e->linked = 1;
    e->active = 1;
    rt::SetTimerObject(e->timer, DueIn(s->resendExpiryMs), e);
    return e;
}

void NextPacketTimer(void* context) {
    auto* b = static_cast<AssemblyBuffer*>(context);
    AssemblyStream* s = b ? b->stream : nullptr;
    if (!s) return;
    rt::SpinLockGuard guard(s->lock);
    FilterInstance* instance = s->instance;
    if (s->streamMode == 0 || !instance || !b->descriptor || !HasInterPacketEntry(s, b) || !InstanceRunning(instance) ||
        b->interPacketTimerStopped)
        return;
    ImageBufferDescriptor* d = b->descriptor;
    if (b->block.NextPacketId() == 0) {
        // Nothing placed that a tail could follow: the block ends at its expiry.
        b->interPacketTimerStopped = 1;
        return;
    }
    // HandleStreamPacket sets this mark for packets of the block. Clearing it at each tick means
    // the tail is requested only after a whole interval without one.
    if (b->packetSinceTick) {
        rt::SetTimerObject(b->interPacketTimer, DueIn(s->interPacketExpiryMs), b);
        b->interPacketTimerStopped = 0;
        b->packetSinceTick = 0;
        return;
    }
    const uint32_t last = s->numPackets - 1;
    // Nothing more will be asked for: the tail was already requested once, resend is off, the
    // request limit is reached, or the trailer came and so the tail is not what is missing.
    if (b->lastPass || !s->pktResendEnabled || b->resendRequests >= s->maxResendRequests || d->trailerReceived) {
        b->interPacketTimerStopped = 1;
        b->flaggedComplete = 1;
    } else {
        PacketResendEntry* e = TrackPacketResend(s, b, d->blockId, b->block.NextPacketId(), last,
                                                 "NextPacketTimer: Failed to allocate resend request timer");
        // Without an entry there would be no retries, so waiting ends here and no request is sent.
        if (!e) {
            b->interPacketTimerStopped = 1;
            b->flaggedComplete = 1;
        } else {
            LogMessage(s->deviceIp, instance,
                       "NextPacketTimer: Request packet resend. BlockId[%llu]: FirstPacketId[%d] - LastPacketId[%d]",
                       static_cast<ull>(s->position.Expected()), s->expPacketId, last);
            FirePacketResend(s, instance, d->blockId, b->block.NextPacketId(), last, s->extendedIds);
            rt::SetTimerObject(b->interPacketTimer, DueIn(s->interPacketExpiryMs), b);
            b->interPacketTimerStopped = 0;
            // The timer runs once more to give the tail time to arrive. Packets that do come
            // re-arm it above; the next silent tick ends the wait.
            b->lastPass = 1;
            LogMessage(s->deviceIp, instance, "NextPacketTimer: Reset Timer -- LastPass. Bid: [%llu]",
                       static_cast<ull>(d->blockId));
        }
        LogMessage(s->deviceIp, instance,
                   "NextPacketTimer: Request packet resend. BlockId[%llu]: FirstPacketId[%d] - LastPacketId[%d]",
                   static_cast<ull>(d->blockId), b->block.NextPacketId(), last);
    }
    if (b->flaggedComplete) {
        LogMessage(s->deviceIp, instance, "NextPacketTimer:  BlockId[%llu] - Flagged for completion.",
                   static_cast<ull>(d->blockId));
        // CompleteBuffers does not look at flaggedComplete: a block still short of packets is
        // delivered only if its expiry timer has stopped too, and only after the blocks before it.
        // It takes the buffer lock inside the stream lock held here, the same order as
        // CancelInProgressBuffer.
        CompleteBuffers(s);
    }
}

void BufferTimerExpiryHandlerAssembly(void* context) {
    LogMessage(0, nullptr, "BufferTimerExpiryHandlerAssembly(): Entered.");
    auto* b = static_cast<AssemblyBuffer*>(context);
    AssemblyStream* s = b ? b->stream : nullptr;
    if (!s) return;
    rt::SpinLockGuard guard(s->lock);
    if (!s->instance || !b->descriptor || b->expiryTimerStopped || s->streamMode == 0) return;
    LogMessage(s->deviceIp, nullptr, "BufferTimerExpiryHandlerAssembly(): BlockId: [%llu]",
               static_cast<ull>(b->descriptor->blockId));
    // If the inter-packet timer still runs, the block is not cut off here: lastPass makes that
    // timer's next silent tick stop instead of asking for the tail.
    b->expiryTimerStopped = 1;
    b->lastPass = 1;
    // A block whose inter-packet timer ended already has nothing more to wait for:
    // the last block before the camera pauses is delivered now, not with a later one.
    if (b->interPacketTimerStopped) CompleteBuffers(s);
}

void PacketResendRequestTimer(void* context) {
    auto* e = static_cast<PacketResendEntry*>(context);
    if (!e || !e->stream) return;
    LogMessage(0, nullptr, "PacketResendRequestTimer: BlockId: [%llu] PacketId: [%d] -> [%d]",
               static_cast<ull>(e->blockId), e->firstPacketId, e->lastPacketId);
    AssemblyStream* s = e->stream;
    const char* outcome = nullptr;
    uint32_t ip = 0;
    FilterInstance* instance = nullptr;
    {
        rt::SpinLockGuard guard(s->lock);
        ip = s->deviceIp;
        instance = s->instance;
        // The stream or entry may have changed between the expiry and taking the lock, so
        // everything is checked again here. Leaving without re-arming is what ends the retries;
        // the entry stays linked in its buffer.
        if (!e->active || s->streamMode == 0 || !e->linked || !instance) {
            e->active = 0;
            outcome = "PacketResendRequestTimer: Resend no longer valid.";
        } else if (e->retriesLeft == 0) {
            e->active = 0;
            outcome = "PacketResendRequestTimer: Exhausted all retry attempts.";
        } else {
            // The whole original range is asked for again, even if part of it has arrived since;
            // HandleStreamPacket discards the duplicates.
            FirePacketResend(s, instance, e->blockId, e->firstPacketId, e->lastPacketId, e->extendedIds);
            e->active = 1;
            rt::SetTimerObject(e->timer, DueIn(s->resendExpiryMs), e);
            --e->retriesLeft;
        }
        if (outcome) LogMessage(ip, instance, "%s", outcome);
    }
}

}  // namespace lwf
