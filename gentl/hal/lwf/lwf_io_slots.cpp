// The receivers' buffer requests: slots, queuing, completions, the leader wait and
// the receiver's stop.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "platform/system_time.h"

namespace GenTL {

// These tables let the receiver variants share the functions below: the strings name the caller in
// errors and logs, the flags switch behaviour. The copiesInfo1001 flag decides whether a
// completion sets the buffer's host receive time.
const LwfReceiverTexts kPlainLwfTexts = {.start = "GenTL::HALGvspUDPLwf::Start",
                                         .driverStart = "GenTL::HALGvspUDPLwf::Start",
                                         .queue = "GenTL::HALGvspUDPLwf::QueueImageBufferInLwfDriver",
                                         .nextImage = "GenTL::HALGvspUDPLwf::GetNextImageFromLwf",
                                         .completion = "GenTL::HALGvspUDPLwf::GetQueuedCompletionStatus",
                                         .stop = "GenTL::HALGvspUDPLwf::Stop",
                                         .copiesInfo1001 = true,
                                         .writesConfiguration = true};
const LwfReceiverTexts kMultipartLwfTexts = {.start = "GenTL::HALGvspUDPMultipartLwf::Start",
                                             .driverStart = "GenTL::HALGvspUDPLwf::Start",
                                             .queue = "GenTL::HALGvspUDPMultipartLwf::QueueImageBufferInLwfDriver",
                                             .nextImage = "GenTL::HALGvspUDPMultipartLwf::GetNextImageFromLwf",
                                             .completion = "GenTL::HALGvspUDPMultipartLwf::GetQueuedCompletionStatus",
                                             .stop = "GenTL::HALGvspUDPLwf::Stop",
                                             .copiesInfo1001 = false,
                                             .writesConfiguration = false};
const LwfReceiverTexts kEvsLwfTexts = {.start = "GenTL::HALGvspUDPEvsLwf::Start",
                                       .driverStart = "GenTL::HALGvspUDPEvsLwf::Start",
                                       .queue = "GenTL::HALGvspUDPEvsLwf::QueueImageBufferInLwfDriver",
                                       .nextImage = "GenTL::HALGvspUDPEvsLwf::GetNextImageFromLwf",
                                       .completion = "GenTL::HALGvspUDPEvsLwf::GetQueuedCompletionStatus",
                                       .stop = "GenTL::HALGvspUDPEvsLwf::Stop",
                                       .copiesInfo1001 = false,
                                       .writesConfiguration = false};
// The tcp flag selects another queue request and another driver stop, leaves out the header room
// when sizing a buffer, and makes Deliver take the data size from the received length.
const LwfReceiverTexts kTcpLwfTexts = {.start = "GenTL::HALGvsp::Start",
                                       .driverStart = "GenTL::HALGvsp::Start",
                                       .queue = "GenTL::HALGvspTCPLwf::QueueImageBufferInLwfDriver",
                                       .nextImage = "GenTL::HALGvspTCPLwf::GetNextImageFromLwf",
                                       .completion = "GenTL::HALGvspTCPLwf::GetQueuedCompletionStatus",
                                       .stop = "GenTL::HALGvsp::Stop",
                                       .copiesInfo1001 = true,
                                       .writesConfiguration = false,
                                       .tcp = true};

namespace {

namespace log = hal_log;
namespace plat = tavric::platform;

// Both values ask WaitForLwfLeader for a wait without end; the values between them are refused.
constexpr uint64_t kWaitWithoutLimit = 0xFFFFFFFFFFFFFFFFULL;
constexpr uint64_t kSystemInfiniteWait = 0xFFFFFFFFULL;
constexpr uint64_t kPayloadImage = 0x0001, kPayloadChunkData = 0x0004, kPayloadExtendedChunk = 0x4001;

// Points the slot's request at memory: the buffer's own when it lies in a region
// shared with the driver, else the slot's shadow. A system error, kSysOk when set.
uint32_t PlaceMemory(LwfChannelState& s, LwfIoSlot& slot, uint8_t* address, uint32_t size) {
    // Cleared first, so that a completion does not copy into the target of an earlier request.
    slot.shadowTarget = nullptr;
    if (size == 0) {
        slot.descriptor.memoryAddress = reinterpret_cast<uintptr_t>(address);
        return plat::kSysOk;
    }
    if (auto region = plat::SharedMemory::Find(address, size)) {
        {
            // The driver maps a region once per handle: the parts of one buffer, in
            // slots of their own, share it once.
            std::lock_guard<std::mutex> g(s.m_sharedLock);
            // The list is searched and extended under one lock, so two callers cannot both share
            // the same region with the driver.
            if (std::find(s.m_sharedRegions.begin(), s.m_sharedRegions.end(), region) == s.m_sharedRegions.end()) {
                if (const uint32_t e = s.m_hDriver->ShareMemory(*region); e != plat::kSysOk) return e;
                s.m_sharedRegions.push_back(region);
            }
        }
        slot.sharedRegion = region;
        slot.descriptor.memoryAddress = reinterpret_cast<uintptr_t>(address);
        return plat::kSysOk;
    }
    // A shadow is kept and reused while it is large enough. The slot takes a new one only after it
    // has been created and shared, so a failure leaves the previous one in place.
    if (!slot.shadow || slot.shadow->Size() < size) {
        uint32_t e = plat::kSysOk;
        auto shadow = plat::SharedMemory::Create(size, &e);
        if (!shadow) return e;
        if (e = s.m_hDriver->ShareMemory(*shadow); e != plat::kSysOk) return e;
        slot.shadow = std::move(shadow);
    }
    // The driver will write to the shadow, and NextLwfCompletion copies the data to this address
    // afterwards.
    slot.shadowTarget = address;
    slot.descriptor.memoryAddress = reinterpret_cast<uintptr_t>(slot.shadow->Data());
    return plat::kSysOk;
}

// Sends the slot's request as its descriptor stands: kSysIoPending when queued.
uint32_t SendSlot(const LwfReceiverTexts& t, LwfChannelState& s, LwfIoSlot& slot) {
    if (!s.m_hDriver) return plat::kSysInvalidHandle;
    // The slot number travels with the request and comes back as the completion's key, which is
    // how the slot is found again. The driver fills in the descriptor, so it must stay in place
    // while the request is pending.
    return s.m_hDriver->IoControlOverlapped(t.tcp ? kIoctlTcpQueueImageBuffer : kIoctlQueueImageBuffer, nullptr, 0,
                                            &slot.descriptor, sizeof slot.descriptor, slot.number, nullptr);
}

GC_ERROR QueueFailed(const LwfReceiverTexts& t, uint32_t error) {
    return RaiseError(GC_ERR_ERROR, t.queue, __LINE__,
                      "QueueImageBufferInLwfDriver():  failed with error = " + std::to_string(error));
}

void Deliver(const LwfReceiverTexts& t, LwfChannelState& s, const ImageBufferDescriptor& d, Buffer& b) {
    // The driver's count since its start, modulo 2^32: what it lost since the last
    // completion. (A driver that does not count leaves 0.)
    const uint32_t underruns = d.underruns - s.underrunsSeen;
    // The unsigned difference survives a wrap: a count of 2 after 0xFFFFFFFE means 4 new
    // underruns.
    s.underrunsSeen = d.underruns;
    // The buffer's fields are written in one locked section, so a reader that takes infoLock does
    // not see values of two blocks mixed.
    std::lock_guard<std::mutex> g(b.infoLock);
    b.underrunsBefore = underruns;
    b.frameId = d.blockId;
    b.payloadType = d.payloadType;
    b.timestamp = d.timestamp;
    b.pixelFormat = d.pixelFormat;
    b.width = d.sizeX;
    b.height = d.sizeY;
    b.xOffset = d.offsetX;
    b.yOffset = d.offsetY;
    b.xPadding = d.paddingX;
    b.yPadding = d.paddingY;
    b.deliveredChunkPayloadSize = d.chunkPayloadSize;
    b.chunkLayoutId = d.chunkLayoutId;
    b.sizeFilled = d.sizeFilled;
    b.leaderSeen = d.leaderReceived == 1;
    b.trailerSeen = d.trailerReceived == 1;
    b.containsChunkData = d.containsChunkData == 1;
    b.dataLargerThanBuffer = d.dataLargerThanBuffer == 1;
    if (t.copiesInfo1001) b.hostReceiveTime = d.info1001;
    // A block without a timestamp gets the host's clock, in nanoseconds since 1970.
    if (b.timestamp == 0) b.timestamp = plat::SystemTimeNsSince1970();
    // Bits 16 to 23 of the pixel format hold the bits per pixel: 0x01080001 gives 8.
    const uint64_t bitsPerPixel = (d.pixelFormat >> 16) & 0xFF;
    b.acquiring = false;
    b.newData = true;
    b.imagePresent = false;
    if (t.tcp) {
        // A TCP block is framed by its length: what came is what it holds.
        b.dataSize = b.sizeFilled;
        // The height follows from the received length: 1,310,720 bytes at 8 bits and a width of
        // 1280 are 1024 lines. An unknown pixel size or a zero width gives 0 and avoids the
        // division.
        b.deliveredImageHeight = bitsPerPixel == 0 || b.width == 0 ? 0 : b.sizeFilled * 8 / (bitsPerPixel * b.width);
        b.queued = false;
        return;
    }
    // A trailer without a line count falls back to the height already reported for the block.
    b.trailerHeight = d.finalLineCount != 0 ? d.finalLineCount : b.height;
    // The trailer's count wins when it arrived, so an image that ended early is measured by its
    // real number of lines.
    const uint64_t lines = b.trailerSeen ? b.trailerHeight : b.height;
    if (b.payloadType == kPayloadImage || b.payloadType == kPayloadExtendedChunk) {
        b.deliveredImageHeight = lines;
        // The expected size, against which CountPart looks for holes: 1024 lines of 1280 pixels at
        // 12 bits are 1,966,080 bytes. An extended chunk block whose trailer arrived uses the
        // reported chunk payload size, because it holds more than the image.
        b.dataSize = (b.trailerSeen && b.payloadType == kPayloadExtendedChunk) ? b.deliveredChunkPayloadSize
                                                                               : lines * b.width * bitsPerPixel / 8;
    } else if (b.payloadType == kPayloadChunkData) {
        b.dataSize = b.trailerSeen ? b.deliveredChunkPayloadSize : b.sizeFilled;
    }
}

}  // namespace

// Creates one slot per request. Completions are looked up by slot number as table index, so the
// table has to be empty on entry; StopLwfReceiver empties it. If an event cannot be created, the
// slots made so far stay until then.
GC_ERROR AllocateLwfSlots(LwfChannelState& s, uint32_t count) {
    s.m_ioSlots.reserve(s.m_ioSlots.size() + count);
    for (uint32_t i = 0; i < count; ++i) {
        LwfIoSlot slot;
        slot.number = i;
        slot.event = plat::Event::Create();
        if (!slot.event) return GC_ERR_ERROR;
        s.m_ioSlots.push_back(std::move(slot));
    }
    return GC_ERR_SUCCESS;
}

// Queues every part of one buffer in the slots that belong to its number. With 4 parts, buffer 1
// owns slots 4 to 7. Because the position is fixed, a buffer must not be queued again while its
// earlier requests are pending: the descriptors would be overwritten.
GC_ERROR QueueLwfBuffer(const LwfReceiverTexts& t, LwfChannelState& s, void* handle, uint64_t partStride,
                        uint64_t partCount, bool multipart) {
    if (s.m_ioSlots.empty()) return GC_ERR_INVALID_HANDLE;
    Buffer* b = HandleToBuffer(handle);
    if (!b) return GC_ERR_INVALID_HANDLE;
    // Zero parts is taken as one, which also keeps the divisions below valid.
    if (partCount == 0) partCount = 1;
    uint8_t* base = nullptr;
    uint64_t size = 0, number = 0;
    {
        std::lock_guard<std::mutex> g(b->infoLock);
        base = static_cast<uint8_t*>(b->base);
        size = b->size;
        number = b->announcedIndex;
        // The header room in front of the data is no place for the block.
        if (t.tcp && !b->consumerMemory) size = size > kTcpLwfHeaderRoomBytes ? size - kTcpLwfHeaderRoomBytes : 0;
    }
    // A number beyond the table would be a request into another buffer's slot.
    if (number >= s.m_ioSlots.size() / partCount || (number + 1) * partCount > s.m_ioSlots.size())
        return GC_ERR_INVALID_HANDLE;
    const uint32_t partSize = static_cast<uint32_t>(multipart ? size / partCount : size);
    uint32_t firstError = plat::kSysIoPending;
    for (uint64_t j = 0; j < partCount; ++j) {
        LwfIoSlot& slot = s.m_ioSlots[number * partCount + j];
        slot.descriptor.bufferHandle = reinterpret_cast<uintptr_t>(handle);
        slot.descriptor.memorySize = partSize;
        // With several parts the caller's stride has to equal the part size, or the parts would
        // overlap or leave gaps.
        uint32_t e = s.m_hDriver ? PlaceMemory(s, slot, base + j * partStride, partSize) : plat::kSysInvalidHandle;
        if (e == plat::kSysOk) e = SendSlot(t, s, slot);
        // Pending is the good result here. A failed part does not end the loop: the remaining
        // parts are still sent and the first error is the one reported.
        if (e != plat::kSysIoPending && firstError == plat::kSysIoPending) firstError = e;
    }
    return firstError == plat::kSysIoPending ? GC_ERR_SUCCESS : QueueFailed(t, firstError);
}

// Takes one completion and sorts it into delivered, timed out, cancelled or failed. Both out
// parameters may be null and are written only on success. A cancelled request is sent again here,
// so callers simply ask for the next completion.
GC_ERROR NextLwfCompletion(const LwfReceiverTexts& t, LwfChannelState& s, void** buffer, uint32_t* byteCount,
                           uint32_t timeoutMs, bool multipart) {
    // The local reference keeps the queue alive during the wait.
    const std::shared_ptr<plat::CompletionQueue> queue = s.m_hCompletionPort;
    plat::IoCompletion c;
    const uint32_t waited = queue ? queue->Wait(std::chrono::milliseconds(timeoutMs), &c) : plat::kSysInvalidHandle;
    const bool record = waited == plat::kSysOk;
    // When a completion came, its own status counts; otherwise the result of the wait does. The
    // key is valid only in the first case.
    const uint32_t error = record ? c.status.error : waited;
    // The key is checked before it is used as an index into the table.
    if (record && c.key >= s.m_ioSlots.size()) {
        log::ErrorWithCode(std::string(t.nextImage) + " completion of an unknown request", GC_ERR_IO);
        return GC_ERR_IO;
    }
    if (error == plat::kSysOk) {
        LwfIoSlot& slot = s.m_ioSlots[c.key];
        const ImageBufferDescriptor d = slot.descriptor;
        void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(d.bufferHandle));
        Buffer* b = HandleToBuffer(handle);
        if (!b) {
            log::ErrorWithCode(std::string(t.nextImage) + " completion without a valid buffer handle", GC_ERR_IO);
            return GC_ERR_IO;
        }
        // Bounded by the request's size, so a larger reported fill cannot write past the part. The
        // copy comes before Deliver, which marks the buffer as holding new data.
        if (slot.shadowTarget)
            std::memcpy(slot.shadowTarget, slot.shadow->Data(), std::min<size_t>(d.sizeFilled, d.memorySize));
        Deliver(t, s, d, *b);
        if (buffer) *buffer = handle;
        if (byteCount) *byteCount = static_cast<uint32_t>(c.status.information);
        return GC_ERR_SUCCESS;
    }
    if (error == plat::kSysWaitTimeout) return GC_ERR_TIMEOUT;
    if (error == plat::kSysOperationAborted) {
        // An abort without a completion belongs to the wait itself, so there is no slot to send
        // again.
        if (!record) return GC_ERR_ABORT;
        LwfIoSlot& slot = s.m_ioSlots[c.key];
        // For a multipart buffer just the cancelled part goes back, with its descriptor unchanged;
        // queuing the whole buffer would also resend parts that are still pending or done. A
        // single-part buffer has one slot, so it can take the full path.
        if (multipart) {
            if (const uint32_t e = SendSlot(t, s, slot); e != plat::kSysIoPending) QueueFailed(t, e);
        } else {
            QueueLwfBuffer(t, s, reinterpret_cast<void*>(static_cast<uintptr_t>(slot.descriptor.bufferHandle)), 0, 1,
                           false);
        }
        const std::string n = std::to_string(error);
        log::Info(FormatString((std::string(t.nextImage) + " Requeing cancelled buffer: {0}").c_str(), {n.c_str()}));
        return GC_ERR_ABORT;
    }
    // The return value folds different system errors into GC_ERR_IO, so the original code is kept
    // in the channel state.
    s.lastWaitError = error;
    const std::string n = std::to_string(error);
    log::Info(FormatString((std::string(t.completion) + " failed with err: {0}").c_str(), {n.c_str()}));
    return GC_ERR_IO;
}

// Timeouts are in milliseconds. Zero is passed on as a zero wait, 0xFFFFFFFF and the largest
// 64-bit value wait without limit, and a value between those two, such as 0x100000000, is an
// invalid parameter.
GC_ERROR WaitForLwfLeader(LwfChannelState& s, uint64_t timeoutMs) {
    std::chrono::milliseconds timeout(0);
    if (timeoutMs == kWaitWithoutLimit || timeoutMs == kSystemInfiniteWait)
        timeout = plat::Event::kWaitWithoutLimit;
    else if (timeoutMs > kSystemInfiniteWait)
        return StoreBareError(GC_ERR_INVALID_PARAMETER);
    else
        timeout = std::chrono::milliseconds(timeoutMs);
    // The loaded reference keeps the event alive for the whole wait, even if the channel's own
    // reference is replaced meanwhile.
    const std::shared_ptr<plat::Event> leader = s.m_hLeaderEvent.load();
    if (!leader) return GC_ERR_ERROR;
    return leader->Wait(timeout) == plat::WaitResult::kSignalled ? GC_ERR_SUCCESS : GC_ERR_TIMEOUT;
}

// Having no event counts as success, since there is nothing to reset.
GC_ERROR ResetLwfLeader(LwfChannelState& s) {
    if (const std::shared_ptr<plat::Event> leader = s.m_hLeaderEvent.load()) leader->Reset();
    return GC_ERR_SUCCESS;
}

// The threads that queue and collect must have ended before this call, because the slot table is
// cleared without a lock. Failures to write the register do not cut the clean-up short: the driver
// is stopped, the slots are dropped and the socket is closed in any case.
GC_ERROR StopLwfReceiver(const LwfReceiverTexts& t, LwfChannelState& s, IHALGev* hal, DeviceHandle* device,
                         uint32_t deviceAccessMode) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    GC_ERROR result = GC_ERR_SUCCESS;
    // Without control or exclusive access the register is left alone, and just the local side is
    // stopped.
    if (deviceAccessMode == DEVICE_ACCESS_CONTROL || deviceAccessMode == DEVICE_ACCESS_EXCLUSIVE) {
        const GC_ERROR rc = hal->WriteReg(device, gvsp_reg::kScp, 0);
        // A timeout is logged but not returned, so a device that no longer answers does not make
        // the stop fail. Other write errors become the result.
        if (rc == GC_ERR_TIMEOUT) {
            log::ErrorWithCode(std::string(t.stop) + " WriteReg Timed out SCP", rc);
        } else if (rc != GC_ERR_SUCCESS) {
            log::ErrorWithCode(std::string(t.stop) + " WriteReg SCP", rc);
            result = rc;
        }
    }
    // The driver has to stop before the slots are cleared, because pending requests refer to their
    // descriptors and shadow memory.
    StopLwfDriverFor(s, t.tcp);
    s.m_ioSlots.clear();  // the driver has dropped every request; the storage stays
    if (s.channel.m_pSocket) s.channel.m_pSocket->Close();
    return result;
}

}  // namespace GenTL
