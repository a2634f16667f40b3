/*
 * Declares the calls on a data stream on top of the port and event calls that TLBase gives its
 * derived wrappers. A typical run announces buffers, queues them and starts acquisition, and later
 * stops, flushes, revokes and closes. The methods are virtual, so a derived class can replace
 * single calls, and results come back as GC_ERROR codes.
 */
#pragma once
// Pellix::TLDataStream: one opened data-stream module (see TLBase for the rules).
// Buffer handles are plain values passed through. The last three operations
// forward to the producer's GenTL:: extensions.

#include "sdk/foundation/TLBase.h"

namespace Pellix {

class TLDataStream : public TLBase {
public:
    // Explicit, so that a bare void* does not turn into a wrapper unnoticed. Without an argument
    // the handle is null, and nothing in this class sets it later.
    explicit TLDataStream(void* handle = nullptr) : TLBase(handle) {}
    ~TLDataStream() override;

    virtual GenTL::GC_ERROR DSClose();
    virtual GenTL::GC_ERROR DSAnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate,
                                             GenTL::BUFFER_HANDLE* phBuffer);
    virtual GenTL::GC_ERROR DSAllocAndAnnounceBuffer(size_t iSize, void* pPrivate, GenTL::BUFFER_HANDLE* phBuffer);
    virtual GenTL::GC_ERROR DSQueueBuffer(GenTL::BUFFER_HANDLE hBuffer);
    // The two out-parameters hand back the buffer address and the private pointer given when the
    // buffer was announced.
    virtual GenTL::GC_ERROR DSRevokeBuffer(GenTL::BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate);
    virtual GenTL::GC_ERROR DSFlushQueue(GenTL::ACQ_QUEUE_TYPE iOperation);
    virtual GenTL::GC_ERROR DSGetInfo(GenTL::STREAM_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize);
    virtual GenTL::GC_ERROR DSGetBufferID(uint32_t iIndex, GenTL::BUFFER_HANDLE* phBuffer);
    virtual GenTL::GC_ERROR DSGetBufferInfo(GenTL::BUFFER_HANDLE hBuffer, GenTL::BUFFER_INFO_CMD iInfoCmd,
                                            GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    virtual GenTL::GC_ERROR DSStartAcquisition(GenTL::ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
    virtual GenTL::GC_ERROR DSStopAcquisition(GenTL::ACQ_STOP_FLAGS iStopFlags);
    // piNumChunks works both ways: the room in pChunkData on entry, the number of entries on
    // return.
    virtual GenTL::GC_ERROR DSGetBufferChunkData(GenTL::BUFFER_HANDLE hBuffer, GenTL::SINGLE_CHUNK_DATA* pChunkData,
                                                 size_t* piNumChunks);
    virtual GenTL::GC_ERROR DSWaitForNextLeader(uint64_t timeoutMs);
    virtual GenTL::GC_ERROR DSResetWaitForNextLeader();
    virtual GenTL::GC_ERROR DSSetupResendRetryParams(uint64_t packetResendWindowFrames, double frameRate,
                                                     const char* serialNumber, const char* firmwareVersion, int width,
                                                     int height);
};

}  // namespace Pellix
