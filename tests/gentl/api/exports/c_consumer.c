/* A GenTL consumer written in C: loads the built producer with dlopen(RTLD_NOW),
 * resolves the functions by name and runs the life-cycle, information and error
 * sequences in a temporary working directory. Usage: gentl_c_consumer <library>
 * [<interface ID>]: with an interface ID (run inside a test network whose host side
 * has only the loopback and that interface) it also lists, names and opens it.
 * Prints one line per failed check; the exit status is the number of failures. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "gentl/api/gentl.h"

/* Drives the library purely through function pointers, the way a foreign C program would, and
   counts each broken expectation here instead of stopping. The steps depend on their order: the
   calls refused before initialisation leave an error that the initialisation step then reads, and
   the step that expects "No Error" relies on the earlier ones having taken every error they
   caused. Most steps provoke a refusal, then fetch its text and check code, wording and line
   count. The working directory holds a persist.json that must come through the whole run
   unchanged. */
static int failures = 0;

/* The do-while makes the macro a single statement, so it can stand in an unbraced if. A failed
   check is counted and the run goes on. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            ++failures;                                                              \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                                            \
    } while (0)

/* These stay null until main resolves them, and main returns before the first call if one is
   missing. */
static PGCInitLib pInitLib;
static PGCCloseLib pCloseLib;
static PGCGetInfo pGetInfo;
static PGCGetLastError pGetLastError;
static PIFClose pIFClose;
static PDevClose pDevClose;
static PTLOpen pTLOpen;
static PTLClose pTLClose;
static PTLGetNumInterfaces pTLGetNumInterfaces;
static PTLGetInterfaceID pTLGetInterfaceID;
static PTLGetInterfaceInfo pTLGetInterfaceInfo;
static PTLOpenInterface pTLOpenInterface;

/* A missing name is counted rather than fatal, so one run reports all missing names before main
   gives up. */
static void* Resolve(void* lib, const char* name) {
    void* f = dlsym(lib, name);
    if (!f) {
        ++failures;
        fprintf(stderr, "missing symbol %s: %s\n", name, dlerror());
    }
    return f;
}

/* dlsym gives an object pointer; ISO C has no cast to a function pointer, so the
 * bits are copied (POSIX guarantees they are the function's address). */
#define RESOLVE(var, name)                     \
    do {                                       \
        void* symbol_ = Resolve(lib, (name));  \
        memcpy(&(var), &symbol_, sizeof(var)); \
    } while (0)

/* The calling thread's error text, taken (and so removed) as a consumer does. */
static void TakeLastError(GC_ERROR* code, char* text, size_t capacity) {
    /* Two calls: a null buffer asks only for the size and leaves the error stored, then the second
       call copies the text and removes the error. The text starts empty so that a caller's strstr
       has a valid string to search when a call fails. */
    size_t size = 0;
    text[0] = 0;
    CHECK(pGetLastError(code, NULL, &size) == GC_ERR_SUCCESS);
    CHECK(size > 0 && size <= capacity);
    /* Without this return, the second call would be told of more room than the caller's array has. */
    if (size == 0 || size > capacity) return;
    CHECK(pGetLastError(code, text, &size) == GC_ERR_SUCCESS);
}

/* Counts newline characters, so a last line without one is not included. */
static int CountLines(const char* text) {
    int n = 0;
    for (; *text; ++text)
        if (*text == '\n') ++n;
    return n;
}

static void BeforeInitialisation(void) {
    INFO_DATATYPE type = 0;
    size_t size = 0;
    /* A value no call here should produce; it must still be 1 after GCGetLastError has been
       refused. */
    GC_ERROR code = 1;
    char text[64];
    CHECK(pGetInfo(TL_INFO_ID, &type, NULL, &size) == GC_ERR_NOT_INITIALIZED);
    CHECK(pCloseLib() == GC_ERR_NOT_INITIALIZED);
    CHECK(pIFClose(NULL) == GC_ERR_NOT_INITIALIZED);
    /* This has to be the last refusal before GCGetLastError: Initialisation expects the stored
       error to name DevClose. */
    CHECK(pDevClose(NULL) == GC_ERR_NOT_INITIALIZED);
    size = sizeof text;
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_NOT_INITIALIZED);
    CHECK(code == 1);
}

static void Initialisation(void) {
    GC_ERROR code = 0;
    char text[1024];
    CHECK(pInitLib() == GC_ERR_SUCCESS);
    /* The refusal of DevClose before initialisation is still the stored error. */
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_NOT_INITIALIZED);
    /* The heading and one entry of two lines: the refusal was raised once and not chained. */
    CHECK(CountLines(text) == 3);
    CHECK(strstr(text, "      GenTL::DevClose():") != NULL);
    CHECK(strstr(text, ": GenTL::GCInitLib() must be called before any other function\n") != NULL);

    /* A second initialisation without a close in between is refused, and the library stays
       initialised for the steps that follow. */
    CHECK(pInitLib() == GC_ERR_RESOURCE_IN_USE);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_RESOURCE_IN_USE);
    CHECK(strstr(text, "GenTL::GCInitLib():") != NULL);
    CHECK(strstr(text,
                 "every call to GenTL::GCInitLib() must be matched with a call to GenTL::GCCloseLib() "
                 "before calling GenTL::GCInitLib() again") != NULL);
}

static void ProducerInformation(const char* libraryPath) {
    INFO_DATATYPE type = 0;
    size_t size = 0;
    GC_ERROR code = 0;
    char text[PATH_MAX + 64];
    char buffer[PATH_MAX + 1];
    uint32_t minor = 0;
    char resolved[PATH_MAX];

    CHECK(pGetInfo(TL_INFO_VERSION, &type, NULL, &size) == GC_ERR_SUCCESS);
    /* Sizes of strings include the terminating null, so 10 means nine characters. */
    CHECK(type == INFO_DATATYPE_STRING && size == 10);
    /* One byte short of the 10 needed. The refusal must leave size at 9; the needed length appears
       only in the error text. */
    size = 9;
    CHECK(pGetInfo(TL_INFO_VERSION, &type, buffer, &size) == GC_ERR_BUFFER_TOO_SMALL);
    CHECK(size == 9);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_BUFFER_TOO_SMALL);
    /* The heading plus two entries of two lines each: the original raise and the one GCGetInfo
       chained on top. */
    CHECK(CountLines(text) == 5);
    CHECK(strstr(text, "GenTL::GCGetInfo():") != NULL);
    /* The match runs across a line end, which fixes the order: the chained entry ends in the code
       name and the older entry follows directly. */
    CHECK(strstr(text, "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)\n  -1016") != NULL);
    CHECK(strstr(text, "*piSize=9 < len=10. iSize must be >= len\n") != NULL);

    size = sizeof minor;
    CHECK(pGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size) == GC_ERR_SUCCESS);
    CHECK(type == INFO_DATATYPE_UINT32 && minor == 5 && size == 4);
    size = 3;
    CHECK(pGetInfo(TL_INFO_GENTL_VER_MINOR, &type, &minor, &size) == GC_ERR_BUFFER_TOO_SMALL);
    TakeLastError(&code, text, sizeof text);
    CHECK(strstr(text, "*piSize=3 < size=4. iSize must be >= len\n") != NULL);

    /* The size is both input and output, so it is set again before the calls that depend on it. */
    size = sizeof buffer;
    CHECK(pGetInfo(11, &type, buffer, &size) == GC_ERR_INVALID_INDEX);
    TakeLastError(&code, text, sizeof text);
    CHECK(code == GC_ERR_INVALID_INDEX);
    CHECK(strstr(text, "iInfoCmd must be one of :\nGenTL::TL_INFO_ID, ") != NULL);

    CHECK(pGetInfo(TL_INFO_ID, NULL, buffer, &size) == GC_ERR_INVALID_PARAMETER);
    TakeLastError(&code, text, sizeof text);
    CHECK(strstr(text, "either piSize=nullptr or piType=nullptr\n") != NULL);
    CHECK(strstr(text, "GenTL::GCGetInfo():") != NULL);

    size = sizeof buffer;
    CHECK(pGetInfo(TL_INFO_NAME, &type, buffer, &size) == GC_ERR_SUCCESS);
    CHECK(strcmp(buffer, "GenTL_TAVRIC_v140.so") == 0);
    size = sizeof buffer;
    CHECK(pGetInfo(TL_INFO_PATHNAME, &type, buffer, &size) == GC_ERR_SUCCESS);
    /* The producer is expected to report its path in resolved form, without links or relative
       parts. */
    CHECK(realpath(libraryPath, resolved) != NULL);
    CHECK(strcmp(buffer, resolved) == 0);
}

static void LastError(void) {
    GC_ERROR code = 7;
    size_t size = 0;
    size_t shortSize = 0;
    char text[512];
    const char* expectedOlder =
        "  -1006 GenTL::GC_ERR_INVALID_HANDLE(-1006) :\n      failed to cast handle to a GenTLHandle*\n";

    CHECK(pGetLastError(&code, NULL, &size) == GC_ERR_SUCCESS);
    /* With no error stored the call succeeds with code 0 and the text "No Error", 8 characters
       plus the null = 9. */
    CHECK(code == 0 && size == 9);
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_SUCCESS);
    CHECK(strcmp(text, "No Error") == 0);
    size = 8;
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_BUFFER_TOO_SMALL);
    CHECK(size == 8);

    CHECK(pDevClose(NULL) == GC_ERR_INVALID_HANDLE);
    size = 0;
    CHECK(pGetLastError(&code, NULL, &size) == GC_ERR_SUCCESS);
    CHECK(code == GC_ERR_INVALID_HANDLE);
    /* One byte too few, kept in its own variable so that the full size is still at hand for the
       call that succeeds. */
    shortSize = size - 1;
    CHECK(pGetLastError(&code, text, &shortSize) == GC_ERR_BUFFER_TOO_SMALL);
    CHECK(shortSize == size - 1);
    /* The size query and the refused short read have both left the error stored, so it can still
       be fetched here. */
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_SUCCESS);
    CHECK(strlen(text) + 1 == size);
    /* 83 = 13 for the heading line + 46 for the code line + 24 up to the colon after DevClose().
       The comparison stops there because the source line number comes next and may change. */
    CHECK(strncmp(text, "Error Stack:\n  -1006 GenTL::GC_ERR_INVALID_HANDLE(-1006) :\n      GenTL::DevClose():", 83) ==
          0);
    /* The length is tested first, so the pointer to the tail cannot fall before the start of text. */
    CHECK(strlen(text) > strlen(expectedOlder) &&
          strcmp(text + strlen(text) - strlen(expectedOlder), expectedOlder) == 0);
    CHECK(CountLines(text) == 5);
    size = sizeof text;
    CHECK(pGetLastError(&code, text, &size) == GC_ERR_SUCCESS);
    CHECK(code == 0 && strcmp(text, "No Error") == 0);
}

static void ForeignHandles(void) {
    /* Two kinds of foreign pointer: readable memory the library did not hand out, and a low
       address that is normally not mapped, where simply reading through the pointer would end the
       program. */
    uint64_t lookalike[2] = {0x544156524943ULL, 0};
    void* handles[2];
    GC_ERROR code = 0;
    char text[512];
    int i;
    handles[0] = lookalike;
    handles[1] = (void*)(uintptr_t)0x10;
    for (i = 0; i < 2; ++i) {
        CHECK(pIFClose(handles[i]) == GC_ERR_INVALID_HANDLE);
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
    /* The refused open must also leave the caller's handle untouched, which is why second starts
       as null. */
    CHECK(pTLOpen(&second) == GC_ERR_RESOURCE_IN_USE);
    CHECK(second == NULL);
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
    CHECK(pTLGetNumInterfaces(tl, &count) == GC_ERR_SUCCESS);
    CHECK(count == 2);
    for (i = 0; i < count; ++i) {
        /* Each call overwrites the size with the length it used, so the full capacity is restored
           per round. */
        size = sizeof id;
        CHECK(pTLGetInterfaceID(tl, i, id, &size) == GC_ERR_SUCCESS);
        if (strcmp(id, "000000000000") == 0) sawLoopback = 1;
        if (strcmp(id, expectedId) == 0) sawExpected = 1;
    }
    /* The order of the list is left open. Two entries with both IDs seen means the list holds
       exactly these two. */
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

/* A file that cannot be opened counts as different. At most 255 bytes are read, which leaves room
   for the null, so content has to be shorter than that. */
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
    const char* persisted = "{\"EMU0001\":{\"StreamSelector\":3}}";
    /* An array and not a pointer to a literal, because mkdtemp writes the final name over the X
       characters. */
    char dirTemplate[] = "/tmp/gentl_c_consumer.XXXXXX";
    char libraryPath[PATH_MAX];
    char command[PATH_MAX + 16];
    void* lib;
    FILE* f;
    /* The path is made absolute before the change of directory below, after which a relative one
       would point elsewhere. */
    if ((argc != 2 && argc != 3) || !realpath(argv[1], libraryPath)) {
        fprintf(stderr, "usage: %s <path of libGenTL_TAVRIC_v140.so> [<interface ID>]\n", argv[0]);
        return 100;
    }
    if (!mkdtemp(dirTemplate) || chdir(dirTemplate) != 0) {
        perror("working directory");
        return 100;
    }
    /* Written before the library is loaded, so that it is in place for every initialisation and
       close. */
    f = fopen("persist.json", "wb");
    if (f) {
        fputs(persisted, f);
        fclose(f);
    }

    /* RTLD_NOW binds all undefined functions at once, so an unresolved one fails here and not in
       the middle of a check. */
    lib = dlopen(libraryPath, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 100;
    }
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
    /* Going on would call through a null pointer. */
    if (failures) return failures;

    BeforeInitialisation();
    Initialisation();
    ProducerInformation(libraryPath);
    LastError();
    ForeignHandles();
    SystemLifeCycle();
    if (argc == 3) HostInterfaces(argv[2]);
    CHECK(pCloseLib() == GC_ERR_SUCCESS);
    /* A closed library must accept a new initialisation, and that one needs its own close. */
    CHECK(pInitLib() == GC_ERR_SUCCESS);
    CHECK(pCloseLib() == GC_ERR_SUCCESS);
    CHECK(FileEquals("persist.json", persisted));

    dlclose(lib);
    /* Leaves the temporary directory before removing it. */
    if (chdir("/tmp") == 0) {
        snprintf(command, sizeof command, "rm -rf '%s'", dirTemplate);
        if (system(command) != 0) fprintf(stderr, "could not remove %s\n", dirTemplate);
    }
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures;
}
