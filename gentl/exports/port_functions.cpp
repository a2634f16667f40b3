// The port functions of the C interface: any module handle is a port and an event
// source, so each one only needs the record to name a module; the module's answer
// is returned unchanged (pass-through frame).

#include "gentl/api/gentl.h"
#include "gentl/exports/export_frame.h"
#include "gentl/modules/ibase_module.h"

namespace GenTL {

extern "C" {

// Only the handle goes to the frame. The address, buffer and size travel inside the lambda, so
// null pointers and odd sizes reach ReadPort as they came, and it has to answer for them.
GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCReadPort"), hPort,
                                         [&](IBaseModule& port) { return port.ReadPort(iAddress, pBuffer, piSize); });
}

// The data is const but piSize is not, so the module can report a size back through it.
GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCWritePort"), hPort,
                                         [&](IBaseModule& port) { return port.WritePort(iAddress, pBuffer, piSize); });
}

GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCGetPortURL"), hPort,
                                         [&](IBaseModule& port) { return port.GetPortURL(sURL, piSize); });
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCGetPortInfo"), hPort, [&](IBaseModule& port) {
        // The command is not range-checked here, unlike in GCGetInfo; an unknown one gets whatever
        // error the module returns.
        return port.GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

// An event source goes through the same IBaseModule frame as a port. The new event handle can only
// be written by RegisterEvent, so a refused hEventSrc leaves *phEvent as it was.
GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCRegisterEvent"), hEventSrc,
                                         [&](IBaseModule& source) { return source.RegisterEvent(iEventID, phEvent); });
}

// Takes the source and the event type, not the handle from GCRegisterEvent, so the module has to
// find the registration by iEventID.
GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCUnregisterEvent"), hEventSrc,
                                         [&](IBaseModule& source) { return source.UnregisterEvent(iEventID); });
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCGetNumPortURLs"), hPort,
                                         [&](IBaseModule& port) { return port.GetNumPortURLs(piNumURLs); });
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCGetPortURLInfo"), hPort, [&](IBaseModule& port) {
        // The index is not compared with the count from GCGetNumPortURLs; the module must do the
        // range check.
        return port.GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

// The whole array goes over in one module call, so ReadPortStacked decides what happens to the
// entries after a failing one and what *piNumEntries then holds.
GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCReadPortStacked"), hPort, [&](IBaseModule& port) {
        return port.ReadPortStacked(pEntries, piNumEntries);
    });
}

// Entries are neither copied nor reordered here; a caller that depends on the order of writes
// depends on WritePortStacked.
GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    return PassThroughFrame<IBaseModule>(GENTL_CALL_SITE("GenTL::GCWritePortStacked"), hPort, [&](IBaseModule& port) {
        return port.WritePortStacked(pEntries, piNumEntries);
    });
}

}  // extern "C"

}  // namespace GenTL
