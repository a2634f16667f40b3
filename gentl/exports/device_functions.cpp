// The device functions of the C interface: the handle must name a device module
// (GenTL::IDevice); each function makes one call and returns its answer unchanged
// (pass-through frame). DevClose also destroys the module and frees the handle.
// GenTL::DevSendActionCommand is a C++ function of namespace GenTL (exported under
// its decorated name).

#include "gentl/api/gentl.h"
#include "gentl/exports/export_frame.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/device.h"

namespace GenTL {

extern "C" {

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevGetPort"), hDevice,
                                     [&](IDevice& device) { return device.GetPort(phRemoteDevice); });
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevGetNumDataStreams"), hDevice,
                                     [&](IDevice& device) { return device.GetNumDataStreams(piNumDataStreams); });
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevGetDataStreamID"), hDevice, [&](IDevice& device) {
        return device.GetDataStreamID(iIndex, sDataStreamID, piSize);
    });
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevOpenDataStream"), hDevice, [&](IDevice& device) {
        return device.OpenDataStream(sDataStreamID, phDataStream);
    });
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevGetInfo"), hDevice, [&](IDevice& device) {
        return device.GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

// Once the handle names a device, the device is closed and deleted and the handle
// freed; a failed Close stays only on the thread's stored error. Of several threads
// closing one device, the one that claims the handle closes it; the others find it
// closed (-1006) and never touch the device.
GC_ERROR DevClose(DEV_HANDLE hDevice) {
    const CallSite site = GENTL_CALL_SITE("GenTL::DevClose");
    return Guarded(site, [&]() -> GC_ERROR {
        const InsideCall inside(site);
        if (const GC_ERROR rc = inside.Refused()) return rc;
        const std::lock_guard<std::recursive_mutex> closing(ModuleCloseMutex());
        if (const GC_ERROR rc = ClaimHandleForClose(hDevice))
            return ChainError(rc, site.function, site.line, ErrorCodeToName(rc));
        IDevice* device = ModuleAs<IDevice>(hDevice);
        if (!device) {
            ReleaseHandleClaim(hDevice);
            return StoreBareError(GC_ERR_INVALID_HANDLE);
        }
        device->Close();
        delete device;
        return DeleteHandle(hDevice);
    });
}

GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* pHParentIF) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevGetParentIF"), hDevice,
                                     [&](IDevice& device) { return device.GetParentIF(pHParentIF); });
}

}  // extern "C"

int DevSendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                         uint64_t scheduledTime) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevSendActionCommand"), hDevice, [&](IDevice& device) {
        return device.SendActionCommand(deviceKey, groupKey, groupMask, scheduledTime);
    });
}

}  // namespace GenTL
