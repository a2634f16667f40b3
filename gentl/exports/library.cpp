// GCInitLib, GCCloseLib, GCGetInfo and GCGetLastError: the producer's life cycle
// and what it says about itself.

#include <ctime>
#include <cstdlib>
#include <string>

#include "gentl/api/error_cache.h"
#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/exports/export_frame.h"
#include "gentl/exports/library_state.h"
#include "gentl/exports/module_path.h"
#include "gentl/log/producer_logging.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/info_utility.h"
#include "gentl/modules/producer_info.h"

namespace GenTL {
namespace {}  // namespace

extern "C" {

GC_ERROR GCInitLib(void) {
    return Guarded(GENTL_CALL_SITE("GenTL::GCInitLib"), []() -> GC_ERROR {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        std::lock_guard<std::mutex> library(LibraryMutex());
        if (LibInitializedFlag())
            return GENTL_RAISE("GenTL::GCInitLib", GC_ERR_RESOURCE_IN_USE,
                               "every call to GenTL::GCInitLib() must be matched with a call to "
                               "GenTL::GCCloseLib() before calling GenTL::GCInitLib() again");
        LibInitializedFlag() = true;
        // The loggers, then the persisted settings ("persist.json" of the current
        // directory); neither fails towards the caller.
        StartProducerLogging();
        {
            std::lock_guard<std::mutex> system(SystemMutex());
            SystemOpenFlag() = false;
            OpenSystemHandle() = nullptr;
        }
        // Interface entries left over from an earlier session; devices stay.
        ProtectedDeviceRegistry& registry = ProtectedDeviceRegistry::Instance();
        for (const std::string& id : registry.GetOpenInterfaceIDs()) registry.RemoveInterfaceEntry(id);
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCCloseLib(void) {
    const CallSite site = GENTL_CALL_SITE("GenTL::GCCloseLib");
    return Guarded(site, [&]() -> GC_ERROR {
        // From here on every other call is refused; those already inside are waited
        // for (bounded), so that none of them finds its module freed under it.
        if (!BeginLibraryClose(kCloseWaitForCalls))
            return RaiseError(GC_ERR_NOT_INITIALIZED, site.function, site.line, kNotInitializedText);
        // Devices before interfaces; the registry lock is not held while closing.
        ProtectedDeviceRegistry& registry = ProtectedDeviceRegistry::Instance();
        for (const std::string& id : registry.GetOpenDeviceIDs()) {
            const OpenDeviceEntry entry = registry.FindDeviceEntry(id);
            if (entry.handle) DevClose(entry.handle);
            registry.RemoveDeviceEntry(id);
        }
        for (const std::string& id : registry.GetOpenInterfaceIDs()) {
            const OpenInterfaceEntry entry = registry.FindInterfaceEntry(id);
            if (entry.handle) IFClose(entry.handle);
            registry.RemoveInterfaceEntry(id);
        }
        // The system last: a handle from before is never answered by a later session.
        void* openSystem = nullptr;
        {
            std::lock_guard<std::mutex> lock(SystemMutex());
            openSystem = OpenSystemHandle();
        }
        if (openSystem) TLClose(openSystem);
        {
            std::lock_guard<std::mutex> library(LibraryMutex());
            EndLibraryCloseLocked();
            // Deletes the loggers, then writes "persist.json" and frees the settings.
            StopProducerLogging();
            std::lock_guard<std::mutex> system(SystemMutex());
            SystemOpenFlag() = false;
            OpenSystemHandle() = nullptr;
        }
        ErrorCache::Destroy();
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    const CallSite site = GENTL_CALL_SITE("GenTL::GCGetInfo");
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        if (iInfoCmd < TL_INFO_ID || iInfoCmd > TL_INFO_GENTL_VER_MINOR)
            return GENTL_RAISE("GenTL::GCGetInfo", GC_ERR_INVALID_INDEX, kTlInfoCommands);
        const GC_ERROR rc = AnswerTlInfo(iInfoCmd, GetGenTLFileName(), GetGenTLFilePath(), piType, pBuffer, piSize);
        if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN("GenTL::GCGetInfo", rc, ErrorCodeToName(rc));
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    return Guarded(GENTL_CALL_SITE("GenTL::GCGetLastError"), [&]() -> GC_ERROR {
        // Nothing here stores an error: the one being reported stays as it was.
        if (!IsLibInitialized()) return GC_ERR_NOT_INITIALIZED;
        if (!piErrorCode || !piSize) return GC_ERR_INVALID_PARAMETER;
        ErrorCache* cache = ErrorCache::GetInstance();
        InfoUtility info;
        INFO_DATATYPE type = 0;
        Error stored(Error::EmptyTag{});
        if (cache->Count() != 1 || cache->PeekError(stored) != GC_ERR_SUCCESS) {
            *piErrorCode = GC_ERR_SUCCESS;
            return info.SetInfo(std::string("No Error"), &type, sErrText, piSize, true);
        }
        *piErrorCode = stored.GetCode();
        const GC_ERROR rc = info.SetInfo(ErrorStackText(stored), &type, sErrText, piSize, true);
        // A size query keeps the error; a successful copy hands it over.
        if (rc == GC_ERR_SUCCESS && sErrText) {
            Error taken(Error::EmptyTag{});
            cache->TakeError(taken);
        }
        return rc;
    });
}

}  // extern "C"

}  // namespace GenTL
