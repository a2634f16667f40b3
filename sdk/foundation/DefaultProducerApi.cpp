// The table of the linked producer's own functions.
#include "sdk/foundation/ProducerApi.h"

namespace Pellix {
namespace {

// Fills a table with the addresses of the GenTL functions this program is linked against, each
// under its own name. Nothing is called here, so building the table does not initialize the
// producer. A member added to ProducerApi needs a line here as well; without one it holds only
// what the type's own definition gives it.
ProducerApi MakeDefault() {
    ProducerApi api;
    // Taking an address requires the function to be defined, so a linked producer that lacks one
    // of these shows up when the program is linked or loaded, not at the first call.
    api.GCInitLib = &GenTL::GCInitLib;
    api.GCCloseLib = &GenTL::GCCloseLib;
    api.GCGetLastError = &GenTL::GCGetLastError;
    api.GCReadPort = &GenTL::GCReadPort;
    api.GCWritePort = &GenTL::GCWritePort;
    api.GCGetPortURL = &GenTL::GCGetPortURL;
    api.GCGetPortInfo = &GenTL::GCGetPortInfo;
    api.GCRegisterEvent = &GenTL::GCRegisterEvent;
    api.GCUnregisterEvent = &GenTL::GCUnregisterEvent;
    api.GCGetNumPortURLs = &GenTL::GCGetNumPortURLs;
    api.GCGetPortURLInfo = &GenTL::GCGetPortURLInfo;
    api.GCReadPortStacked = &GenTL::GCReadPortStacked;
    api.GCWritePortStacked = &GenTL::GCWritePortStacked;
    api.TLOpen = &GenTL::TLOpen;
    api.TLClose = &GenTL::TLClose;
    api.TLGetInfo = &GenTL::TLGetInfo;
    api.TLGetNumInterfaces = &GenTL::TLGetNumInterfaces;
    api.TLGetInterfaceID = &GenTL::TLGetInterfaceID;
    api.TLGetInterfaceInfo = &GenTL::TLGetInterfaceInfo;
    api.TLOpenInterface = &GenTL::TLOpenInterface;
    api.TLUpdateInterfaceList = &GenTL::TLUpdateInterfaceList;
    api.IFClose = &GenTL::IFClose;
    api.IFUpdateDeviceList = &GenTL::IFUpdateDeviceList;
    api.IFGetInfo = &GenTL::IFGetInfo;
    api.IFGetNumDevices = &GenTL::IFGetNumDevices;
    api.IFGetDeviceID = &GenTL::IFGetDeviceID;
    api.IFGetDeviceInfo = &GenTL::IFGetDeviceInfo;
    api.IFOpenDevice = &GenTL::IFOpenDevice;
    api.DevClose = &GenTL::DevClose;
    api.DevGetInfo = &GenTL::DevGetInfo;
    api.DevGetPort = &GenTL::DevGetPort;
    api.DevGetNumDataStreams = &GenTL::DevGetNumDataStreams;
    api.DevGetDataStreamID = &GenTL::DevGetDataStreamID;
    api.DevOpenDataStream = &GenTL::DevOpenDataStream;
    api.DSClose = &GenTL::DSClose;
    api.DSAnnounceBuffer = &GenTL::DSAnnounceBuffer;
    api.DSAllocAndAnnounceBuffer = &GenTL::DSAllocAndAnnounceBuffer;
    api.DSQueueBuffer = &GenTL::DSQueueBuffer;
    api.DSRevokeBuffer = &GenTL::DSRevokeBuffer;
    api.DSFlushQueue = &GenTL::DSFlushQueue;
    api.DSGetInfo = &GenTL::DSGetInfo;
    api.DSGetBufferID = &GenTL::DSGetBufferID;
    api.DSGetBufferInfo = &GenTL::DSGetBufferInfo;
    api.DSStartAcquisition = &GenTL::DSStartAcquisition;
    api.DSStopAcquisition = &GenTL::DSStopAcquisition;
    api.DSGetBufferChunkData = &GenTL::DSGetBufferChunkData;
    api.EventGetData = &GenTL::EventGetData;
    api.EventGetDataInfo = &GenTL::EventGetDataInfo;
    api.EventGetInfo = &GenTL::EventGetInfo;
    api.EventFlush = &GenTL::EventFlush;
    api.EventKill = &GenTL::EventKill;
    // From here on the functions are not part of the GenTL standard. A producer that offers only
    // the standard set cannot satisfy these references, so the linked one has to export them too.
    api.IFForceIp = &GenTL::IFForceIp;
    api.IFAddUnicastDiscoveryDevice = &GenTL::IFAddUnicastDiscoveryDevice;
    api.IFRemoveUnicastDiscoveryDevice = &GenTL::IFRemoveUnicastDiscoveryDevice;
    api.IFGetUnicastDiscoveryDevices = &GenTL::IFGetUnicastDiscoveryDevices;
    api.DevSendActionCommand = &GenTL::DevSendActionCommand;
    api.DSWaitForNextLeader = &GenTL::DSWaitForNextLeader;
    api.DSResetWaitForNextLeader = &GenTL::DSResetWaitForNextLeader;
    api.DSSetupResendRetryParams = &GenTL::DSSetupResendRetryParams;
    return api;
}

}  // namespace

const ProducerApi& DefaultProducerApi() {
    // Built on the first call, and only once even when several threads arrive together. That also
    // makes it usable from other static initializers, whatever their order. The table is const, so
    // callers can share the reference without a lock.
    static const ProducerApi api = MakeDefault();
    return api;
}

}  // namespace Pellix
