/*
 * Sends the port, port-description and event-registration calls on to the producer with the stored
 * handle put first. Producer() is called anew each time and the handle is read at that moment, so
 * a handle that a derived wrapper fills in later, as TLSystem::TLOpen does, is the one these calls
 * then use. The producer's result code goes straight back to the caller, who must test it.
 */
#include "sdk/foundation/TLBase.h"

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

// Clears the pointer and nothing else; the module stays open in the producer unless the derived
// wrapper's close call ran first.
TLBase::~TLBase() { handle_ = nullptr; }

GC_ERROR TLBase::GCReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return Producer().GCReadPort(handle_, iAddress, pBuffer, piSize);
}
GC_ERROR TLBase::GCWritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return Producer().GCWritePort(handle_, iAddress, pBuffer, piSize);
}
GC_ERROR TLBase::GCGetPortURL(char* sURL, size_t* piSize) { return Producer().GCGetPortURL(handle_, sURL, piSize); }
GC_ERROR TLBase::GCGetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Producer().GCGetPortInfo(handle_, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLBase::GCRegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    return Producer().GCRegisterEvent(handle_, iEventID, phEvent);
}
GC_ERROR TLBase::GCUnregisterEvent(EVENT_TYPE iEventID) { return Producer().GCUnregisterEvent(handle_, iEventID); }
GC_ERROR TLBase::GCGetNumPortURLs(uint32_t* piNumURLs) { return Producer().GCGetNumPortURLs(handle_, piNumURLs); }
GC_ERROR TLBase::GCGetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                  size_t* piSize) {
    return Producer().GCGetPortURLInfo(handle_, iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLBase::GCReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return Producer().GCReadPortStacked(handle_, pEntries, piNumEntries);
}
GC_ERROR TLBase::GCWritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return Producer().GCWritePortStacked(handle_, pEntries, piNumEntries);
}
void* TLBase::GetHandle() { return handle_; }

}  // namespace Pellix
