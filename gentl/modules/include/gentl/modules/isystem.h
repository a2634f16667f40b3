#pragma once
// GenTL::ISystem: the system module behind the TL handle; the TL functions of the C
// interface reach a system only through it. After the IBaseModule operations come,
// in this order, the system's own. Every operation returns a GC_ERROR code and
// leaves its own error for the calling thread when it fails.

#include <cstddef>
#include <cstdint>

#include "gentl/modules/ibase_module.h"

namespace GenTL {

class ISystem : public IBaseModule {
public:
    virtual GC_ERROR Open() = 0;
    virtual GC_ERROR Close() = 0;
    virtual GC_ERROR GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) = 0;
    virtual GC_ERROR GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) = 0;
    virtual GC_ERROR GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR OpenInterface(const char* sIfaceID, TL_HANDLE hParentTL, IF_HANDLE* phIface) = 0;
    virtual GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
};

}  // namespace GenTL
