// The TL functions of the C interface: TLOpen and TLClose keep at most one system
// module open at a time; the six queries forward to it through the chained frame.

#include <memory>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/exports/export_frame.h"
#include "gentl/exports/library_state.h"
#include "gentl/exports/module_path.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/isystem.h"
#include "gentl/modules/system.h"

namespace GenTL {

namespace {

// Shared by TLClose and the forwarding queries, so a handle of the wrong kind is reported with the
// same text.
constexpr const char* kCastText = "failed to cast hTL to ISystem*";

}  // namespace

extern "C" {

// After a failed open *phTL is set to null, so the caller never holds a released
// record.
GC_ERROR TLOpen(TL_HANDLE* phTL) {
    const CallSite site = GENTL_CALL_SITE("GenTL::TLOpen");
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        // Tested after the library state, so a call before GCInitLib is refused for that reason
        // even when phTL is null.
        if (!phTL) return GENTL_RAISE("GenTL::TLOpen", GC_ERR_INVALID_PARAMETER, "received phTL=nullptr");
        // Held from the flag test until the flag is set. Of two threads opening at once, the
        // second waits and then gets GC_ERR_RESOURCE_IN_USE, if the first succeeded.
        std::lock_guard<std::mutex> lock(SystemMutex());
        if (SystemOpenFlag())
            return GENTL_RAISE("GenTL::TLOpen", GC_ERR_RESOURCE_IN_USE,
                               "every call to GenTL::TLOpen() must be matched with a call to GenTL::TLClose() "
                               "before calling GenTL::TLOpen() again");
        auto module = std::make_unique<System>(GetGenTLFileName(), GetGenTLFilePath());
        GenTLHandle* handle = nullptr;
        // The record is given the ISystem pointer, the type TLClose later asks for. On failure the
        // unique_ptr deletes the system and *phTL has not been touched.
        if (const GC_ERROR rc = CreateHandle(&handle, static_cast<ISystem*>(module.get())))
            return GENTL_CHAIN("GenTL::TLOpen", rc, ErrorCodeToName(rc));
        *phTL = handle;
        const GC_ERROR opened = module->Open();
        if (opened == GC_ERR_SUCCESS) {
            // Ownership passes to the open handle: from here on TLClose deletes the module.
            // Releasing it any earlier would leak it when Open fails.
            module.release();
            SystemOpenFlag() = true;
            // Kept so that GCCloseLib can close a system the caller left open.
            OpenSystemHandle() = handle;
            return GC_ERR_SUCCESS;
        }
        module.reset();
        const GC_ERROR freed = DeleteHandle(handle);
        // A failure to free the record is only added to the error chain; the caller still gets the
        // code from Open, which is the cause.
        if (freed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::TLOpen", freed, ErrorCodeToName(freed));
        *phTL = nullptr;
        return GENTL_CHAIN("GenTL::TLOpen", opened, ErrorCodeToName(opened));
    });
}

// Once the flag test passes, the handle is released and the module deleted
// whatever its Close returned.
GC_ERROR TLClose(TL_HANDLE hTL) {
    const CallSite site = GENTL_CALL_SITE("GenTL::TLClose");
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        // DSClose takes the same mutex, so a stream and the system are not closed at the same
        // time. It is recursive, so a close nested in this one on the same thread does not block
        // itself.
        const std::lock_guard<std::recursive_mutex> closing(ModuleCloseMutex());
        // Waits for the calls inside the system; later ones are refused.
        if (const GC_ERROR rc = ClaimHandleForClose(hTL))
            return ChainError(rc, site.function, site.line, ErrorCodeToName(rc));
        ISystem* module = ModuleAs<ISystem>(hTL);
        if (!module) {
            // The claim succeeded, so the handle may be a live one of another kind. Without giving
            // the claim back, its own close function would find it already claimed.
            ReleaseHandleClaim(hTL);
            return StoreError(GC_ERR_INVALID_HANDLE, kCastText);
        }
        {
            // The block ends before module->Close(), so the system is not shut down under
            // SystemMutex. Flag and handle are cleared together, and GCCloseLib then finds no
            // system to close.
            std::lock_guard<std::mutex> lock(SystemMutex());
            if (!SystemOpenFlag()) {
                ReleaseHandleClaim(hTL);
                return GENTL_RAISE("GenTL::TLClose", GC_ERR_INVALID_HANDLE,
                                   "GenTL::TLOpen() must be called before calling GenTL::TLClose()");
            }
            SystemOpenFlag() = false;
            OpenSystemHandle() = nullptr;
        }
        const GC_ERROR closed = module->Close();
        if (closed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::TLClose", closed, ErrorCodeToName(closed));
        // The module pointer was read from the handle earlier, because the record is gone after
        // this; the delete below relies on that copy.
        const GC_ERROR freed = DeleteHandle(hTL);
        if (freed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::TLClose", freed, ErrorCodeToName(freed));
        delete module;
        if (closed == GC_ERR_SUCCESS && freed == GC_ERR_SUCCESS) return GC_ERR_SUCCESS;
        // The later failure wins: if Close and DeleteHandle both fail, the code of DeleteHandle is
        // returned, and the one from Close stays only in the error chain. If just Close failed,
        // its code is returned.
        const GC_ERROR rc = freed != GC_ERR_SUCCESS ? freed : closed;
        return GENTL_CHAIN("GenTL::TLClose", rc,
                           "The system became in unknown state; call GenTL::GCInitLib() to reinitialize the library");
    });
}

GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return ChainedFrame<ISystem>(GENTL_CALL_SITE("GenTL::TLGetInfo"), hTL, kCastText,
                                 [&](ISystem& system) { return system.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    return ChainedFrame<ISystem>(GENTL_CALL_SITE("GenTL::TLGetNumInterfaces"), hTL, kCastText,
                                 [&](ISystem& system) { return system.GetNumInterfaces(piNumIfaces); });
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) {
    // The index goes on unchecked by this function; its range is for GetInterfaceID to test.
    return ChainedFrame<ISystem>(GENTL_CALL_SITE("GenTL::TLGetInterfaceID"), hTL, kCastText,
                                 [&](ISystem& system) { return system.GetInterfaceID(iIndex, sID, piSize); });
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize) {
    return ChainedFrame<ISystem>(GENTL_CALL_SITE("GenTL::TLGetInterfaceInfo"), hTL, kCastText, [&](ISystem& system) {
        return system.GetInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
    // Besides the ID, the system receives its own handle, which it could not otherwise learn from
    // this call.
    return ChainedFrame<ISystem>(GENTL_CALL_SITE("GenTL::TLOpenInterface"), hTL, kCastText,
                                 [&](ISystem& system) { return system.OpenInterface(sIfaceID, hTL, phIface); });
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) {
    // The timeout is passed on as it is, so its unit and limits are those of UpdateInterfaceList.
    return ChainedFrame<ISystem>(GENTL_CALL_SITE("GenTL::TLUpdateInterfaceList"), hTL, kCastText,
                                 [&](ISystem& system) { return system.UpdateInterfaceList(pbChanged, iTimeout); });
}

}  // extern "C"

}  // namespace GenTL
