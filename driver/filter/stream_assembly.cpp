/*
 * Creates and tears down the streams that assemble packets into image buffers, and accepts the
 * requests that bring those buffers. Enabling a stream links it to its adapter's instance.
 * QueueImageBuffer then finds it by file handle, so it must be enabled first, and parks each
 * request on the stream's cancel-safe queue. Each request carries its AssemblyBuffer in
 * DriverContext[0], and whoever ends the request releases the buffer before completing it. Locks
 * nest in the order stream list, stream, buffer, with the queue and entry locks taken inside.
 * Records that a timer run may still reach are unhooked at once but freed only after timer runs
 * are over.
 */
#include "driver/filter/stream_assembly.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "driver/filter/big_endian.h"
#include "driver/filter/dispatch.h"
#include "driver/filter/driver_globals.h"
#include "driver/filter/gvcp_channel.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/filter/packet_resend.h"
#include "driver/filter/reassembly.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

// Copies the bytes instead of casting the pointer, because a field of the record may sit at an
// offset that is not aligned for T. The caller must have checked that at + sizeof(T) lies inside
// the input.
template <typename T>
T Read(const uint8_t* in, size_t at) {
    T v;
    std::memcpy(&v, in + at, sizeof v);
    return v;
}

// A text of the enable record: up to its first NUL, at most 31 characters.
void CopyText(char (&to)[kSerialTextBytes], const uint8_t* from) {
    // The bound is tested before the byte, so a field with no NUL stops at kSerialTextBytes - 1
    // and the scan does not run on into the next field.
    size_t n = 0;
    while (n < kSerialTextBytes - 1 && from[n]) ++n;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Bytes 0 to 51 of a packet-resend command frame; the lengths, the checksum and
// the per-request fields are filled per frame.
void BuildResendTemplate(AssemblyStream* s) {
    // The offsets follow the frame: Ethernet from 0, IPv4 from 14, UDP from 34 and GVCP from 14 +
    // 20 + 8 = 42. 0x45 is IPv4 with a 20-byte header, and 17 is UDP. Multi-byte values are kept
    // in host order in the stream and turned to network order here.
    uint8_t* t = s->resendTemplate;
    WriteMac(t, s->deviceMacKey);
    WriteMac(t + 6, s->adapterMacKey);
    WriteBe16(t + 12, 0x0800);
    t[14] = 0x45;
    t[22] = 128;
    t[23] = 17;
    WriteBe32(t + 26, s->hostIp);
    WriteBe32(t + 30, s->deviceIp);
    WriteBe16(t + 34, s->resendSourcePort);
    WriteBe16(t + 36, s->resendDestPort);
    t[42] = 0x42;
    WriteBe16(t + 44, 0x0040);
    WriteBe16(t + 46, 12);
    WriteBe16(t + 48, 1);
}

// Takes the address in host order, highest byte first. The longest result is 15 characters and a
// NUL, which fits the 16 bytes. The returned pointer is the caller's own buffer and lives only as
// long as that does.
const char* Dotted(uint32_t ip, char (&text)[16]) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return text;
}

AssemblyBuffer* BufferOf(rt::Request* request) { return static_cast<AssemblyBuffer*>(request->DriverContext[0]); }

// Sets the stopped mark even when there is no timer, and clears the caller's pointer after
// freeing, so a second call does nothing more.
void FreeTimer(rt::TimerObject** timer, uint8_t* stopped) {
    *stopped = 1;
    if (!*timer) return;
    rt::FreeTimerObjectNoWait(*timer);  // a run waiting for the stream lock must not be waited for
    *timer = nullptr;
}

// Records are built by placement new in pool memory, so the destructor has to be run by hand
// before the memory goes back. The void* parameter lets the same function serve as the callback of
// FreeAfterTimerRuns.
template <typename Record>
void ReleaseRecord(void* record) {
    static_cast<Record*>(record)->~Record();
    rt::FreePool(record, kTagRecords);
}

}  // namespace

// Undoes whatever part of QueueImageBuffer has been done, testing each resource, so it serves a
// half-built buffer as well as a finished one. The request's pointer is cleared first, which makes
// a second call on the same request return at once. It may be called with the stream lock held,
// since nothing here waits for a timer run.
void ReleaseAssemblyBuffer(rt::Request* request) {
    AssemblyBuffer* b = BufferOf(request);
    request->DriverContext[0] = nullptr;
    if (!b) return;
    FreeTimer(&b->interPacketTimer, &b->interPacketTimerStopped);
    FreeTimer(&b->expiryTimer, &b->expiryTimerStopped);
    if (b->bitmap) rt::FreePool(b->bitmap, kTagRecords);
    b->bitmap = nullptr;
    // A non-null imageMdl means here that its pages are locked. They must be unlocked before the
    // MDL that describes them is freed.
    if (b->imageMdl) {
        rt::UnlockPages(b->imageMdl);
        rt::FreeMdl(b->imageMdl);
    }
    b->imageMdl = nullptr;
    b->image = nullptr;
    b->descriptor = nullptr;
    b->request = nullptr;
    // The buffer is the context its timers run with, so its memory must outlast a run that has
    // already started. Such a run finds the stopped marks set and the pointers null.
    rt::FreeAfterTimerRuns(ReleaseRecord<AssemblyBuffer>, b);
}

// Marks the timer stopped, cancels it and drops the buffer's entry from the stream's list. The
// caller must hold the stream lock, which CleanupStream also holds while it empties that list.
void StopInterPacketTimer(AssemblyStream* stream, AssemblyBuffer* b) {
    b->interPacketTimerStopped = 1;
    if (b->interPacketTimer) rt::CancelTimerObject(b->interPacketTimer);
    for (rt::ListEntry* e = stream->interPacketTimers.next; e != &stream->interPacketTimers; e = e->next) {
        auto* entry = rt::ContainingRecord<InterPacketTimerEntry>(e);
        if (entry->buffer != b) continue;
        rt::RemoveEntryList(&entry->link);
        // The entry is freed directly, without waiting for timer runs, because the timer's context
        // is the buffer and not this entry. The loop must end here, as its iterator pointed into
        // the freed record.
        ReleaseRecord<InterPacketTimerEntry>(entry);
        break;
    }
}

void StopExpiryTimer(AssemblyBuffer* b) {
    b->expiryTimerStopped = 1;
    if (b->expiryTimer) rt::CancelTimerObject(b->expiryTimer);
}

// Empties the list from its head under the entry lock. Each entry is the context of its own timer,
// so it is unlinked and marked inactive now, while its memory is freed only after timer runs.
void FreeResendEntries(AssemblyBuffer* b) {
    rt::SpinLockGuard entries(b->entryLock);
    while (!rt::IsListEmpty(&b->entries)) {
        auto* e = rt::ContainingRecord<PacketResendEntry>(b->entries.next);
        rt::RemoveEntryList(&e->link);
        e->linked = 0;
        e->active = 0;
        if (e->timer) rt::FreeTimerObjectNoWait(e->timer);
        e->timer = nullptr;
        rt::FreeAfterTimerRuns(ReleaseRecord<PacketResendEntry>, e);
    }
}

// Releases a buffer that was being assembled, with its timers and resend entries.
// ReleaseAssemblyBuffer must come last: it gives up the buffer, whose entry lock and lists the
// earlier steps still use. It neither unlinks the buffer from inProgress nor completes the
// request; both are left to the caller.
void RetireInProgressBuffer(AssemblyStream* stream, rt::Request* request) {
    AssemblyBuffer* b = BufferOf(request);
    if (!b) return;
    StopInterPacketTimer(stream, b);
    StopExpiryTimer(b);
    FreeResendEntries(b);
    ReleaseAssemblyBuffer(request);
}

AssemblyStream::~AssemblyStream() {
    if (heldFrame) rt::FreePool(heldFrame, kTagRecords);
}

// fetch_sub returns the value before the subtraction, so the one caller that sees 1 dropped the
// last reference and schedules the free. The caller must not touch the stream afterwards.
void DereferenceStream(AssemblyStream* stream) {
    if (stream->references.fetch_sub(1) == 1) rt::FreeAfterTimerRuns(ReleaseRecord<AssemblyStream>, stream);
}

namespace {

// The buffer goes first, because completing the request hands it back to its issuer, after which
// neither DriverContext nor the locked pages may be used.
void CompleteCancelled(rt::Request* request) {
    ReleaseAssemblyBuffer(request);
    request->IoStatus = {STATUS_CANCELLED, 0};
    rt::CompleteRequest(request);
}

// The queue callbacks receive only the base queue object. The downcast holds because
// InitializeStreamQueue registers them solely on a StreamQueue, whose back pointer leads to the
// stream.
AssemblyStream* StreamOf(rt::CancelSafeQueue* csq) { return static_cast<StreamQueue*>(csq)->stream; }

// Appending at the tail keeps buffers in the order they were queued. pendingLink is also the link
// used in the stream's inProgress list, so a buffer may be on only one of the two lists at a time.
void CsqInsertIrp(rt::CancelSafeQueue* csq, rt::Request* request) {
    rt::InsertTailList(&StreamOf(csq)->pending, &BufferOf(request)->pendingLink);
}

void CsqRemoveIrp(rt::CancelSafeQueue*, rt::Request* request) { rt::RemoveEntryList(&BufferOf(request)->pendingLink); }

// Starts after the given request, or at the head when there is none. A null peekContext matches
// any request, which is how CleanupStream drains the whole queue; otherwise only requests of that
// file object match.
rt::Request* CsqPeekNextIrp(rt::CancelSafeQueue* csq, rt::Request* after, void* peekContext) {
    rt::ListEntry* head = &StreamOf(csq)->pending;
    for (rt::ListEntry* e = after ? BufferOf(after)->pendingLink.next : head->next; e != head; e = e->next) {
        rt::Request* r = rt::ContainingRecord<AssemblyBuffer>(e)->request;
        if (!peekContext || r->File() == peekContext) return r;
    }
    return nullptr;
}

void CsqAcquireLock(rt::CancelSafeQueue* csq) { StreamOf(csq)->queueLock.Acquire(); }
void CsqReleaseLock(rt::CancelSafeQueue* csq) { StreamOf(csq)->queueLock.Release(); }
void CsqCompleteCanceledIrp(rt::CancelSafeQueue*, rt::Request* request) { CompleteCancelled(request); }

// The bitmap bytes of a request: a bit for each packet the block may have, no more
// than the buffer described can take (leader and trailer, and its bytes in the
// smallest payload chunk of the stream's packets).
uint32_t BitmapBytesFor(const AssemblyStream& s, uint32_t imageSize) {
    // The largest header gives the smallest payload, and so the highest packet count the image can
    // need. With a chunk of 1000 and an image of 2500 bytes, 3499 / 1000 gives 3 packets, leader
    // and trailer make 5, and (5 + 7) / 8 is 1 byte. The 64-bit arithmetic keeps the rounding from
    // overflowing for an image size near the 32-bit limit.
    const uint64_t chunk = s.packetSize - kLargestPacketHeaderBytes;
    const uint64_t fitting = (imageSize + chunk - 1) / chunk + 2;
    const uint64_t packets = fitting < s.numPackets ? fitting : s.numPackets;
    return static_cast<uint32_t>((packets + 7) / 8);
}

// Whether one more request of bitmapLength bytes may join those the stream holds,
// queued or in progress; under the stream lock.
bool RoomForAnotherRequest(AssemblyStream* s, uint32_t bitmapLength) {
    // The byte total starts with the new request's own bitmap, while the count covers only those
    // already held, hence <= for one limit and < for the other. The caller keeps the stream lock
    // from this check until its insertion, so two requests cannot both take the last place.
    size_t requests = 0;
    uint64_t bytes = bitmapLength;
    {
        rt::SpinLockGuard buffers(s->bufferLock);
        for (rt::ListEntry* e = s->inProgress.next; e != &s->inProgress; e = e->next, ++requests)
            bytes += rt::ContainingRecord<AssemblyBuffer>(e)->bitmapLength;
    }
    {
        rt::SpinLockGuard queue(s->queueLock);
        for (rt::ListEntry* e = s->pending.next; e != &s->pending; e = e->next, ++requests)
            bytes += rt::ContainingRecord<AssemblyBuffer>(e)->bitmapLength;
    }
    return requests < kMaxStreamRequests && bytes <= kMaxStreamBitmapBytes;
}

// QueueImageBuffer's failure after its step: the message, the status, nothing left.
NTSTATUS FailQueue(rt::Request* request, const char* message, NTSTATUS status) {
    // Callers may hold the stream lock here. The request itself is not completed; the status goes
    // back to the caller of QueueImageBuffer.
    ReleaseAssemblyBuffer(request);
    LogMessage(0, nullptr, "%s", message);
    return status;
}

}  // namespace

void InitializeStreamQueue(AssemblyStream* stream) {
    // The back pointer is set before the callbacks are registered, since each one that reaches the
    // stream does so through it. This must run before the first request is queued.
    stream->queue.stream = stream;
    rt::CsqInitialize(&stream->queue, CsqInsertIrp, CsqRemoveIrp, CsqPeekNextIrp, CsqAcquireLock, CsqReleaseLock,
                      CsqCompleteCanceledIrp);
}

namespace {

// Runs each on every buffer being assembled on instance, under the stream-list,
// stream and buffer locks.
template <typename Each>
void ForEachBufferInProgress(FilterInstance* instance, Each each) {
    // The three locks are taken in the same order as on the receive path; another order could
    // deadlock with it. The callback runs with all of them held, so it must not take them again or
    // unlink the buffer it is given.
    rt::SpinLockGuard list(instance->streamListLock);
    for (rt::ListEntry* e = instance->streams.next; e != &instance->streams; e = e->next) {
        auto* s = rt::ContainingRecord<AssemblyStream>(e);
        rt::SpinLockGuard stream(s->lock);
        rt::SpinLockGuard buffers(s->bufferLock);
        for (rt::ListEntry* b = s->inProgress.next; b != &s->inProgress; b = b->next)
            each(*s, *rt::ContainingRecord<AssemblyBuffer>(b));
    }
}

}  // namespace

void StopAssemblyTimers(FilterInstance* instance) {
    ForEachBufferInProgress(instance, [](AssemblyStream&, AssemblyBuffer& b) {
        // Only a timer that is not already stopped gets its paused flag. The stopped mark is set
        // before the cancel, so it already stands if a run has started and is waiting for a lock.
        if (b.interPacketTimer && !b.interPacketTimerStopped) {
            b.interPacketTimerStopped = 1;
            b.pausedInterPacket = 1;
            rt::CancelTimerObject(b.interPacketTimer);
        }
        if (b.expiryTimer && !b.expiryTimerStopped) {
            b.expiryTimerStopped = 1;
            b.pausedExpiry = 1;
            rt::CancelTimerObject(b.expiryTimer);
        }
        rt::SpinLockGuard entries(b.entryLock);
        for (rt::ListEntry* e = b.entries.next; e != &b.entries; e = e->next) {
            auto* entry = rt::ContainingRecord<PacketResendEntry>(e);
            // An inactive entry is passed over without a paused flag, so the restart does not
            // bring back a resend timer that was already finished.
            if (!entry->timer || !entry->active) continue;
            entry->active = 0;
            entry->pausedTimer = 1;
            rt::CancelTimerObject(entry->timer);
        }
    });
}

// Only what the pause stopped runs again: a block flagged or expired before it
// keeps its marks, so it still counts as finished.
void RestartAssemblyTimers(FilterInstance* instance) {
    ForEachBufferInProgress(instance, [](AssemblyStream& s, AssemblyBuffer& b) {
        if (b.interPacketTimer && b.pausedInterPacket) {
            // The timer gets its full period again, not what was left of it at the pause: with a
            // period of 20 ms stopped after 15, it is next due 20 ms from now.
            rt::SetTimerObject(b.interPacketTimer, DueIn(s.interPacketExpiryMs), &b);
            b.interPacketTimerStopped = 0;
        }
        if (b.expiryTimer && b.pausedExpiry) {
            rt::SetTimerObject(b.expiryTimer, DueIn(s.bufferExpiryMs), &b);
            b.expiryTimerStopped = 0;
        }
        // Clearing the flags makes a second restart without a pause between them harmless: it
        // finds nothing to arm and does not push the due times back.
        b.pausedInterPacket = b.pausedExpiry = 0;
        rt::SpinLockGuard entries(b.entryLock);
        for (rt::ListEntry* e = b.entries.next; e != &b.entries; e = e->next) {
            auto* entry = rt::ContainingRecord<PacketResendEntry>(e);
            if (!entry->timer || !entry->pausedTimer) continue;
            entry->pausedTimer = 0;
            entry->active = 1;
            rt::SetTimerObject(entry->timer, DueIn(s.resendExpiryMs), entry);
        }
    });
}

// Checks the record, takes the adapter's instance, fills a new stream and links it. The size must
// match exactly, so the fixed offsets read below all lie within the input.
NTSTATUS StreamEnableAssemblyV2(rt::Request* request) {
    const uint8_t* in = request->InputBuffer();
    if (!in || request->InputLength() != stream_params::kSize) return STATUS_INVALID_BUFFER_SIZE;
    const uint32_t packetSize = Read<uint32_t>(in, stream_params::kPacketSize);
    const uint32_t numPackets = Read<uint32_t>(in, stream_params::kNumPackets);
    // A packet with no payload room, or a block too small or too large for its
    // bitmap, cannot be assembled.
    if (packetSize < kMinimumPacketSize || numPackets < 2 || numPackets > kMaximumPackets)
        return STATUS_INVALID_PARAMETER;
    if (FindStreamByFile(request)) return STATUS_INVALID_DEVICE_REQUEST;  // one stream per handle
    FilterInstance* instance = FindFilterInstanceByMac(Read<uint64_t>(in, stream_params::kAdapterMacKey));
    if (!instance) return STATUS_NO_SUCH_DEVICE;
    void* memory =
        rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, sizeof(AssemblyStream), kTagRecords, rt::PoolPriority::kLow);
    if (!memory) {
        // The lookup gave a reference on the instance, which has to be returned on this path. On
        // success the stream keeps it until CleanupStream.
        DereferenceFilterInstance(instance);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* s = new (memory) AssemblyStream;
    s->instance = instance;
    s->owner = request->File();
    s->hostPort = Read<uint16_t>(in, stream_params::kHostPort);
    s->deviceIp = Read<uint32_t>(in, stream_params::kDeviceIp);
    s->deviceStreamPort = Read<uint16_t>(in, stream_params::kDeviceStreamPort);
    s->adapterMacKey = Read<uint64_t>(in, stream_params::kAdapterMacKey);
    s->packetSize = packetSize;
    s->numPackets = numPackets;
    s->deviceMacKey = Read<uint64_t>(in, stream_params::kDeviceMacKey);
    s->hostIp = Read<uint32_t>(in, stream_params::kHostIp);
    s->resendSourcePort = Read<uint16_t>(in, stream_params::kResendSourcePort);
    s->resendDestPort = Read<uint16_t>(in, stream_params::kResendDestPort);
    s->pktResendEnabled = in[stream_params::kPktResendEnabled];
    s->maxResendRequests = Read<uint32_t>(in, stream_params::kMaxResendRequests);
    s->interPacketExpiryMs = Read<uint32_t>(in, stream_params::kInterPacketExpiryMs);
    s->bufferExpiryMs = Read<uint32_t>(in, stream_params::kBufferExpiryMs);
    s->numResendAttempts = Read<uint32_t>(in, stream_params::kNumResendAttempts);
    s->resendExpiryMs = Read<uint32_t>(in, stream_params::kResendExpiryMs);
    s->position.Reset(false);
    s->lastAcceptedMs = rt::TimerClock::NowMs();
    CopyText(s->serialNumber, in + stream_params::kSerialNumber);
    CopyText(s->firmwareVersion, in + stream_params::kFirmwareVersion);
    if (s->pktResendEnabled) BuildResendTemplate(s);
    char ip[16];
    LogMessage(s->deviceIp, instance, "IOCTL_STREAM_ENABLE_ASSEMBLY_V2: IP: %s, Port: %hu, LWFv: %s, S/N: %s, F/W: %s",
               Dotted(s->deviceIp, ip), s->hostPort, kDriverVersionText, s->serialNumber, s->firmwareVersion);
    LogMessage(s->deviceIp, instance,
               "IOCTL_STREAM_ENABLE_ASSEMBLY_V2: PktResendEnabled: %d, MaxResendRequests: %d, InterPacketExpiryMS: %d",
               s->pktResendEnabled, s->maxResendRequests, s->interPacketExpiryMs);
    LogMessage(s->deviceIp, instance,
               "IOCTL_STREAM_ENABLE_ASSEMBLY_V2: BufferExpiryMS: %d, NumResendAttempts: %d, ResendExpiryMS: %d, "
               "NumPackets: %d, PacketSize: %d",
               s->bufferExpiryMs, s->numResendAttempts, s->resendExpiryMs, s->numPackets, s->packetSize);
    s->streamMode = 0;
    // CleanupStream goes by queueMode, not streamMode, to decide whether there are requests to
    // cancel. It can therefore clear streamMode first and still drain them.
    s->queueMode = kStreamModeAssemble;
    // Linking comes last because the receive path finds streams through this list: from here on
    // another processor may use the stream, so its fields and the resend template must already be
    // complete.
    rt::SpinLockGuard list(instance->streamListLock);
    rt::InsertTailList(&instance->streams, &s->link);
    return STATUS_SUCCESS;
}

// Finds the stream by the caller's file and hands it to CleanupStream. The log lines come before
// that call, since it drops a reference and the stream may be gone when it returns.
NTSTATUS StreamDisableAssembly(rt::Request* request) {
    AssemblyStream* s = TakeStreamOwnedBy(request->File());
    if (!s) return STATUS_INVALID_HANDLE;
    {
        rt::SpinLockGuard guard(s->lock);
        s->streamMode = 0;
    }
    char ip[16];
    LogMessage(s->deviceIp, nullptr, "IOCTL_STREAM_DISABLE_ASSEMBLY: IP: %s, Port: %hu", Dotted(s->deviceIp, ip),
               s->hostPort);
    LogMessage(s->deviceIp, nullptr, "IOCTL_STREAM_DISABLE_ASSEMBLY(): Cleanup stream.");
    return CleanupStream(s);
}

// Prepares the image memory and timers, then queues the request and returns STATUS_PENDING. The
// image pages are locked before the stream lock is taken, because bringing in user pages may need
// paging, which is not allowed under a spin lock.
NTSTATUS QueueImageBuffer(rt::Request* request) {
    if (!request->OutputBuffer()) {
        LogMessage(0, nullptr, "QueueImageBuffer(): Error 1");
        return STATUS_INVALID_HANDLE;
    }
    // The driver reads and writes the record up to byte 97: a shorter one is
    // refused before anything is locked.
    auto* descriptor = request->OutputLength() < sizeof(ImageBufferDescriptor)
                           ? nullptr
                           : reinterpret_cast<ImageBufferDescriptor*>(rt::MapRequestOutput(request));
    if (!descriptor) {
        LogMessage(0, nullptr, "QueueImageBuffer(): Error 3");
        return STATUS_INVALID_BUFFER_SIZE;
    }
    void* memory =
        rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, sizeof(AssemblyBuffer), kTagRecords, rt::PoolPriority::kLow);
    if (!memory) {
        LogMessage(0, nullptr, "QueueImageBuffer(): Error 4");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* b = new (memory) AssemblyBuffer;
    request->DriverContext[0] = b;  // from here on ReleaseAssemblyBuffer undoes everything
    b->imageMdl = rt::AllocateMdl(request->File(), descriptor->imageAddress, descriptor->imageSize);
    if (!b->imageMdl) return FailQueue(request, "QueueImageBuffer(): Error 5", STATUS_INSUFFICIENT_RESOURCES);
    const NTSTATUS probe = rt::ProbeAndLockPagesForWrite(b->imageMdl, request->Mode());
    if (!NT_SUCCESS(probe)) {
        // These pages were never locked, so the MDL is freed here and its pointer cleared.
        // Otherwise ReleaseAssemblyBuffer would try to unlock them.
        rt::FreeMdl(b->imageMdl);
        b->imageMdl = nullptr;
        return FailQueue(request, "QueueImageBuffer(): Error 6", probe);
    }
    if (!(b->image = rt::MapLockedPages(b->imageMdl)))
        return FailQueue(request, "QueueImageBuffer(): Error 7", STATUS_INSUFFICIENT_RESOURCES);
    b->descriptorOwner = request;
    if (!(b->descriptor = reinterpret_cast<ImageBufferDescriptor*>(rt::MapRequestOutput(request))))
        return FailQueue(request, "QueueImageBuffer(): Error 8", STATUS_INSUFFICIENT_RESOURCES);
    // The timer is created but not armed. Marked as stopped, it is ignored by StopAssemblyTimers,
    // which would otherwise record it as paused and have the restart arm it.
    b->interPacketTimerStopped = 1;
    if (!NT_SUCCESS(rt::AllocateTimerObject({kTagTimers, NextPacketTimer, nullptr}, &b->interPacketTimer)))
        return FailQueue(request, "QueueImageBuffer(): Error 10", STATUS_INSUFFICIENT_RESOURCES);
    AssemblyStream* s = FindStreamByFile(request);
    if (!s) return FailQueue(request, "<===IOCTL_QUEUE_IMAGE_BUFFER - Error 2", STATUS_UNSUCCESSFUL);
    // Held to the end of the function, covering both the room check and the insertion. The
    // failures below therefore release the buffer under this lock.
    rt::SpinLockGuard guard(s->lock);
    const uint32_t bitmapLength = BitmapBytesFor(*s, descriptor->imageSize);
    if (!RoomForAnotherRequest(s, bitmapLength))
        return FailQueue(request, "QueueImageBuffer(): too many requests pend on the stream",
                         STATUS_INSUFFICIENT_RESOURCES);
    // Must be set before the insertion, because CsqPeekNextIrp gets from a queued buffer back to
    // its request through this field.
    b->request = request;
    b->stream = s;
    b->expiryTimerStopped = 1;
    if (!NT_SUCCESS(rt::AllocateTimerObject({kTagTimers, BufferTimerExpiryHandlerAssembly, nullptr}, &b->expiryTimer)))
        return FailQueue(request, "<===IOCTL_QUEUE_IMAGE_BUFFER - Error 10", STATUS_INSUFFICIENT_RESOURCES);
    b->bitmapLength = bitmapLength;
    b->bitmap = b->bitmapLength ? static_cast<uint8_t*>(rt::AllocatePoolZeroed(
                                      rt::PoolType::kNonPagedNx, b->bitmapLength, kTagRecords, rt::PoolPriority::kLow))
                                : nullptr;
    if (b->bitmapLength && !b->bitmap)
        return FailQueue(request, "QueueImageBuffer(): Error 12", STATUS_INSUFFICIENT_RESOURCES);
    // Once queued, the request can be cancelled at any moment and its buffer released, as that
    // path takes only the queue lock. After this line neither the request nor the buffer may be
    // touched, only the stream.
    rt::CsqInsertIrp(&s->queue, request);
    LogMessage(s->deviceIp, nullptr, "QueueImageBuffer()");
    return STATUS_PENDING;
}

// Cancels what the stream still holds and gives up its event, its instance and one reference.
// Pointers are taken out under the stream lock and released after it, so those calls run without
// the lock.
NTSTATUS CleanupStream(AssemblyStream* stream) {
    if (!stream) return STATUS_INVALID_HANDLE;
    LogMessage(stream->deviceIp, nullptr, "===>CleanupStream()");
    rt::EventReference* event = nullptr;
    FilterInstance* instance = nullptr;
    {
        rt::SpinLockGuard guard(stream->lock);
        stream->streamMode = 0;
        event = stream->leaderEvent;
        stream->leaderEvent = nullptr;
        // A timer run still under way finds no instance and leaves.
        instance = stream->instance;
        stream->instance = nullptr;
        if (stream->queueMode == kStreamModeAssemble) {
            while (rt::Request* r = rt::CsqRemoveNextIrp(&stream->queue, nullptr)) CompleteCancelled(r);
            rt::SpinLockGuard buffers(stream->bufferLock);
            while (!rt::IsListEmpty(&stream->inProgress)) {
                AssemblyBuffer* b = rt::ContainingRecord<AssemblyBuffer>(stream->inProgress.next);
                rt::RemoveEntryList(&b->pendingLink);
                // The buffer is already off the list, so the loop still ends when this branch
                // skips the rest. A null result means the cancel routine now owns the request, and
                // completing it here as well would complete it twice.
                if (!rt::SetCancelRoutine(b->request, nullptr)) {
                    // A cancel took the routine first and completes the request
                    // itself; the stream stays until it has.
                    b->orphaned = 1;
                    stream->references.fetch_add(1);
                    continue;
                }
                // Kept in a local because RetireInProgressBuffer clears the buffer's request field
                // and gives the buffer up, yet the request still has to be completed.
                rt::Request* r = b->request;
                RetireInProgressBuffer(stream, r);
                r->IoStatus = {STATUS_CANCELLED, 0};
                rt::CompleteRequest(r);
            }
        }
        while (!rt::IsListEmpty(&stream->interPacketTimers)) {
            auto* entry = rt::ContainingRecord<InterPacketTimerEntry>(stream->interPacketTimers.next);
            rt::RemoveEntryList(&entry->link);
            ReleaseRecord<InterPacketTimerEntry>(entry);
        }
    }
    rt::DereferenceEvent(event);
    DereferenceFilterInstance(instance);
    // The guard's block has to be closed by now: this may be the last reference, and the lock is
    // part of the stream.
    DereferenceStream(stream);
    return STATUS_SUCCESS;
}

}  // namespace lwf
