/*
 * Holds the bytes, size and consumer pointer of one message-channel buffer. The queueing is done
 * by the channel; here only GetNumPortURLs gives an answer, and the other port and event
 * operations report "not implemented" through one helper.
 */
#include <string>

#include "gentl/api/raise.h"
#include "gentl/events/message_channel.h"

namespace GenTL {
namespace {

// The line is passed in so that the stored error points at the refusing operation and not at this
// helper.
GC_ERROR Stub(const char* operation, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, (std::string("GenTL::MCBuffer::") + operation).c_str(), line,
                      ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

}  // namespace

// The trailing () zeroes the block. A size of 0 still gets a one-byte block, so data is a real
// address while size stays 0.
MCBuffer::MCBuffer(uint64_t size, void* pPrivate)
    : data(new uint8_t[size ? size : 1]()), size(size), privatePointer(pPrivate) {}

MCBuffer::~MCBuffer() { delete[] data; }

GC_ERROR MCBuffer::ReadPort(uint64_t, void*, size_t*) { return Stub("ReadPort", __LINE__); }
GC_ERROR MCBuffer::WritePort(uint64_t, const void*, size_t*) { return Stub("WritePort", __LINE__); }
GC_ERROR MCBuffer::GetPortURL(char*, size_t*) { return Stub("GetPortURL", __LINE__); }
GC_ERROR MCBuffer::GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return Stub("GetPortInfo", __LINE__); }
GC_ERROR MCBuffer::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) { return Stub("RegisterEvent", __LINE__); }
GC_ERROR MCBuffer::UnregisterEvent(EVENT_TYPE) { return Stub("UnregisterEvent", __LINE__); }
GC_ERROR MCBuffer::GetNumPortURLs(uint32_t* piNumURLs) {
    if (!piNumURLs)
        return GENTL_RAISE("GenTL::MCBuffer::GetNumPortURLs", GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *piNumURLs = 0;
    return GC_ERR_SUCCESS;
}
GC_ERROR MCBuffer::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return Stub("GetPortURLInfo", __LINE__);
}
GC_ERROR MCBuffer::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) { return Stub("ReadPortStacked", __LINE__); }
GC_ERROR MCBuffer::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) { return Stub("WritePortStacked", __LINE__); }

}  // namespace GenTL
