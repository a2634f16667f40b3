/*
 * Receives image blocks over TCP, with a filter driver filling the buffers. After StartAcquisition
 * has queued the first buffers, one grab thread does everything: it hands input buffers to the
 * driver, takes finished ones back, judges whether they are complete and puts them in the output
 * queue. Buffers allocated by the stream carry extra header room in front of the data, so the
 * allocation, the data pointer and the reported size have to agree on it. The thread and the
 * driver stream must end before the buffers' memory goes.
 */
#include "gentl/hal/lwf/data_stream_gev_tcp_lwf.h"

#include <boost/thread/thread.hpp>

#include <exception>
#include <limits>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/lwf/hal_gvsp_tcp_lwf.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/push_error.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/module_factory.h"
#include "gentl/stream/payload_type.h"

namespace GenTL {
namespace {

constexpr ACQ_START_FLAGS kTcpLwfStartFlagsGvspLegacyId = 1001;
// Bounds how long the grab thread waits for a completion before it looks again for an interruption
// and for buffers to queue. It is also the pause after a failed call.
constexpr uint32_t kTcpLwfCompletionWaitMs = 50;
constexpr uint64_t kTcpLwfRoom = kTcpLwfHeaderRoomBytes;
constexpr const char* kTcpLwfAnnounce = "GenTL::DataStreamGevTCPLwf::AnnounceBuffer";
constexpr const char* kTcpLwfAlloc = "GenTL::DataStreamGevTCPLwf::AllocAndAnnounceBuffer";
constexpr const char* kTcpLwfBufferInfo = "GenTL::DataStreamGevTCPLwf::GetBufferInfo";
constexpr const char* kTcpLwfStart = "GenTL::DataStreamGevTCPLwf::StartAcquisition";

// Moves the data pointer of a buffer the stream allocated over its header room
// (by +60) or back (-60); consumer memory has none.
void ShiftOverHeaderRoom(Buffer& b, bool forward) {
    std::lock_guard<std::mutex> lock(b.infoLock);
    if (b.consumerMemory) return;
    // Both branches are signed on purpose: the room is an unsigned constant, and negating it
    // unsigned would give a huge offset. With a room of 60, a base of 0x1000 becomes 0x103C and
    // goes back to 0x1000.
    b.base = static_cast<uint8_t*>(b.base) + (forward ? int64_t(kTcpLwfRoom) : -int64_t(kTcpLwfRoom));
}

}  // namespace

DataStreamGevTCPLwf::DataStreamGevTCPLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                         DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
}

DataStreamGevTCPLwf::DataStreamGevTCPLwf(const ModuleArgs& args) : DataStreamGevConnected(args) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
}

DataStreamGevTCPLwf::~DataStreamGevTCPLwf() {
    // The grab thread uses the receiver and the buffers, so it has to be gone before either is
    // taken down.
    JoinGrabThread();
    // The driver stream ends with the receiver, before the buffers' memory goes.
    if (IHALGvspTCPLwf* receiver = Receiver()) (void)receiver->StopLwfDriver();
    m_pEngineHal.reset();
}

// Null while m_pEngineHal is empty, which is why the destructor tests the result. The cast itself
// is unchecked and relies on Open accepting no other receiver type.
IHALGvspTCPLwf* DataStreamGevTCPLwf::Receiver() const { return static_cast<IHALGvspTCPLwf*>(m_pEngineHal.get()); }

GC_ERROR DataStreamGevTCPLwf::Open(IHALGvsp* pReceiver) {
    // A new receiver reads the camera's version and capabilities afresh.
    return OpenWithEngineHal(
        pReceiver, dynamic_cast<IHALGvspTCPLwf*>(pReceiver) != nullptr,
        [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspTCPLwf>()); }, "GenTL::DataStreamGevTCPLwf::Open",
        "the receiver is not a driver-assisted TCP receiver");
}

// Memory of the consumer is announced with its own pointer and size, as it has no header room.
// During a run it is refused, since the driver's slots were counted at the start.
GC_ERROR DataStreamGevTCPLwf::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!phBuffer) return GENTL_RAISE(kTcpLwfAnnounce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(kTcpLwfAnnounce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kTcpLwfAnnounce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kTcpLwfAnnounce, rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevTCPLwf::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!phBuffer) return GENTL_RAISE(kTcpLwfAlloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kTcpLwfAlloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    // Tested by subtraction, because iSize + kTcpLwfRoom would wrap for a size near the maximum
    // and a tiny buffer would be allocated.
    if (iSize > std::numeric_limits<size_t>::max() - kTcpLwfRoom)
        return GENTL_RAISE(kTcpLwfAlloc, GC_ERR_INVALID_PARAMETER,
                           "the buffer size with its 60 bytes of header room does not fit");
    // A request for 1000 bytes allocates 1060.
    if (const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize + kTcpLwfRoom, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kTcpLwfAlloc, rc, ErrorCodeToName(rc));
    // Done once the allocation has succeeded and the handle is valid. The data pointer now stands
    // 60 bytes into the memory, which leaves the 1000 requested bytes behind it.
    ShiftOverHeaderRoom(*HandleToBuffer(*phBuffer), true);
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevTCPLwf::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // The stream's own memory goes from its start, the header room in front of the data.
    return DataStream::RevokeBuffer(hBuffer, ppBuffer, ppPrivate);
}

GC_ERROR DataStreamGevTCPLwf::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                            void* pBuffer, size_t* piSize) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // The handle is validated before it is turned into a module. The cast after it then catches a
    // valid handle that belongs to something other than a buffer.
    if (const GC_ERROR rc = ValidateHandle(hBuffer); rc) {
        GLogger::LogError("", "GenTL::DataStreamGevTCPLwf::GetBufferInfo Buffer handle is not valid GenTL handle");
        return GENTL_CHAIN(kTcpLwfBufferInfo, rc, ErrorCodeToName(rc));
    }
    Buffer* buffer = dynamic_cast<Buffer*>(HandleModule(hBuffer));
    if (!buffer) {
        GLogger::LogError("", "GenTL::DataStreamGevTCPLwf::GetBufferInfo Buffer handle is of wrong type");
        return GENTL_RAISE(kTcpLwfBufferInfo, GC_ERR_INVALID_HANDLE, "pIBuffer==nullptr || pBuf==nullptr");
    }
    if (iInfoCmd == BUFFER_INFO_SIZE) {
        // The payload type and the size are read under one lock, so both describe the same block.
        // The lock ends with this scope and is not held during the base call below; a std::mutex
        // must not be locked twice by one thread.
        std::unique_lock<std::mutex> lock(buffer->infoLock);
        if (buffer->payloadType == PAYLOAD_TYPE_IMAGE || buffer->payloadType == kPayloadTypeImageExtendedChunk) {
            // A size of 1060 is reported as 1000. The comparison keeps the unsigned subtraction
            // from wrapping: 60 or less gives 0.
            const uint64_t size = buffer->size > kTcpLwfRoom ? buffer->size - kTcpLwfRoom : 0;
            return m_infoUtility.SetInfo(size, piType, pBuffer, piSize);
        }
    }
    return DataStream::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR DataStreamGevTCPLwf::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (const GC_ERROR rc = CheckStartBare(iStartFlags, iNumToAcquire); rc) return rc;
    BufferStateMachine& machine = *m_pBufferStateMachine;
    // Reset before the grab thread exists, so no block of the new run is counted and then wiped.
    ResetRunCounters();
    IHALGvspTCPLwf& receiver = *Receiver();
    // Must be known before TcpStartConfig and the receiver's start. The legacy start flag is
    // passed on as a request, and the receiver answers with the mode it settled on.
    bool extendedId = false;
    if (const GC_ERROR rc = receiver.ConfigureExtendedId(m_pHALGev, m_pDeviceHandle,
                                                         iStartFlags == kTcpLwfStartFlagsGvspLegacyId, extendedId);
        rc)
        return StoreBareError(rc);
    m_streamInfo.m_extendedId = extendedId;
    StreamStartConfig config = TcpStartConfig();
    if (const GC_ERROR rc = receiver.Start(m_pHALGev, m_pDeviceHandle, config); rc) return PushStandardError(rc);
    machine.RenumberAnnouncedBuffers();
    // One slot for each announced buffer. It has to come before the first buffer is queued, as
    // queueing uses the slots.
    if (const GC_ERROR rc = receiver.AllocateDriverIoSlots(static_cast<uint32_t>(machine.GetAnnouncedCount())); rc)
        return GENTL_CHAIN(kTcpLwfStart, rc, ErrorCodeToName(rc));
    // Set before the thread starts, because the thread reads it when it flushes the output queue.
    m_isGrabbing = true;
    // Queued here while there is no second thread, so the driver has its buffers from the first
    // block on; later rounds are made by the grab thread.
    QueueAllBuffersFromInputToLwf();
    m_grabThread = boost::thread([this] { GrabThreadImageAssembly(); });
    return GC_ERR_SUCCESS;
}

void DataStreamGevTCPLwf::QueueAllBuffersFromInputToLwf() {
    // A null handle means the input queue is empty. A refused buffer has already been popped and
    // is not put back, so the loop moves on to the next one and cannot spin on it.
    while (BUFFER_HANDLE handle = m_pBufferStateMachine->PopInputToFill()) {
        if (const GC_ERROR rc = Receiver()->QueueImageBufferInLwfDriver(handle); rc) {
            const std::string code = std::to_string(rc);
            GLogger::LogError(
                "", FormatString("DataStreamGevTCPLwf::QueueAllBuffersFromInputToLwf(): Failed to queue buffer to "
                                 "driver. Error: {0}",
                                 {code.c_str()})
                        .c_str());
        }
    }
}

void DataStreamGevTCPLwf::GrabThreadImageAssembly() {
    GLogger::LogDebug("DataStreamGev::GrabThreadImageAssembly({0}): Starting");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    IHALGvspTCPLwf& receiver = *Receiver();
    // A TCP block is one unit of data between its leader and trailer: it misses a
    // packet only without its leader, its trailer or any data.
    const uint64_t expected = machine.GetAnnouncedBufferSize() > 0 ? 3 : 2;
    // Carries the id of the last counted block from one completion to the next; it starts at 0 in
    // each run.
    uint64_t previousId = 0;
    Buffer* last = nullptr;
    // An interruption here may simply return, since no buffer is in hand yet.
    try {
        boost::this_thread::interruption_point();
        machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
    } catch (const boost::thread_interrupted&) {
        return;
    }
    for (;;) {
        try {
            boost::this_thread::interruption_point();
            // Repeated in each round, so a buffer the consumer gives back reaches the driver after
            // at most about one completion wait.
            QueueAllBuffersFromInputToLwf();
            void* handle = nullptr;
            uint32_t bytes = 0;
            const GC_ERROR rc = receiver.GetNextImageFromLwf(&handle, &bytes, kTcpLwfCompletionWaitMs);
            if (rc == GC_ERR_TIMEOUT) continue;
            // The sleep is an interruption point itself, so a stop does not have to wait for the
            // pause to end.
            if (rc != GC_ERR_SUCCESS) {
                // A failing completion queue answers at once: wait as a time-out would.
                boost::this_thread::sleep_for(boost::chrono::milliseconds(kTcpLwfCompletionWaitMs));
                continue;
            }
            // Kept outside the try block so that the interruption handler can still reach the
            // buffer and clear its acquiring mark.
            last = HandleToBuffer(handle);
            if (!last) continue;
            bool incomplete = false;
            {
                std::lock_guard<std::mutex> lock(last->infoLock);
                // Counts the three units of a block. With data and leader but no trailer, received
                // is 2 of an expected 3, so one is missing.
                const uint64_t received =
                    (last->sizeFilled > 0 ? 1 : 0) + (last->leaderSeen ? 1 : 0) + (last->trailerSeen ? 1 : 0);
                // The comparison guards the unsigned subtraction: 3 received of 2 expected counts
                // as 0 missing.
                CountFinishedBlockInto(m_streamInfo, previousId, last->frameId,
                                       expected > received ? expected - received : 0, received);
                MapGvspPayloadType(last->payloadType, *last);
                // Judged by bytes and apart from the packet count: 900 filled of 1000 is
                // incomplete, while a full block without its trailer is not.
                incomplete = last->sizeFilled < last->dataSize;
                last->incomplete = incomplete;
            }
            if (incomplete) ++m_streamInfo.m_cumulativeIncompleteImageCount;
            const uint64_t mode = m_bufferHandlingMode.load();
            // In newest-only mode the finished buffers still waiting go back to the input before
            // this one is queued, so the consumer does not get an older image first. The info lock
            // has been released by now, so the machine is not called with it held.
            if (mode == kNewestOnly && machine.GetOutputQueueCount() > 0)
                (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, mode, m_isGrabbing.load());
            (void)machine.QueueBufferToOutput(handle);
        } catch (const boost::thread_interrupted&) {
            if (last) {
                std::lock_guard<std::mutex> lock(last->infoLock);
                last->acquiring = false;
            }
            return;
        } catch (const std::exception& e) {
            // The stream still claims to grab: keep taking completions.
            GLogger::LogError(
                "", (std::string("DataStreamGevTCPLwf::GrabThreadImageAssembly(): exception: ") + e.what()).c_str());
        }
    }
}

GC_ERROR DataStreamGevTCPLwf::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) { return StopJoined(iStopFlags); }

void RegisterDataStreamGevTCPLwf() {
    // Registered from a static initialiser, hence without relying on objects of other source
    // files.
    RegisterStreamClass(ModuleClass::kStreamTcpLwf,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevTCPLwf(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kTcpLwfStreamRegistered = (RegisterDataStreamGevTCPLwf(), true);
}  // namespace

}  // namespace GenTL
