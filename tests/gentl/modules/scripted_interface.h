#pragma once
// An interface module whose device information comes from a table: the real
// GenTL::InterfaceGev for everything else (discovery, IDs, its register map).

#include <map>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/modules/info_utility.h"
#include "gentl/modules/interface_gev.h"

namespace tavric::testing {

using namespace GenTL;

// What a discovered camera answers as device information.
struct CameraInfo {
    std::string vendor, model, serial, user;
    uint32_t ip = 0, mask = 0;
    uint64_t mac = 0;
    int32_t access = 0;
};

// The interface module with device information answered from a table, so that the
// register map's tests choose what the selected camera answers; everything else is
// the real module.
class ScriptedInterface : public InterfaceGev {
public:
    using InterfaceGev::InterfaceGev;
    std::map<std::string, CameraInfo> cameras;
    std::vector<std::string> asked;  // the IDs asked for, in order

    GC_ERROR GetDeviceInfo(const char* id, DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                           size_t* size) override {
        asked.push_back(id);
        auto it = cameras.find(id);
        if (it == cameras.end()) return RaiseError(GC_ERR_INVALID_ID, "ScriptedInterface::GetDeviceInfo", 1, id);
        const CameraInfo& c = it->second;
        switch (command) {
            case DEVICE_INFO_ID:
                return info_.SetInfo(std::string(id), type, buffer, size);
            case DEVICE_INFO_VENDOR:
                return info_.SetInfo(c.vendor, type, buffer, size);
            case DEVICE_INFO_MODEL:
                return info_.SetInfo(c.model, type, buffer, size);
            case DEVICE_INFO_SERIAL_NUMBER:
                return info_.SetInfo(c.serial, type, buffer, size);
            case DEVICE_INFO_USER_DEFINED_NAME:
                return info_.SetInfo(c.user, type, buffer, size);
            case DEVICE_INFO_ACCESS_STATUS:
                return info_.SetInfo(c.access, type, buffer, size);
            case DEVICE_INFO_GEV_IP_ADDRESS:
                return info_.SetInfo(c.ip, type, buffer, size);
            case DEVICE_INFO_GEV_SUBNET_MASK:
                return info_.SetInfo(c.mask, type, buffer, size);
            case DEVICE_INFO_GEV_MAC_ADDRESS:
                return info_.SetInfo(c.mac, type, buffer, size);
            default:
                return GC_ERR_INVALID_INDEX;
        }
    }

private:
    InfoUtility info_;
};

}  // namespace tavric::testing
