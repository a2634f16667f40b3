#pragma once
// GenTL::DataStreamGev: the base of every GigE Vision data stream (UDP, TCP, RDMA,
// driver-assisted, event-sensor). Over GenTL::DataStream it adds:
//
//   - the open guard: while the stream is closed the operations below fail with
//     -1006 "DataStream is not open" ("the data stream is not open" for FlushQueue)
//     before looking at any argument; the buffer operations (announce, queue, revoke,
//     flush, buffer ids) refuse the same way while the class has installed no
//     buffer state machine;
//   - no announcing while grabbing (-1022 "acquisition engine is already grabbing");
//   - the custom STREAM_INFO commands 1001..1026 over GenTL::StreamInfo, and
//     STREAM_INFO_PAYLOAD_SIZE read from the camera's register 0x10200000 (0 when
//     that read fails);
//   - the stream port's URL ("local:...;F0F00000;C011?SchemaVersion=1.0.0") and its
//     registers: ReadPort and WritePort go to a StreamRegImpl made over this stream
//     for each access (gentl/stream/stream_reg.h);
//   - what the engines share with the GenTL side: the GVCP layer, the receive thread,
//     the in-flight buffer list and the device access mode.
//
// It cannot stream: Open and Close answer -1003 (stub message), StartAcquisition,
// StopAcquisition and SetupResendRetryParams -1003 with the standard text. A
// transport sets and clears m_isOpen in its Open and Close, runs its receive thread
// in m_grabThread and stops it (interrupt, join) before acquisition ends, zeroes
// m_missedImageCount and m_missedPacketCount at each StartAcquisition, and keeps
// m_inFlightBuffers only under m_inFlightMutex. GetInfo and SetInfo are virtual, so a
// transport answers its own commands (the RDMA stream's 1012, 1013) before this class.
//
// Threads: consumer threads call in at any time with no lock of this class; m_isOpen
//          and every StreamInfo field are atomics. m_inFlightMutex is taken only by
//          engine code.
// Ownership: m_pHALGev and m_pDeviceHandle are borrowed from the device, which
//          outlives the stream. The destructor interrupts and joins a receive thread
//          still running (it never detaches one).

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include <boost/thread/thread.hpp>

#include "gentl/modules/module_factory.h"
#include "gentl/stream/data_stream.h"
#include "gentl/stream/stream_info.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

// The stream XML document at 0xF0F00000 of the stream port, its length in bytes.
inline constexpr uint64_t kStreamXmlSize = 49169;
inline constexpr uint32_t kStreamXmlAddress = 0xF0F00000;
// The camera register the payload size is read from.
inline constexpr uint32_t kPayloadSizeRegister = 0x10200000;

class DataStreamGev : public DataStream {
public:
    // index: the stream index (0..4), answered as STREAM_INFO_ID; accessMode: the
    // GenTL device access flag the device was opened with. hParentDevice is the
    // device's GenTL handle that GetParentDev answers.
    DataStreamGev(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                  uint32_t index, uint32_t accessMode);
    // As the device's module factory hands a stream maker its arguments: the parent
    // device is the module behind args.parentDevice (none when that is not a live
    // device handle, which the data-stream constructor refuses).
    explicit DataStreamGev(const ModuleArgs& args);
    ~DataStreamGev() override;

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    GC_ERROR Open(IHALGvsp* pReceiver) override;  // -1003
    GC_ERROR Close() override;                    // -1003
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) override;
    GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) override;
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    GC_ERROR GetParentDev(DEV_HANDLE* phDevice) override;
    bool IsOpen() override;
    GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                    const char* firmwareVersion, int32_t width, int32_t height) override;
    GC_ERROR SetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) override;

    StreamInfo& GetStreamInfo() { return m_streamInfo; }

protected:
    // Whether the engine lets go of a buffer it fills when the consumer queues that
    // buffer again while the stream grabs (it checks the buffer's state before each
    // write: the socket UDP engines). Otherwise, such a queue is refused (-1022):
    // the engine, the camera's connection or the driver is still writing it.
    virtual bool TakesBackBuffersBeingFilled() const { return false; }

    // -1006 with the guard's text when the stream is closed; 0 when open.
    GC_ERROR OpenGuard(const char* operation, int line, const char* text = "DataStream is not open") const;
    // The same for the operations on the buffer state machine, which also refuse an
    // open stream whose class installed no machine: such a stream counts as closed.
    GC_ERROR BufferGuard(const char* operation, int line, const char* text = "DataStream is not open") const;

    IHALGev* const m_pHALGev;
    DeviceHandle* const m_pDeviceHandle;
    boost::thread m_grabThread;
    StreamInfo m_streamInfo;
    std::atomic<bool> m_isOpen{false};
    std::list<BUFFER_HANDLE> m_inFlightBuffers;  // guarded by m_inFlightMutex
    std::mutex m_inFlightMutex;
    const uint32_t m_deviceAccessMode;
};

}  // namespace GenTL
