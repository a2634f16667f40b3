/* A GenTL consumer written in C: loads the built producer with dlopen(RTLD_NOW),
 * resolves every GenTL function by name (and the producer's GenTL:: extensions by
 * their decorated names) and runs the life-cycle, information and error sequences
 * in a temporary working directory. It first loads, uses and unloads the producer a
 * few times, each on a thread of its own, and checks that each unload leaves the
 * library unmapped (under AddressSanitizer, that it left nothing allocated). Usage:
 *   gentl_c_consumer <library> [<interface ID> [<device ID> [--open]]]
 * With an interface ID (run inside a test network whose host side has only the
 * loopback and that interface) it also lists, names and opens it. With a device ID
 * (the camera emulator on the other side) it discovers the camera, reads its
 * information, adds it as a unicast target and forces it to a new address; with
 * --open it also probes its access status, opens it and reads its registers.
 * Prints one line per failed check; the exit status is the number of failures. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "gentl/api/gentl.h"
#include "tests/gentl/exports/gentl_functions.h"

/* Counts newline characters, so "a\nb" gives 1 and an empty text 0. In the error texts checked
   here the header is one line and each stack entry two: one entry makes 3, two entries make 5. */
static int CountLines(const char* text) {
    int n = 0;
    for (; *text; ++text)
        if (*text == '\n') ++n;
    return n;
}

/* Has to run before the first GCInitLib of this load. The null handles and pointers are
   deliberate: getting "not initialized" rather than an invalid handle or parameter shows that the
   library state is checked before the arguments. */
static void BeforeInitialisation(void) {
    INFO_DATATYPE type = 0;
    size_t size = 0;
    /* Starts at a value that is not the success code, so the last check here can tell that a
       refused call left it alone. */
    GC_ERROR code = 1;
    char text[64];
    CHECK(pGetInfo(TL_INFO_ID, &type, NULL, &size) == GC_ERR_NOT_INITIALIZED);
    CHECK(pCloseLib() == GC_ERR_NOT_INITIALIZED);
    CHECK(pReadPort(NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pWritePort(NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pGetPortURL(NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pGetPortInfo(NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pRegisterEvent(NULL, 0, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pUnregisterEvent(NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pGetNumPortURLs(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pGetPortURLInfo(NULL, 0, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pReadPortStacked(NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pWritePortStacked(NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pEventGetData(NULL, NULL, NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pEventGetDataInfo(NULL, NULL, 0, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pEventGetInfo(NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pEventFlush(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pEventKill(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLOpen(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLClose(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLGetInfo(NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLGetNumInterfaces(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLGetInterfaceID(NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLGetInterfaceInfo(NULL, NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLOpenInterface(NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pTLUpdateInterfaceList(NULL, NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFClose(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFGetInfo(NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFGetNumDevices(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFGetDeviceID(NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFUpdateDeviceList(NULL, NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFGetDeviceInfo(NULL, NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFOpenDevice(NULL, NULL, 0, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFGetParentTL(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFForceIp(NULL, 0, 0, 0, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFAddUnicast(NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFRemoveUnicast(NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFGetUnicast(NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevGetPort(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevGetNumDataStreams(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevGetDataStreamID(NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevOpenDataStream(NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevGetInfo(NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevGetParentIF(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDevSendActionCommand(NULL, 0, 0, 0, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSAnnounceBuffer(NULL, NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSAllocAndAnnounceBuffer(NULL, 0, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSFlushQueue(NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSStartAcquisition(NULL, 0, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSStopAcquisition(NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSGetInfo(NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSGetBufferID(NULL, 0, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSClose(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSRevokeBuffer(NULL, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSQueueBuffer(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSGetBufferInfo(NULL, NULL, 0, NULL, NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSGetParentDev(NULL, NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSWaitForNextLeader(NULL, 0) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSResetWaitForNextLeader(NULL) == GC_ERR_NOT_INITIALIZED);
    CHECK(pDSSetupResendRetryParams(NULL, 0, 0.0, NULL, NULL, 0, 0) == GC_ERR_NOT_INITIALIZED);
    /* Chunk data and multi-part buffers are refused before anything is checked. */
    CHECK(pDSGetBufferChunkData(NULL, NULL, NULL, NULL) == GC_ERR_NOT_IMPLEMENTED);
    CHECK(pDSGetNumBufferParts(NULL, NULL, NULL) == GC_ERR_NOT_IMPLEMENTED);
    CHECK(pDSGetBufferPartInfo(NULL, NULL, 0, 0, NULL, NULL, NULL) == GC_ERR_NOT_IMPLEMENTED);
    /* Stays the last failing call before GCGetLastError, because Initialisation expects the stored
       error to name DevClose; another refused call after it would take its place. */
    CHECK(pDevClose(NULL) == GC_ERR_NOT_INITIALIZED);
    /* The buffer and its size are valid here, so the refusal can only come from the library state.
       It does not replace the stored error either. */
    size = sizeof text;
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_NOT_INITIALIZED);
    CHECK(code == 1);
}

/* Leaves the library initialised for the functions that follow. Only the first of its two
   GCInitLib calls succeeds, so the single GCCloseLib in main balances it. */
static void Initialisation(void) {
    GC_ERROR code = 0;
    char text[1024];
    CHECK(pInitLib() == GC_ERR_SUCCESS);
    /* The refusal of DevClose before initialisation is still the stored error. */
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_NOT_INITIALIZED);
    /* One stack entry: the header, the line with the code and the line with the function and its
       message. */
    CHECK(CountLines(text) == 3);
    CHECK(strstr(text, "      GenTL::DevClose():") != NULL);
    CHECK(strstr(text, ": GenTL::GCInitLib() must be called before any other function\n") != NULL);

    /* The refused second call must not close or reset anything: the next functions go on using the
       library as the first call left it. */
    CHECK(pInitLib() == GC_ERR_RESOURCE_IN_USE);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_RESOURCE_IN_USE);
    CHECK(strstr(text, "GenTL::GCInitLib():") != NULL);
    CHECK(strstr(text,
                 "every call to GenTL::GCInitLib() must be matched with a call to GenTL::GCCloseLib() "
                 "before calling GenTL::GCInitLib() again") != NULL);
}

/* Checks the size protocol of GCGetInfo: a null buffer asks for the size needed, a short buffer is
   refused, and a successful call fills the buffer. Each error is fetched straight after its call,
   so none is left over for LastError, which starts by expecting no stored error. */
static void ProducerInformation(const char* libraryPath) {
    INFO_DATATYPE type = 0;
    size_t size = 0;
    GC_ERROR code = 0;
    char text[PATH_MAX + 64];
    char buffer[PATH_MAX + 1];
    uint32_t minor = 0;
    char resolved[PATH_MAX];

    CHECK(pGetInfo(TL_INFO_VERSION, &type, NULL, &size) == GC_ERR_SUCCESS);
    /* The size of a string counts its terminating zero: 10 bytes are nine characters and the zero. */
    CHECK(type == INFO_DATATYPE_STRING && size == 10);
    /* One byte short, the nearest size that must fail. */
    size = 9;
    CHECK(pGetInfo(TL_INFO_VERSION, &type, buffer, &size) == GC_ERR_BUFFER_TOO_SMALL);
    /* The size keeps the caller's 9 and is not raised to the needed 10; a caller learns the length
       from a call with a null buffer, or from the error text. */
    CHECK(size == 9);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_BUFFER_TOO_SMALL);
    /* Two stack entries this time: the header and twice two lines. */
    CHECK(CountLines(text) == 5);
    CHECK(strstr(text, "GenTL::GCGetInfo():") != NULL);
    CHECK(strstr(text, "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)\n  -1016") != NULL);
    CHECK(strstr(text, "*piSize=9 < len=10. iSize must be >= len\n") != NULL);

    size = sizeof minor;
    CHECK(pGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size) == GC_ERR_SUCCESS);
    CHECK(type == INFO_DATATYPE_UINT32 && minor == 5 && size == 4);
    /* The same limit for a number: 3 bytes against the 4 of a uint32_t. */
    size = 3;
    CHECK(pGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size) == GC_ERR_BUFFER_TOO_SMALL);
    TakeLastError(&code, text, sizeof text);
    CHECK(strstr(text, "*piSize=3 < size=4. iSize must be >= len\n") != NULL);

    size = sizeof buffer;
    /* Type, buffer and size are all valid, so only the command can be the reason for the refusal. */
    CHECK(pGetInfo(11, &type, buffer, &size) == GC_ERR_INVALID_INDEX);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_INVALID_INDEX);
    CHECK(strstr(text, "iInfoCmd must be one of :\nGenTL::TL_INFO_ID, ") != NULL);

    /* The type pointer is required even when the buffer and the size are given. The message names
       both pointers, whichever one is null. */
    CHECK(pGetInfo(TL_INFO_ID, NULL, buffer, &size) == GC_ERR_INVALID_PARAMETER);
    TakeLastError(&code, text, sizeof text);
    CHECK(strstr(text, "either piSize=nullptr or piType=nullptr\n") != NULL);
    CHECK(strstr(text, "GenTL::GCGetInfo():") != NULL);

    size = sizeof buffer;
    CHECK(pGetInfo(TL_INFO_NAME, &type, buffer, &size) == GC_ERR_SUCCESS);
    /* The name comes without a directory and without the "lib" that begins the file name in the
       usage text. */
    CHECK(strcmp(buffer, "GenTL_TAVRIC_v140.so") == 0);
    size = sizeof buffer;
    CHECK(pGetInfo(TL_INFO_PATHNAME, &type, buffer, &size) == GC_ERR_SUCCESS);
    /* Both sides are compared as resolved paths, so a symbolic link or a relative part in the
       argument makes no difference. */
    CHECK(realpath(libraryPath, resolved) != NULL);
    CHECK(strcmp(buffer, resolved) == 0);
}

/* Shows when the stored error is used up: asking for its size or reading with too short a buffer
   keeps it, a complete read clears it. Needs a start with no stored error. */
static void LastError(void) {
    GC_ERROR code = 7;
    size_t size = 0;
    size_t shortSize = 0;
    char text[512];
    /* The end of the text for a null handle: the inner entry, where the handle was rejected. The
       entry of the called function stands before it. */
    const char* expectedOlder =
        "  -1006 GenTL::GC_ERR_INVALID_HANDLE(-1006) :\n      failed to cast handle to a GenTLHandle*\n";

    CHECK(pGetLastError(&code, NULL, &size) == GC_ERR_SUCCESS);
    /* "No Error" is 8 characters, and 9 with the terminating zero. */
    CHECK(code == 0 && size == 9);
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_SUCCESS);
    CHECK(strcmp(text, "No Error") == 0);
    /* Room for the characters but not for the zero, which must be refused too. */
    size = 8;
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_BUFFER_TOO_SMALL);
    CHECK(size == 8);

    CHECK(pDevClose(NULL) == GC_ERR_INVALID_HANDLE);
    size = 0;
    CHECK(pGetLastError(&code, NULL, &size) == GC_ERR_SUCCESS);
    CHECK(code == GC_ERR_INVALID_HANDLE);
    /* A copy one byte too small, so that size keeps the full length for the complete read below. */
    shortSize = size - 1;
    CHECK(pGetLastError(&code, text, &shortSize) == GC_ERR_BUFFER_TOO_SMALL);
    CHECK(shortSize == size - 1);
    /* Still gets the DevClose error: the size query and the short read before it neither cleared
       it nor put an error of their own in its place. */
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_SUCCESS);
    CHECK(strlen(text) + 1 == size);
    /* 83 is the length of the literal without its zero: 13 for the header, 46 for the code line
       and 24 for the function. The message after the function name is therefore not compared. */
    CHECK(strncmp(text, "Error Stack:\n  -1006 GenTL::GC_ERR_INVALID_HANDLE(-1006) :\n      GenTL::DevClose():", 83) ==
          0);
    /* The length is compared first because the difference is unsigned: with a shorter text the
       pointer would land outside it. */
    CHECK(strlen(text) > strlen(expectedOlder) &&
          strcmp(text + strlen(text) - strlen(expectedOlder), expectedOlder) == 0);
    CHECK(CountLines(text) == 5);
    /* The size is set again to the whole buffer, as the call before left the length of the old
       text in it. The complete read has cleared the error. */
    size = sizeof text;
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_SUCCESS);
    CHECK(code == 0 && strcmp(text, "No Error") == 0);
}

/* Handles the producer never gave out must be refused without a crash. One points to readable
   memory with foreign content, the other is a low address that is normally not mapped on Linux, so
   reading through it would fault. */
static void ForeignHandles(void) {
    uint64_t lookalike[2] = {0x544156524943ULL, 0};
    void* handles[2];
    GC_ERROR code = 0;
    char text[512];
    int i;
    handles[0] = lookalike;
    handles[1] = (void*)(uintptr_t)0x10;
    for (i = 0; i < 2; ++i) {
        CHECK(pIFClose(handles[i]) == GC_ERR_INVALID_HANDLE);
        /* Taken after each call, so that the text checked belongs to that call and not to the one
           before. */
        TakeLastError(&code, text, sizeof text);
        CHECK(strstr(text, "      received a non-GenTL handle\n") != NULL);
        CHECK(pDevClose(handles[i]) == GC_ERR_INVALID_HANDLE);
        TakeLastError(&code, text, sizeof text);
        CHECK(strstr(text, "      GenTL::DevClose():") != NULL);
    }
}

/* One system at a time; a closed system's handle is refused. */
static void SystemLifeCycle(void) {
    TL_HANDLE tl = NULL;
    TL_HANDLE second = NULL;
    CHECK(pTLOpen(NULL) == GC_ERR_INVALID_PARAMETER);
    CHECK(pTLOpen(&tl) == GC_ERR_SUCCESS);
    CHECK(pTLOpen(&second) == GC_ERR_RESOURCE_IN_USE);
    /* A refused open must not write the output handle. */
    CHECK(second == NULL);
    /* Must succeed for the rest of the run as well: only one system may be open, and the functions
       after this one open their own. */
    CHECK(pTLClose(tl) == GC_ERR_SUCCESS);
    CHECK(pTLClose(tl) == GC_ERR_INVALID_HANDLE);
}

/* The host side of a test network: the loopback and the given interface. */
static void HostInterfaces(const char* expectedId) {
    TL_HANDLE tl = NULL;
    IF_HANDLE iface = NULL;
    uint32_t count = 0, i;
    int sawLoopback = 0, sawExpected = 0;
    char id[64], name[128], expectedName[128];
    size_t size;
    INFO_DATATYPE type = 0;
    CHECK(pTLOpen(&tl) == GC_ERR_SUCCESS);
    /* No TLUpdateInterfaceList comes before this: opening the system has to fill the list already. */
    CHECK(pTLGetNumInterfaces(tl, &count) == GC_ERR_SUCCESS);
    CHECK(count == 2);
    for (i = 0; i < count; ++i) {
        /* Set again on each round, as the size is both input and output and a call may leave the
           length of the last ID in it. */
        size = sizeof id;
        CHECK(pTLGetInterfaceID(tl, i, id, &size) == GC_ERR_SUCCESS);
        /* The interface IDs are MAC addresses in hexadecimal, and the loopback's is all zeros. */
        if (strcmp(id, "000000000000") == 0) sawLoopback = 1;
        if (strcmp(id, expectedId) == 0) sawExpected = 1;
    }
    /* Together with the count of 2 this means that the list holds these two and nothing else. */
    CHECK(sawLoopback && sawExpected);
    size = sizeof name;
    CHECK(pTLGetInterfaceInfo(tl, expectedId, INTERFACE_INFO_DISPLAYNAME, &type, name, &size) == GC_ERR_SUCCESS);
    snprintf(expectedName, sizeof expectedName, "GigE Interface ( MAC:%s )", expectedId);
    CHECK(type == INFO_DATATYPE_STRING && strcmp(name, expectedName) == 0);
    CHECK(pTLOpenInterface(tl, expectedId, &iface) == GC_ERR_SUCCESS);
    CHECK(iface != NULL);
    /* Closing the system closes the interface; its handle is then refused. */
    CHECK(pTLClose(tl) == GC_ERR_SUCCESS);
    CHECK(pIFClose(iface) == GC_ERR_INVALID_HANDLE);
}

static uint32_t Ipv4Nbo(const char* dotted) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    unsigned char bytes[4];
    uint32_t nbo = 0;
    CHECK(sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d) == 4);
    bytes[0] = (unsigned char)a;
    bytes[1] = (unsigned char)b;
    bytes[2] = (unsigned char)c;
    bytes[3] = (unsigned char)d;
    memcpy(&nbo, bytes, 4);
    return nbo;
}

/* Updates the device list and checks that it holds exactly `count` entries, each the
 * device ID. */
static void ExpectDevices(IF_HANDLE iface, const char* deviceId, uint32_t count, bool8_t changed) {
    /* Neither 0 nor 1, so a flag that the call never wrote fails the comparison below. */
    bool8_t wasChanged = 7;
    uint32_t n = 0, i;
    char id[64];
    size_t size;
    CHECK(pIFUpdateDeviceList(iface, &wasChanged, 500) == GC_ERR_SUCCESS);
    CHECK(wasChanged == changed);
    CHECK(pIFGetNumDevices(iface, &n) == GC_ERR_SUCCESS);
    CHECK(n == count);
    for (i = 0; i < n; ++i) {
        size = sizeof id;
        CHECK(pIFGetDeviceID(iface, i, id, &size) == GC_ERR_SUCCESS);
        CHECK(strcmp(id, deviceId) == 0);
    }
}

static uint32_t DeviceIp(IF_HANDLE iface, const char* deviceId) {
    INFO_DATATYPE type = 0;
    uint32_t ip = 0;
    size_t size = sizeof ip;
    CHECK(pIFGetDeviceInfo(iface, deviceId, DEVICE_INFO_GEV_IP_ADDRESS, &type, &ip, &size) == GC_ERR_SUCCESS);
    CHECK(type == INFO_DATATYPE_UINT32 && size == 4);
    return ip;
}

/* Opens the camera with control, reads its bootstrap registers through its port and
 * closes it again. */
static void OpenTheDevice(IF_HANDLE iface, const char* deviceId) {
    INFO_DATATYPE type = 0;
    int32_t status = 0;
    size_t size = sizeof status;
    DEV_HANDLE device = NULL, second = NULL;
    PORT_HANDLE port = NULL, again = NULL;
    IF_HANDLE parent = NULL;
    EVENT_HANDLE event = NULL;
    unsigned char version[4] = {0};
    char vendor[33] = {0};
    const unsigned char expectedVersion[4] = {0, 2, 0, 1};

    /* Asked before the open below, while nobody has control, hence read and write access. */
    CHECK(pIFGetDeviceInfo(iface, deviceId, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) == GC_ERR_SUCCESS);
    CHECK(type == INFO_DATATYPE_INT32 && status == DEVICE_ACCESS_STATUS_READWRITE);
    CHECK(pIFOpenDevice(iface, deviceId, DEVICE_ACCESS_CONTROL, &device) == GC_ERR_SUCCESS);
    /* Control is exclusive even within one process, so a second open of the same device is refused
       while the first lasts. */
    CHECK(pIFOpenDevice(iface, deviceId, DEVICE_ACCESS_CONTROL, &second) == GC_ERR_RESOURCE_IN_USE);
    CHECK(pDevGetPort(device, &port) == GC_ERR_SUCCESS);
    CHECK(pDevGetPort(device, &again) == GC_ERR_SUCCESS);
    /* Asking again gives the same port handle and not a new one. Nothing here closes it
       separately; only the device is closed. */
    CHECK(port != NULL && port == again);
    size = sizeof version;
    /* The register arrives as bytes in the device's big-endian order and is compared as bytes, so
       the host's byte order plays no part. */
    CHECK(pReadPort(port, 0x0000, version, &size) == GC_ERR_SUCCESS);
    CHECK(memcmp(version, expectedVersion, 4) == 0);
    /* One less than the array: its last byte stays 0 and ends the string even if the register
       fills all 32 bytes. */
    size = 32;
    CHECK(pReadPort(port, 0x0048, vendor, &size) == GC_ERR_SUCCESS);
    CHECK(strcmp(vendor, "Tavric") == 0);
    /* New-buffer events belong to a data stream, so a valid port handle is still refused. */
    CHECK(pRegisterEvent(port, EVENT_NEW_BUFFER, &event) == GC_ERR_NOT_AVAILABLE);
    CHECK(pDevGetParentIF(device, &parent) == GC_ERR_SUCCESS);
    CHECK(parent == iface);
    CHECK(pDevClose(device) == GC_ERR_SUCCESS);
}

/* The camera of a test network seen through one interface: discovery, device
 * information, unicast discovery and ForceIP (the camera starts at 169.254.10.2/16
 * and ends at 169.254.10.3). */
static void DeviceOnInterface(const char* ifaceId, const char* deviceId, int open) {
    /* The steps build on each other: each ExpectDevices call states the list left by the step
       before, and the address forced at the end holds for whatever uses this camera afterwards. */
    TL_HANDLE tl = NULL;
    IF_HANDLE iface = NULL;
    INFO_DATATYPE type = 0;
    char model[64];
    size_t size;
    int64_t mac = 0;
    uint32_t targets[4];
    /* In: the room in targets. Out: the number of addresses written. */
    uint32_t count = 4;
    CHECK(pTLOpen(&tl) == GC_ERR_SUCCESS);
    CHECK(pTLOpenInterface(tl, ifaceId, &iface) == GC_ERR_SUCCESS);
    /* The first update after opening takes the list from empty to one entry, so it must report a
       change. */
    ExpectDevices(iface, deviceId, 1, 1);
    size = sizeof model;
    CHECK(pIFGetDeviceInfo(iface, deviceId, DEVICE_INFO_MODEL, &type, model, &size) == GC_ERR_SUCCESS);
    CHECK(type == INFO_DATATYPE_STRING && strcmp(model, "Emulated GigE Camera") == 0);
    CHECK(DeviceIp(iface, deviceId) == 0xA9FE0A02u);
    if (open) OpenTheDevice(iface, deviceId);

    /* The camera answers the broadcast and the unicast request. */
    CHECK(pIFAddUnicast(iface, Ipv4Nbo("169.254.10.2")) == GC_ERR_SUCCESS);
    CHECK(pIFGetUnicast(iface, targets, &count) == GC_ERR_SUCCESS);
    /* Added in network order, read back in host order: A9 FE 0A 02 is 169.254.10.2. */
    CHECK(count == 1 && targets[0] == 0xA9FE0A02u);
    /* One camera, two entries with the same ID, one for each answer; going from one to two counts
       as a change. */
    ExpectDevices(iface, deviceId, 2, 1);
    /* This is not the address that was added, yet it takes the target out: the next update finds a
       single entry again. */
    CHECK(pIFRemoveUnicast(iface, 0xFFFFFFFFu) == GC_ERR_SUCCESS);

    size = sizeof mac;
    CHECK(pIFGetDeviceInfo(iface, deviceId, DEVICE_INFO_GEV_MAC_ADDRESS, &type, &mac, &size) == GC_ERR_SUCCESS);
    CHECK(type == INFO_DATATYPE_INT64 && mac != 0);
    CHECK(pIFForceIp(iface, (uint64_t)mac, 0xA9FE0A03u, 0xFFFF0000u, 0) == GC_ERR_SUCCESS);
    /* Needed before the address is read again: it discovers the camera anew. The change expected
       covers the entry that went away as well. */
    ExpectDevices(iface, deviceId, 1, 1);
    CHECK(DeviceIp(iface, deviceId) == 0xA9FE0A03u);
    /* Also closes the interface, as HostInterfaces checks, so it is not closed on its own here. */
    CHECK(pTLClose(tl) == GC_ERR_SUCCESS);
}

/* One load of the producer, used and closed on a thread of its own: a thread's
 * thread-local state holds a library loaded until that thread ends. Lists the
 * interfaces; with an interface ID it opens that one (with a device ID it also
 * discovers the camera, and with --open opens and closes it) before closing the
 * library. */
struct LoadCycle {
    const char* library;
    const char* ifaceId;
    const char* deviceId;
    int open;
    /* Written by the thread and read by LoadAndUnload only after joining it, so it needs no lock. */
    void* lib;
};

/* Fills the shared function pointers from this load. They are stale once the library is unloaded,
   and each cycle, and later LoadProducer, must resolve them again before use. The load threads run
   one at a time, so the pointers and the failure count need no lock. */
static void* UseOneLoad(void* arg) {
    struct LoadCycle* cycle = arg;
    void* lib = dlopen(cycle->library, RTLD_NOW);
    TL_HANDLE tl = NULL;
    IF_HANDLE iface = NULL;
    DEV_HANDLE device = NULL;
    uint32_t count = 0;
    bool8_t changed = 0;
    /* Stored before the check, so that the caller can unload the library on every return below and
       sees null when loading failed. */
    cycle->lib = lib;
    CHECK(lib != NULL);
    if (!lib) return NULL;
    RESOLVE(pInitLib, "GCInitLib");
    RESOLVE(pCloseLib, "GCCloseLib");
    RESOLVE(pTLOpen, "TLOpen");
    RESOLVE(pTLClose, "TLClose");
    RESOLVE(pTLUpdateInterfaceList, "TLUpdateInterfaceList");
    RESOLVE(pTLGetNumInterfaces, "TLGetNumInterfaces");
    RESOLVE(pTLOpenInterface, "TLOpenInterface");
    RESOLVE(pIFClose, "IFClose");
    RESOLVE(pIFUpdateDeviceList, "IFUpdateDeviceList");
    RESOLVE(pIFOpenDevice, "IFOpenDevice");
    RESOLVE(pDevClose, "DevClose");
    /* Checked once after all the names, so each missing one is reported, and before the first call
       through a pointer that may not be set. */
    if (failures) return NULL;
    CHECK(pInitLib() == GC_ERR_SUCCESS);
    CHECK(pTLOpen(&tl) == GC_ERR_SUCCESS);
    CHECK(pTLUpdateInterfaceList(tl, &changed, 100) == GC_ERR_SUCCESS);
    /* At least one and not an exact number: without an interface ID this runs on any host. */
    CHECK(pTLGetNumInterfaces(tl, &count) == GC_ERR_SUCCESS && count >= 1);
    if (cycle->ifaceId) {
        CHECK(pTLOpenInterface(tl, cycle->ifaceId, &iface) == GC_ERR_SUCCESS);
        if (cycle->deviceId) CHECK(pIFUpdateDeviceList(iface, &changed, 500) == GC_ERR_SUCCESS);
        if (cycle->deviceId && cycle->open) {
            CHECK(pIFOpenDevice(iface, cycle->deviceId, DEVICE_ACCESS_CONTROL, &device) == GC_ERR_SUCCESS);
            CHECK(pDevClose(device) == GC_ERR_SUCCESS);
        }
        /* Closed from the inside out: device, interface, system, library. */
        CHECK(pIFClose(iface) == GC_ERR_SUCCESS);
    }
    CHECK(pTLClose(tl) == GC_ERR_SUCCESS);
    CHECK(pCloseLib() == GC_ERR_SUCCESS);
    return NULL;
}

static void LoadAndUnload(const char* libraryPath, const char* ifaceId, const char* deviceId, int open) {
    struct LoadCycle cycle;
    pthread_t thread;
    void* still;
    int i;
    cycle.library = libraryPath;
    cycle.ifaceId = ifaceId;
    cycle.deviceId = deviceId;
    cycle.open = open;
    /* Repeated because some leftovers show only when the library is loaded again; ends at the
       first failure. */
    for (i = 0; i < 3 && failures == 0; ++i) {
        cycle.lib = NULL;
        if (pthread_create(&thread, NULL, UseOneLoad, &cycle) != 0) {
            /* The negated string is always false, so the check fails and its text says what went
               wrong. */
            CHECK(!"a thread for the load");
            return;
        }
        /* The join has to come before the unload: until the thread has ended, its thread-local
           state can keep the library mapped. */
        CHECK(pthread_join(thread, NULL) == 0);
        /* The thread has already counted the failed load, and there is nothing to unload. */
        if (!cycle.lib) return;
        CHECK(dlclose(cycle.lib) == 0);
        /* RTLD_NOLOAD loads nothing: it returns a handle only if the library is still mapped, so
           null is the good result. */
        still = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
        CHECK(still == NULL);
        /* A handle from RTLD_NOLOAD also counts as a reference and has to be given back. */
        if (still) dlclose(still);
    }
}

/* Compares at most the first 255 bytes, enough for the 32 of the persisted text: a longer file
   still differs from it. A file that cannot be opened counts as different. */
static int FileEquals(const char* name, const char* content) {
    char buffer[256];
    size_t n;
    FILE* f = fopen(name, "rb");
    if (!f) return 0;
    n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    buffer[n] = 0;
    return strcmp(buffer, content) == 0;
}

int main(int argc, char** argv) {
    /* Put in the working directory before the first load and compared at the very end: all the
       loads, opens and closes must leave it byte for byte as it was. */
    const char* persisted = "{\"EMU0001\":{\"StreamSelector\":3}}";
    char dirTemplate[] = "/tmp/gentl_c_consumer.XXXXXX";
    char libraryPath[PATH_MAX];
    void* lib;
    FILE* f;
    int openDevice = argc == 5 && strcmp(argv[4], "--open") == 0;
    /* The path is made absolute here, before EnterWorkDir changes the directory, since a relative
       one would no longer lead to the library. */
    if (argc < 2 || argc > 5 || (argc == 5 && !openDevice) || !realpath(argv[1], libraryPath)) {
        fprintf(stderr, "usage: %s <path of libGenTL_TAVRIC_v140.so> [<interface ID> [<device ID> [--open]]]\n",
                argv[0]);
        /* 100 reports that the run could not be set up, where other values count failed checks. */
        return 100;
    }
    if (!EnterWorkDir(dirTemplate)) return 100;
    f = fopen("persist.json", "wb");
    if (f) {
        fputs(persisted, f);
        fclose(f);
    }

    /* Comes before LoadProducer: with another load held in this process the library would stay
       mapped, and the unload check would fail. */
    LoadAndUnload(libraryPath, argc >= 3 ? argv[2] : NULL, argc >= 4 ? argv[3] : NULL, openDevice);
    if (failures) return failures;

    lib = LoadProducer(libraryPath);
    if (!lib) return failures ? failures : 100;

    /* The order matters from here on: first the calls without initialisation, then Initialisation,
       which finds the error they left and opens the library for the rest. */
    BeforeInitialisation();
    Initialisation();
    ProducerInformation(libraryPath);
    LastError();
    ForeignHandles();
    SystemLifeCycle();
    if (argc >= 3) HostInterfaces(argv[2]);
    if (argc >= 4) DeviceOnInterface(argv[2], argv[3], openDevice);
    CHECK(pCloseLib() == GC_ERR_SUCCESS);
    /* A closed library can be initialised again within the same load. */
    CHECK(pInitLib() == GC_ERR_SUCCESS);
    CHECK(pCloseLib() == GC_ERR_SUCCESS);
    /* Checked after the last close, so that a write made while closing would show too. */
    CHECK(FileEquals("persist.json", persisted));

    dlclose(lib);
    return LeaveWorkDir(dirTemplate);
}
