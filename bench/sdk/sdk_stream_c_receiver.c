/* The reference receiver of sdk_stream_bench: the producer's C functions alone.
 *
 * Opens the one camera its interfaces find, sets its pixel format, frame rate and
 * packet size by register (GCWritePort, big-endian), and the stream's resend
 * settings by the registers the stream module's own description names; passes the
 * resend parameters through the decorated GenTL::DSSetupResendRetryParams (found
 * with dlsym); announces and queues 16 buffers and takes frames for the window:
 * per frame EventGetData, DSGetBufferInfo (base, width, height, incomplete, frame
 * id), the frame handed to a compare thread against the expected bytes, then
 * DSQueueBuffer.
 *
 * Arguments: --expected=FILE --duration=S --rate=HZ --packets=N (resend requests
 * per image) --format-reg=A --rate-reg=A --start-reg=A --stop-reg=A.
 * Prints "frames=N exact=N cpu_ns=N compare_cpu_ns=N pointers=N" on success: the
 * process CPU from the first frame to the window's end, the compare thread's CPU,
 * and the distinct data pointers seen. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "gentl/api/gentl.h"

/* kPacketSize is ORed into the low half of the kScps register, so it must fit in 16 bits.
   kMaxPointers caps only the distinct addresses remembered, not the frames received. */
enum { kBuffers = 16, kMaxPointers = 64, kScps = 0x0D04, kPacketSize = 9000 };
static const uint32_t kMono12 = 0x01100005;

/* Must agree with the parameter list encoded in the mangled name passed to dlsym (void*, unsigned
   long, double, two const char*, two int), since nothing checks the cast. */
typedef int (*ResendParamsFn)(void*, uint64_t, double, const char*, const char*, int, int);

/* Nanoseconds on the given clock. Only differences between readings of the same clock mean
   anything, so the window uses CLOCK_MONOTONIC and the costs use the CPU clocks. */
static int64_t Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int Fail(const char* what) {
    fprintf(stderr, "sdk_stream_c_receiver: %s\n", what);
    return 1;
}

/* The compare thread: one frame at a time, the receiver waits for its verdict. */
static struct {
    /* Guards frame, complete, quit, exact and cpu_ns. expected and size are set before the thread
       starts and stay fixed. The one condition variable serves both directions, so each wait
       rechecks its own predicate. */
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    const uint8_t* frame; /* set by the receiver, cleared by the compare thread */
    int complete;
    int quit;
    long exact;
    int64_t cpu_ns;
    const uint8_t* expected;
    size_t size;
} g_compare = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0, 0, NULL, 0};

/* Holds the mutex except while waiting, so the memcmp runs under the lock and Compare cannot
   return halfway through it. */
static void* CompareThread(void* unused) {
    (void)unused;
    pthread_mutex_lock(&g_compare.mutex);
    for (;;) {
        while (!g_compare.frame && !g_compare.quit) pthread_cond_wait(&g_compare.cond, &g_compare.mutex);
        /* Quit wins over a pending frame. None is lost, because main sets quit only after its last
           Compare has returned. */
        if (g_compare.quit) break;
        if (g_compare.complete && memcmp(g_compare.frame, g_compare.expected, g_compare.size) == 0) ++g_compare.exact;
        /* Clearing the pointer is the signal Compare waits for, so it must come after the last
           read of the frame. */
        g_compare.frame = NULL;
        pthread_cond_broadcast(&g_compare.cond);
    }
    /* CLOCK_THREAD_CPUTIME_ID measures the calling thread, so the reading has to be taken here,
       before the thread ends. */
    g_compare.cpu_ns = Now(CLOCK_THREAD_CPUTIME_ID);
    pthread_mutex_unlock(&g_compare.mutex);
    return NULL;
}

/* Blocks until the frame has been judged, so the caller may requeue the buffer on return. A NULL
   frame wakes no comparison and returns at once, adding nothing to exact. */
static void Compare(const uint8_t* frame, int complete) {
    pthread_mutex_lock(&g_compare.mutex);
    g_compare.frame = frame;
    g_compare.complete = complete;
    pthread_cond_broadcast(&g_compare.cond);
    while (g_compare.frame) pthread_cond_wait(&g_compare.cond, &g_compare.mutex);
    pthread_mutex_unlock(&g_compare.mutex);
}

/* The character after the name must be '=', so "--rate" does not match "--rate-reg=5". The first
   match wins, and the result points into argv, so it needs no free. */
static const char* Arg(int argc, char** argv, const char* name) {
    const size_t n = strlen(name);
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
    return NULL;
}

/* Base 0 accepts decimal, 0x hex and leading-zero octal. An absent value and an unparsable one
   both give 0, which main treats as missing. */
static uint64_t Number(int argc, char** argv, const char* name) {
    const char* v = Arg(argc, argv, name);
    return v ? strtoull(v, NULL, 0) : 0;
}

/* Most significant byte first, whatever the host order: kMono12 in 4 bytes goes out as 01 10 00
   05. bytes may be at most 8, the size of the array. */
static int WriteBigEndian(PORT_HANDLE port, uint64_t address, uint64_t value, size_t bytes) {
    uint8_t be[8];
    for (size_t i = 0; i < bytes; ++i) be[i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
    size_t size = bytes;
    return GCWritePort(port, address, be, &size);
}

/* The stream module's registers are written least significant byte first, unlike the camera's: 1
   goes out as 01 followed by seven zeros. */
static int WriteLittleEndian64(PORT_HANDLE port, uint64_t address, uint64_t value) {
    uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = (uint8_t)(value >> (8 * i));
    size_t size = 8;
    return GCWritePort(port, address, le, &size);
}

/* The address of register `name` in the module's own description, 0 if absent. */
static uint64_t DescribedAddress(PORT_HANDLE port, const char* name) {
    char url[512] = {0};
    size_t size = sizeof url;
    if (GCGetPortURL(port, url, &size) != GC_ERR_SUCCESS) return 0;
    /* The URL holds the address and the length in hex after its first two semicolons:
       "local:a.xml;10000;2A3" gives address 0x10000 and 675 bytes. */
    const char* a = strchr(url, ';');
    const char* b = a ? strchr(a + 1, ';') : NULL;
    if (!b) return 0;
    const uint64_t address = strtoull(a + 1, NULL, 16);
    size = (size_t)strtoull(b + 1, NULL, 16);
    /* The extra zeroed byte terminates the text, which strstr relies on. */
    char* xml = calloc(1, size + 1);
    uint64_t found = 0;
    if (xml && GCReadPort(port, address, xml, &size) == GC_ERR_SUCCESS) {
        char key[128];
        snprintf(key, sizeof key, "Name=\"%s\"", name);
        /* A plain text search, not an XML parse: it takes the first <Address> after the name, so
           the named node must carry its own. The 9 below is the length of "<Address>". */
        const char* at = strstr(xml, key);
        const char* open = at ? strstr(at, "<Address>") : NULL;
        if (open) found = strtoull(open + 9, NULL, 16);
    }
    free(xml);
    return found;
}

/* One 64-bit variable receives pointers, sizes and one-byte flags alike. A failed query gives 0,
   which reads as a NULL base, a zero width or "not incomplete". */
static uint64_t BufferValue(DS_HANDLE stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD command) {
    uint64_t value = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    if (DSGetBufferInfo(stream, buffer, command, &type, &value, &size) != GC_ERR_SUCCESS) return 0;
    return size == 1 ? (value & 0xFF) : value;
}

/* The first camera any interface finds, opened with control. */
static int OpenCamera(TL_HANDLE system, IF_HANDLE* iface, DEV_HANDLE* device) {
    bool8_t changed = 0;
    uint32_t interfaces = 0;
    if (TLUpdateInterfaceList(system, &changed, 1000) != GC_ERR_SUCCESS ||
        TLGetNumInterfaces(system, &interfaces) != GC_ERR_SUCCESS)
        return 0;
    for (uint32_t i = 0; i < interfaces; ++i) {
        char id[256] = {0};
        size_t size = sizeof id;
        if (TLGetInterfaceID(system, i, id, &size) != GC_ERR_SUCCESS ||
            TLOpenInterface(system, id, iface) != GC_ERR_SUCCESS)
            continue;
        uint32_t devices = 0;
        /* Cameras may answer late, so discovery is repeated up to ten times at 500 ms each, about
           5 s per interface, and stops as soon as a device is listed. */
        for (int attempt = 0; attempt < 10 && devices == 0; ++attempt) {
            if (IFUpdateDeviceList(*iface, &changed, 500) != GC_ERR_SUCCESS) break;
            if (IFGetNumDevices(*iface, &devices) != GC_ERR_SUCCESS) devices = 0;
        }
        char deviceId[256] = {0};
        size = sizeof deviceId;
        if (devices > 0 && IFGetDeviceID(*iface, 0, deviceId, &size) == GC_ERR_SUCCESS &&
            IFOpenDevice(*iface, deviceId, DEVICE_ACCESS_CONTROL, device) == GC_ERR_SUCCESS)
            return 1;
        /* Only the interface that yields the camera stays open. On success the caller owns both
           handles and must close the device before the interface. */
        IFClose(*iface);
        *iface = NULL;
    }
    return 0;
}

int main(int argc, char** argv) {
    const char* expectedFile = Arg(argc, argv, "--expected");
    const uint64_t duration = Number(argc, argv, "--duration");
    const char* rateText = Arg(argc, argv, "--rate");
    /* The rate is the one optional number, defaulting to 20; the check below rejects zero or
       absent values for the others. */
    const double rate = rateText ? atof(rateText) : 20;
    const uint64_t packets = Number(argc, argv, "--packets");
    const uint64_t formatReg = Number(argc, argv, "--format-reg"), rateReg = Number(argc, argv, "--rate-reg");
    const uint64_t startReg = Number(argc, argv, "--start-reg"), stopReg = Number(argc, argv, "--stop-reg");
    if (!expectedFile || !duration || !packets || !formatReg || !rateReg || !startReg || !stopReg)
        return Fail("an argument is missing");
    FILE* in = fopen(expectedFile, "rb");
    if (!in) return Fail("no expected frame");
    fseek(in, 0, SEEK_END);
    /* The file's length serves three times: as the announced buffer size, as the required image
       size and as the memcmp length. */
    g_compare.size = (size_t)ftell(in);
    fseek(in, 0, SEEK_SET);
    uint8_t* expected = malloc(g_compare.size);
    if (!expected || fread(expected, 1, g_compare.size, in) != g_compare.size) return Fail("expected frame unread");
    fclose(in);
    g_compare.expected = expected;

    /* C cannot name a C++ function, so it is looked up by its mangled name. RTLD_DEFAULT searches
       only libraries already loaded into the process. */
    ResendParamsFn resendParams =
        (ResendParamsFn)dlsym(RTLD_DEFAULT, "_ZN5GenTL24DSSetupResendRetryParamsEPvmdPKcS2_ii");
    TL_HANDLE system = NULL;
    IF_HANDLE iface = NULL;
    DEV_HANDLE device = NULL;
    PORT_HANDLE camera = NULL;
    DS_HANDLE stream = NULL;
    if (!resendParams) return Fail("GenTL::DSSetupResendRetryParams is not exported");
    if (GCInitLib() != GC_ERR_SUCCESS || TLOpen(&system) != GC_ERR_SUCCESS) return Fail("the producer does not open");
    if (!OpenCamera(system, &iface, &device)) return Fail("no camera");
    if (DevGetPort(device, &camera) != GC_ERR_SUCCESS) return Fail("no camera port");
    /* The register takes the double's bit pattern, not a converted integer: 20.0 is
       0x4034000000000000, sent with 40 34 first. */
    uint64_t rateBits = 0;
    memcpy(&rateBits, &rate, sizeof rateBits);
    uint8_t scps[4] = {0};
    size_t size = sizeof scps;
    if (WriteBigEndian(camera, formatReg, kMono12, 4) != GC_ERR_SUCCESS ||
        WriteBigEndian(camera, rateReg, rateBits, 8) != GC_ERR_SUCCESS ||
        GCReadPort(camera, kScps, scps, &size) != GC_ERR_SUCCESS)
        return Fail("the camera does not take its settings");
    const uint32_t scpsValue = ((uint32_t)scps[0] << 24 | (uint32_t)scps[1] << 16 | (uint32_t)scps[2] << 8 | scps[3]);
    /* Keeps the upper 16 bits as read and replaces the lower ones: 0x400005DC becomes 0x40002328,
       9000 being 0x2328. */
    if (WriteBigEndian(camera, kScps, (scpsValue & 0xFFFF0000u) | kPacketSize, 4) != GC_ERR_SUCCESS)
        return Fail("the camera does not take its packet size");

    char streamId[64] = {0};
    size = sizeof streamId;
    if (DevGetDataStreamID(device, 0, streamId, &size) != GC_ERR_SUCCESS ||
        DevOpenDataStream(device, streamId, &stream) != GC_ERR_SUCCESS)
        return Fail("the stream does not open");
    const uint64_t resendReg = DescribedAddress(stream, "StreamPacketResendEnable_Reg");
    const uint64_t requestsReg = DescribedAddress(stream, "StreamMaxNumResendRequestsPerImage_Reg");
    const uint64_t negotiateReg = DescribedAddress(stream, "StreamAutoNegotiatePacketSize_Reg");
    /* An address of 0 means the description lacks the register, so it is checked before anything
       is written there. */
    if (!resendReg || !requestsReg || !negotiateReg || WriteLittleEndian64(stream, resendReg, 1) != GC_ERR_SUCCESS ||
        WriteLittleEndian64(stream, requestsReg, packets) != GC_ERR_SUCCESS ||
        WriteLittleEndian64(stream, negotiateReg, 0) != GC_ERR_SUCCESS)
        return Fail("the stream does not take its resend settings");
    BUFFER_HANDLE buffers[kBuffers];
    for (int i = 0; i < kBuffers; ++i)
        if (DSAllocAndAnnounceBuffer(stream, g_compare.size, NULL, &buffers[i]) != GC_ERR_SUCCESS ||
            DSQueueBuffer(stream, buffers[i]) != GC_ERR_SUCCESS)
            return Fail("buffers are refused");
    (void)resendParams(stream, 0, rate, "", "", 0, 0);
    EVENT_HANDLE event = NULL;
    /* The event is registered and the stream started before the camera is told to send, so the
       first frame finds a receiver and queued buffers. */
    if (GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS ||
        DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS ||
        WriteBigEndian(camera, startReg, 1, 4) != GC_ERR_SUCCESS)
        return Fail("the acquisition does not start");

    pthread_t compare;
    pthread_create(&compare, NULL, CompareThread, NULL);
    const uint8_t* pointers[kMaxPointers];
    int distinct = 0;
    long frames = 0;
    int64_t firstCpu = 0, windowEnd = 0;
    for (;;) {
        EVENT_NEW_BUFFER_DATA data;
        size_t dataSize = sizeof data;
        /* The 200 ms timeout lets the loop notice the window's end even when frames stop. Before
           the first frame there is no end, so it keeps waiting. */
        const GC_ERROR rc = EventGetData(event, &data, &dataSize, 200);
        const int64_t now = Now(CLOCK_MONOTONIC);
        if (windowEnd && now >= windowEnd) {
            /* A frame that arrives after the end goes back uncounted. */
            if (rc == GC_ERR_SUCCESS) DSQueueBuffer(stream, data.BufferHandle);
            break;
        }
        if (rc != GC_ERR_SUCCESS) continue;
        /* The window and the CPU count start at the first frame, which leaves out set-up and
           camera start. With a duration of 10 the end lies 10000000000 ns later. */
        if (!windowEnd) {
            windowEnd = now + (int64_t)duration * 1000000000;
            firstCpu = Now(CLOCK_PROCESS_CPUTIME_ID);
        }
        const uint8_t* base = (const uint8_t*)(uintptr_t)BufferValue(stream, data.BufferHandle, BUFFER_INFO_BASE);
        const uint64_t width = BufferValue(stream, data.BufferHandle, BUFFER_INFO_WIDTH);
        const uint64_t height = BufferValue(stream, data.BufferHandle, BUFFER_INFO_HEIGHT);
        const uint64_t incomplete = BufferValue(stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE);
        (void)BufferValue(stream, data.BufferHandle, BUFFER_INFO_FRAMEID);
        ++frames;
        int seen = 0;
        for (int i = 0; i < distinct; ++i) seen |= pointers[i] == base;
        if (!seen && distinct < kMaxPointers) pointers[distinct++] = base;
        /* Two bytes per pixel: 640 x 480 must equal a 614400-byte file. A frame of another size
           counts as incomplete and is never passed to memcmp. */
        Compare(base, !incomplete && width * height * 2 == g_compare.size);
        /* Only now may the producer refill the buffer, as the compare thread has finished reading
           it. */
        DSQueueBuffer(stream, data.BufferHandle);
    }
    /* Covers every thread of the process, so it includes the compare thread's share, which is
       printed separately and can be subtracted. */
    const int64_t cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - firstCpu;
    pthread_mutex_lock(&g_compare.mutex);
    g_compare.quit = 1;
    pthread_cond_broadcast(&g_compare.cond);
    pthread_mutex_unlock(&g_compare.mutex);
    /* After the join, exact and cpu_ns are final and can be read without the mutex. */
    pthread_join(compare, NULL);
    printf("frames=%ld exact=%ld cpu_ns=%lld compare_cpu_ns=%lld pointers=%d\n", frames, g_compare.exact,
           (long long)cpu, (long long)g_compare.cpu_ns, distinct);
    /* Flushed before the teardown, so the result is out even if closing stalls. */
    fflush(stdout);

    (void)WriteBigEndian(camera, stopReg, 1, 4);
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    /* Takes the buffers out of the stream's queues before they are revoked. Handles are then
       closed in the reverse order of opening. */
    DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    for (int i = 0; i < kBuffers; ++i) DSRevokeBuffer(stream, buffers[i], NULL, NULL);
    DSClose(stream);
    DevClose(device);
    IFClose(iface);
    TLClose(system);
    GCCloseLib();
    free(expected);
    return 0;
}
