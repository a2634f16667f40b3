/*
 * Carries the data-stream operations to the producer, each with the stream handle from TLBase as
 * first argument. Buffers are announced, queued and in the end revoked through handles the
 * producer gives out; this class keeps no record of them, so the caller must hold on to each one.
 * The buffer queries of Pellix::GetInfo also pass through here.
 */
#include "sdk/foundation/TLDataStream.h"

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

// Does not call DSClose, so deleting the wrapper first leaves the stream open with its handle lost
// here.
TLDataStream::~TLDataStream() = default;

// The handle is passed by value and stays in the wrapper, so no other stream operation may follow
// a successful close.
GC_ERROR TLDataStream::DSClose() { return Producer().DSClose(handle_); }
// The caller supplies the memory here and must keep it alive until DSRevokeBuffer; with
// DSAllocAndAnnounceBuffer the producer supplies it.
GC_ERROR TLDataStream::DSAnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return Producer().DSAnnounceBuffer(handle_, pBuffer, iSize, pPrivate, phBuffer);
}
GC_ERROR TLDataStream::DSAllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return Producer().DSAllocAndAnnounceBuffer(handle_, iSize, pPrivate, phBuffer);
}
GC_ERROR TLDataStream::DSQueueBuffer(BUFFER_HANDLE hBuffer) { return Producer().DSQueueBuffer(handle_, hBuffer); }
GC_ERROR TLDataStream::DSRevokeBuffer(BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate) {
    return Producer().DSRevokeBuffer(handle_, hBuffer, pBuffer, pPrivate);
}
GC_ERROR TLDataStream::DSFlushQueue(ACQ_QUEUE_TYPE iOperation) { return Producer().DSFlushQueue(handle_, iOperation); }
GC_ERROR TLDataStream::DSGetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Producer().DSGetInfo(handle_, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLDataStream::DSGetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    return Producer().DSGetBufferID(handle_, iIndex, phBuffer);
}
// Two handles go down: the stream's own and the buffer's, which must have been announced on this
// stream.
GC_ERROR TLDataStream::DSGetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
    return Producer().DSGetBufferInfo(handle_, hBuffer, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLDataStream::DSStartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    return Producer().DSStartAcquisition(handle_, iStartFlags, iNumToAcquire);
}
GC_ERROR TLDataStream::DSStopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    return Producer().DSStopAcquisition(handle_, iStopFlags);
}
GC_ERROR TLDataStream::DSGetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) {
    return Producer().DSGetBufferChunkData(handle_, hBuffer, pChunkData, piNumChunks);
}
GC_ERROR TLDataStream::DSWaitForNextLeader(uint64_t timeoutMs) {
    return Producer().DSWaitForNextLeader(handle_, timeoutMs);
}
GC_ERROR TLDataStream::DSResetWaitForNextLeader() { return Producer().DSResetWaitForNextLeader(handle_); }
// Both strings go down as bare pointers, so they must stay valid for the whole call.
GC_ERROR TLDataStream::DSSetupResendRetryParams(uint64_t packetResendWindowFrames, double frameRate,
                                                const char* serialNumber, const char* firmwareVersion, int width,
                                                int height) {
    return Producer().DSSetupResendRetryParams(handle_, packetResendWindowFrames, frameRate, serialNumber,
                                               firmwareVersion, width, height);
}

}  // namespace Pellix
