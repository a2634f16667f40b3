// The data-stream functions of the C interface: the handle must name a stream
// module (GenTL::IDataStream) and, where a function takes one, the buffer handle a
// buffer module (GenTL::IBuffer); each makes one call and returns its answer
// unchanged (pass-through frame). DSClose frees only the handle (the stream stays
// with its device). Chunk data and multi-part buffers are not offered: those three
// functions refuse without looking at anything, before GCInitLib too.
// The three GenTL:: extensions are C++ functions (exported under their decorated
// names); DSSetupResendRetryParams stores a refused handle as the bare error only.

#include <algorithm>
#include <cstdint>

#include "gentl/api/gentl.h"
#include "gentl/exports/export_frame.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/idata_stream.h"

namespace GenTL {

namespace {

// The frame of the functions that take a stream and a buffer handle: both
// validated in turn, then both types tested before anything is called.
template <class Call>
GC_ERROR StreamAndBufferFrame(const CallSite& site, void* hDataStream, void* hBuffer, Call&& call) noexcept {
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        const InsideModule within(site, hDataStream);
        if (const GC_ERROR rc = within.Refused()) return rc;
        if (const GC_ERROR rc = CheckHandle(CallSite{site.function, __LINE__}, hBuffer)) return rc;
        IDataStream* stream = ModuleAs<IDataStream>(hDataStream);
        if (!stream || !ModuleAs<IBuffer>(hBuffer)) return StoreBareError(GC_ERR_INVALID_HANDLE);
        return call(*stream);
    });
}

// A call that changes the stream's acquisition or its buffers, under its control lock.
template <class Call>
GC_ERROR Controlled(IDataStream& stream, Call&& call) {
    const std::lock_guard<std::mutex> control(stream.ControlLock());
    return call();
}

constexpr uint64_t kLeaderWaitSliceMs = 100;

GC_ERROR Refuse(const CallSite& site) {
    return Guarded(site, [&]() -> GC_ERROR {
        return RaiseError(GC_ERR_NOT_IMPLEMENTED, site.function, site.line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
    });
}

}  // namespace

extern "C" {

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return PassThroughFrame<IDataStream>(
        GENTL_CALL_SITE("GenTL::DSAnnounceBuffer"), hDataStream, [&](IDataStream& stream) {
            return Controlled(stream, [&] { return stream.AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); });
        });
}

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return PassThroughFrame<IDataStream>(
        GENTL_CALL_SITE("GenTL::DSAllocAndAnnounceBuffer"), hDataStream, [&](IDataStream& stream) {
            return Controlled(stream, [&] { return stream.AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer); });
        });
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    return PassThroughFrame<IDataStream>(GENTL_CALL_SITE("GenTL::DSFlushQueue"), hDataStream, [&](IDataStream& stream) {
        return Controlled(stream, [&] { return stream.FlushQueue(iOperation); });
    });
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    return PassThroughFrame<IDataStream>(
        GENTL_CALL_SITE("GenTL::DSStartAcquisition"), hDataStream, [&](IDataStream& stream) {
            return Controlled(stream, [&] { return stream.StartAcquisition(iStartFlags, iNumToAcquire); });
        });
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    return PassThroughFrame<IDataStream>(
        GENTL_CALL_SITE("GenTL::DSStopAcquisition"), hDataStream,
        [&](IDataStream& stream) { return Controlled(stream, [&] { return stream.StopAcquisition(iStopFlags); }); });
}

GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) {
    return PassThroughFrame<IDataStream>(GENTL_CALL_SITE("GenTL::DSGetInfo"), hDataStream, [&](IDataStream& stream) {
        return stream.GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    return PassThroughFrame<IDataStream>(GENTL_CALL_SITE("GenTL::DSGetBufferID"), hDataStream,
                                         [&](IDataStream& stream) { return stream.GetBufferID(iIndex, phBuffer); });
}

// The stream's refusal to close (it is acquiring) stays only on the stored error;
// the handle is freed either way.
// Of several threads closing one stream handle, the one that claims it closes the
// stream and frees the handle; the others find it closed (-1006).
GC_ERROR DSClose(DS_HANDLE hDataStream) {
    const CallSite site = GENTL_CALL_SITE("GenTL::DSClose");
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        const std::lock_guard<std::recursive_mutex> closing(ModuleCloseMutex());
        if (const GC_ERROR rc = ClaimHandleForClose(hDataStream))
            return ChainError(rc, site.function, site.line, ErrorCodeToName(rc));
        IDataStream* stream = ModuleAs<IDataStream>(hDataStream);
        if (!stream) {
            ReleaseHandleClaim(hDataStream);
            return StoreBareError(GC_ERR_INVALID_HANDLE);
        }
        (void)Controlled(*stream, [&] { return stream->Close(); });
        const GC_ERROR freed = DeleteHandle(hDataStream);
        // The stream stays with its device, for the next DevOpenDataStream.
        ReopenModuleCalls(stream);
        return freed;
    });
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate) {
    return StreamAndBufferFrame(
        GENTL_CALL_SITE("GenTL::DSRevokeBuffer"), hDataStream, hBuffer, [&](IDataStream& stream) {
            return Controlled(stream, [&] { return stream.RevokeBuffer(hBuffer, pBuffer, pPrivate); });
        });
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    return StreamAndBufferFrame(GENTL_CALL_SITE("GenTL::DSQueueBuffer"), hDataStream, hBuffer,
                                [&](IDataStream& stream) { return stream.QueueBuffer(hBuffer); });
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pBuffer, size_t* piSize) {
    return StreamAndBufferFrame(
        GENTL_CALL_SITE("GenTL::DSGetBufferInfo"), hDataStream, hBuffer,
        [&](IDataStream& stream) { return stream.GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice) {
    return PassThroughFrame<IDataStream>(GENTL_CALL_SITE("GenTL::DSGetParentDev"), hDataStream,
                                         [&](IDataStream& stream) { return stream.GetParentDev(phDevice); });
}

GC_ERROR DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
    return Refuse(GENTL_CALL_SITE("GenTL::DSGetBufferChunkData"));
}

GC_ERROR DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*) {
    return Refuse(GENTL_CALL_SITE("GenTL::DSGetNumBufferParts"));
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return Refuse(GENTL_CALL_SITE("GenTL::DSGetBufferPartInfo"));
}

}  // extern "C"

// The wait may be long (all ones: until the next leader, however late): it waits in
// slices, so that a close of the stream or of its device, which waits for the calls
// inside, ends it (-1012) instead of waiting behind it. A leader that comes between
// two slices is kept for the next one.
int DSWaitForNextLeader(void* hDataStream, uint64_t timeoutMs) {
    return PassThroughFrame<IDataStream>(GENTL_CALL_SITE("GenTL::DSWaitForNextLeader"), hDataStream,
                                         [&](IDataStream& stream) -> GC_ERROR {
                                             constexpr uint64_t kNoLimit = ~uint64_t{0};
                                             // Longer than 32 bits (but all ones) is refused by the stream itself.
                                             if (timeoutMs != kNoLimit && timeoutMs > 0xFFFFFFFFULL)
                                                 return stream.WaitForNextLeader(timeoutMs);
                                             uint64_t left = timeoutMs;
                                             for (;;) {
                                                 const uint64_t slice = std::min(left, kLeaderWaitSliceMs);
                                                 const GC_ERROR rc = stream.WaitForNextLeader(slice);
                                                 if (rc != GC_ERR_TIMEOUT || left == slice) return rc;
                                                 if (ModuleCallsRefused(&stream))
                                                     return StoreError(GC_ERR_ABORT, "the data stream is being closed");
                                                 if (left != kNoLimit) left -= slice;
                                             }
                                         });
}

int DSResetWaitForNextLeader(void* hDataStream) {
    return PassThroughFrame<IDataStream>(GENTL_CALL_SITE("GenTL::DSResetWaitForNextLeader"), hDataStream,
                                         [&](IDataStream& stream) { return stream.ResetWaitForNextLeader(); });
}

int DSSetupResendRetryParams(void* hDataStream, uint64_t packetResendWindowFrames, double frameRate,
                             const char* serialNumber, const char* firmwareVersion, int width, int height) {
    const CallSite site = GENTL_CALL_SITE("GenTL::DSSetupResendRetryParams");
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        IBaseModule* entered = nullptr;
        if (const GC_ERROR rc = EnterModuleCall(hDataStream, &entered)) return StoreBareError(rc);
        const struct Leave {
            IBaseModule* module;
            ~Leave() { LeaveModuleCall(module); }
        } leave{entered};
        IDataStream* stream = ModuleAs<IDataStream>(hDataStream);
        if (!stream) return StoreBareError(GC_ERR_INVALID_HANDLE);
        return stream->SetupResendRetryParams(packetResendWindowFrames, frameRate, serialNumber, firmwareVersion, width,
                                              height);
    });
}

}  // namespace GenTL
