#include "sdk/device/StreamStart.h"

#include <Pellix/GenApiCustom.h>

#include <GenApi/Pointer.h>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kCleanup = "Pellix::CleanupAnnouncedBuffersOnStartFailure";
constexpr uint64_t kFewestBuffers = 10;
constexpr uint64_t kMostBuffers = 1000;

uint64_t AutoCount(GenApi::INodeMap* remote, uint64_t size, uint64_t factor) {
    GenApi::CIntegerPtr throughput = remote->GetNode("DeviceMaxThroughput");
    uint64_t n = static_cast<uint64_t>(throughput->GetValue(false, false)) * factor;
    n /= 1000;
    n /= size;
    if (n <= kFewestBuffers) return kFewestBuffers;
    if (n >= kMostBuffers) return kMostBuffers;
    return n;
}

// The producer's count of announced buffers; negative when the node cannot be read.
int64_t AnnouncedCount(GenApi::INodeMap* map) {
    GenApi::CIntegerPtr count = map->GetNode("StreamAnnouncedBufferCount");
    if (!GenApi::IsReadable(count)) return -1;
    return count->GetValue(false, false);
}

}  // namespace

uint64_t CalculateAutoNumberOfBuffers(GenApi::INodeMap* remote, uint64_t payloadSize) {
    return AutoCount(remote, payloadSize, 40);
}

uint64_t CalculateAutoNumberOfBuffersEVS(GenApi::INodeMap* remote, uint64_t bufferSize) {
    return AutoCount(remote, bufferSize, 1000);
}

bool IsReadWriteAccess(GenApi::INodeMap* tlDevice) {
    return GetNodeValue<GenICam::gcstring>(tlDevice, "DeviceAccessStatus") == "ReadWrite";
}

void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream) {
    GenTL::GC_ERROR rc = stream->GetTLDataStream()->DSFlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to flush queue", kFile, kCleanup, "DSFlushQueue", __LINE__);
    RevokeAnnouncedBuffers(stream, kCleanup);
}

void RevokeAnnouncedBuffers(StreamInfo* stream, const char* function) {
    GenApi::INodeMap* map = stream->GetNodeMap();
    if (!map)
        ThrowGenTLError(GenTL::GC_ERR_INVALID_HANDLE, "Unable to get TLDatastream nodemap, NULL returned", kFile,
                        function, "GetNodeMap", __LINE__);
    TLDataStream* wrapper = stream->GetTLDataStream();
    // Every pass takes one buffer off the producer's list, so the loop ends with it;
    // the count is read anew (its register is not cached). A count that does not
    // fall ends the loop after as many passes as the first read promised.
    int64_t passes = -1;
    for (int64_t count = AnnouncedCount(map); count > 0; count = AnnouncedCount(map)) {
        if (passes < 0) passes = count;
        if (passes-- == 0) break;
        GenTL::BUFFER_HANDLE buffer = nullptr;
        GenTL::GC_ERROR rc = wrapper->DSGetBufferID(0, &buffer);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get internal buffer ID", kFile, function, "DSGetBufferID", __LINE__);
        rc = wrapper->DSRevokeBuffer(buffer, nullptr, nullptr);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to revoke internal buffer", kFile, function, "DSRevokeBuffer", __LINE__);
    }
}

}  // namespace Pellix
