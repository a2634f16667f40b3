#pragma once
// GenTL::IDataStream: the data-stream interface behind every DS_HANDLE; the DS
// functions of the C interface reach a stream only through it. After the
// IBaseModule operations come, in this order, the stream's own. Every operation
// returns a GC_ERROR code and leaves its own error for the calling thread when it
// fails.
//
// Open takes the stream-channel receiver to use, or null for the stream to make its
// own (DevOpenDataStream passes null).

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "gentl/modules/ibase_module.h"

namespace GenTL {

class IHALGvsp;

class IDataStream : public IBaseModule {
public:
    virtual GC_ERROR Open(IHALGvsp* pReceiver) = 0;
    virtual GC_ERROR Close() = 0;
    virtual GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) = 0;
    virtual GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) = 0;
    virtual GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) = 0;
    virtual GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = 0;
    virtual GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) = 0;
    virtual GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) = 0;
    virtual GC_ERROR GetParentDev(DEV_HANDLE* phDevice) = 0;
    virtual bool IsOpen() = 0;
    virtual GC_ERROR WaitForNextLeader(uint64_t iTimeout) = 0;
    virtual GC_ERROR ResetWaitForNextLeader() = 0;
    virtual GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                            const char* firmwareVersion, int32_t width, int32_t height) = 0;

    // Held by the C interface's start, stop, flush, announce, revoke and close of the
    // stream: of two such calls at once the second runs after the first (a second
    // stop then finds the stream stopped).
    std::mutex& ControlLock() { return m_controlLock; }

private:
    std::mutex m_controlLock;
};

}  // namespace GenTL
