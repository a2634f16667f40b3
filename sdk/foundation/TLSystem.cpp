/*
 * Forwards the system-module calls to the producer; unlike the other wrappers, this one obtains
 * its own handle, so TLOpen must succeed before the calls that use it.
 */
#include "sdk/foundation/TLSystem.h"

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

TLSystem::~TLSystem() = default;

// The address of handle_ is passed, so the producer writes straight into the wrapper; a second
// TLOpen can overwrite the first handle.
GC_ERROR TLSystem::TLOpen() { return Producer().TLOpen(&handle_); }
// Passed by value: the closed handle stays in handle_ until TLOpen writes a new one or the wrapper
// is destroyed.
GC_ERROR TLSystem::TLClose() { return Producer().TLClose(handle_); }
GC_ERROR TLSystem::TLGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Producer().TLGetInfo(handle_, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLSystem::TLGetNumInterfaces(uint32_t* piNumIfaces) {
    return Producer().TLGetNumInterfaces(handle_, piNumIfaces);
}
GC_ERROR TLSystem::TLGetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize) {
    return Producer().TLGetInterfaceID(handle_, iIndex, sID, piSize);
}
GC_ERROR TLSystem::TLGetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
    return Producer().TLGetInterfaceInfo(handle_, sIfaceID, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLSystem::TLOpenInterface(const char* sIfaceID, IF_HANDLE* phIface) {
    return Producer().TLOpenInterface(handle_, sIfaceID, phIface);
}
GC_ERROR TLSystem::TLUpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) {
    return Producer().TLUpdateInterfaceList(handle_, pbChanged, iTimeout);
}

}  // namespace Pellix
