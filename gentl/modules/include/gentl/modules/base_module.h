#pragma once
// GenTL::BaseModule: the default body of every IBaseModule operation and the two
// records describing the module's port.
//
//   - GetPortInfo answers PORT_INFO_ID .. PORT_INFO_PORTNAME from the port record;
//   - GetPortURLInfo answers index 0 only: URL_INFO_URL through the module's own
//     GetPortURL, the schema version from the URL record; the other standard
//     commands are "not implemented";
//   - every other operation records -1003 ("GenTL::BaseModule::<Op>():<line>:
//     GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)") as a new error and touches no argument.
//
// Threads: no lock of its own; the records are written only while the module is
// built and are read-only afterwards.

#include "gentl/modules/ibase_module.h"
#include "gentl/modules/info_utility.h"
#include "gentl/modules/port_info.h"

namespace GenTL {

class BaseModule : public IBaseModule {
public:
    ~BaseModule() override = default;

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    const PortInfo& GetPortInfoRecord() const { return m_portInfo; }
    const UrlInfo& GetUrlInfoRecord() const { return m_urlInfo; }

protected:
    BaseModule() = default;

    // Declared in this order, so the port record is destroyed first.
    UrlInfo m_urlInfo;
    PortInfo m_portInfo;
};

}  // namespace GenTL
