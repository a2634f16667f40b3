#pragma once
// Driver-assisted streams: a handle enables one stream on an adapter
// (IOCTL_STREAM_ENABLE_ASSEMBLY_V2), queues image requests whose caller memory is
// locked and mapped until a block is assembled into it (IOCTL_QUEUE_IMAGE_BUFFER),
// and disables the stream, which cancels whatever still pends.
//
// Lock order: stream-list lock, stream lock, then the buffer lock or the queue
// lock; the log lock innermost. A pending request is cancelled through the queue
// lock alone.
// Threads: the requests at passive level; cancels on any thread.

#include <cstddef>
#include <cstdint>

#include "driver/filter/filter_instance.h"
#include "driver/filter/image_buffer_descriptor.h"
#include "driver/runtime/caller_memory.h"
#include "driver/runtime/request.h"
#include "driver/runtime/timer.h"

namespace lwf {

// The input of IOCTL_STREAM_ENABLE_ASSEMBLY_V2, little-endian, addresses and ports
// in host byte order.
namespace stream_params {
inline constexpr size_t kSize = 392;
inline constexpr size_t kHostPort = 0;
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

// One pending image request's state, in the request's first context slot.
struct AssemblyBuffer {
    AssemblyBuffer() : pendingLink(this), entries(this) {}
    rt::Request* request = nullptr;
    rt::Request* descriptorOwner = nullptr;  // whose output the descriptor is
    ImageBufferDescriptor* descriptor = nullptr;
    rt::MemoryDescriptor* imageMdl = nullptr;
    uint8_t* image = nullptr;
    uint32_t nextExpectedPacketId = 0;
    uint32_t resendRequests = 0;
    uint8_t flaggedComplete = 0;
    rt::TimerObject* interPacketTimer = nullptr;
    uint8_t interPacketTimerStopped = 1;
    uint8_t lastPass = 0;
    uint8_t packetSinceTick = 0;
    rt::TimerObject* expiryTimer = nullptr;
    uint8_t expiryTimerStopped = 1;
    AssemblyStream* stream = nullptr;
    uint32_t receivedCount = 0;
    uint8_t* bitmap = nullptr;
    uint32_t bitmapLength = 0;
    // In the stream's pending list (under its queue lock) or, once the receive path
    // took the request, in its in-progress list (under its buffer lock).
    rt::ListEntry pendingLink;
    rt::ListEntry entries;      // resend entries, under entryLock
    rt::SpinLock entryLock{rt::LockRank::kBufferEntry};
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

// The timer functions of a buffer; their runs belong to the reassembly, which
// arms them.
void NextPacketTimer(void* context);
void BufferTimerExpiryHandlerAssembly(void* context);

}  // namespace lwf
