/*
 * Sends the interface operations to the producer with the interface handle in front. The device
 * list lives in the producer: IFUpdateDeviceList refreshes it, then the count, the IDs by index
 * and the details by ID are read from it, and an ID finally opens a device. Nothing is cached
 * here, so each question reaches the producer.
 */
#include "sdk/foundation/TLInterface.h"

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

TLInterface::~TLInterface() = default;

GC_ERROR TLInterface::IFClose() { return Producer().IFClose(handle_); }
GC_ERROR TLInterface::IFUpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) {
    return Producer().IFUpdateDeviceList(handle_, pbChanged, iTimeout);
}
GC_ERROR TLInterface::IFGetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Producer().IFGetInfo(handle_, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLInterface::IFGetNumDevices(uint32_t* piNumDevices) {
    return Producer().IFGetNumDevices(handle_, piNumDevices);
}
// Indexes run from 0 to one less than the count from IFGetNumDevices; with a count of 3, index 2
// is the last.
GC_ERROR TLInterface::IFGetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    return Producer().IFGetDeviceID(handle_, iIndex, sIDeviceID, piSize);
}
GC_ERROR TLInterface::IFGetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                      void* pBuffer, size_t* piSize) {
    return Producer().IFGetDeviceInfo(handle_, sDeviceID, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLInterface::IFOpenDevice(const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag, DEV_HANDLE* phDevice) {
    return Producer().IFOpenDevice(handle_, sDeviceID, iOpenFlag, phDevice);
}
// The address values go down as given; no byte order is changed and no range is tested here.
GC_ERROR TLInterface::IFForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    return Producer().IFForceIp(handle_, mac, ip, subnet, gateway);
}
GC_ERROR TLInterface::IFAddUnicastDiscoveryDevice(uint32_t ip) {
    return Producer().IFAddUnicastDiscoveryDevice(handle_, ip);
}
GC_ERROR TLInterface::IFRemoveUnicastDiscoveryDevice(uint32_t ip) {
    return Producer().IFRemoveUnicastDiscoveryDevice(handle_, ip);
}
// The entry count is a uint32_t, unlike the size_t used for buffer sizes elsewhere in this class.
GC_ERROR TLInterface::IFGetUnicastDiscoveryDevices(uint32_t* pEntries, uint32_t* pNumEntries) {
    return Producer().IFGetUnicastDiscoveryDevices(handle_, pEntries, pNumEntries);
}

}  // namespace Pellix
