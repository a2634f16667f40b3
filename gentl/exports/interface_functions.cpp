// The interface functions of the C interface. IFClose releases the handle and the
// module; the other seven standard functions and the four GigE Vision extensions
// forward to the interface module through the chained frame. The extensions are
// C++ functions of namespace GenTL (exported under their decorated names).

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/exports/export_frame.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/iinterface.h"

namespace GenTL {

namespace {

// Raised with -1006 when a handle passes validation but its module is not an IInterface, for
// example a device handle given to an IF function.
constexpr const char* kCastText = "failed to cast hIface to IInterface*";

}  // namespace

extern "C" {

// Once the handle names an interface, the handle is released and the module deleted
// whatever its Close returned; a failure says the interface must be opened again.
GC_ERROR IFClose(IF_HANDLE hIface) {
    // Taken outside the lambda because both Guarded and the checks inside it need the same
    // function name and line.
    const CallSite site = GENTL_CALL_SITE("GenTL::IFClose");
    // The steps are spelled out here instead of using ChainedFrame: its InsideModule guard would
    // count this call as inside the interface, while the claim below waits for just such calls to
    // leave.
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        // Must come before the claim and last until the return, so that a second thread closing
        // this interface or its system cannot meet a half-closed module. The mutex is recursive,
        // as closing a system closes its interfaces on the same thread.
        const std::lock_guard<std::recursive_mutex> closing(ModuleCloseMutex());
        // Waits for the calls inside the interface (a discovery, say); later ones are refused.
        if (const GC_ERROR rc = ClaimHandleForClose(hIface))
            return ChainError(rc, site.function, site.line, ErrorCodeToName(rc));
        IInterface* module = ModuleAs<IInterface>(hIface);
        if (!module) {
            // The claim was taken before the type was known. Giving it back leaves a handle of
            // another type, say a device's, usable by its own functions.
            ReleaseHandleClaim(hIface);
            return GENTL_RAISE("GenTL::IFClose", GC_ERR_INVALID_HANDLE, kCastText);
        }
        // The result is kept, not returned at once: an early return would leave a claimed handle
        // and an undeleted module behind.
        const GC_ERROR closed = module->Close();
        if (closed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::IFClose", closed, ErrorCodeToName(closed));
        // The handle goes before the module, so that it does not lead to an object already
        // deleted. The local pointer keeps the module reachable for the delete.
        const GC_ERROR freed = DeleteHandle(hIface);
        if (freed != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::IFClose", freed, ErrorCodeToName(freed));
        delete module;
        if (closed == GC_ERR_SUCCESS && freed == GC_ERR_SUCCESS) return GC_ERR_SUCCESS;
        // A failure to free the handle takes precedence over a failed Close: with closed = -1001
        // and freed = -1006 the final error is raised for -1006; with freed = 0 it is raised for
        // -1001.
        const GC_ERROR rc = freed != GC_ERR_SUCCESS ? freed : closed;
        return GENTL_CHAIN("GenTL::IFClose", rc,
                           "The interface became in unknown state; call GenTL::TLOpenInterface() to reinitialize "
                           "the interface");
    });
}

GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) {
    // The lambda captures by reference, which holds because the frame runs it before returning and
    // does not store it.
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetInfo"), hIface, kCastText, [&](IInterface& iface) {
        return iface.GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetNumDevices"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.GetNumDevices(piNumDevices); });
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetDeviceID"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.GetDeviceID(iIndex, sIDeviceID, piSize); });
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
    // The call counts as inside the interface for as long as the update runs, so a long iTimeout
    // can also hold up an IFClose on another thread.
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFUpdateDeviceList"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.UpdateDeviceList(pbChanged, iTimeout); });
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pBuffer, size_t* piSize) {
    // Asks the interface about a device by its ID, so the caller needs no device handle.
    return ChainedFrame<IInterface>(
        GENTL_CALL_SITE("GenTL::IFGetDeviceInfo"), hIface, kCastText,
        [&](IInterface& iface) { return iface.GetDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
}

// The interface's own handle becomes the new device's parent (DevGetParentIF).
GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag, DEV_HANDLE* phDevice) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFOpenDevice"), hIface, kCastText, [&](IInterface& iface) {
        const DEVICE_ACCESS_FLAGS flag = iOpenFlag;
        // The frame hands the lambda only the module reference, so the handle has to be captured
        // and passed along separately.
        return iface.OpenDevice(sDeviceID, flag, phDevice, hIface);
    });
}

GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFGetParentTL"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.GetParentTL(phSystem); });
}

}  // extern "C"

// Returns the GC_ERROR code as an int. The address values go on exactly as given, with no change
// of byte order here.
int IFForceIp(void* hIface, uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFForceIp"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.ForceIp(mac, ip, subnet, gateway); });
}

int IFAddUnicastDiscoveryDevice(void* hIface, uint32_t ip) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFAddUnicastDiscoveryDevice"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.AddUnicastDiscoveryDevice(ip); });
}

int IFRemoveUnicastDiscoveryDevice(void* hIface, uint32_t ip) {
    return ChainedFrame<IInterface>(GENTL_CALL_SITE("GenTL::IFRemoveUnicastDiscoveryDevice"), hIface, kCastText,
                                    [&](IInterface& iface) { return iface.RemoveUnicastDiscoveryDevice(ip); });
}

int IFGetUnicastDiscoveryDevices(void* hIface, uint32_t* pEntries, uint32_t* pNumEntries) {
    // Both pointers are passed on unexamined, so what a null or a too small count means is decided
    // by the interface module.
    return ChainedFrame<IInterface>(
        GENTL_CALL_SITE("GenTL::IFGetUnicastDiscoveryDevices"), hIface, kCastText,
        [&](IInterface& iface) { return iface.GetUnicastDiscoveryDevices(pEntries, pNumEntries); });
}

}  // namespace GenTL
