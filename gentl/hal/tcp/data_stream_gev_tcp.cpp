/*
 * Receives image blocks from a camera over a TCP connection and delivers them as GenTL buffers. A
 * block is a header followed by its data, read in one run into buffer memory, so a buffer's base
 * points past a header area while its stored size still counts that area. StartAcquisition
 * configures and starts the engine HAL and then launches GrabThread, which takes a buffer, reads
 * one block, copies the header fields and queues the buffer for output. When the thread is handed
 * its spare instead, it goes on reading, so the connection stays in step with the block
 * boundaries.
 */
#include "gentl/hal/tcp/data_stream_gev_tcp.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/hal/tcp/hal_gvsp_tcp.h"
#include "gentl/hal/push_error.h"
#include "gentl/stream/payload_type.h"

namespace GenTL {
namespace {

constexpr uint64_t kHeader = kTcpHeaderAreaBytes;
// What the receive thread reads at a time of a block larger than its buffer.
constexpr uint64_t kDiscardChunkBytes = 64 * 1024;
// Start flag of an acquisition that asks for 16-bit block ids; it starts like 0.
constexpr ACQ_START_FLAGS kStartFlagsGvspLegacyId = 1001;
constexpr const char* kAnnounce = "GenTL::DataStreamGevTCP::AnnounceBuffer";
constexpr const char* kAlloc = "GenTL::DataStreamGevTCP::AllocAndAnnounceBuffer";
constexpr const char* kBufferInfo = "GenTL::DataStreamGevTCP::GetBufferInfo";
constexpr const char* kNoImageArea = "a buffer of 60 bytes or less has no room for an image";

// The header's numbers are big-endian; putting them together byte by byte works for any host byte
// order and any alignment.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The top byte is widened before the shift, because as a signed int a value of 0x80 or more would
// run into the sign bit.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

// The receive thread's spare: memory of the first announced buffer's stored size,
// its data pointer past the header area, and a GenTL handle.
class SpareBuffer {
public:
    // Room for the header and at least one data byte is there even if the announced size is 0, so
    // the base pointer stays inside the memory.
    explicit SpareBuffer(uint64_t storedSize) : memory_(std::max<uint64_t>(storedSize, kHeader + 1)) {
        buffer_.base = memory_.data() + kHeader;
        buffer_.size = memory_.size();
        CreateHandle(&handle_, static_cast<IBuffer*>(&buffer_));
    }
    ~SpareBuffer() { DeleteHandle(handle_); }
    // Copying is ruled out because the base points into this object's own memory and the handle
    // refers to its own Buffer; a copy would share both and delete the handle twice.
    SpareBuffer(const SpareBuffer&) = delete;
    SpareBuffer& operator=(const SpareBuffer&) = delete;
    BUFFER_HANDLE Handle() const { return handle_; }

private:
    std::vector<uint8_t> memory_;
    Buffer buffer_;
    GenTLHandle* handle_ = nullptr;
};

}  // namespace

DataStreamGevTCP::DataStreamGevTCP(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                   DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>(kHeader));
}

DataStreamGevTCP::DataStreamGevTCP(const ModuleArgs& args) : DataStreamGevConnected(args) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>(kHeader));
}

DataStreamGevTCP::~DataStreamGevTCP() {
    // The receive thread runs on this object and holds a reference to the engine HAL, so it must
    // have ended before the HAL is released.
    JoinGrabThread();
    m_pEngineHal.reset();
}

// The unchecked cast relies on Open, which tests a supplied receiver for the TCP interface and
// otherwise creates a HALGvspTCP.
IHALGvspTCP* DataStreamGevTCP::EngineHal() const { return static_cast<IHALGvspTCP*>(m_pEngineHal.get()); }

GC_ERROR DataStreamGevTCP::Open(IHALGvsp* pReceiver) {
    // A new HAL reads the camera's version and capabilities afresh.
    return OpenWithEngineHal(
        pReceiver, dynamic_cast<IHALGvspTCP*>(pReceiver) != nullptr,
        [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspTCP>()); }, "GenTL::DataStreamGevTCP::Open",
        "the receiver is not a TCP stream-channel HAL");
}

// The caller's memory has to hold the header area too: of 1060 announced bytes, 1000 are left for
// the image. That is why a size of 60 or less is refused here, while AllocAndAnnounceBuffer
// accepts any size above 0.
GC_ERROR DataStreamGevTCP::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (GC_ERROR guard = OpenGuard("AnnounceBuffer", __LINE__)) return guard;
    if (!phBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kAnnounce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (iSize <= kHeader) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, kNoImageArea);
    if (const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kAnnounce, rc, ErrorCodeToText(rc));
    Buffer* buffer = HandleToBuffer(*phBuffer);
    std::lock_guard<std::mutex> lock(buffer->infoLock);
    // Only the pointer moves; the stored size stays as it is, and GrabThread and GetBufferInfo
    // subtract the header area themselves.
    buffer->base = static_cast<uint8_t*>(buffer->base) + kHeader;
    return GC_ERR_SUCCESS;
}

// Here iSize is the image size alone and the header area is added on top, so a request for 1000
// bytes allocates 1060.
GC_ERROR DataStreamGevTCP::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (GC_ERROR guard = OpenGuard("AllocAndAnnounceBuffer", __LINE__)) return guard;
    if (!phBuffer) return GENTL_RAISE(kAlloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kAlloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (iSize == 0) return GENTL_RAISE(kAlloc, GC_ERR_INVALID_PARAMETER, kNoImageArea);
    // Without this test the addition of the header area could wrap and allocate a tiny buffer for
    // a huge request.
    if (iSize > std::numeric_limits<size_t>::max() - kHeader)
        return GENTL_RAISE(kAlloc, GC_ERR_RESOURCE_EXHAUSTED, "the buffer size is too large");
    if (const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize + kHeader, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kAlloc, rc, ErrorCodeToText(rc));
    Buffer* buffer = HandleToBuffer(*phBuffer);
    std::lock_guard<std::mutex> lock(buffer->infoLock);
    buffer->base = static_cast<uint8_t*>(buffer->base) + kHeader;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevTCP::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    if (GC_ERROR guard = OpenGuard("RevokeBuffer", __LINE__)) return guard;
    // The memory goes back from its start, the header area in front of the data.
    return DataStream::RevokeBuffer(hBuffer, ppBuffer, ppPrivate);
}

// Differs from the base class only for the size of a buffer with an image payload: the header area
// is taken off, so the consumer sees the bytes usable for the image. Other queries and payload
// types go to the base class unchanged.
GC_ERROR DataStreamGevTCP::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                         void* pBuffer, size_t* piSize) {
    if (GC_ERROR guard = OpenGuard("GetBufferInfo", __LINE__)) return guard;
    if (iInfoCmd != BUFFER_INFO_SIZE) return DataStream::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
    if (const GC_ERROR rc = ValidateHandle(hBuffer); rc) {
        GLogger::LogErrorWithCode("GenTL::DataStreamGevTCP::GetBufferInfo invalid buffer handle", rc);
        return GENTL_CHAIN(kBufferInfo, rc, ErrorCodeToText(rc));
    }
    // A valid handle may belong to another kind of module; the cast then gives null and the call
    // is refused.
    Buffer* buffer = dynamic_cast<Buffer*>(HandleModule(hBuffer));
    if (!buffer) return GENTL_RAISE(kBufferInfo, GC_ERR_INVALID_HANDLE, "pIBuffer==nullptr || pBuf==nullptr");
    uint64_t payloadType = 0, stored = 0;
    {
        // Both values are copied under one lock so that they belong together, and the lock is
        // released before any further call.
        std::lock_guard<std::mutex> lock(buffer->infoLock);
        payloadType = buffer->payloadType;
        stored = buffer->size;
    }
    if (payloadType != PAYLOAD_TYPE_IMAGE && payloadType != kPayloadTypeImageExtendedChunk)
        return DataStream::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
    return m_infoUtility.SetInfo(uint64_t{stored - kHeader}, piType, pBuffer, piSize);
}

// The order matters: the grabbing flag goes up first, which makes announcing fail with busy, then
// the block id mode is settled, the HAL is started, and the thread comes last because it reads
// from the running HAL at once.
GC_ERROR DataStreamGevTCP::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (const GC_ERROR rc = CheckStartBare(iStartFlags, iNumToAcquire); rc) return rc;
    m_isGrabbing = true;
    ResetRunCounters();
    // A failed start leaves the stream as it was: not grabbing, so that announcing,
    // Close and the consumer's clean-up go on.
    bool extendedId = false;
    if (const GC_ERROR rc = m_pEngineHal->ConfigureExtendedId(m_pHALGev, m_pDeviceHandle,
                                                              iStartFlags == kStartFlagsGvspLegacyId, extendedId);
        rc) {
        m_isGrabbing = false;
        return PushStandardError(rc);
    }
    m_streamInfo.m_extendedId = extendedId;
    StreamStartConfig config = TcpStartConfig();
    if (const GC_ERROR rc = m_pEngineHal->Start(m_pHALGev, m_pDeviceHandle, config); rc) {
        m_isGrabbing = false;
        return PushStandardError(rc);
    }
    try {
        m_grabThread = boost::thread([this] { GrabThread(); });
    } catch (const std::exception&) {
        // The HAL is already running at this point, so undoing the start also has to stop it; the
        // result is ignored in favour of the thread error.
        m_isGrabbing = false;
        (void)m_pEngineHal->Stop(m_pHALGev, m_pDeviceHandle, 0, m_deviceAccessMode);
        return GENTL_RAISE("GenTL::DataStreamGevTCP::StartAcquisition", GC_ERR_RESOURCE_EXHAUSTED,
                           "the receive thread could not be started");
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevTCP::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) { return StopJoined(iStopFlags); }

namespace {

// Whether an image block's width x height x bits per pixel fits the bytes filled
// (computed without overflow); blocks of other payload types have no geometry.
bool GeometryFits(const Buffer& b) {
    const uint64_t type = b.payloadType & 0xFFFF;
    if (type != 0x0001 && type != 0x4001) return true;
    const uint64_t bitsPerPixel = (b.pixelFormat >> 16) & 0xFF;
    if (bitsPerPixel == 0) return false;
    // Two 32-bit dimensions times an 8-bit depth can need 72 bits, more than uint64_t holds.
    const unsigned __int128 bits = (unsigned __int128)b.width * b.height * bitsPerPixel;
    return bits <= (unsigned __int128)b.sizeFilled * 8;
}

}  // namespace

// Turns a received block into a deliverable buffer. It needs the header fields and receivedBytes
// already set, and the caller must not hold infoLock, since the lock is taken here and is not
// recursive.
void DataStreamGevTCP::CompleteBuffer(Buffer& b) {
    std::lock_guard<std::mutex> lock(b.infoLock);
    b.newData = true;
    b.queued = false;
    b.sizeFilled = b.receivedBytes;
    b.imagePresent = false;
    const uint64_t bitsPerPixel = (b.pixelFormat >> 16) & 0xFF;
    // Counts the whole lines that arrived: 1,000,000 bytes of Mono8 at width 1920 are 8,000,000 /
    // 15,360, so 520 lines. A zero depth or width gives 0 instead of a division by zero.
    b.deliveredImageHeight = bitsPerPixel == 0 || b.width == 0 ? 0 : b.sizeFilled * 8 / (bitsPerPixel * b.width);
    MapGvspPayloadType(b.payloadType, b);
    // A block counts as complete only if its announced length arrived in full, nothing was cut off
    // and the image geometry fits. Otherwise the incomplete flag is left as it is and the counter
    // goes up.
    if (b.dataSize == b.sizeFilled && !b.dataLargerThanBuffer && GeometryFits(b)) {
        b.incomplete = false;
    } else {
        ++m_streamInfo.m_cumulativeIncompleteImageCount;
    }
}

namespace {

// Reads on until block holds `until` bytes (the header copied out at the end),
// through receive time-outs; an interruption ends the wait.
GC_ERROR ReadUntil(IHALGvspTCP& hal, uint8_t* header, uint8_t* block, uint64_t until, int* position) {
    GC_ERROR rc;
    int headerSize = 0;
    do {
        boost::this_thread::interruption_point();
        rc = hal.GetNextResult(header, int(kHeader), &headerSize, block, int(until), position, kTcpReceiveTimeoutMs);
    } while (rc == GC_ERR_TIMEOUT);
    return rc;
}

// Reads and drops the bytes of a block that do not fit its buffer.
GC_ERROR Discard(IHALGvspTCP& hal, std::vector<uint8_t>& scratch, uint64_t bytes) {
    while (bytes > 0) {
        const uint64_t n = std::min<uint64_t>(bytes, scratch.size());
        int position = 0;
        GC_ERROR rc;
        int headerSize = 0;
        do {
            // Checked before each receive call, so a stop request gets through even while the
            // camera sends nothing.
            boost::this_thread::interruption_point();
            rc = hal.GetNextResult(scratch.data(), 0, &headerSize, scratch.data(), int(n), &position,
                                   kTcpReceiveTimeoutMs);
        } while (rc == GC_ERR_TIMEOUT);
        if (rc != GC_ERR_SUCCESS) return rc;
        bytes -= n;
    }
    return GC_ERR_SUCCESS;
}

}  // namespace

// Runs until it is interrupted, handling one block per round. The variable current names the
// buffer this thread is responsible for, which tells the interruption handler whether there is one
// to release.
void DataStreamGevTCP::GrabThread() {
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread).load());
    GLogger::LogInfo("DataStreamGevTCP::GrabThread(): Starting");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    IHALGvspTCP& hal = *EngineHal();
    // Outlives the handlers below: the buffer being filled may be the spare.
    std::unique_ptr<SpareBuffer> spareBuffer;
    Buffer* current = nullptr;
    try {
        spareBuffer = std::make_unique<SpareBuffer>(machine.GetAnnouncedBufferSize());
        SpareBuffer& spare = *spareBuffer;
        std::vector<uint8_t> scratch(kDiscardChunkBytes);
        for (;;) {
            boost::this_thread::interruption_point();
            // Comes before the take, so that a buffer returned to the input here can be used in
            // the same round.
            machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            bool usedSpare = false;
            BUFFER_HANDLE handle = machine.TakeInputBufferForFill(spare.Handle(), &usedSpare);
            current = HandleToBuffer(handle);
            boost::this_thread::interruption_point();
            uint8_t* block = nullptr;
            uint64_t stored = 0;
            {
                std::lock_guard<std::mutex> lock(current->infoLock);
                stored = current->size;
                current->dataSize = stored;
                // Steps back over the header area, so header and data land in one contiguous run
                // and the data begins exactly at base.
                block = static_cast<uint8_t*>(current->base) - kHeader;
            }
            // The block's own length frames it: its header first, then exactly the
            // length it gives (what does not fit the buffer is read and dropped).
            uint8_t header[kHeader] = {};
            int position = 0;
            GC_ERROR rc = ReadUntil(hal, header, block, kHeader, &position);
            uint64_t length = 0, kept = 0;
            if (rc == GC_ERR_SUCCESS) {
                length = Be32(header);
                // With a stored size of 1060 and a block length of 1500, 1000 bytes are kept and
                // 500 are discarded. The comparison keeps the subtraction from wrapping when the
                // buffer is no larger than the header area.
                kept = std::min<uint64_t>(length, stored > kHeader ? stored - kHeader : 0);
                rc = ReadUntil(hal, header, block, kHeader + kept, &position);
            }
            // TCP marks no block boundaries, so the surplus must be consumed; otherwise the next
            // round would take image bytes for a header.
            if (rc == GC_ERR_SUCCESS && length > kept) rc = Discard(hal, scratch, length - kept);
            if (rc != GC_ERR_SUCCESS) {
                // The connection is gone and with it the block boundaries: nothing more
                // can be read until the stream is started again.
                GLogger::LogErrorWithCode("DataStreamGevTCP::GrabThread(): the connection failed, reading ends", rc);
                // Sleeping is an interruption point, so a stop still leaves through the handler
                // below, which releases the current buffer. A plain return would skip that and
                // leave the buffer marked as acquiring.
                for (;;) boost::this_thread::sleep_for(boost::chrono::milliseconds(kTcpReceiveTimeoutMs));
            }
            {
                // The fields are set under one lock, so that a reader holding infoLock does not
                // find values from two different blocks mixed.
                std::lock_guard<std::mutex> lock(current->infoLock);
                current->dataSize = Be32(header);
                current->frameId = Be64(header + 12);
                current->payloadType = Be16(header + 26);
                current->timestamp = Be64(header + 28);
                current->pixelFormat = Be32(header + 36);
                current->width = Be32(header + 40);
                current->height = Be32(header + 44);
                current->xOffset = Be32(header + 48);
                current->yOffset = Be32(header + 52);
                current->xPadding = Be16(header + 56);
                current->yPadding = Be16(header + 58);
                current->receivedBytes = uint32_t(kept);
                current->dataLargerThanBuffer = length > kept;
                m_streamInfo.m_payloadType = current->payloadType;
            }
            uint64_t lost = 0;
            // Lets the state machine exchange the spare once the block has been read. The handle
            // may change, so the buffer is looked up again; if the spare is still in use, the
            // block counts as missed and is not delivered.
            handle = machine.ReplaceSpareBuffer(spare.Handle(), handle, &usedSpare, &lost);
            m_numUnderrun += lost;
            current = HandleToBuffer(handle);
            if (usedSpare) {
                ++m_streamInfo.m_missedImageCount;
                current = nullptr;
                continue;
            }
            // Completed before it is queued, because the consumer may read the buffer as soon as
            // it is in the output queue. The flush also comes before the queueing, as it could
            // otherwise sweep this new block back to the input.
            CompleteBuffer(*current);
            (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, m_bufferHandlingMode.load(), m_isGrabbing.load());
            (void)machine.QueueBufferToOutput(handle);
            // The buffer is now out of this thread's hands, so a later interruption must not
            // change its state.
            current = nullptr;
        }
    } catch (const boost::thread_interrupted&) {
        if (current) {
            std::lock_guard<std::mutex> lock(current->infoLock);
            current->acquiring = false;
        }
    } catch (const std::exception&) {
        // No memory for the spare: nothing can be received until the next start.
        GLogger::LogError("", "DataStreamGevTCP::GrabThread(): out of memory, reading ends");
    }
}

// The factory returns a raw pointer from new, so whoever calls it takes over ownership of the
// stream.
void RegisterTcpStreamClass() {
    RegisterStreamClass(ModuleClass::kStreamTcp,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevTCP(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kRegistered = (RegisterTcpStreamClass(), true);
}  // namespace

}  // namespace GenTL
