// InterfaceGev::OpenDevice: a device ID of the last discovery becomes an open
// device module with a handle and a registry entry. The steps, each undone when a
// later one fails: the ID is reserved in the registry (so two opens of one ID never
// both pass), the control channel opens the device, the factory makes the module, a
// handle is made, the module is opened with the consumer's access, the device is
// registered under this interface.

#include <string>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/device.h"
#include "gentl/modules/device_module_factory.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::InterfaceGev::OpenDevice";

// Holds the registry reservation of one device ID until it goes out of scope.
class DeviceIdReservation {
public:
    explicit DeviceIdReservation(std::string id)
        : id_(std::move(id)), held_(ProtectedDeviceRegistry::Instance().ReserveDeviceId(id_)) {}
    ~DeviceIdReservation() {
        if (held_) ProtectedDeviceRegistry::Instance().ReleaseDeviceId(id_);
    }
    DeviceIdReservation(const DeviceIdReservation&) = delete;
    DeviceIdReservation& operator=(const DeviceIdReservation&) = delete;
    bool Held() const { return held_; }

private:
    std::string id_;
    bool held_;
};

// Runs an undo step whose own failure must not replace the error that made the
// undo necessary: the thread's stored error is put back afterwards.
template <class Undo>
void UndoKeepingError(Undo&& undo) {
    ErrorCache* cache = ErrorCache::GetInstance();
    Error kept(Error::EmptyTag{});
    const bool hadError = cache->PeekError(kept) == GC_ERR_SUCCESS;
    undo();
    if (hadError) cache->SetError(std::move(kept));
}

std::string NotFoundReason(const std::string& id, const std::vector<DeviceListEntry>& devices) {
    std::string reason = "device ID=" + id + " not found in the list of devices.\n";
    if (devices.empty())
        return reason + "\t\t\t\t\t  The list of devices is empty. No devices is connected this interface.";
    reason += "\t\t\t\t\t  The list of devices has the following device(s):\n";
    for (const DeviceListEntry& entry : devices) reason += "\t\t\t\t\t\t" + entry.deviceId + "\n";
    return reason;
}

}  // namespace

GC_ERROR InterfaceGev::OpenDevice(const char* sDeviceID, const DEVICE_ACCESS_FLAGS& iOpenFlag, DEV_HANDLE* phDevice,
                                  IF_HANDLE hParentIF) {
    if (!sDeviceID) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "sDeviceID==nullptr");
    if (!phDevice) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "pDevHandle==nullptr");
    const std::string id = sDeviceID;
    const DEVICE_ACCESS_FLAGS access = iOpenFlag;

    const std::vector<DeviceListEntry> devices = GetDeviceList();
    bool listed = false;
    for (const DeviceListEntry& entry : devices)
        if (entry.deviceId == id) {
            listed = true;
            break;
        }
    if (!listed) {
        const std::string reason = NotFoundReason(id, devices);
        GLogger::LogErrorWithCode(("GenTL::InterfaceGev::OpenDevice " + reason).c_str(), GC_ERR_INVALID_ID);
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_ID, reason);
    }

    const DeviceIdReservation reservation(id);
    if (!reservation.Held()) {
        const std::string reason = "device ID=" + id + " is already open";
        GLogger::LogErrorWithCode(("GenTL::InterfaceGev::OpenDevice " + reason).c_str(), GC_ERR_RESOURCE_IN_USE);
        return GENTL_RAISE(kFunction, GC_ERR_RESOURCE_IN_USE, reason);
    }

    DeviceHandle* halDevice = nullptr;
    if (const GC_ERROR rc = m_pHwInterface->OpenDevice(m_adapter, id, &halDevice)) {
        GLogger::LogErrorWithCode("GenTL::InterfaceGev::OpenDevice Failed calling  m_pHwInterface->OpenDevice with err",
                                  rc);
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }
    auto closeHalDevice = [&] { UndoKeepingError([&] { m_pHwInterface->CloseDevice(halDevice); }); };

    IDevice* device = MakeDeviceModule(m_pHwInterface, m_portInfo.id, hParentIF, halDevice);
    if (!device) {
        Error stored(Error::EmptyTag{});
        const GC_ERROR rc = ErrorCache::GetInstance()->PeekError(stored) == GC_ERR_SUCCESS && stored.GetCode() != 0
                                ? stored.GetCode()
                                : GC_ERR_ERROR;
        closeHalDevice();
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }

    GenTLHandle* handle = nullptr;
    if (const GC_ERROR rc = CreateHandle(&handle, static_cast<IBaseModule*>(device))) {
        delete device;
        closeHalDevice();
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }
    *phDevice = handle;

    if (const GC_ERROR rc = device->Open(access, handle)) {
        GLogger::LogErrorWithCode("GenTL::InterfaceGev::OpenDevice Failed calling m_pDevice->Open() with err", rc);
        UndoKeepingError([&] {
            delete device;
            DeleteHandle(handle);
        });
        closeHalDevice();
        *phDevice = nullptr;
        return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    }

    if (const GC_ERROR rc = ProtectedDeviceRegistry::Instance().AddDeviceEntry(m_portInfo.id, id, handle)) {
        // The device module's close releases the camera and the HAL device.
        UndoKeepingError([&] { CloseOwnDevice(handle); });
        *phDevice = nullptr;
        return rc;
    }
    return GC_ERR_SUCCESS;
}

void InterfaceGev::CloseOwnDevice(DEV_HANDLE hDevice) {
    if (ClaimHandleForClose(hDevice) != GC_ERR_SUCCESS) return;
    auto* device = dynamic_cast<IDevice*>(HandleModule(hDevice));
    if (!device) {
        ReleaseHandleClaim(hDevice);
        return;
    }
    (void)device->Close();
    delete device;
    (void)DeleteHandle(hDevice);
}

}  // namespace GenTL
