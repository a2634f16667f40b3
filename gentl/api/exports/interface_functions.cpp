// The interface functions of the C interface that the life cycle needs: IFClose.

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/api/exports/export_frame.h"
#include "gentl/modules/iinterface.h"

namespace GenTL {

extern "C" {

// Once the handle names an interface, the handle is released and the module deleted
// whatever its Close returned; a failure says the interface must be opened again.
GC_ERROR IFClose(IF_HANDLE hIface) {
    const CallSite site = GENTL_CALL_SITE("GenTL::IFClose");
    return Guarded(site, [&]() -> GC_ERROR {
        if (const GC_ERROR rc = CheckInitialized(site)) return rc;
        if (const GC_ERROR rc = CheckHandle(site, hIface)) return rc;
        IInterface* module = ModuleAs<IInterface>(hIface);
        if (!module)
            return GENTL_RAISE("GenTL::IFClose", GC_ERR_INVALID_HANDLE, "failed to cast hIface to IInterface*");
        const GC_ERROR closed = module->Close();
        if (closed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::IFClose", closed, ErrorCodeToName(closed));
        const GC_ERROR freed = DeleteHandle(hIface);
        if (freed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::IFClose", freed, ErrorCodeToName(freed));
        delete module;
        if (closed == GC_ERR_SUCCESS && freed == GC_ERR_SUCCESS) return GC_ERR_SUCCESS;
        const GC_ERROR rc = freed != GC_ERR_SUCCESS ? freed : closed;
        return GENTL_CHAIN("GenTL::IFClose", rc,
                           "The interface became in unknown state; call GenTL::TLOpenInterface() to reinitialize "
                           "the interface");
    });
}

}  // extern "C"

}  // namespace GenTL
