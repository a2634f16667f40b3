/*
 * Refuses every port and event call on a buffer as not implemented, except the URL count, which
 * succeeds with zero.
 */
#include "gentl/modules/buffer.h"

#include "gentl/api/raise.h"

namespace GenTL {
namespace {

// Takes the caller's name and line so that the error record shows which method refused.
GC_ERROR NotImplemented(const char* function, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, function, line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

}  // namespace

GC_ERROR Buffer::ReadPort(uint64_t, void*, size_t*) { return NotImplemented("GenTL::Buffer::ReadPort", __LINE__); }

GC_ERROR Buffer::WritePort(uint64_t, const void*, size_t*) {
    return NotImplemented("GenTL::Buffer::WritePort", __LINE__);
}

GC_ERROR Buffer::GetPortURL(char*, size_t*) { return NotImplemented("GenTL::Buffer::GetPortURL", __LINE__); }

GC_ERROR Buffer::GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return NotImplemented("GenTL::Buffer::GetPortInfo", __LINE__);
}

GC_ERROR Buffer::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return NotImplemented("GenTL::Buffer::RegisterEvent", __LINE__);
}

GC_ERROR Buffer::UnregisterEvent(EVENT_TYPE) { return NotImplemented("GenTL::Buffer::UnregisterEvent", __LINE__); }

// Zero is a successful answer, so a caller that loops over the URLs makes no call to
// GetPortURLInfo, which refuses whatever the index. A null pointer gives GC_ERR_INVALID_PARAMETER.
GC_ERROR Buffer::GetNumPortURLs(uint32_t* piNumURLs) {
    if (!piNumURLs) return GENTL_RAISE("GenTL::Buffer::GetNumPortURLs", GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *piNumURLs = 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR Buffer::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return NotImplemented("GenTL::Buffer::GetPortURLInfo", __LINE__);
}

GC_ERROR Buffer::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("GenTL::Buffer::ReadPortStacked", __LINE__);
}

GC_ERROR Buffer::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("GenTL::Buffer::WritePortStacked", __LINE__);
}

}  // namespace GenTL
