/*
 * Forwards the device operations to the producer with the stored device handle in front, and
 * returns its result code as it comes.
 */
#include "sdk/foundation/TLDevice.h"

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

TLDevice::~TLDevice() = default;

// Wrappers of data streams opened from this device are not touched by this call, and the closed
// handle stays stored.
GC_ERROR TLDevice::DevClose() { return Producer().DevClose(handle_); }
GC_ERROR TLDevice::DevGetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Producer().DevGetInfo(handle_, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLDevice::DevGetPort(PORT_HANDLE* phRemoteDevice) { return Producer().DevGetPort(handle_, phRemoteDevice); }
GC_ERROR TLDevice::DevGetNumDataStreams(uint32_t* piNumDataStreams) {
    return Producer().DevGetNumDataStreams(handle_, piNumDataStreams);
}
GC_ERROR TLDevice::DevGetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    return Producer().DevGetDataStreamID(handle_, iIndex, sDataStreamID, piSize);
}
// Gives back a raw stream handle; wrapping it in a TLDataStream and closing it is left to the
// caller.
GC_ERROR TLDevice::DevOpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) {
    return Producer().DevOpenDataStream(handle_, sDataStreamID, phDataStream);
}
GC_ERROR TLDevice::DevSendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                        uint64_t scheduledTime) {
    return Producer().DevSendActionCommand(handle_, deviceKey, groupKey, groupMask, scheduledTime);
}

}  // namespace Pellix
