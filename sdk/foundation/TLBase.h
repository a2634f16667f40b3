#pragma once
// Pellix::TLBase: holds one producer module handle and makes the producer calls
// that every GenTL module offers (its register port, port descriptions and event
// registration) on it. Alone it wraps handles that are only ports, such as a
// camera's remote-device port.
//
// Every operation replaces the wrapper by its handle, passes the other arguments
// unchanged to the active producer table and returns the producer's result: no
// check, no translation, no allocation.
//
// Ownership: the wrapper does not own the module. It never opens or closes it;
// the owner calls the close operation of the derived wrapper, then deletes it.
// Threads: no lock; what concurrent calls may do is the producer's matter.

#include "gentl/api/gentl.h"

namespace Pellix {

class TLBase {
public:
    explicit TLBase(void* handle = nullptr) : handle_(handle) {}
    TLBase(const TLBase&) = delete;
    TLBase& operator=(const TLBase&) = delete;
    virtual ~TLBase();

    virtual GenTL::GC_ERROR GCReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize);
    virtual GenTL::GC_ERROR GCWritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize);
    virtual GenTL::GC_ERROR GCGetPortURL(char* sURL, size_t* piSize);
    virtual GenTL::GC_ERROR GCGetPortInfo(GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                          size_t* piSize);
    virtual GenTL::GC_ERROR GCRegisterEvent(GenTL::EVENT_TYPE iEventID, GenTL::EVENT_HANDLE* phEvent);
    virtual GenTL::GC_ERROR GCUnregisterEvent(GenTL::EVENT_TYPE iEventID);
    virtual GenTL::GC_ERROR GCGetNumPortURLs(uint32_t* piNumURLs);
    virtual GenTL::GC_ERROR GCGetPortURLInfo(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd,
                                             GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    virtual GenTL::GC_ERROR GCReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
    virtual GenTL::GC_ERROR GCWritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries);
    virtual void* GetHandle();

protected:
    void* handle_;
};

}  // namespace Pellix
