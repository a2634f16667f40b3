#pragma once
// Pellix::ProducerApi: the SDK's binding of the producer GenTL_TAVRIC_v140, one
// pointer per producer function the SDK calls (the GenTL C functions and the
// producer's eight GenTL:: extensions), with the types of the producer's C header.
//
// Every SDK call to the producer goes through the active table (Producer()). By
// default that is the table of the linked producer's own functions; tests install
// a table of their own with SetProducerApi and restore the default afterwards.
//
// Threads: Producer() may be called from any thread at any time. SetProducerApi is
// meant for test set-up and tear-down: swap only while no other thread calls the
// producer, and keep the installed table alive until it is replaced.

#include "gentl/api/gentl.h"

namespace Pellix {

struct ProducerApi {
    // Library.
    GenTL::PGCInitLib GCInitLib = nullptr;
    GenTL::PGCCloseLib GCCloseLib = nullptr;
    GenTL::PGCGetLastError GCGetLastError = nullptr;
    // Ports, URLs and event registration (any module).
    GenTL::PGCReadPort GCReadPort = nullptr;
    GenTL::PGCWritePort GCWritePort = nullptr;
    GenTL::PGCGetPortURL GCGetPortURL = nullptr;
    GenTL::PGCGetPortInfo GCGetPortInfo = nullptr;
    GenTL::PGCRegisterEvent GCRegisterEvent = nullptr;
    GenTL::PGCUnregisterEvent GCUnregisterEvent = nullptr;
    GenTL::PGCGetNumPortURLs GCGetNumPortURLs = nullptr;
    GenTL::PGCGetPortURLInfo GCGetPortURLInfo = nullptr;
    GenTL::PGCReadPortStacked GCReadPortStacked = nullptr;
    GenTL::PGCWritePortStacked GCWritePortStacked = nullptr;
    // System.
    GenTL::PTLOpen TLOpen = nullptr;
    GenTL::PTLClose TLClose = nullptr;
    GenTL::PTLGetInfo TLGetInfo = nullptr;
    GenTL::PTLGetNumInterfaces TLGetNumInterfaces = nullptr;
    GenTL::PTLGetInterfaceID TLGetInterfaceID = nullptr;
    GenTL::PTLGetInterfaceInfo TLGetInterfaceInfo = nullptr;
    GenTL::PTLOpenInterface TLOpenInterface = nullptr;
    GenTL::PTLUpdateInterfaceList TLUpdateInterfaceList = nullptr;
    // Interface.
    GenTL::PIFClose IFClose = nullptr;
    GenTL::PIFUpdateDeviceList IFUpdateDeviceList = nullptr;
    GenTL::PIFGetInfo IFGetInfo = nullptr;
    GenTL::PIFGetNumDevices IFGetNumDevices = nullptr;
    GenTL::PIFGetDeviceID IFGetDeviceID = nullptr;
    GenTL::PIFGetDeviceInfo IFGetDeviceInfo = nullptr;
    GenTL::PIFOpenDevice IFOpenDevice = nullptr;
    // Device.
    GenTL::PDevClose DevClose = nullptr;
    GenTL::PDevGetInfo DevGetInfo = nullptr;
    GenTL::PDevGetPort DevGetPort = nullptr;
    GenTL::PDevGetNumDataStreams DevGetNumDataStreams = nullptr;
    GenTL::PDevGetDataStreamID DevGetDataStreamID = nullptr;
    GenTL::PDevOpenDataStream DevOpenDataStream = nullptr;
    // Data stream.
    GenTL::PDSClose DSClose = nullptr;
    GenTL::PDSAnnounceBuffer DSAnnounceBuffer = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer = nullptr;
    GenTL::PDSQueueBuffer DSQueueBuffer = nullptr;
    GenTL::PDSRevokeBuffer DSRevokeBuffer = nullptr;
    GenTL::PDSFlushQueue DSFlushQueue = nullptr;
    GenTL::PDSGetInfo DSGetInfo = nullptr;
    GenTL::PDSGetBufferID DSGetBufferID = nullptr;
    GenTL::PDSGetBufferInfo DSGetBufferInfo = nullptr;
    GenTL::PDSStartAcquisition DSStartAcquisition = nullptr;
    GenTL::PDSStopAcquisition DSStopAcquisition = nullptr;
    GenTL::PDSGetBufferChunkData DSGetBufferChunkData = nullptr;
    // Event.
    GenTL::PEventGetData EventGetData = nullptr;
    GenTL::PEventGetDataInfo EventGetDataInfo = nullptr;
    GenTL::PEventGetInfo EventGetInfo = nullptr;
    GenTL::PEventFlush EventFlush = nullptr;
    GenTL::PEventKill EventKill = nullptr;
    // The producer's GenTL:: extensions.
    int (*IFForceIp)(void* hIface, uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) = nullptr;
    int (*IFAddUnicastDiscoveryDevice)(void* hIface, uint32_t ip) = nullptr;
    int (*IFRemoveUnicastDiscoveryDevice)(void* hIface, uint32_t ip) = nullptr;
    int (*IFGetUnicastDiscoveryDevices)(void* hIface, uint32_t* pEntries, uint32_t* pNumEntries) = nullptr;
    int (*DevSendActionCommand)(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                uint64_t scheduledTime) = nullptr;
    int (*DSWaitForNextLeader)(void* hDataStream, uint64_t timeoutMs) = nullptr;
    int (*DSResetWaitForNextLeader)(void* hDataStream) = nullptr;
    int (*DSSetupResendRetryParams)(void* hDataStream, uint64_t packetResendWindowFrames, double frameRate,
                                    const char* serialNumber, const char* firmwareVersion, int width,
                                    int height) = nullptr;
};

// The table of the linked producer's own functions.
const ProducerApi& DefaultProducerApi();

// The active table.
const ProducerApi& Producer();

// Installs api as the active table (null: the default table again) and returns the
// table that was active before.
const ProducerApi* SetProducerApi(const ProducerApi* api);

}  // namespace Pellix
