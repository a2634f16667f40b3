/*
 * Checks and forwards the GenTL calls made on one GEV data stream. A guarded call first tests the
 * open flag, and for most buffer work the buffer state machine pointer too, and returns
 * GC_ERR_INVALID_HANDLE when the test fails. It then goes to the state machine, to a register map
 * over the stream, or to the DataStream and BaseModule implementations, and an error from a direct
 * state machine call gets this class's operation name chained on. Settings and counters are
 * atomics, so GetInfo and SetInfo touch them without a lock. Opening, closing, starting and
 * stopping answer "not implemented" here.
 */
#include "gentl/stream/data_stream_gev.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/info_readers.h"
#include "gentl/stream/stream_reg.h"

namespace GenTL {
namespace {

constexpr const char* kClass = "GenTL::DataStreamGev::";

// Builds the name used in error records: "ReadPort" becomes "GenTL::DataStreamGev::ReadPort". The
// result is a temporary, so its c_str() is valid only to the end of the expression that calls Fn;
// keeping the pointer longer would leave it dangling.
std::string Fn(const char* operation) { return std::string(kClass) + operation; }

// The line comes from the caller because __LINE__ written in here would name this helper and not
// the operation that was refused.
GC_ERROR Stub(const char* operation, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, Fn(operation).c_str(), line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

// A callee of the buffer state machine failed: its code name pushed on its error.
GC_ERROR Pushed(GC_ERROR rc, const char* operation, int line) {
    return ChainError(rc, Fn(operation).c_str(), line, ErrorCodeToName(rc));
}

// The parts between the semicolons are the register address and the length of the XML, both in
// hexadecimal without a prefix, so a size of 4096 would be printed as 1000. The PRIX64 conversion
// requires a 64-bit unsigned argument.
constexpr const char* kUrlFormat =
    "local:SFNC_GenTLDataStream_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;%" PRIX64 "?SchemaVersion=1.0.0";

// The device module behind a device handle, or null.
IDevice* DeviceOf(DEV_HANDLE hDevice) {
    // The handle is validated before HandleModule looks behind it.
    if (!hDevice || ValidateHandle(hDevice) != GC_ERR_SUCCESS) return nullptr;
    // A valid handle can still belong to another kind of module; the dynamic_cast turns that case
    // into null instead of a wrongly typed pointer.
    return dynamic_cast<IDevice*>(HandleModule(hDevice));
}

}  // namespace

// Unpacks the arguments and delegates. The parent handle is used twice, once resolved to its
// module and once as the raw handle. A constructor has no error code to return, so a bad handle
// shows up as a null parent module.
DataStreamGev::DataStreamGev(const ModuleArgs& args)
    : DataStreamGev(args.hal, args.device, DeviceOf(args.parentDevice), args.parentDevice, args.index,
                    args.accessFlag) {}

DataStreamGev::DataStreamGev(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                             DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStream(pParentDevice, hParentDevice),
      m_pHALGev(pHALGev),
      m_pDeviceHandle(pDeviceHandle),
      m_deviceAccessMode(accessMode) {
    // The id is the stream's index as decimal text, so index 0 gives "0".
    m_portInfo.id = std::to_string(index);
    m_portInfo.tlType = "GEV";
    m_portInfo.module = "TLDataStream";
    m_portInfo.portName = "StreamPort";
    // Version 1.0 here has to agree with the SchemaVersion=1.0.0 written in kUrlFormat, since both
    // describe the same XML to the consumer.
    m_urlInfo.schemaVersionMajor = 1;
    m_urlInfo.schemaVersionMinor = 0;
    m_numChunksMax = 0;
    // One announced buffer is the minimum, and an alignment of 1 places no demand on where the
    // consumer's memory starts.
    m_bufAnnounceMin = 1;
    m_bufAlignment = 1;
}

// Any derived part of the object is already destroyed when this body runs, so a thread that uses
// members of a derived class must be stopped in that class's own destructor; the stop below
// protects only the members from this level down.
DataStreamGev::~DataStreamGev() {
    RetireEvents();
    // A receive thread still running would use the stream after it is gone.
    if (m_grabThread.joinable()) {
        // The order matters: interrupt asks the thread to end and join waits until it has. Joining
        // first could wait on a thread nobody has told to stop.
        m_grabThread.interrupt();
        m_grabThread.join();
    }
}

GC_ERROR DataStreamGev::OpenGuard(const char* operation, int line, const char* text) const {
    if (m_isOpen.load()) return GC_ERR_SUCCESS;
    return RaiseError(GC_ERR_INVALID_HANDLE, Fn(operation).c_str(), line, text);
}

// The flag and the pointer must both hold, because the callers dereference m_pBufferStateMachine
// right after this returns success. A missing machine gives the same code and text as a closed
// stream.
GC_ERROR DataStreamGev::BufferGuard(const char* operation, int line, const char* text) const {
    if (m_isOpen.load() && m_pBufferStateMachine) return GC_ERR_SUCCESS;
    return RaiseError(GC_ERR_INVALID_HANDLE, Fn(operation).c_str(), line, text);
}

// A macro and not a function, since it has to return from the calling method and __LINE__ has to
// be that method's line. The do/while(0) makes it one statement, so it can stand under an if
// without braces.
#define TAVRIC_GUARD(operation)                                                                     \
    do {                                                                                            \
        if (GC_ERROR guard = OpenGuard(operation, __LINE__); guard != GC_ERR_SUCCESS) return guard; \
    } while (0)

// The variant for methods that need the state machine: after it, m_pBufferStateMachine can be used
// without another null check.
#define TAVRIC_BUFFER_GUARD(operation)                                                                \
    do {                                                                                              \
        if (GC_ERROR guard = BufferGuard(operation, __LINE__); guard != GC_ERR_SUCCESS) return guard; \
    } while (0)

// ---- Port ----

// A register map over this stream for each access; it keeps nothing.
GC_ERROR DataStreamGev::ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    TAVRIC_GUARD("ReadPort");
    StreamRegImpl map(*this);
    return map.ReadRegister(iAddress, pBuffer, piSize);
}

// A closed stream is refused before the map exists, so no register write can reach the settings of
// a stream that is not open.
GC_ERROR DataStreamGev::WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    TAVRIC_GUARD("WritePort");
    StreamRegImpl map(*this);
    return map.WriteRegister(iAddress, pBuffer, piSize);
}

// Serves the usual two-call pattern: with a null sURL it reports the bytes needed, and with a
// buffer it copies the URL and reports the bytes written. The text is built afresh on each call.
GC_ERROR DataStreamGev::GetPortURL(char* sURL, size_t* piSize) {
    TAVRIC_GUARD("GetPortURL");
    if (!piSize) return GENTL_RAISE(Fn("GetPortURL").c_str(), GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    char url[260] = {};
    const int length = std::snprintf(url, sizeof url, kUrlFormat, kStreamXmlSize);
    // snprintf returns the length the full text would have, so a value of 260 or more means it was
    // cut. The longest URL that fits is 259 characters plus the terminator.
    if (length < 0 || size_t(length) >= sizeof url)
        return GENTL_RAISE(Fn("GetPortURL").c_str(), GC_ERR_ERROR, "snprintf returned with");
    // The size counts the terminating zero, which the memcpy below therefore copies as well.
    const size_t needed = size_t(length) + 1;
    if (!sURL) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    // A buffer that is too small gets nothing written, and *piSize keeps the caller's value; the
    // needed size appears only in the error text.
    if (*piSize < needed)
        return GENTL_RAISE(
            Fn("GetPortURL").c_str(), GC_ERR_BUFFER_TOO_SMALL,
            "*piSize=" + std::to_string(*piSize) + " < len=" + std::to_string(needed) + ". iSize must be >= len");
    std::memcpy(sURL, url, needed);
    *piSize = needed;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGev::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    TAVRIC_GUARD("GetPortInfo");
    // The qualified name bypasses virtual dispatch; an unqualified call would come straight back
    // to this override and recurse. The same holds for the other methods that forward to a base
    // class.
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR DataStreamGev::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    TAVRIC_GUARD("RegisterEvent");
    return DataStream::RegisterEvent(iEventID, phEvent);
}

GC_ERROR DataStreamGev::UnregisterEvent(EVENT_TYPE iEventID) {
    TAVRIC_GUARD("UnregisterEvent");
    return DataStream::UnregisterEvent(iEventID);
}

// The count of 1 matches GetPortURL, which offers a single URL.
GC_ERROR DataStreamGev::GetNumPortURLs(uint32_t* piNumURLs) {
    TAVRIC_GUARD("GetNumPortURLs");
    if (!piNumURLs) return GENTL_RAISE(Fn("GetNumPortURLs").c_str(), GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGev::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                       size_t* piSize) {
    TAVRIC_GUARD("GetPortURLInfo");
    return BaseModule::GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}

// The guard comes first, so a closed stream answers GC_ERR_INVALID_HANDLE and only an open one
// answers GC_ERR_NOT_IMPLEMENTED.
GC_ERROR DataStreamGev::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    TAVRIC_GUARD("ReadPortStacked");
    return Stub("ReadPortStacked", __LINE__);
}

GC_ERROR DataStreamGev::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    TAVRIC_GUARD("WritePortStacked");
    return Stub("WritePortStacked", __LINE__);
}

// ---- Transport operations this class leaves to the transports ----

GC_ERROR DataStreamGev::Open(IHALGvsp*) { return Stub("Open", __LINE__); }
// Like Open and the acquisition calls around it, this has no open check: the answer is
// GC_ERR_NOT_IMPLEMENTED whatever the stream's state.
GC_ERROR DataStreamGev::Close() { return Stub("Close", __LINE__); }
GC_ERROR DataStreamGev::StartAcquisition(ACQ_START_FLAGS, uint64_t) { return StoreBareError(GC_ERR_NOT_IMPLEMENTED); }
GC_ERROR DataStreamGev::StopAcquisition(ACQ_STOP_FLAGS) { return StoreBareError(GC_ERR_NOT_IMPLEMENTED); }
GC_ERROR DataStreamGev::SetupResendRetryParams(uint64_t, double, const char*, const char*, int32_t, int32_t) {
    return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
}
bool DataStreamGev::IsOpen() { return m_isOpen.load(); }

// ---- Buffers ----

GC_ERROR DataStreamGev::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    TAVRIC_BUFFER_GUARD("AnnounceBuffer");
    // The out pointer is tested before the memory, so with both null the error names phBuffer. The
    // null memory test below answers GC_ERR_INVALID_PARAMETER before the state machine could give
    // its own -1015.
    if (!phBuffer) return GENTL_RAISE(Fn("AnnounceBuffer").c_str(), GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(Fn("AnnounceBuffer").c_str(), GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    // The set of announced buffers may not grow while the engine is grabbing. The test comes
    // before the state machine is called, so a refusal leaves the announced list as it was.
    if (m_isGrabbing.load())
        return GENTL_RAISE(Fn("AnnounceBuffer").c_str(), GC_ERR_BUSY, "acquisition engine is already grabbing");
    const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, "AnnounceBuffer", __LINE__);
}

GC_ERROR DataStreamGev::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    TAVRIC_BUFFER_GUARD("AllocAndAnnounceBuffer");
    if (!phBuffer)
        return GENTL_RAISE(Fn("AllocAndAnnounceBuffer").c_str(), GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load())
        return GENTL_RAISE(Fn("AllocAndAnnounceBuffer").c_str(), GC_ERR_BUSY, "acquisition engine is already grabbing");
    // Size 0 is passed on unchecked because the state machine accepts it for memory it allocates
    // itself, whereas announcing the consumer's memory with size 0 is refused there with -1009.
    const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, "AllocAndAnnounceBuffer", __LINE__);
}

GC_ERROR DataStreamGev::QueueBuffer(BUFFER_HANDLE hBuffer) {
    TAVRIC_BUFFER_GUARD("QueueBuffer");
    if (!hBuffer) return GENTL_RAISE(Fn("QueueBuffer").c_str(), GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    // The second argument says whether buffers in the Fill state belong to the engine. While
    // grabbing on a stream that does not take back such buffers it is true, and queueing a Fill
    // buffer fails with -1022. When not grabbing, or when TakesBackBuffersBeingFilled() is true,
    // it is false and the buffer moves from the fill list to the input queue.
    const GC_ERROR rc =
        m_pBufferStateMachine->QueueConsumerBuffer(hBuffer, m_isGrabbing.load() && !TakesBackBuffersBeingFilled());
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, "QueueBuffer", __LINE__);
}

GC_ERROR DataStreamGev::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    TAVRIC_BUFFER_GUARD("RevokeBuffer");
    return DataStream::RevokeBuffer(hBuffer, ppBuffer, ppPrivate);
}

// Grabbing is not refused outright here, because it depends on the operation: the state machine
// rejects 2, 4, 1002 and 1003 while grabbing and lets the others run. The handling mode and the
// grabbing flag are each read once, so the flush works with the values from the moment of the
// call.
GC_ERROR DataStreamGev::FlushQueue(ACQ_QUEUE_TYPE iOperation) {
    if (GC_ERROR guard = BufferGuard("FlushQueue", __LINE__, "the data stream is not open")) return guard;
    const GC_ERROR rc = m_pBufferStateMachine->FlushQueue(iOperation, m_bufferHandlingMode.load(), m_isGrabbing.load());
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, "FlushQueue", __LINE__);
}

GC_ERROR DataStreamGev::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    TAVRIC_BUFFER_GUARD("GetBufferID");
    return DataStream::GetBufferID(iIndex, phBuffer);
}

GC_ERROR DataStreamGev::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
    TAVRIC_GUARD("GetBufferInfo");
    return DataStream::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR DataStreamGev::GetBufferChunkData(BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
    TAVRIC_GUARD("GetBufferChunkData");
    return Stub("GetBufferChunkData", __LINE__);
}

GC_ERROR DataStreamGev::GetParentDev(DEV_HANDLE* phDevice) {
    TAVRIC_GUARD("GetParentDev");
    return DataStream::GetParentDev(phDevice);
}

// ---- Stream information ----

GC_ERROR DataStreamGev::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    TAVRIC_GUARD("GetInfo");
    // Each case names the type it reports, and that type selects how SetInfo writes the value. The
    // braces make the compiler reject a narrowing conversion, so changing a field to a wider type
    // fails to build instead of silently cutting values.
    InfoUtility& info = m_infoUtility;
    const StreamInfo& s = m_streamInfo;
    switch (iInfoCmd) {
        case STREAM_INFO_PAYLOAD_SIZE: {
            // The read's own result is not looked at: a camera without the register
            // answers 0.
            uint32_t payloadSize = 0;
            // Each query reads the camera again, as nothing is cached. Without a HAL pointer no
            // read is tried and the answer is likewise 0.
            if (m_pHALGev) (void)m_pHALGev->ReadReg(m_pDeviceHandle, kPayloadSizeRegister, &payloadSize);
            return info.SetInfo(uint64_t{payloadSize}, piType, pBuffer, piSize);
        }
        case STREAM_INFO_BUFFER_HANDLING_MODE:
            // Parentheses instead of braces, because uint64_t to int64_t counts as narrowing.
            // SetInfo stores only 0 to 2, so the sign cannot change.
            return info.SetInfo(int64_t(m_bufferHandlingMode.load()), piType, pBuffer, piSize);
        case STREAM_INFO_MISSED_IMAGE_COUNT:
            return info.SetInfo(uint64_t{s.m_missedImageCount.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_MISSED_PACKET_COUNT:
            return info.SetInfo(uint64_t{s.m_missedPacketCount.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT:
            return info.SetInfo(uint64_t{s.m_cumulativeMissedImageCount.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT:
            return info.SetInfo(uint64_t{s.m_cumulativeIncompleteImageCount.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_PACKET_RESEND_ENABLE:
            return info.SetInfo(bool8_t{s.m_packetResendEnable.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_AUTO_PACKET_SIZE_ENABLE:
            return info.SetInfo(bool8_t{s.m_autoNegotiatePacketSize.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_MAX_RESEND_REQUESTS:
            return info.SetInfo(uint32_t{s.m_maxResendRequestsPerImage.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_MULTICAST_ENABLE:
            return info.SetInfo(bool8_t{s.m_multicastEnable.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_OUTPUT_FORMAT:
            return info.SetInfo(int64_t{s.m_evsOutputFormat.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_BIT_DEPTH:
            return info.SetInfo(int64_t{s.m_evsBitDepth.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME:
            return info.SetInfo(uint32_t{s.m_frameGeneratorAccumTimeUs.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_FRAME_GENERATOR_FPS:
            return info.SetInfo(double{s.m_frameGeneratorFps.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_COLOR_THEME:
            return info.SetInfo(int64_t{s.m_evsColorTheme.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_EVENT_RATE:
            return info.SetInfo(double{s.m_evsEventRate.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_GVSP_FRAME_RATE:
            return info.SetInfo(double{s.m_evsGvspFrameRate.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_LINK_THROUGHPUT:
            return info.SetInfo(double{s.m_evsLinkThroughput.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE:
            return info.SetInfo(uint64_t{s.m_evsEventBufferPoolSizeMB.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET:
            return info.SetInfo(uint32_t{s.m_frameGeneratorAccumTimePreset.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_CUSTOM_1024:
            return info.SetInfo(uint32_t{s.m_info1024.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_MULTIPART_NUM_PARTS:
            return info.SetInfo(uint64_t{s.m_multipartNumParts.load()}, piType, pBuffer, piSize);
        default:
            return DataStream::GetInfo(iInfoCmd, piType, pBuffer, piSize);
    }
}

namespace {

// Reads a value of the field's type and stores it (the field unchanged on failure).
template <typename Field, typename Value>
GC_ERROR Store(GC_ERROR (*reader)(INFO_DATATYPE, const void*, uint64_t, Value*), std::atomic<Field>& field,
               INFO_DATATYPE iType, const void* pBuffer, size_t iSize) {
    // Value follows from the chosen reader and Field from the atomic, so the two may differ; the
    // cast happens only after the reader has accepted the data. No range is checked here beyond
    // what the reader itself does.
    Value v{};
    const GC_ERROR rc = reader(iType, pBuffer, iSize, &v);
    if (rc == GC_ERR_SUCCESS) field.store(static_cast<Field>(v));
    return rc;
}

}  // namespace

GC_ERROR DataStreamGev::SetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) {
    TAVRIC_GUARD("SetInfo");
    StreamInfo& s = m_streamInfo;
    switch (iInfoCmd) {
        case STREAM_INFO_BUFFER_HANDLING_MODE: {
            // The range test below needs eight readable bytes, so a shorter value is refused even
            // if its type would fit. The memcpy then puts no alignment demand on the caller's
            // pointer.
            if (!pBuffer || iSize < 8) return StoreBareError(GC_ERR_INVALID_BUFFER);
            uint64_t raw = 0;
            std::memcpy(&raw, pBuffer, sizeof raw);
            // Comparing as unsigned covers both ends at once: 3 is too large, and -1 reads as 2^64
            // - 1 and is refused too. Only 0, 1 and 2 pass.
            if (raw > kNewestOnly) return StoreBareError(GC_ERR_INVALID_INDEX);
            int64_t mode = 0;
            // The raw copy served only the range test. The stored value comes from the typed
            // reader, so a type it does not accept returns its error and leaves the mode
            // unchanged.
            const GC_ERROR rc = GetInfoValueInt64(iType, pBuffer, iSize, &mode);
            if (rc == GC_ERR_SUCCESS) m_bufferHandlingMode.store(uint64_t(mode));
            return rc;
        }
        case STREAM_INFO_PACKET_RESEND_ENABLE:
            return Store(GetInfoValueBool8, s.m_packetResendEnable, iType, pBuffer, iSize);
        case STREAM_INFO_AUTO_PACKET_SIZE_ENABLE:
            return Store(GetInfoValueBool8, s.m_autoNegotiatePacketSize, iType, pBuffer, iSize);
        case STREAM_INFO_MAX_RESEND_REQUESTS:
            return Store(GetInfoValueUInt32, s.m_maxResendRequestsPerImage, iType, pBuffer, iSize);
        case STREAM_INFO_MULTICAST_ENABLE:
            return Store(GetInfoValueBool8, s.m_multicastEnable, iType, pBuffer, iSize);
        case STREAM_INFO_EVS_OUTPUT_FORMAT:
            return Store(GetInfoValueInt64, s.m_evsOutputFormat, iType, pBuffer, iSize);
        case STREAM_INFO_EVS_BIT_DEPTH:
            return Store(GetInfoValueInt64, s.m_evsBitDepth, iType, pBuffer, iSize);
        case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME:
            return Store(GetInfoValueUInt32, s.m_frameGeneratorAccumTimeUs, iType, pBuffer, iSize);
        case STREAM_INFO_FRAME_GENERATOR_FPS:
            return Store(GetInfoValueFloat64, s.m_frameGeneratorFps, iType, pBuffer, iSize);
        case STREAM_INFO_EVS_COLOR_THEME:
            return Store(GetInfoValueInt64, s.m_evsColorTheme, iType, pBuffer, iSize);
        case STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE:
            return Store(GetInfoValueUInt64, s.m_evsEventBufferPoolSizeMB, iType, pBuffer, iSize);
        case STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET:
            return Store(GetInfoValueUInt32, s.m_frameGeneratorAccumTimePreset, iType, pBuffer, iSize);
        case STREAM_INFO_CUSTOM_1024:
            return Store(GetInfoValueUInt32, s.m_info1024, iType, pBuffer, iSize);
        case STREAM_INFO_MULTIPART_NUM_PARTS:
            return Store(GetInfoValueUInt64, s.m_multipartNumParts, iType, pBuffer, iSize);
        default:
            // Values the stream only reports, such as the missed image counts and the event rate,
            // have no case above, so an attempt to set them is answered by the base class.
            return DataStream::SetInfo(iInfoCmd, iType, pBuffer, iSize);
    }
}

}  // namespace GenTL
