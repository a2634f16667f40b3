// Link capabilities that decide a device's stream transport: RDMA on the host
// adapter, GVRSP streaming on the camera, the packet filter driver on the adapter.
// Each answers false on every failure.
#include <string>

#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/log/format_string.h"
#include "gentl/log/nd_status_names.h"
#include "platform/control_device.h"
#include "platform/network_direct.h"

namespace GenTL {

namespace {

namespace plat = tavric::platform;

// Each register is paired with the mask that follows it; IsGvrspAvailableOnDevice needs both bits
// set.
constexpr uint32_t kGvspCapabilityRegister = 0x092C;
constexpr uint32_t kGvspCapabilityGvrsp = 0x04000000;
constexpr uint32_t kStreamChannel0Capability = 0x0D20;
constexpr uint32_t kStreamChannelGvrsp = 0x00000080;

void LogVerboseNd(const char* text, plat::NdStatus status, GC_ERROR code) {
    hal_log::WriteWithCode(hal_log::Level::kVerbose, FormatString(text, {NdStatusText(status).c_str()}), code);
}

}  // namespace

// Opening the adapter at the socket's local address is the whole test; the adapter is not used
// further.
bool HALGev::IsRdmaEnabledOnInterface(AdapterHandle* h) {
    // After a successful start-up, each way out must call NdCleanup once; a failed start-up
    // returns without it.
    plat::NdStatus s = plat::NdStartup();
    if (plat::NdFailed(s)) {
        LogVerboseNd("HALGvspRDMA::IsRdmaEnabledOnInterface(): NdStartup Failed. Err: {0}", s, GC_ERR_ERROR);
        return false;
    }
    // Checked after the start-up, so this exit has to clean up as well.
    if (!h || !h->socket) {
        plat::NdCleanup();
        LogVerboseNd(
            "HALGvspRDMA::IsRdmaEnabledOnInterface():  Failed to to cast phAdapter to AdapterHandle*. Err: {0}", s,
            GC_ERR_INVALID_HANDLE);
        return false;
    }
    std::unique_ptr<plat::NdAdapter> adapter;
    s = plat::NdOpenAdapter(plat::kNdAdapterInterfaceId, h->socket->Local(), &adapter);
    if (plat::NdFailed(s)) {
        plat::NdCleanup();
        LogVerboseNd("HALGvspRDMA::IsRdmaEnabledOnInterface():  Failed to open adapter. Err: {0}", s,
                     GC_ERR_INVALID_ADDRESS);
        hal_log::Verbose("GenTL::HALGvspRDMA::IsRdmaEnabledOnInterface() Confirm the NIC supports RDMA.");
        return false;
    }
    // The adapter has to be released before NdCleanup; left to the unique_ptr, it would go only at
    // the end of the function, after the library was shut down.
    adapter.reset();
    plat::NdCleanup();
    return true;
}

// Must not be called while the device's transactionLock is held (two ReadRegs).
bool HALGev::IsGvrspAvailableOnDevice(DeviceHandle* d) {
    uint32_t value = 0;
    GC_ERROR rc = ReadReg(d, kGvspCapabilityRegister, &value);
    if (rc != GC_ERR_SUCCESS) {
        hal_log::ErrorWithCode(FormatString("GenTL::HALGvsp::IsGvrspAvailableOnDevice ReadReg {0} with err",
                                            {std::to_string(kGvspCapabilityRegister).c_str()}),
                               rc);
        return false;
    }
    // Without this bit the stream channel register is not read at all. A value of 0x04000001
    // passes, 0x00000080 does not.
    if (!(value & kGvspCapabilityGvrsp)) return false;
    // Reuses value, so the first register's content is gone from here on.
    rc = ReadReg(d, kStreamChannel0Capability, &value);
    if (rc != GC_ERR_SUCCESS) return false;
    return (value & kStreamChannelGvrsp) != 0;
}

bool HALGev::IsLwfActiveOnInterface(uint64_t adapterMacKey) {
    // A key of 0 is answered without opening the driver.
    if (adapterMacKey == 0) return false;
    uint32_t err = plat::kSysOk;
    auto driver = plat::OpenControlDevice(kLwfControlDeviceName, &err);
    // A control device that cannot be opened, for whatever reason, counts as a filter that is not
    // active.
    if (!driver) return false;
    size_t returned = 0;
    // The MAC key is the only input and there is no output buffer: the answer is the return code
    // itself, so an inactive interface and a failed call look the same to the caller.
    err = driver->IoControl(kIoctlQueryActiveInterface, &adapterMacKey, sizeof adapterMacKey, nullptr, 0, &returned);
    return err == plat::kSysOk;
}

}  // namespace GenTL
