/*
 * Runs an event-sensor stream whose blocks arrive through a filter driver. StartAcquisition reads
 * the frame format and sets up one of two pipelines. With the raw format, the announced buffers go
 * to the driver and the grab thread hands them back. With a decoding format, the driver fills a
 * separate pool of event buffers, and the grab thread passes complete ones through m_eventBlocks
 * to a decoder thread. Open must have set m_receiver first. Each teardown path ends the threads
 * before it lets go of the receiver and the event memory.
 */
#include "gentl/hal/lwf/data_stream_gev_evs_lwf.h"

#include <cstring>
#include <new>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/lwf/evs_lwf_log.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "platform/shared_memory.h"
#include "platform/system_error.h"

namespace GenTL {
namespace {

constexpr const char* kEvsLwfClass = "DataStreamGevEvsLwf";
constexpr const char* kEvsLwfAnnounce = "GenTL::DataStreamGevEvsLwf::AnnounceBuffer";
constexpr const char* kEvsLwfAlloc = "GenTL::DataStreamGevEvsLwf::AllocAndAnnounceBuffer";
constexpr const char* kEvsLwfStart = "GenTL::DataStreamGevEvsLwf::StartAcquisition";

}  // namespace

DataStreamGevEvsLwf::DataStreamGevEvsLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                         DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGevEvs(kEvsLwfClass, Chain::Name, pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index,
                       accessMode) {
    // Two machines keep the two kinds of buffer apart: this one holds the buffers announced by the
    // consumer, m_eventMachine the event buffers the stream cuts from its own pool.
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
    m_eventMachine = std::make_unique<BufferStateMachineGevEvsLwf>();
}

DataStreamGevEvsLwf::DataStreamGevEvsLwf(const ModuleArgs& args) : DataStreamGevEvs(kEvsLwfClass, Chain::Name, args) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
    m_eventMachine = std::make_unique<BufferStateMachineGevEvsLwf>();
}

DataStreamGevEvsLwf::~DataStreamGevEvsLwf() {
    // Destroyed while grabbing (its device closed without a stop): it stops as
    // StopAcquisition does, so the camera's channel is released and the event
    // buffers are back from the receiver before they are revoked.
    if (m_isGrabbing.load()) (void)StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    RetireEvents();
    // A grabbing stream's threads use every member below: they end first.
    StopThreads();
    CloseTriggerQueue();
    // m_receiver is a plain pointer that owns nothing, so it is cleared before the reset and is
    // not left pointing at a destroyed receiver.
    m_receiver = nullptr;
    m_pEngineHal.reset();
    m_isGrabbing = false;
    if (BufferStateMachine* machine = GetBufferStateMachine()) machine->KillWaitOnNewBuffer();
    // The event memory goes last: by now the threads have ended and the receiver that filled it is
    // gone.
    ReleaseEventBuffers();
}

// ---- Open, close, announce, parameters ----

GC_ERROR DataStreamGevEvsLwf::Open(IHALGvsp* pReceiver) {
    // OpenNamed reports through inUse which receiver the stream ended up with, the caller's or one
    // made by the lambda. The type test gives false for a null pReceiver too, because dynamic_cast
    // of null is null.
    IHALGvsp* inUse = nullptr;
    const GC_ERROR rc = OpenNamed(
        pReceiver, dynamic_cast<IHALGvspUDPEvsLwf*>(pReceiver) != nullptr, true,
        [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspUDPEvsLwf>()); }, kEvsLwfClass,
        "the receiver is not a driver-assisted event-sensor receiver", &inUse);
    if (rc == GC_ERR_SUCCESS) m_receiver = dynamic_cast<IHALGvspUDPEvsLwf*>(inUse);
    return rc;
}

GC_ERROR DataStreamGevEvsLwf::Close() {
    const GC_ERROR rc = DataStreamGevConnected::Close();
    // After a failed close the pointer stays, so the stream still reaches its receiver.
    if (rc == GC_ERR_SUCCESS) m_receiver = nullptr;
    return rc;
}

void DataStreamGevEvsLwf::LogLine(int32_t level, const std::string& message) {
    evs_lwf::Log(m_decodeContext, level, message);
}

// The arguments are tested before the grabbing state, so a null pointer is reported as such even
// during a run. Adding a buffer while grabbing is refused because the start numbers the announced
// buffers and, for the raw format, takes the driver's slot count from them.
GC_ERROR DataStreamGevEvsLwf::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return NotOpen(kEvsLwfAnnounce, __LINE__);
    if (!phBuffer) return GENTL_RAISE(kEvsLwfAnnounce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(kEvsLwfAnnounce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kEvsLwfAnnounce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, kEvsLwfAnnounce, __LINE__);
}

GC_ERROR DataStreamGevEvsLwf::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return NotOpen(kEvsLwfAlloc, __LINE__);
    if (!phBuffer) return GENTL_RAISE(kEvsLwfAlloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kEvsLwfAlloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, kEvsLwfAlloc, __LINE__);
}

// ---- Start ----

GC_ERROR DataStreamGevEvsLwf::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    // CheckStart delivers the frame format, which decides everything below: kRawFrameEncoded hands
    // the blocks out as they came, any other value runs a decoder. The steps go from settings to
    // receiver to buffers to threads, since each needs the results of the ones before it.
    int64_t format = 0;
    if (const GC_ERROR rc = CheckStart(iStartFlags, iNumToAcquire, &format); rc) return rc;
    BufferStateMachine& images = *m_pBufferStateMachine;
    StreamInfo& si = m_streamInfo;
    const bool decoding = format != kRawFrameEncoded;
    IHALGvspUDPEvsLwf& receiver = *m_receiver;

    (void)m_pHALGev->SetMaxRetries(3);
    // Settled before the receiver starts, because the start configuration carries it and the grab
    // thread later derives the payload of a packet from it.
    bool extendedId = false;
    if (const GC_ERROR rc =
            receiver.ConfigureExtendedId(m_pHALGev, m_pDeviceHandle, iStartFlags == kStartFlagsLegacyId, extendedId);
        rc)
        return Pushed(rc, kEvsLwfStart, __LINE__);
    si.m_extendedId = extendedId;
    bool resend = si.m_packetResendEnable.load();
    // A camera that does not answer the query runs without resends. The outcome is written back,
    // so m_packetResendEnable tells what this run uses and not what was asked for.
    if (HALGvsp::GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    si.m_packetResendEnable = resend;

    // The driver fills event buffers of the camera's largest block while decoding:
    // its stream is enabled for blocks of that size, so the block size is read first.
    uint64_t maxBlockSize = 0;
    if (decoding) {
        if (const GC_ERROR rc = receiver.GetMaxBlockSize(m_pHALGev, m_pDeviceHandle, &maxBlockSize); rc)
            return Pushed(rc, kEvsLwfStart, __LINE__);
        // Refused while the receiver is not yet started, so a plain return is enough and nothing
        // has to be undone.
        if (maxBlockSize == 0) return GENTL_RAISE(kEvsLwfStart, GC_ERR_INVALID_PARAMETER, "maximum block size is 0");
    }

    // Without decoding, the blocks land in the announced buffers themselves, so their size is the
    // one the driver stream is set up for.
    StreamStartConfig config =
        StartConfig(extendedId, resend, decoding ? maxBlockSize : images.GetAnnouncedBufferSize(), m_deviceAccessMode);
    // This is the dividing line for failures: up to here a return is enough, but once the receiver
    // runs, an error must go through UndoStart.
    if (const GC_ERROR rc = receiver.Start(m_pHALGev, m_pDeviceHandle, config); rc)
        return Pushed(rc, kEvsLwfStart, __LINE__);

    NoteStarted(config);
    images.RenumberAnnouncedBuffers();

    if (!decoding) {
        // The driver gets one I/O slot for each announced buffer, so the count must not change
        // until the run ends.
        if (const GC_ERROR rc = receiver.AllocateDriverIoSlots(static_cast<uint32_t>(images.GetAnnouncedCount())); rc) {
            UndoStart();
            return Pushed(rc, kEvsLwfStart, __LINE__);
        }
        // Returns once the feeder has made its first pass over the input queue, so the grab thread
        // starts after the driver was offered its buffers.
        StartFeeder(&DataStreamGevEvsLwf::QueueAllBuffersFromInputToLwf);
        m_decodeContext.decoderStop = false;
        m_grabThread = boost::thread([this] { GrabThreadImageAssembly(); });
        return GC_ERR_SUCCESS;
    }

    // StartEventBuffers may fail halfway, with the pool already made; UndoStart releases whatever
    // is there.
    if (const GC_ERROR rc = StartEventBuffers(maxBlockSize); rc) {
        UndoStart();
        return rc;
    }
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, kOldestFirst, true);
    (void)images.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode.load(), true);
    // Emptied before the decoder is given it, so that no handle from an earlier run is decoded.
    m_eventBlocks.Clear();
    StartDecodeContext(EvsFamily::Driver, &m_eventBlocks);

    StartFeeder(&DataStreamGevEvsLwf::QueueAllBuffersFromEvsInputToLwf);
    m_decodeContext.decoderStop = false;
    m_grabThread = boost::thread([this] { GrabThreadImageAssemblyEvsDecode(); });
    // Format 0 selects the CD decoder, 1 the XYTP decoder, and any other decoding format the raw
    // decoder. A member pointer holds the choice so that one thread start serves all three.
    void (DataStreamGevEvsLwf::*decoder)() = format == 0   ? &DataStreamGevEvsLwf::EvsDecoderThread
                                             : format == 1 ? &DataStreamGevEvsLwf::EvsRawDecodedXYTPThread
                                                           : &DataStreamGevEvsLwf::EvsRawDecodedThread;
    m_decoderThread = boost::thread([this, decoder] { (this->*decoder)(); });
    return GC_ERR_SUCCESS;
}

// Makes the event buffers in dependent steps: count them, create the pool, reserve the driver's
// slots, then announce the slices. It cleans up nothing on failure; the caller does that with
// UndoStart.
GC_ERROR DataStreamGevEvsLwf::StartEventBuffers(uint64_t maxBlockSize) {
    uint64_t poolMiB = 0;
    uint64_t count = 0;
    if (const GC_ERROR rc = CountEventBuffers(maxBlockSize, &poolMiB, &count); rc) return rc;
    // One region the driver maps once: every block lands in its slice in place.
    uint32_t error = tavric::platform::kSysOk;
    const std::shared_ptr<tavric::platform::SharedMemory> region =
        tavric::platform::SharedMemory::Create(poolMiB * kEvsPoolMiB, &error);
    // The aliasing constructor lets m_eventPool point at the data while it shares ownership of the
    // whole region, so the mapping lives as long as the last copy. A region whose Data() is null
    // leaves the pointer null and takes the same failure path as no region at all.
    if (region) m_eventPool = std::shared_ptr<uint8_t[]>(region, region->Data());
    if (!m_eventPool) {
        const std::string text = "StartAcquisition(): Failed to allocate " + std::to_string(poolMiB) +
                                 " MB for event buffer pool. " + std::strerror(static_cast<int>(error));
        evs_lwf::Log(m_decodeContext, kEvsLogError, text + ".");
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_OUT_OF_MEMORY, text);
    }
    m_eventBufferCount = count;
    if (const GC_ERROR rc = m_receiver->AllocateDriverIoSlots(static_cast<uint32_t>(count)); rc)
        return Pushed(rc, kEvsLwfStart, __LINE__);
    // Reserving up front turns a lack of memory into an error code before the first event buffer
    // is announced.
    try {
        m_eventBufferHandles.reserve(count);
    } catch (const std::bad_alloc&) {
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_OUT_OF_MEMORY, "no memory for the event buffer table");
    }
    AnnounceEventBuffers(count, maxBlockSize);
    return GC_ERR_SUCCESS;
}

void DataStreamGevEvsLwf::StartFeeder(bool (DataStreamGevEvsLwf::*body)()) {
    // Cleared before the thread exists, because a stop leaves the flag set and the feeder would
    // then skip its loop.
    m_feederStop = false;
    m_feederThread = std::thread([this, body] { (void)(this->*body)(); });
    // Meets the wait in Feed. The feeder arrives here after its first hand-over, or after an
    // exception before it, so a failing feeder cannot hang the start.
    m_startBarrier.wait();
}

// ---- Stop ----

void DataStreamGevEvsLwf::StopThreads() {
    // The flags are set and the interrupts sent before the first join, so the threads wind down
    // side by side. The feeder is a std::thread and cannot be interrupted; it watches
    // m_feederStop. The joinable tests allow a second call, as the destructor makes after a stop,
    // and a raw run that has no decoder thread.
    m_feederStop.exchange(true);
    m_decodeContext.decoderStop = true;
    if (m_grabThread.joinable()) m_grabThread.interrupt();
    if (m_decoderThread.joinable()) m_decoderThread.interrupt();
    if (m_grabThread.joinable()) m_grabThread.join();
    if (m_decoderThread.joinable()) m_decoderThread.join();
    if (m_feederThread.joinable()) m_feederThread.join();
}

// Takes back a start that failed after the receiver was running. The threads end first because
// they use the receiver, and the event buffers are released last because the driver fills them
// until the receiver has stopped.
void DataStreamGevEvsLwf::UndoStart() {
    StopThreads();
    (void)m_receiver->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
    m_isGrabbing = false;
    m_numStarted = 0;
    m_eventBlocks.Clear();
    CloseTriggerQueue();
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
    ReleaseEventBuffers();
}

// A refusal from CheckStop leaves the run untouched. After it, the threads are joined before the
// receiver stops, so no thread is inside the receiver at that moment.
GC_ERROR DataStreamGevEvsLwf::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (const GC_ERROR rc = CheckStop(iStopFlags); rc) return rc;
    StopThreads();
    (void)m_receiver->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
    m_isGrabbing = false;
    m_eventBlocks.Clear();
    {
        std::lock_guard<std::mutex> g(m_inFlightMutex);
        m_inFlightBuffers.clear();
    }
    m_numStarted = 0;
    DiscardAfterStop();
    return GC_ERR_SUCCESS;
}

bool DataStreamGevEvsLwf::DriverLost() const {
    // The last wait error is kept by the concrete receiver class. With another implementation of
    // the interface the answer is false, and the block thread then treats an I/O error as passing
    // and tries again.
    auto* own = dynamic_cast<HALGvspUDPEvsLwf*>(m_receiver);
    return own && own->State().lastWaitError.load() == tavric::platform::kSysDeviceNotConnected;
}

// ---- Registration as stream slot 3 with the driver ----

void RegisterDataStreamGevEvsLwf() {
    // Called while a constant of this file is initialised, so the registry must already work then;
    // C++ gives no order between the initialisers of different source files.
    RegisterStreamClass(ModuleClass::kStreamEvsLwf,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevEvsLwf(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kEvsLwfRegistered = (RegisterDataStreamGevEvsLwf(), true);
}  // namespace

}  // namespace GenTL
