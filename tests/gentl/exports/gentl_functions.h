/* The GenTL functions of the producer as a C consumer reaches them: one pointer per
 * function, resolved by name from the loaded library with dlsym (the GenTL::
 * extensions by their decorated names), the failed-check counter and the checks of
 * the C consumers that share it. */
#ifndef TESTS_GENTL_API_EXPORTS_GENTL_FUNCTIONS_H
#define TESTS_GENTL_API_EXPORTS_GENTL_FUNCTIONS_H

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "gentl/api/gentl.h"

extern int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            ++failures;                                                              \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                            \
    } while (0)

/* The extensions are C++ functions; their decorated names follow the Itanium C++
 * ABI, under which these parameter types pass exactly as in C. */
typedef int (*PIFForceIp)(void*, uint64_t, uint32_t, uint32_t, uint32_t);
typedef int (*PIFAddUnicast)(void*, uint32_t);
typedef int (*PIFRemoveUnicast)(void*, uint32_t);
typedef int (*PIFGetUnicast)(void*, uint32_t*, uint32_t*);
typedef int (*PDevSendActionCommand)(void*, uint32_t, uint32_t, uint32_t, uint64_t);
typedef int (*PDSWaitForNextLeader)(void*, uint64_t);
typedef int (*PDSResetWaitForNextLeader)(void*);
typedef int (*PDSSetupResendRetryParams)(void*, uint64_t, double, const char*, const char*, int, int);

extern PGCInitLib pInitLib;
extern PGCCloseLib pCloseLib;
extern PGCGetInfo pGetInfo;
extern PGCGetLastError pGetLastError;
extern PIFClose pIFClose;
extern PDevClose pDevClose;
extern PTLOpen pTLOpen;
extern PTLClose pTLClose;
extern PTLGetNumInterfaces pTLGetNumInterfaces;
extern PTLGetInterfaceID pTLGetInterfaceID;
extern PTLGetInterfaceInfo pTLGetInterfaceInfo;
extern PTLOpenInterface pTLOpenInterface;
extern PTLUpdateInterfaceList pTLUpdateInterfaceList;
extern PTLGetInfo pTLGetInfo;
extern PGCReadPort pReadPort;
extern PGCWritePort pWritePort;
extern PGCGetPortURL pGetPortURL;
extern PGCGetPortInfo pGetPortInfo;
extern PGCRegisterEvent pRegisterEvent;
extern PGCUnregisterEvent pUnregisterEvent;
extern PGCGetNumPortURLs pGetNumPortURLs;
extern PGCGetPortURLInfo pGetPortURLInfo;
extern PGCReadPortStacked pReadPortStacked;
extern PGCWritePortStacked pWritePortStacked;
extern PEventGetData pEventGetData;
extern PEventGetDataInfo pEventGetDataInfo;
extern PEventGetInfo pEventGetInfo;
extern PEventFlush pEventFlush;
extern PEventKill pEventKill;
extern PIFGetInfo pIFGetInfo;
extern PIFGetNumDevices pIFGetNumDevices;
extern PIFGetDeviceID pIFGetDeviceID;
extern PIFUpdateDeviceList pIFUpdateDeviceList;
extern PIFGetDeviceInfo pIFGetDeviceInfo;
extern PIFOpenDevice pIFOpenDevice;
extern PIFGetParentTL pIFGetParentTL;
extern PDevGetPort pDevGetPort;
extern PDevGetNumDataStreams pDevGetNumDataStreams;
extern PDevGetDataStreamID pDevGetDataStreamID;
extern PDevOpenDataStream pDevOpenDataStream;
extern PDevGetInfo pDevGetInfo;
extern PDevGetParentIF pDevGetParentIF;
extern PDSAnnounceBuffer pDSAnnounceBuffer;
extern PDSAllocAndAnnounceBuffer pDSAllocAndAnnounceBuffer;
extern PDSFlushQueue pDSFlushQueue;
extern PDSStartAcquisition pDSStartAcquisition;
extern PDSStopAcquisition pDSStopAcquisition;
extern PDSGetInfo pDSGetInfo;
extern PDSGetBufferID pDSGetBufferID;
extern PDSClose pDSClose;
extern PDSRevokeBuffer pDSRevokeBuffer;
extern PDSQueueBuffer pDSQueueBuffer;
extern PDSGetBufferInfo pDSGetBufferInfo;
extern PDSGetParentDev pDSGetParentDev;
extern PDSGetBufferChunkData pDSGetBufferChunkData;
extern PDSGetNumBufferParts pDSGetNumBufferParts;
extern PDSGetBufferPartInfo pDSGetBufferPartInfo;
extern PIFForceIp pIFForceIp;
extern PIFAddUnicast pIFAddUnicast;
extern PIFRemoveUnicast pIFRemoveUnicast;
extern PIFGetUnicast pIFGetUnicast;
extern PDevSendActionCommand pDevSendActionCommand;
extern PDSWaitForNextLeader pDSWaitForNextLeader;
extern PDSResetWaitForNextLeader pDSResetWaitForNextLeader;
extern PDSSetupResendRetryParams pDSSetupResendRetryParams;

void* Resolve(void* lib, const char* name);

/* dlsym gives an object pointer; ISO C has no cast to a function pointer, so the
 * bits are copied (POSIX guarantees they are the function's address). */
#define RESOLVE(var, name)                     \
    do {                                       \
        void* symbol_ = Resolve(lib, (name));  \
        memcpy(&(var), &symbol_, sizeof(var)); \
    } while (0)

/* Every pointer above from lib; a missing symbol counts as a failure. */
void ResolveAll(void* lib);

/* Loads the producer (RTLD_NOW) and resolves every pointer; null, said on stderr,
 * when it does not load or a symbol is missing. */
void* LoadProducer(const char* libraryPath);

/* A fresh temporary working directory from a mkdtemp template, entered; 0 on failure. */
int EnterWorkDir(char* dirTemplate);
/* Leaves and removes it, says how many checks failed; the exit status. */
int LeaveWorkDir(const char* dir);

/* The calling thread's error text, taken (and so removed) as a consumer does. */
void TakeLastError(GC_ERROR* code, char* text, size_t capacity);

#endif
