/* A careless GenTL consumer written in C, against the camera emulator through the
 * built producer (dlopen): it closes handles in every order and from several
 * threads at once, closes the library under running calls, and asks for buffers no
 * machine has. Run under AddressSanitizer, a freed module or error cache touched
 * shows here. Usage:
 *   gentl_close_consumer <library> <interface ID> <device ID> <AcquisitionStart
 *     register, hex> <file of the camera's expected Mono8 frame>
 * (run inside a test network whose host side has the interface, the camera on the
 * other side, streaming a noise-free beam). Rows:
 *   - DSClose (and the stream's other functions) after DevClose, IFClose, TLClose;
 *   - eight threads that each IFClose the interface and then TLClose the system;
 *   - DSClose racing its own device's DevClose;
 *   - a successful open leaves the thread's stored error as it was;
 *   - GCCloseLib while two threads call port and stream functions, which then go on
 *     being refused; then GCInitLib, three buffer sizes that cannot be had
 *     (-1021 each) and 20 frames that are exactly the camera's.
 * Prints one line per failed check; the exit status is the number of failures. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "gentl/api/gentl.h"
#include "tests/gentl/exports/gentl_functions.h"

enum { kThreads = 8, kBuffers = 8, kExactFrames = 20 };

static const char* gIfaceId;
static const char* gDeviceId;
static uint32_t gAcquisitionStart;
static unsigned char* gExpected;
static size_t gExpectedSize;

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Drops whatever the calling thread has stored. */
static void ForgetLastError(void) {
    GC_ERROR code = 0;
    char text[4096];
    size_t size = sizeof text;
    (void)pGetLastError(&code, text, &size);
}

struct Opened {
    TL_HANDLE tl;
    IF_HANDLE iface;
    DEV_HANDLE dev;
    DS_HANDLE ds;
    PORT_HANDLE remote;
};

/* System, interface, the camera with control (asked again for a while: a camera
 * just closed may still be held), its first stream and its port. */
static void OpenDevice(struct Opened* o) {
    bool8_t changed = 0;
    const double until = Now() + 10;
    GC_ERROR rc;
    memset(o, 0, sizeof *o);
    CHECK(pTLOpen(&o->tl) == GC_ERR_SUCCESS);
    CHECK(pTLOpenInterface(o->tl, gIfaceId, &o->iface) == GC_ERR_SUCCESS);
    CHECK(pIFUpdateDeviceList(o->iface, &changed, 500) == GC_ERR_SUCCESS);
    do {
        rc = pIFOpenDevice(o->iface, gDeviceId, DEVICE_ACCESS_CONTROL, &o->dev);
    } while (rc == GC_ERR_ACCESS_DENIED && Now() < until);
    CHECK(rc == GC_ERR_SUCCESS);
    CHECK(pDevGetPort(o->dev, &o->remote) == GC_ERR_SUCCESS);
}

static void OpenStream(struct Opened* o) {
    char id[64];
    size_t size = sizeof id;
    CHECK(pDevGetDataStreamID(o->dev, 0, id, &size) == GC_ERR_SUCCESS);
    CHECK(pDevOpenDataStream(o->dev, id, &o->ds) == GC_ERR_SUCCESS);
}

static void OpenAll(struct Opened* o) {
    OpenDevice(o);
    OpenStream(o);
}

/* Every function of a stream handle whose module is gone answers -1006. */
static void ExpectStreamGone(DS_HANDLE ds) {
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    BUFFER_HANDLE buffer = NULL;
    CHECK(pDSGetInfo(ds, STREAM_INFO_NUM_ANNOUNCED, &type, &value, &size) == GC_ERR_INVALID_HANDLE);
    CHECK(pDSAllocAndAnnounceBuffer(ds, 4096, NULL, &buffer) == GC_ERR_INVALID_HANDLE);
    CHECK(pReadPort(ds, 0, &value, &size) == GC_ERR_INVALID_HANDLE);
    CHECK(pDSClose(ds) == GC_ERR_INVALID_HANDLE);
}

static void StreamAfterDevClose(void) {
    struct Opened o;
    OpenAll(&o);
    CHECK(pDevClose(o.dev) == GC_ERR_SUCCESS);
    ExpectStreamGone(o.ds);
    CHECK(pIFClose(o.iface) == GC_ERR_SUCCESS);
    CHECK(pTLClose(o.tl) == GC_ERR_SUCCESS);
}

/* IFClose closes no device: the stream stays with its open device. */
static void StreamAfterIFClose(void) {
    struct Opened o;
    INFO_DATATYPE type = 0;
    uint64_t value = 1;
    size_t size = sizeof value;
    OpenAll(&o);
    CHECK(pIFClose(o.iface) == GC_ERR_SUCCESS);
    CHECK(pDSGetInfo(o.ds, STREAM_INFO_NUM_ANNOUNCED, &type, &value, &size) == GC_ERR_SUCCESS && value == 0);
    CHECK(pDSClose(o.ds) == GC_ERR_SUCCESS);
    CHECK(pDevClose(o.dev) == GC_ERR_SUCCESS);
    CHECK(pTLClose(o.tl) == GC_ERR_SUCCESS);
}

/* TLClose closes the interfaces and devices still open, and with them the stream. */
static void StreamAfterTLClose(void) {
    struct Opened o;
    uint32_t value = 0;
    size_t size = sizeof value;
    OpenAll(&o);
    CHECK(pTLClose(o.tl) == GC_ERR_SUCCESS);
    ExpectStreamGone(o.ds);
    CHECK(pReadPort(o.remote, 0, &value, &size) == GC_ERR_INVALID_HANDLE);
    CHECK(pDevClose(o.dev) == GC_ERR_INVALID_HANDLE);
    CHECK(pIFClose(o.iface) == GC_ERR_INVALID_HANDLE);
}

/* ---- Calls released together on eight threads ---- */

struct Racer {
    pthread_barrier_t* start;
    struct Opened* o;
    int index;
    GC_ERROR first, second;
};

static void RunRacers(void* (*body)(void*), struct Opened* o, struct Racer* racers) {
    pthread_barrier_t start;
    pthread_t threads[kThreads];
    int i, started = 0;
    CHECK(pthread_barrier_init(&start, NULL, kThreads) == 0);
    for (i = 0; i < kThreads; ++i) {
        racers[i].start = &start;
        racers[i].o = o;
        racers[i].index = i;
        racers[i].first = racers[i].second = 1;
    }
    for (i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, body, &racers[i]) == 0) ++started;
    CHECK(started == kThreads);
    if (started != kThreads) {
        /* The barrier never opens for fewer threads: a broken run, not a hang. */
        fprintf(stderr, "could not start the threads\n");
        exit(100);
    }
    for (i = 0; i < kThreads; ++i) CHECK(pthread_join(threads[i], NULL) == 0);
    pthread_barrier_destroy(&start);
}

static int Count(const struct Racer* racers, int second, GC_ERROR code) {
    int i, n = 0;
    for (i = 0; i < kThreads; ++i) n += (second ? racers[i].second : racers[i].first) == code;
    return n;
}

static void* CloseInterfaceThenSystem(void* arg) {
    struct Racer* r = arg;
    pthread_barrier_wait(r->start);
    r->first = pIFClose(r->o->iface);
    r->second = pTLClose(r->o->tl);
    return NULL;
}

/* One IFClose may close the interface (or a TLClose closes it first), one TLClose
 * closes the system; every other close finds its handle gone. */
static void EightThreadsCloseInterfaceAndSystem(void) {
    struct Opened o;
    struct Racer racers[kThreads];
    OpenAll(&o);
    RunRacers(CloseInterfaceThenSystem, &o, racers);
    CHECK(Count(racers, 0, GC_ERR_SUCCESS) <= 1);
    CHECK(Count(racers, 0, GC_ERR_SUCCESS) + Count(racers, 0, GC_ERR_INVALID_HANDLE) == kThreads);
    CHECK(Count(racers, 1, GC_ERR_SUCCESS) == 1);
    CHECK(Count(racers, 1, GC_ERR_INVALID_HANDLE) == kThreads - 1);
    ExpectStreamGone(o.ds);
    CHECK(pDevClose(o.dev) == GC_ERR_INVALID_HANDLE);
}

static void* CloseStreamOrDevice(void* arg) {
    struct Racer* r = arg;
    pthread_barrier_wait(r->start);
    r->first = r->index % 2 ? pDevClose(r->o->dev) : pDSClose(r->o->ds);
    return NULL;
}

/* Half the threads close the stream, half its device, all at once. */
static void StreamCloseRacesDeviceClose(void) {
    int round;
    for (round = 0; round < 3; ++round) {
        struct Opened o;
        struct Racer racers[kThreads];
        int i, devices = 0, streams = 0;
        OpenAll(&o);
        RunRacers(CloseStreamOrDevice, &o, racers);
        for (i = 0; i < kThreads; ++i) {
            CHECK(racers[i].first == GC_ERR_SUCCESS || racers[i].first == GC_ERR_INVALID_HANDLE);
            if (racers[i].first == GC_ERR_SUCCESS && i % 2) ++devices;
            if (racers[i].first == GC_ERR_SUCCESS && !(i % 2)) ++streams;
        }
        CHECK(devices == 1);
        CHECK(streams <= 1);
        ExpectStreamGone(o.ds);
        CHECK(pIFClose(o.iface) == GC_ERR_SUCCESS);
        CHECK(pTLClose(o.tl) == GC_ERR_SUCCESS);
    }
}

/* An open that succeeds without the filter driver (it falls back to a socket)
 * leaves the thread's stored error as it was: none, or the one before. */
static void OpensLeaveTheStoredError(void) {
    struct Opened o;
    GC_ERROR code = 1;
    char text[4096];
    ForgetLastError();
    OpenDevice(&o);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_SUCCESS && strcmp(text, "No Error") == 0);
    if (strcmp(text, "No Error") != 0) fprintf(stderr, "after IFOpenDevice: %s\n", text);

    CHECK(pDSClose(NULL) == GC_ERR_INVALID_HANDLE);
    OpenStream(&o);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_INVALID_HANDLE);
    CHECK(strstr(text, "      GenTL::DSClose():") != NULL);
    CHECK(strstr(text, "filter driver") == NULL);
    CHECK(pTLClose(o.tl) == GC_ERR_SUCCESS);
}

/* ---- GCCloseLib under running calls ---- */

struct Caller {
    struct Opened* o;
    int stream; /* DSGetInfo, else GCReadPort of the camera's port */
    atomic_int answered;
    int refusedAfter;
    int other;
};

static void* CallUntilRefused(void* arg) {
    struct Caller* c = arg;
    const double until = Now() + 20;
    int refused = 0;
    while (Now() < until && refused < 200) {
        INFO_DATATYPE type = 0;
        uint64_t value = 0;
        size_t size = c->stream ? sizeof value : 4;
        const GC_ERROR rc = c->stream ? pDSGetInfo(c->o->ds, STREAM_INFO_NUM_ANNOUNCED, &type, &value, &size)
                                      : pReadPort(c->o->remote, 0x0000, &value, &size);
        if (rc == GC_ERR_SUCCESS && !refused)
            atomic_fetch_add(&c->answered, 1);
        else if (rc == GC_ERR_NOT_INITIALIZED)
            ++refused;
        else
            ++c->other;
    }
    c->refusedAfter = refused;
    return NULL;
}

static void CloseLibUnderCalls(void) {
    struct Opened o;
    struct Caller callers[2];
    pthread_t threads[2];
    int i;
    double until;
    OpenAll(&o);
    for (i = 0; i < 2; ++i) {
        callers[i].o = &o;
        callers[i].stream = i;
        atomic_init(&callers[i].answered, 0);
        callers[i].refusedAfter = 0;
        callers[i].other = 0;
        CHECK(pthread_create(&threads[i], NULL, CallUntilRefused, &callers[i]) == 0);
    }
    until = Now() + 10;
    while ((atomic_load(&callers[0].answered) < 10 || atomic_load(&callers[1].answered) < 10) && Now() < until)
        sched_yield();
    CHECK(pCloseLib() == GC_ERR_SUCCESS);
    for (i = 0; i < 2; ++i) {
        CHECK(pthread_join(threads[i], NULL) == 0);
        CHECK(atomic_load(&callers[i].answered) >= 10);
        CHECK(callers[i].refusedAfter == 200);
        CHECK(callers[i].other == 0);
    }
}

/* ---- A new session: sizes that cannot be had, then exact frames ---- */

static void ExpectOutOfMemory(DS_HANDLE ds) {
    const size_t sizes[3] = {SIZE_MAX, SIZE_MAX - ((size_t)1 << 20), (size_t)1 << 46};
    int i;
    for (i = 0; i < 3; ++i) {
        BUFFER_HANDLE buffer = NULL;
        CHECK(pDSAllocAndAnnounceBuffer(ds, sizes[i], NULL, &buffer) == GC_ERR_OUT_OF_MEMORY);
        CHECK(buffer == NULL);
    }
}

static void WriteRegister(PORT_HANDLE port, uint32_t address, uint32_t value) {
    unsigned char be[4];
    size_t size = sizeof be;
    be[0] = (unsigned char)(value >> 24);
    be[1] = (unsigned char)(value >> 16);
    be[2] = (unsigned char)(value >> 8);
    be[3] = (unsigned char)value;
    CHECK(pWritePort(port, address, be, &size) == GC_ERR_SUCCESS);
}

static void StreamsExactFrames(void) {
    struct Opened o;
    BUFFER_HANDLE buffers[kBuffers];
    EVENT_HANDLE event = NULL;
    INFO_DATATYPE type = 0;
    size_t payload = 0, size = sizeof payload;
    int i, exact = 0, received = 0;
    OpenAll(&o);
    ExpectOutOfMemory(o.ds);
    CHECK(pDSGetInfo(o.ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) == GC_ERR_SUCCESS);
    CHECK(payload == gExpectedSize);
    for (i = 0; i < kBuffers; ++i) {
        buffers[i] = NULL;
        CHECK(pDSAllocAndAnnounceBuffer(o.ds, payload, NULL, &buffers[i]) == GC_ERR_SUCCESS);
        CHECK(pDSQueueBuffer(o.ds, buffers[i]) == GC_ERR_SUCCESS);
    }
    CHECK(pRegisterEvent(o.ds, EVENT_NEW_BUFFER, &event) == GC_ERR_SUCCESS);
    CHECK(pDSStartAcquisition(o.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS);
    WriteRegister(o.remote, gAcquisitionStart, 1);
    while (failures == 0 && exact < kExactFrames && received < 3 * kExactFrames) {
        EVENT_NEW_BUFFER_DATA data;
        bool8_t incomplete = 1;
        void* base = NULL;
        size_t filled = 0;
        size = sizeof data;
        if (pEventGetData(event, &data, &size, 5000) != GC_ERR_SUCCESS) {
            CHECK(!"a frame within 5 s");
            break;
        }
        ++received;
        size = sizeof incomplete;
        CHECK(pDSGetBufferInfo(o.ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &size) ==
              GC_ERR_SUCCESS);
        size = sizeof base;
        CHECK(pDSGetBufferInfo(o.ds, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size) == GC_ERR_SUCCESS);
        size = sizeof filled;
        CHECK(pDSGetBufferInfo(o.ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size) ==
              GC_ERR_SUCCESS);
        if (!incomplete) {
            CHECK(base && filled == gExpectedSize && memcmp(base, gExpected, gExpectedSize) == 0);
            ++exact;
        }
        CHECK(pDSQueueBuffer(o.ds, data.BufferHandle) == GC_ERR_SUCCESS);
    }
    CHECK(exact == kExactFrames);
    CHECK(pDSStopAcquisition(o.ds, ACQ_STOP_FLAGS_DEFAULT) == GC_ERR_SUCCESS);
    CHECK(pDSFlushQueue(o.ds, ACQ_QUEUE_ALL_DISCARD) == GC_ERR_SUCCESS);
    for (i = 0; i < kBuffers; ++i)
        if (buffers[i]) CHECK(pDSRevokeBuffer(o.ds, buffers[i], NULL, NULL) == GC_ERR_SUCCESS);
    CHECK(pUnregisterEvent(o.ds, EVENT_NEW_BUFFER) == GC_ERR_SUCCESS);
    CHECK(pDSClose(o.ds) == GC_ERR_SUCCESS);
    CHECK(pTLClose(o.tl) == GC_ERR_SUCCESS);
}

static int ReadExpectedFrame(const char* path) {
    FILE* f = fopen(path, "rb");
    long n;
    if (!f) return 0;
    if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) <= 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return 0;
    }
    gExpectedSize = (size_t)n;
    gExpected = malloc(gExpectedSize);
    if (!gExpected || fread(gExpected, 1, gExpectedSize, f) != gExpectedSize) {
        fclose(f);
        return 0;
    }
    fclose(f);
    return 1;
}

int main(int argc, char** argv) {
    char dirTemplate[] = "/tmp/gentl_close_consumer.XXXXXX";
    char libraryPath[PATH_MAX];
    void* lib;
    if (argc != 6 || !realpath(argv[1], libraryPath) || !ReadExpectedFrame(argv[5])) {
        fprintf(stderr,
                "usage: %s <library> <interface ID> <device ID> <AcquisitionStart register, hex> <frame file>\n",
                argv[0]);
        return 100;
    }
    gIfaceId = argv[2];
    gDeviceId = argv[3];
    gAcquisitionStart = (uint32_t)strtoul(argv[4], NULL, 16);
    if (!EnterWorkDir(dirTemplate)) return 100;
    lib = LoadProducer(libraryPath);
    if (!lib) return failures ? failures : 100;

    CHECK(pInitLib() == GC_ERR_SUCCESS);
    StreamAfterDevClose();
    StreamAfterIFClose();
    StreamAfterTLClose();
    EightThreadsCloseInterfaceAndSystem();
    StreamCloseRacesDeviceClose();
    OpensLeaveTheStoredError();
    CloseLibUnderCalls();
    CHECK(pInitLib() == GC_ERR_SUCCESS);
    StreamsExactFrames();
    CHECK(pCloseLib() == GC_ERR_SUCCESS);

    dlclose(lib);
    free(gExpected);
    return LeaveWorkDir(dirTemplate);
}
