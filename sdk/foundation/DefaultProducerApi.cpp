// The table of the linked producer's own functions.
#include "sdk/foundation/ProducerApi.h"

namespace Pellix {
namespace {

// Stands in for a producer function the linked producer does not export yet: the
// call fails as not implemented and leaves the producer's error state alone.
template <class F>
struct Unlinked;
template <class R, class... A>
struct Unlinked<R (*)(A...)> {
    static R Call(A...) { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
};
template <class F>
constexpr F UnlinkedFn(F) {
    return &Unlinked<F>::Call;
}

ProducerApi MakeDefault() {
    ProducerApi api;
    api.GCInitLib = &GenTL::GCInitLib;
    api.GCCloseLib = &GenTL::GCCloseLib;
    api.GCGetLastError = &GenTL::GCGetLastError;
    api.TLOpen = &GenTL::TLOpen;
    api.TLClose = &GenTL::TLClose;
    api.TLGetInfo = &GenTL::TLGetInfo;
    api.TLGetNumInterfaces = &GenTL::TLGetNumInterfaces;
    api.TLGetInterfaceID = &GenTL::TLGetInterfaceID;
    api.TLGetInterfaceInfo = &GenTL::TLGetInterfaceInfo;
    api.TLOpenInterface = &GenTL::TLOpenInterface;
    api.TLUpdateInterfaceList = &GenTL::TLUpdateInterfaceList;
    api.IFClose = &GenTL::IFClose;
    api.DevClose = &GenTL::DevClose;

    // Not exported by the producer yet: the port and event-registration functions,
    // the remaining interface, device, data-stream and event functions and the
    // GenTL:: extensions. Until they are, these entries fail with
    // GC_ERR_NOT_IMPLEMENTED; each becomes &GenTL::<name> once the producer has it.
    api.GCReadPort = UnlinkedFn(api.GCReadPort);
    api.GCWritePort = UnlinkedFn(api.GCWritePort);
    api.GCGetPortURL = UnlinkedFn(api.GCGetPortURL);
    api.GCGetPortInfo = UnlinkedFn(api.GCGetPortInfo);
    api.GCRegisterEvent = UnlinkedFn(api.GCRegisterEvent);
    api.GCUnregisterEvent = UnlinkedFn(api.GCUnregisterEvent);
    api.GCGetNumPortURLs = UnlinkedFn(api.GCGetNumPortURLs);
    api.GCGetPortURLInfo = UnlinkedFn(api.GCGetPortURLInfo);
    api.GCReadPortStacked = UnlinkedFn(api.GCReadPortStacked);
    api.GCWritePortStacked = UnlinkedFn(api.GCWritePortStacked);
    api.IFUpdateDeviceList = UnlinkedFn(api.IFUpdateDeviceList);
    api.IFGetInfo = UnlinkedFn(api.IFGetInfo);
    api.IFGetNumDevices = UnlinkedFn(api.IFGetNumDevices);
    api.IFGetDeviceID = UnlinkedFn(api.IFGetDeviceID);
    api.IFGetDeviceInfo = UnlinkedFn(api.IFGetDeviceInfo);
    api.IFOpenDevice = UnlinkedFn(api.IFOpenDevice);
    api.DevGetInfo = UnlinkedFn(api.DevGetInfo);
    api.DevGetPort = UnlinkedFn(api.DevGetPort);
    api.DevGetNumDataStreams = UnlinkedFn(api.DevGetNumDataStreams);
    api.DevGetDataStreamID = UnlinkedFn(api.DevGetDataStreamID);
    api.DevOpenDataStream = UnlinkedFn(api.DevOpenDataStream);
    api.DSClose = UnlinkedFn(api.DSClose);
    api.DSAnnounceBuffer = UnlinkedFn(api.DSAnnounceBuffer);
    api.DSAllocAndAnnounceBuffer = UnlinkedFn(api.DSAllocAndAnnounceBuffer);
    api.DSQueueBuffer = UnlinkedFn(api.DSQueueBuffer);
    api.DSRevokeBuffer = UnlinkedFn(api.DSRevokeBuffer);
    api.DSFlushQueue = UnlinkedFn(api.DSFlushQueue);
    api.DSGetInfo = UnlinkedFn(api.DSGetInfo);
    api.DSGetBufferID = UnlinkedFn(api.DSGetBufferID);
    api.DSGetBufferInfo = UnlinkedFn(api.DSGetBufferInfo);
    api.DSStartAcquisition = UnlinkedFn(api.DSStartAcquisition);
    api.DSStopAcquisition = UnlinkedFn(api.DSStopAcquisition);
    api.DSGetBufferChunkData = UnlinkedFn(api.DSGetBufferChunkData);
    api.EventGetData = UnlinkedFn(api.EventGetData);
    api.EventGetDataInfo = UnlinkedFn(api.EventGetDataInfo);
    api.EventGetInfo = UnlinkedFn(api.EventGetInfo);
    api.EventFlush = UnlinkedFn(api.EventFlush);
    api.EventKill = UnlinkedFn(api.EventKill);
    api.IFForceIp = UnlinkedFn(api.IFForceIp);
    api.IFAddUnicastDiscoveryDevice = UnlinkedFn(api.IFAddUnicastDiscoveryDevice);
    api.IFRemoveUnicastDiscoveryDevice = UnlinkedFn(api.IFRemoveUnicastDiscoveryDevice);
    api.IFGetUnicastDiscoveryDevices = UnlinkedFn(api.IFGetUnicastDiscoveryDevices);
    api.DevSendActionCommand = UnlinkedFn(api.DevSendActionCommand);
    api.DSWaitForNextLeader = UnlinkedFn(api.DSWaitForNextLeader);
    api.DSResetWaitForNextLeader = UnlinkedFn(api.DSResetWaitForNextLeader);
    api.DSSetupResendRetryParams = UnlinkedFn(api.DSSetupResendRetryParams);
    return api;
}

}  // namespace

const ProducerApi& DefaultProducerApi() {
    static const ProducerApi api = MakeDefault();
    return api;
}

}  // namespace Pellix
