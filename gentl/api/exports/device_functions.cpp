// The device functions of the C interface: the handle must name a device module
// (GenTL::IDevice); each function makes one call and returns its answer unchanged
// (pass-through frame). DevClose also destroys the module and frees the handle.
// GenTL::DevSendActionCommand is a C++ function of namespace GenTL (exported under
// its decorated name).

#include "gentl/api/gentl.h"
#include "gentl/api/exports/export_frame.h"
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
// freed; a failed Close stays only on the thread's stored error.
GC_ERROR DevClose(DEV_HANDLE hDevice) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevClose"), hDevice, [&](IDevice& device) {
        device.Close();
        delete &device;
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
