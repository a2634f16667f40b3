#pragma once
// Driver-assisted streams: a handle enables one stream on an adapter
// (IOCTL_STREAM_ENABLE_ASSEMBLY_V2), queues image requests whose caller memory is
// locked and mapped until a block is assembled into it (IOCTL_QUEUE_IMAGE_BUFFER),
// and disables the stream, which cancels whatever still pends.
//
// Lock order: stream-list lock, stream lock, then the buffer lock (inside it a
// buffer's entry lock, the queue lock or the instance lock) or the queue lock; the
// log lock innermost. A pending request is cancelled through the queue lock alone.
// Threads: the requests at passive level; cancels on any thread; the receive path
// and the timers at dispatch level, each under the stream lock.
// Ownership: a record that a timer's function reads (buffer, resend entry, stream)
// is released through rt::FreeAfterTimerRuns, so a run already under way when it
// goes still reads it in place and finds it retired under the stream lock.

#include <cstddef>
#include <cstdint>

#include "driver/filter/filter_instance.h"
#include "driver/filter/image_buffer_descriptor.h"
#include "driver/runtime/caller_memory.h"
#include "driver/runtime/request.h"
#include "driver/runtime/timer.h"
#include "platform/gvsp/gvsp_block.h"

namespace lwf {

// The input of IOCTL_STREAM_ENABLE_ASSEMBLY_V2, little-endian, addresses and ports
// in host byte order.
namespace stream_params {
inline constexpr size_t kSize = 392;
inline constexpr size_t kHostPort = 0;
// The camera's stream source port (0: its datagrams are told by its address alone).
inline constexpr size_t kDeviceStreamPort = 2;
inline constexpr size_t kDeviceIp = 4;
inline constexpr size_t kAdapterMacKey = 8;
inline constexpr size_t kPacketSize = 16;
inline constexpr size_t kNumPackets = 20;
inline constexpr size_t kDeviceMacKey = 24;
inline constexpr size_t kHostIp = 32;
inline constexpr size_t kResendSourcePort = 36;
inline constexpr size_t kResendDestPort = 38;
inline constexpr size_t kPktResendEnabled = 40;
inline constexpr size_t kMaxResendRequests = 44;
inline constexpr size_t kInterPacketExpiryMs = 48;
inline constexpr size_t kBufferExpiryMs = 52;
inline constexpr size_t kNumResendAttempts = 56;
inline constexpr size_t kResendExpiryMs = 60;
inline constexpr size_t kSerialNumber = 68;
inline constexpr size_t kFirmwareVersion = 100;
}  // namespace stream_params

// Bounds a stream's geometry must keep: a payload chunk of at least one byte after
// the IP, UDP and GVSP headers, and a block of leader, trailer and at most 2^24
// packets in all.
inline constexpr uint32_t kMinimumPacketSize = 49;
inline constexpr uint32_t kMaximumPackets = 1u << 24;
// The IP, UDP and (extended) GVSP headers a stream packet's payload follows at most.
inline constexpr uint32_t kLargestPacketHeaderBytes = 48;

// What one stream (one handle) may hold in image requests, queued and in progress:
// a request past either is refused with STATUS_INSUFFICIENT_RESOURCES.
inline constexpr size_t kMaxStreamRequests = 1024;
inline constexpr uint64_t kMaxStreamBitmapBytes = 32u << 20;

struct AssemblyStream;

// One outstanding packet-resend request of a block, on its buffer's entry list
// (under the buffer's entry lock); its timer repeats the request.
struct PacketResendEntry {
    PacketResendEntry() : link(this) {}
    rt::ListEntry link;
    uint64_t blockId = 0;
    uint32_t firstPacketId = 0;
    uint32_t lastPacketId = 0;
    uint8_t extendedIds = 0;
    uint32_t outstanding = 0;  // packets of the range not yet received
    uint32_t retriesLeft = 0;  // sends after the first
    rt::TimerObject* timer = nullptr;
    uint8_t active = 0;       // its timer is set
    uint8_t linked = 0;       // on a buffer's entry list
    uint8_t pausedTimer = 0;  // stopped by a pause, armed again by the restart
    AssemblyStream* stream = nullptr;
};

// A buffer whose inter-packet timer is armed, on the stream's list (under the
// stream lock): what makes NextPacketTimer act on it.
struct InterPacketTimerEntry {
    InterPacketTimerEntry() : link(this) {}
    rt::ListEntry link;
    AssemblyStream* stream = nullptr;
    struct AssemblyBuffer* buffer = nullptr;
};

// One pending image request's state, in the request's first context slot.
struct AssemblyBuffer {
    AssemblyBuffer() : pendingLink(this), entries(this) {}
    rt::Request* request = nullptr;
    rt::Request* descriptorOwner = nullptr;  // whose output the descriptor is
    ImageBufferDescriptor* descriptor = nullptr;
    rt::MemoryDescriptor* imageMdl = nullptr;
    uint8_t* image = nullptr;
    uint32_t resendRequests = 0;
    uint8_t flaggedComplete = 0;
    rt::TimerObject* interPacketTimer = nullptr;
    uint8_t interPacketTimerStopped = 1;
    uint8_t lastPass = 0;
    uint8_t packetSinceTick = 0;
    rt::TimerObject* expiryTimer = nullptr;
    uint8_t expiryTimerStopped = 1;
    AssemblyStream* stream = nullptr;
    // The block's assembly state over the bitmap: next expected packet id, counts,
    // leader and trailer seen, the short last packet's claim.
    tavric::gvsp::Block block;
    uint8_t* bitmap = nullptr;
    uint32_t bitmapLength = 0;
    // In the stream's pending list (under its queue lock) or, once the receive path
    // took the request, in its in-progress list (under its buffer lock).
    rt::ListEntry pendingLink;
    rt::ListEntry entries;  // resend entries, under entryLock
    rt::SpinLock entryLock{rt::LockRank::kBufferEntry};
    // Timers a pause stopped, which the restart arms again.
    uint8_t pausedInterPacket = 0;
    uint8_t pausedExpiry = 0;
    // Set when a teardown found a cancel already owning the request: the teardown
    // unlinked it and left a stream reference for the cancel to drop.
    uint8_t orphaned = 0;
};

NTSTATUS StreamEnableAssemblyV2(rt::Request* request);
NTSTATUS StreamDisableAssembly(rt::Request* request);
// STATUS_PENDING when the request was queued, else why not (nothing is left).
NTSTATUS QueueImageBuffer(rt::Request* request);
// Tears down an unlinked stream: every pending request completes as cancelled.
// STATUS_INVALID_HANDLE for a null stream.
NTSTATUS CleanupStream(AssemblyStream* stream);

// A pause stops the timers of every block being assembled on instance; a restart
// arms them again with their full intervals.
void StopAssemblyTimers(FilterInstance* instance);
void RestartAssemblyTimers(FilterInstance* instance);

// Drops a stream reference; the last frees the record (after any timer run).
void DereferenceStream(AssemblyStream* stream);

// What every end of a block in assembly does to its buffer, under the stream lock:
// the inter-packet timer stopped and its entry freed, the expiry timer stopped,
// and (under the entry lock) every resend entry unlinked and freed.
void StopInterPacketTimer(AssemblyStream* stream, AssemblyBuffer* buffer);
void StopExpiryTimer(AssemblyBuffer* buffer);
void FreeResendEntries(AssemblyBuffer* buffer);
// All three, then the buffer's record itself (bitmap, image lock, timers); the
// request's slot is cleared. The request is the caller's to complete.
void RetireInProgressBuffer(AssemblyStream* stream, rt::Request* request);
void ReleaseAssemblyBuffer(rt::Request* request);

}  // namespace lwf
