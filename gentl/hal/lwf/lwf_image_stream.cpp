/*
 * Keeps an acquisition running with two threads: one hands buffers from the input queue to the
 * driver as requests, the other collects completions, counts missing packets and puts finished
 * buffers on the output queue. StartAcquisition checks the announced buffers, settles packet
 * options with the camera, starts the receiver, reserves one request slot per buffer part and
 * launches the queue thread before the grab thread. Both threads work with the buffer size and
 * part count taken at start. They meet in the buffer state machine, and per-buffer fields are
 * guarded by infoLock. StopAcquisition joins both threads before it stops the receiver.
 */
#include "gentl/hal/lwf/lwf_image_stream.h"

#include <boost/thread/thread.hpp>

#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/lwf/ihal_gvsp_udp_lwf.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/payload_type.h"

namespace GenTL {
namespace {

constexpr ACQ_START_FLAGS kLwfStartFlagsGvspLegacyId = 1001;
// The limit asked for in one completion wait. The grab thread gets back to its interruption points
// between waits, so this value sets how soon it notices a stop.
constexpr uint32_t kLwfCompletionWaitMs = 50;
// Subtracted from the packet size to get the payload: a 1500-byte packet carries 1464 bytes, or
// 1452 with extended ids.
constexpr uint64_t kLwfPacketOverhead = 36, kLwfExtendedPacketOverhead = 48;
constexpr const char* kLwfNotOpen = "DataStream is not open";

// Rounds up, so a partly filled last packet counts as one: 3000 bytes at 1464 per packet give 3. A
// zero divisor gives 0 instead of a division fault.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace

LwfImageStream::LwfImageStream(const LwfStreamTexts& texts, IHALGev* pHALGev, DeviceHandle* pDeviceHandle,
                               IDevice* pParentDevice, DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode), m_texts(texts) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
}

LwfImageStream::LwfImageStream(const LwfStreamTexts& texts, const ModuleArgs& args)
    : DataStreamGevConnected(args), m_texts(texts) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
}

LwfImageStream::~LwfImageStream() {
    // The threads run on captured this, so they must be joined before the receiver or any other
    // member goes away. The wait is killed last, to release a consumer still blocked on a new
    // buffer.
    StopThreads();
    m_pEngineHal.reset();
    m_isGrabbing = false;
    if (m_pBufferStateMachine) m_pBufferStateMachine->KillWaitOnNewBuffer();
}

GC_ERROR LwfImageStream::Open(IHALGvsp* pReceiver) {
    IHALGvsp* inUse = nullptr;
    return OpenNamed(
        pReceiver, pReceiver && IsOwnReceiverType(pReceiver), true, [this] { return MakeReceiver(); },
        m_texts.className, "the receiver is not a receiver of this driver-assisted stream", &inUse);
}

GC_ERROR LwfImageStream::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return GENTL_RAISE(m_texts.announce, GC_ERR_INVALID_HANDLE, kLwfNotOpen);
    if (!phBuffer) return GENTL_RAISE(m_texts.announce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(m_texts.announce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    // The slot table and the grab thread's part counters are sized from the announced count at
    // start, so the set of buffers must not grow while they are in use.
    if (m_isGrabbing.load())
        return GENTL_RAISE(m_texts.announce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(m_texts.announce, rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR LwfImageStream::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return GENTL_RAISE(m_texts.alloc, GC_ERR_INVALID_HANDLE, kLwfNotOpen);
    if (!phBuffer) return GENTL_RAISE(m_texts.alloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(m_texts.alloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(m_texts.alloc, rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

// The two trailing integers are accepted and ignored; the other values are stored under the
// stream's start parameters.
GC_ERROR LwfImageStream::SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate,
                                                const char* serialNumber, const char* firmwareVersion, int32_t,
                                                int32_t) {
    if (!m_isOpen.load()) return GENTL_RAISE(m_texts.setup, GC_ERR_INVALID_HANDLE, kLwfNotOpen);
    if (!serialNumber || !firmwareVersion)
        return GENTL_RAISE(m_texts.setup, GC_ERR_INVALID_PARAMETER,
                           "serialNumber==nullptr || firmwareVersion==nullptr");
    StoreStartParams(iPacketResendWindow, frameRate, serialNumber, firmwareVersion);
    return GC_ERR_SUCCESS;
}

// Checks that one stride and one part size fit all announced buffers. Parts must not be zero,
// because it divides the size. With 4 parts and a first buffer of 4,000,000 bytes, a second one of
// 4,000,004 is refused although it divides by 4 too. The product of count and parts is bounded
// because the slot count is later narrowed to 32 bits.
GC_ERROR LwfImageStream::CheckPartGeometry(uint64_t bufferSize, uint64_t parts) {
    BufferStateMachine& machine = *m_pBufferStateMachine;
    const uint64_t count = machine.GetAnnouncedCount();
    // A part request of another length would reach past its buffer or leave a gap.
    bool equal = bufferSize % parts == 0 && count * parts <= std::numeric_limits<uint32_t>::max();
    for (uint32_t i = 0; equal && i < count; ++i) {
        Buffer* b = HandleToBuffer(machine.GetAnnouncedBuffer(i));
        // A handle that no longer leads to a buffer is passed over and does not fail the check.
        if (!b) continue;
        std::lock_guard<std::mutex> lock(b->infoLock);
        equal = b->size == bufferSize;
    }
    if (equal) return GC_ERR_SUCCESS;
    return GENTL_RAISE(m_texts.start, GC_ERR_INVALID_BUFFER,
                       "every announced buffer must have the size of the first, " + std::to_string(bufferSize) +
                           " bytes, a whole number of " + std::to_string(parts) + " parts");
}

GC_ERROR LwfImageStream::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return GENTL_RAISE(m_texts.start, GC_ERR_INVALID_HANDLE, kLwfNotOpen);
    if (m_texts.startRecord) GLogger::LogFatal(m_texts.startRecord);
    if (m_isGrabbing.load())
        return GENTL_RAISE(m_texts.start, GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    if (machine.GetAnnouncedCount() < m_bufAnnounceMin)
        return GENTL_RAISE(
            m_texts.start, GC_ERR_INVALID_BUFFER,
            "the announced buffers is less then the min allowed. min allowed is " + std::to_string(m_bufAnnounceMin));
    if (iNumToAcquire == 0) return GENTL_RAISE(m_texts.start, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kLwfStartFlagsGvspLegacyId)
        return GENTL_RAISE(m_texts.start, GC_ERR_INVALID_INDEX,
                           "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");
    const uint64_t parts = PartsForStart();
    const uint64_t bufferSize = machine.GetAnnouncedBufferSize();
    if (parts > 1)
        if (const GC_ERROR rc = CheckPartGeometry(bufferSize, parts); rc) return rc;
    IHALGvsp& receiver = *m_pEngineHal;
    bool extendedId = false;
    if (const GC_ERROR rc = receiver.ConfigureExtendedId(m_pHALGev, m_pDeviceHandle,
                                                         iStartFlags == kLwfStartFlagsGvspLegacyId, extendedId);
        rc)
        return StoreBareError(rc);
    m_streamInfo.m_extendedId = extendedId;
    bool resend = m_streamInfo.m_packetResendEnable.load();
    // If the camera cannot be asked, resending is turned off. The outcome is written back to the
    // stream info, so the next start begins from it and not from the earlier setting.
    if (HALGvsp::GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    m_streamInfo.m_packetResendEnable = resend;

    StreamStartConfig config = StartConfig(extendedId, resend, bufferSize, m_deviceAccessMode);
    if (const GC_ERROR rc = receiver.Start(m_pHALGev, m_pDeviceHandle, config); rc)
        return GENTL_CHAIN(m_texts.start, rc, ErrorCodeToName(rc));

    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    m_numStarted = machine.GetInputQueueCount();
    m_streamInfo.m_missedImageCount = 0;
    m_streamInfo.m_missedPacketCount = 0;
    // Must be stored before the grab thread starts: that thread reads the packet size once and
    // derives its payload per packet from it. The stop passes the same value to the receiver.
    m_streamInfo.m_packetSize = config.packetSize;
    m_streamInfo.m_interPacketTimeoutMs = config.interPacketTimeoutMs;
    m_streamInfo.m_bufferExpiryMs = config.bufferExpiryMs;
    m_streamInfo.m_resendAttempts = config.resendAttempts;
    // A buffer's number selects its request slots and its part counter, so the numbers must match
    // the announced set before the first buffer is queued.
    machine.RenumberAnnouncedBuffers();
    // One slot per part of every buffer: 10 buffers of 4 parts need 40.
    if (const GC_ERROR rc = AllocateDriverIoSlots(static_cast<uint32_t>(machine.GetAnnouncedCount() * parts)); rc) {
        // Nothing may stay started without the threads that would stop it.
        (void)receiver.Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
        m_isGrabbing = false;
        m_numStarted = 0;
        return GENTL_CHAIN(m_texts.start, rc, ErrorCodeToName(rc));
    }
    // A previous stop leaves this flag set, and the queue thread would then end after its first
    // pass.
    m_stop = false;
    std::promise<void> initialPass;
    std::future<void> passed = initialPass.get_future();
    m_queueThread = std::thread(
        [this, bufferSize, parts, &initialPass] { QueueAllBuffersFromInputToLwf(bufferSize, parts, &initialPass); });
    // The promise is a local that the thread holds by reference, so this function must not return
    // before it is fulfilled. The wait also means that the buffers already in the input queue have
    // been offered to the driver before completions are collected.
    passed.wait();
    // This one is a boost thread because StopThreads ends it with interrupt(), which std::thread
    // does not have.
    m_grabThread = boost::thread([this, bufferSize, parts] { GrabThreadImageAssembly(bufferSize, parts); });
    return GC_ERR_SUCCESS;
}

// Pops until the input queue is empty. The quotient is the distance between parts: 8,000,000 bytes
// in 4 parts give 2,000,000. A buffer that fails to queue is logged and the next one is still
// tried.
void LwfImageStream::DrainInputToDriver(uint64_t bufferSize, uint64_t parts) {
    BufferStateMachine& machine = *m_pBufferStateMachine;
    while (BUFFER_HANDLE handle = machine.PopInputToFill()) {
        if (const GC_ERROR rc = QueueToDriver(handle, bufferSize / parts, parts); rc) {
            const std::string code = std::to_string(rc);
            GLogger::LogError("", FormatString(m_texts.queueFailed, {code.c_str()}).c_str());
        }
    }
}

void LwfImageStream::QueueAllBuffersFromInputToLwf(uint64_t bufferSize, uint64_t parts,
                                                   std::promise<void>* initialPassDone) {
    DrainInputToDriver(bufferSize, parts);
    initialPassDone->set_value();
    while (!m_stop.load()) {
        // A wake-up with nothing in the queue does no harm, since the drain ends at its first
        // empty pop. The stop flag is looked at again only after this wait has returned.
        m_pBufferStateMachine->WaitForInputBuffer();
        DrainInputToDriver(bufferSize, parts);
    }
}

// Works out from the byte count how many packets of a finished part arrived and whether it has a
// hole. It relies on the fields that the completion has just written to the buffer. The lock is
// released before returning, because the caller takes the same non-recursive mutex again.
bool LwfImageStream::CountPart(Buffer& b, uint64_t payloadPerPacket, uint64_t defaultExpected, uint64_t& previousId) {
    bool incomplete = false;
    {
        std::lock_guard<std::mutex> lock(b.infoLock);
        m_numUnderrun += b.underrunsBefore;
        const uint64_t filled = b.sizeFilled;
        // Rounds the filled bytes up to packets and adds leader and trailer. With 1464 bytes per
        // packet, 1,308,816 filled bytes are 894 packets, or 896 with both ends seen.
        const uint64_t received = filled / payloadPerPacket + (filled % payloadPerPacket ? 1 : 0) +
                                  (b.leaderSeen ? 1 : 0) + (b.trailerSeen ? 1 : 0);
        MapGvspPayloadType(b.payloadType, b);
        uint64_t expected = defaultExpected;
        // With a width of one the trailer's line count serves as a byte count, so a short block is
        // measured by what was sent and not by the buffer's size. A trailer height of 3000 expects
        // 3 packets plus 2.
        if (b.width == 1 && b.trailerSeen) {
            incomplete = filled < b.deliveredImageHeight;
            expected = CeilDiv(b.trailerHeight, payloadPerPacket) + 2;
        } else {
            incomplete = filled < b.dataSize;
        }
        b.incomplete = incomplete;
        // The comparison keeps the unsigned difference from wrapping when more packets arrived
        // than were expected.
        CountFinishedBlockInto(m_streamInfo, previousId, b.frameId, expected > received ? expected - received : 0,
                               received);
    }
    return incomplete;
}

void LwfImageStream::Deliver(BUFFER_HANDLE handle) {
    BufferStateMachine& machine = *m_pBufferStateMachine;
    // In newest-only mode the buffers still waiting for the consumer go back to the input queue
    // first, so that the output queue then holds just this one. The queue thread can hand the
    // returned ones to the driver again.
    const uint64_t mode = m_bufferHandlingMode.load();
    if (mode == kNewestOnly && machine.GetOutputQueueCount() > 0)
        (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, mode, m_isGrabbing.load());
    (void)machine.QueueBufferToOutput(handle);
}

void LwfImageStream::GrabThreadImageAssembly(uint64_t bufferSize, uint64_t parts) {
    if (m_texts.grabStarting) GLogger::LogDebug(m_texts.grabStarting);
    BufferStateMachine& machine = *m_pBufferStateMachine;
    const uint64_t overhead = m_streamInfo.m_extendedId.load() ? kLwfExtendedPacketOverhead : kLwfPacketOverhead;
    const uint64_t packetSize = m_streamInfo.m_packetSize.load();
    // A start succeeded only with room for payload in a packet.
    const uint64_t payloadPerPacket = packetSize > overhead ? packetSize - overhead : 1;
    // Two packets are added for leader and trailer: a part of 1,310,720 bytes at 1464 per packet
    // expects 896 + 2 = 898.
    const uint64_t defaultExpected = CeilDiv(bufferSize / parts, payloadPerPacket) + 2;
    uint64_t previousId = 0;
    // Completed parts per buffer, by the buffer's number: a buffer is whole at its
    // N-th, also when a cancelled part was sent again behind other buffers' parts.
    std::vector<uint64_t> partsDone(machine.GetAnnouncedCount(), 0);
    // Whether any part of the buffer came incomplete: one hole makes the image
    // incomplete, whichever part it is in.
    std::vector<bool> partsIncomplete(machine.GetAnnouncedCount(), false);
    Buffer* last = nullptr;
    for (;;) {
        // The try block sits inside the loop, so an exception costs one pass and not the thread.
        try {
            boost::this_thread::interruption_point();
            machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            boost::this_thread::interruption_point();
            void* handle = nullptr;
            uint32_t bytes = 0;
            const GC_ERROR rc = NextCompletion(&handle, &bytes, kLwfCompletionWaitMs);
            // GC_ERR_IO also stands for a completion that could not be matched to a request or
            // buffer, so the extra test decides whether the driver is really gone.
            if (rc == GC_ERR_IO && DriverLost()) {
                // Nothing will complete again: the consumer's wait ends, the stop still works.
                GLogger::LogError("", m_texts.driverLost);
                machine.KillWaitOnNewBuffer(kLwfDriverLostError);
                // The sleep is an interruption point, so StopThreads can still end the thread from
                // here.
                for (;;) boost::this_thread::sleep_for(boost::chrono::milliseconds(kLwfCompletionWaitMs));
            }
            // Timeouts end here, and so do cancelled requests, which were already sent again
            // before the error was returned.
            if (rc != GC_ERR_SUCCESS || !handle) continue;
            last = HandleToBuffer(handle);
            if (!last) continue;
            bool incomplete = CountPart(*last, payloadPerPacket, defaultExpected, previousId);
            if (parts > 1) {
                std::lock_guard<std::mutex> lock(last->infoLock);
                const uint64_t number = last->announcedIndex;
                if (number >= partsDone.size()) continue;
                if (incomplete) partsIncomplete[number] = true;
                // Until the last part is in, the buffer stays with the driver and nothing is
                // delivered. Both counters are then cleared, because the same buffer number comes
                // round again.
                if (++partsDone[number] < parts) continue;
                incomplete = partsIncomplete[number];
                partsDone[number] = 0;
                partsIncomplete[number] = false;
                last->incomplete = incomplete;
                // Every part's completion overwrites the height with its own, so the last one is
                // scaled up to the whole image: 4 parts of 512 lines give 2048.
                last->height *= parts;
            }
            if (incomplete) ++m_streamInfo.m_cumulativeIncompleteImageCount;
            Deliver(handle);
        } catch (const boost::thread_interrupted&) {
            // The buffer last worked on must not stay marked as being acquired once the thread is
            // gone.
            if (last) {
                std::lock_guard<std::mutex> lock(last->infoLock);
                last->acquiring = false;
            }
            return;
        } catch (const std::exception& e) {
            // The stream still claims to grab: keep taking completions.
            GLogger::LogError("", (std::string(m_texts.grabException) + e.what()).c_str());
        }
    }
}

// Can be called again after a stop, as the destructor does, because joined threads are no longer
// joinable. The flag is set before either join so that the queue thread's loop can end.
void LwfImageStream::StopThreads() {
    m_stop = true;
    if (m_grabThread.joinable()) {
        m_grabThread.interrupt();
        m_grabThread.join();
    }
    if (m_queueThread.joinable()) m_queueThread.join();
}

GC_ERROR LwfImageStream::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return GENTL_RAISE(m_texts.stop, GC_ERR_INVALID_HANDLE, kLwfNotOpen);
    if (!m_isGrabbing.load())
        return GENTL_RAISE(m_texts.stop, GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return GENTL_RAISE(m_texts.stop, GC_ERR_NOT_IMPLEMENTED, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT)
        return GENTL_RAISE(m_texts.stop, GC_ERR_INVALID_INDEX, ErrorCodeToText(GC_ERR_INVALID_INDEX));
    // The threads go first because a completion that comes back cancelled is queued again. A grab
    // thread still running would hand requests back to the driver while the receiver is being
    // stopped.
    StopThreads();
    (void)m_pEngineHal->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
    m_isGrabbing = false;
    m_numStarted = 0;
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode.load(), false);
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
