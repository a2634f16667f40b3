#pragma once
// GenTL::IBaseModule: the port and event operations every module of the producer
// offers (system, interface, device, data stream, buffer, event, message channel and
// a camera's remote port). The GenTL C functions reach any module handle through it.
// Every operation returns a GC_ERROR code, never throws, and on failure leaves an
// error for the calling thread (gentl/api).
//
// Composition of a concrete module: it derives first from its own interface (which
// derives from IBaseModule) and then from GenTL::BaseModule, non-virtually, so the
// object holds two IBaseModule parts. It gives every operation one final body, which
// calls through either base reach; a handle points at the interface part.

#include <cstddef>
#include <cstdint>

#include "gentl/api/call_gate.h"
#include "gentl/api/gentl.h"

namespace GenTL {

struct GenTLHandle;

class IBaseModule {
public:
    virtual ~IBaseModule();  // no handle names the module afterwards (handle.h)
    virtual GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetPortURL(char* sURL, size_t* piSize) = 0;
    virtual GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) = 0;
    virtual GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) = 0;
    virtual GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) = 0;
    virtual GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) = 0;
    virtual GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;
    virtual GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) = 0;

private:
    friend struct HandleRecords;
    friend struct ModuleCalls;
    // The live records naming this module (handle.cpp; under the live set's lock).
    GenTLHandle* m_handleRecords = nullptr;
    // The calls of the C interface inside this module, and whether it is being closed
    // (handle.cpp; under the live set's lock).
    CallGate m_calls;
    // The module whose close takes this one with it (a stream's or port's device, an
    // event's source), or null; a call inside this module counts as inside that one too.
    IBaseModule* m_enclosing = nullptr;
};

// The interfaces of the module kinds; each adds its own operations after these.
class IBuffer : public IBaseModule {};

}  // namespace GenTL
