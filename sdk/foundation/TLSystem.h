#pragma once
// Pellix::TLSystem: the producer's system module (see TLBase for the rules).
// Constructed without handle; TLOpen writes the new system handle into it.

#include "sdk/foundation/TLBase.h"

namespace Pellix {

class TLSystem : public TLBase {
public:
    explicit TLSystem(void* handle = nullptr) : TLBase(handle) {}
    ~TLSystem() override;

    virtual GenTL::GC_ERROR TLOpen();
    virtual GenTL::GC_ERROR TLClose();
    virtual GenTL::GC_ERROR TLGetInfo(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize);
    virtual GenTL::GC_ERROR TLGetNumInterfaces(uint32_t* piNumIfaces);
    virtual GenTL::GC_ERROR TLGetInterfaceID(uint32_t iIndex, char* sID, size_t* piSize);
    virtual GenTL::GC_ERROR TLGetInterfaceInfo(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd,
                                               GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    virtual GenTL::GC_ERROR TLOpenInterface(const char* sIfaceID, GenTL::IF_HANDLE* phIface);
    virtual GenTL::GC_ERROR TLUpdateInterfaceList(GenTL::bool8_t* pbChanged, uint64_t iTimeout);
};

}  // namespace Pellix
