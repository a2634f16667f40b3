/* Loads a GenTL producer library at run time and gives C test programs a table of global function
   pointers into it, along with a temporary working directory and a shared count of failed checks.
   LoadProducer opens the library and has ResolveAll fill the pointers, so it has to succeed before
   any of them is called, TakeLastError included. Missing symbols and failed checks add to the same
   counter, which LeaveWorkDir finally reports and returns. The macro must stay ahead of every
   include, because it makes the system headers declare POSIX functions such as mkdtemp. */
#define _XOPEN_SOURCE 700

#include "tests/gentl/exports/gentl_functions.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

/* Only ever goes up, and is incremented without locking, so checks must not run on several threads
   at once. */
int failures = 0;

/* These pointers start out null, being globals, and one whose symbol is missing is null after
   ResolveAll too. */
PGCInitLib pInitLib;
PGCCloseLib pCloseLib;
PGCGetInfo pGetInfo;
PGCGetLastError pGetLastError;
PIFClose pIFClose;
PDevClose pDevClose;
PTLOpen pTLOpen;
PTLClose pTLClose;
PTLGetNumInterfaces pTLGetNumInterfaces;
PTLGetInterfaceID pTLGetInterfaceID;
PTLGetInterfaceInfo pTLGetInterfaceInfo;
PTLOpenInterface pTLOpenInterface;
PTLUpdateInterfaceList pTLUpdateInterfaceList;
PTLGetInfo pTLGetInfo;
PGCReadPort pReadPort;
PGCWritePort pWritePort;
PGCGetPortURL pGetPortURL;
PGCGetPortInfo pGetPortInfo;
PGCRegisterEvent pRegisterEvent;
PGCUnregisterEvent pUnregisterEvent;
PGCGetNumPortURLs pGetNumPortURLs;
PGCGetPortURLInfo pGetPortURLInfo;
PGCReadPortStacked pReadPortStacked;
PGCWritePortStacked pWritePortStacked;
PEventGetData pEventGetData;
PEventGetDataInfo pEventGetDataInfo;
PEventGetInfo pEventGetInfo;
PEventFlush pEventFlush;
PEventKill pEventKill;
PIFGetInfo pIFGetInfo;
PIFGetNumDevices pIFGetNumDevices;
PIFGetDeviceID pIFGetDeviceID;
PIFUpdateDeviceList pIFUpdateDeviceList;
PIFGetDeviceInfo pIFGetDeviceInfo;
PIFOpenDevice pIFOpenDevice;
PIFGetParentTL pIFGetParentTL;
PDevGetPort pDevGetPort;
PDevGetNumDataStreams pDevGetNumDataStreams;
PDevGetDataStreamID pDevGetDataStreamID;
PDevOpenDataStream pDevOpenDataStream;
PDevGetInfo pDevGetInfo;
PDevGetParentIF pDevGetParentIF;
PDSAnnounceBuffer pDSAnnounceBuffer;
PDSAllocAndAnnounceBuffer pDSAllocAndAnnounceBuffer;
PDSFlushQueue pDSFlushQueue;
PDSStartAcquisition pDSStartAcquisition;
PDSStopAcquisition pDSStopAcquisition;
PDSGetInfo pDSGetInfo;
PDSGetBufferID pDSGetBufferID;
PDSClose pDSClose;
PDSRevokeBuffer pDSRevokeBuffer;
PDSQueueBuffer pDSQueueBuffer;
PDSGetBufferInfo pDSGetBufferInfo;
PDSGetParentDev pDSGetParentDev;
PDSGetBufferChunkData pDSGetBufferChunkData;
PDSGetNumBufferParts pDSGetNumBufferParts;
PDSGetBufferPartInfo pDSGetBufferPartInfo;
PIFForceIp pIFForceIp;
PIFAddUnicast pIFAddUnicast;
PIFRemoveUnicast pIFRemoveUnicast;
PIFGetUnicast pIFGetUnicast;
PDevSendActionCommand pDevSendActionCommand;
PDSWaitForNextLeader pDSWaitForNextLeader;
PDSResetWaitForNextLeader pDSResetWaitForNextLeader;
PDSSetupResendRetryParams pDSSetupResendRetryParams;

/* Counts a missing name and returns null instead of stopping, so one run lists every absent
   symbol. dlerror is read straight after the failed dlsym, since another dl call could replace its
   message. */
void* Resolve(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    if (!f) {
        ++failures;
        fprintf(stderr, "missing symbol %s: %s\n", name, dlerror());
    }
    return f;
}

/* RESOLVE picks up the variable lib from the scope around it, so the parameter must keep that
   name. It copies raw bits, so the compiler cannot notice a pointer paired with the wrong function
   name. */
void ResolveAll(void* lib) {
    RESOLVE(pInitLib, "GCInitLib");
    RESOLVE(pCloseLib, "GCCloseLib");
    RESOLVE(pGetInfo, "GCGetInfo");
    RESOLVE(pGetLastError, "GCGetLastError");
    RESOLVE(pIFClose, "IFClose");
    RESOLVE(pDevClose, "DevClose");
    RESOLVE(pTLOpen, "TLOpen");
    RESOLVE(pTLClose, "TLClose");
    RESOLVE(pTLGetNumInterfaces, "TLGetNumInterfaces");
    RESOLVE(pTLGetInterfaceID, "TLGetInterfaceID");
    RESOLVE(pTLGetInterfaceInfo, "TLGetInterfaceInfo");
    RESOLVE(pTLOpenInterface, "TLOpenInterface");
    RESOLVE(pTLUpdateInterfaceList, "TLUpdateInterfaceList");
    RESOLVE(pTLGetInfo, "TLGetInfo");
    RESOLVE(pReadPort, "GCReadPort");
    RESOLVE(pWritePort, "GCWritePort");
    RESOLVE(pGetPortURL, "GCGetPortURL");
    RESOLVE(pGetPortInfo, "GCGetPortInfo");
    RESOLVE(pRegisterEvent, "GCRegisterEvent");
    RESOLVE(pUnregisterEvent, "GCUnregisterEvent");
    RESOLVE(pGetNumPortURLs, "GCGetNumPortURLs");
    RESOLVE(pGetPortURLInfo, "GCGetPortURLInfo");
    RESOLVE(pReadPortStacked, "GCReadPortStacked");
    RESOLVE(pWritePortStacked, "GCWritePortStacked");
    RESOLVE(pEventGetData, "EventGetData");
    RESOLVE(pEventGetDataInfo, "EventGetDataInfo");
    RESOLVE(pEventGetInfo, "EventGetInfo");
    RESOLVE(pEventFlush, "EventFlush");
    RESOLVE(pEventKill, "EventKill");
    RESOLVE(pIFGetInfo, "IFGetInfo");
    RESOLVE(pIFGetNumDevices, "IFGetNumDevices");
    RESOLVE(pIFGetDeviceID, "IFGetDeviceID");
    RESOLVE(pIFUpdateDeviceList, "IFUpdateDeviceList");
    RESOLVE(pIFGetDeviceInfo, "IFGetDeviceInfo");
    RESOLVE(pIFOpenDevice, "IFOpenDevice");
    RESOLVE(pIFGetParentTL, "IFGetParentTL");
    RESOLVE(pDevGetPort, "DevGetPort");
    RESOLVE(pDevGetNumDataStreams, "DevGetNumDataStreams");
    RESOLVE(pDevGetDataStreamID, "DevGetDataStreamID");
    RESOLVE(pDevOpenDataStream, "DevOpenDataStream");
    RESOLVE(pDevGetInfo, "DevGetInfo");
    RESOLVE(pDevGetParentIF, "DevGetParentIF");
    RESOLVE(pDSAnnounceBuffer, "DSAnnounceBuffer");
    RESOLVE(pDSAllocAndAnnounceBuffer, "DSAllocAndAnnounceBuffer");
    RESOLVE(pDSFlushQueue, "DSFlushQueue");
    RESOLVE(pDSStartAcquisition, "DSStartAcquisition");
    RESOLVE(pDSStopAcquisition, "DSStopAcquisition");
    RESOLVE(pDSGetInfo, "DSGetInfo");
    RESOLVE(pDSGetBufferID, "DSGetBufferID");
    RESOLVE(pDSClose, "DSClose");
    RESOLVE(pDSRevokeBuffer, "DSRevokeBuffer");
    RESOLVE(pDSQueueBuffer, "DSQueueBuffer");
    RESOLVE(pDSGetBufferInfo, "DSGetBufferInfo");
    RESOLVE(pDSGetParentDev, "DSGetParentDev");
    RESOLVE(pDSGetBufferChunkData, "DSGetBufferChunkData");
    RESOLVE(pDSGetNumBufferParts, "DSGetNumBufferParts");
    RESOLVE(pDSGetBufferPartInfo, "DSGetBufferPartInfo");
    /* Decorated names encode the parameter types: here Pv is void*, m is unsigned long and each j
       an unsigned int. A changed parameter in the producer therefore shows up as a missing symbol,
       but a changed return type does not. The m matches uint64_t only where that is unsigned long,
       as on 64-bit Linux. */
    RESOLVE(pIFForceIp, "_ZN5GenTL9IFForceIpEPvmjjj");
    RESOLVE(pIFAddUnicast, "_ZN5GenTL27IFAddUnicastDiscoveryDeviceEPvj");
    RESOLVE(pIFRemoveUnicast, "_ZN5GenTL30IFRemoveUnicastDiscoveryDeviceEPvj");
    /* S1_ refers back to a type already encoded, here Pj, so the last two parameters are both
       uint32_t*. */
    RESOLVE(pIFGetUnicast, "_ZN5GenTL28IFGetUnicastDiscoveryDevicesEPvPjS1_");
    RESOLVE(pDevSendActionCommand, "_ZN5GenTL20DevSendActionCommandEPvjjjm");
    RESOLVE(pDSWaitForNextLeader, "_ZN5GenTL19DSWaitForNextLeaderEPvm");
    RESOLVE(pDSResetWaitForNextLeader, "_ZN5GenTL24DSResetWaitForNextLeaderEPv");
    RESOLVE(pDSSetupResendRetryParams, "_ZN5GenTL24DSSetupResendRetryParamsEPvmdPKcS2_ii");
}

void* LoadProducer(const char* libraryPath) {
    void* lib = dlopen(libraryPath, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return NULL;
    }
    ResolveAll(lib);
    /* Tests the whole counter, not just this load, so a check that failed earlier also makes the
       result null. */
    return failures ? NULL : lib;
}

/* mkdtemp writes the generated name into dirTemplate, which must be a writable array ending in
   XXXXXX. The caller then passes that same array to LeaveWorkDir. */
int EnterWorkDir(char* dirTemplate) {
    if (mkdtemp(dirTemplate) && chdir(dirTemplate) == 0) return 1;
    perror("working directory");
    return 0;
}

int LeaveWorkDir(const char* dir) {
    /* The 16 extra bytes hold the 9 characters of the command around the path, plus the
       terminator. */
    char command[PATH_MAX + 16];
    /* Steps out of the directory before deleting it, and skips the deletion if that fails. As dir
       is used after this move, it should be an absolute path. */
    if (chdir("/tmp") == 0) {
        snprintf(command, sizeof command, "rm -rf '%s'", dir);
        /* A failed removal is only reported; it does not count as a failed check. */
        if (system(command) != 0) fprintf(stderr, "could not remove %s\n", dir);
    }
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures;
}

void TakeLastError(GC_ERROR* code, char* text, size_t capacity) {
    size_t size = 0;
    /* Leaves an empty string for the early return below, so capacity must be at least 1. */
    text[0] = 0;
    /* A null buffer asks only for the size needed; the second call fetches the text. */
    CHECK(pGetLastError(code, NULL, &size) == GC_ERR_SUCCESS);
    CHECK(size > 0 && size <= capacity);
    /* CHECK records a failure but carries on, so this return is what prevents an overrun: with
       capacity 256 and a reported size of 300, text stays empty. */
    if (size == 0 || size > capacity) return;
    CHECK(pGetLastError(code, text, &size) == GC_ERR_SUCCESS);
}
