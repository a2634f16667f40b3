// The device functions of the C interface that the life cycle needs: DevClose.

#include "gentl/api/gentl.h"
#include "gentl/api/exports/export_frame.h"
#include "gentl/modules/device.h"

namespace GenTL {

extern "C" {

// Once the handle names a device, the device is closed and deleted and the handle
// freed; a failed Close stays only on the thread's stored error.
GC_ERROR DevClose(DEV_HANDLE hDevice) {
    return PassThroughFrame<IDevice>(GENTL_CALL_SITE("GenTL::DevClose"), hDevice, [&](IDevice& device) {
        device.Close();
        delete &device;
        return DeleteHandle(hDevice);
    });
}

}  // extern "C"

}  // namespace GenTL
