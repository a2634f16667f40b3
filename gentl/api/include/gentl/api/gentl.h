/* The GenTL 1.5 C interface of GenTL_TAVRIC_v140: types, enumerations and the
 * prototypes of every standard function, plus the producer's own information
 * command numbers and its GenTL:: extensions (C++ only).
 *
 * Under C++ everything lives in namespace GenTL, the standard functions with C
 * linkage (exported by plain name); under C the names are plain. Compiles as C11
 * and as C++20. Enumerations follow the standard's form: the value list is an
 * enum, the type passed across the interface is a 32-bit integer. */
#ifndef GENTL_API_GENTL_H
#define GENTL_API_GENTL_H

#include "gentl/api/gentl_export.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
namespace GenTL {
extern "C" {
#endif

/* ---- Basic types ------------------------------------------------------------ */

#ifdef __cplusplus
typedef bool bool8_t;
#else
/* The C side needs a type as wide as the C++ bool above, one byte on common platforms, because
   TLUpdateInterfaceList and IFUpdateDeviceList take a pointer to it. */
typedef uint8_t bool8_t;
#endif

/* All handle types are the same void*, so the compiler accepts a stream handle where a device
   handle is due. The mix-up shows only at run time: IFClose, for one, returns
   GC_ERR_INVALID_HANDLE when the cast gives no interface. */
typedef void* TL_HANDLE;
typedef void* IF_HANDLE;
typedef void* DEV_HANDLE;
typedef void* DS_HANDLE;
typedef void* PORT_HANDLE;
typedef void* BUFFER_HANDLE;
typedef void* EVENTSRC_HANDLE;
typedef void* EVENT_HANDLE;

#define GENTL_INVALID_HANDLE NULL
/* All 64 bits are set, so keep it in a uint64_t such as iTimeout; cut to 32 bits it becomes
   4294967295, an ordinary finite number. */
#define GENTL_INFINITE 0xFFFFFFFFFFFFFFFFULL

/* ---- Result codes ------------------------------------------------------------ */

typedef int32_t GC_ERROR;

/* Zero is success and the other codes are negative, so IFClose can test a result with a plain if.
   A new code also needs a row in kCodes in gc_error.cpp and a larger array size there; without the
   row its text is "Unknown error code". */
enum GC_ERROR_LIST {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
    /* Also the normal end of a walk: Error::Pop returns it on an empty stack, which stops the loop
       in ErrorStackText, and ErrorCache::TakeError returns it when the calling thread has no
       entry. */
    GC_ERR_NO_DATA = -1008,
    GC_ERR_INVALID_PARAMETER = -1009,
    GC_ERR_IO = -1010,
    GC_ERR_TIMEOUT = -1011,
    GC_ERR_ABORT = -1012,
    GC_ERR_INVALID_BUFFER = -1013,
    GC_ERR_NOT_AVAILABLE = -1014,
    GC_ERR_INVALID_ADDRESS = -1015,
    GC_ERR_BUFFER_TOO_SMALL = -1016,
    GC_ERR_INVALID_INDEX = -1017,
    GC_ERR_PARSING_CHUNK_DATA = -1018,
    GC_ERR_INVALID_VALUE = -1019,
    GC_ERR_RESOURCE_EXHAUSTED = -1020,
    GC_ERR_OUT_OF_MEMORY = -1021,
    GC_ERR_BUSY = -1022,
    /* Base for codes outside the standard's own range. Only -10000 itself has a row in the name
       table, so -10001 would print as "::-::(-10001)". */
    GC_ERR_CUSTOM_ID = -10000
};

/* ---- Information data types -------------------------------------------------- */

enum INFO_DATATYPE_LIST {
    INFO_DATATYPE_UNKNOWN = 0,
    INFO_DATATYPE_STRING = 1,
    /* Several strings in one buffer, each ended by a zero byte, with one more zero byte after the
       last: "a" and "bc" take 2 + 3 + 1 = 6 bytes. */
    INFO_DATATYPE_STRINGLIST = 2,
    INFO_DATATYPE_INT16 = 3,
    INFO_DATATYPE_UINT16 = 4,
    INFO_DATATYPE_INT32 = 5,
    INFO_DATATYPE_UINT32 = 6,
    INFO_DATATYPE_INT64 = 7,
    INFO_DATATYPE_UINT64 = 8,
    INFO_DATATYPE_FLOAT64 = 9,
    /* PTR, SIZET and PTRDIFF values have the width of the build, 4 bytes in a 32-bit process and 8
       in a 64-bit one, so size the buffer with sizeof. */
    INFO_DATATYPE_PTR = 10,
    INFO_DATATYPE_BOOL8 = 11,
    INFO_DATATYPE_SIZET = 12,
    INFO_DATATYPE_BUFFER = 13,
    INFO_DATATYPE_PTRDIFF = 14,
    INFO_DATATYPE_CUSTOM_ID = 1000
};
/* The info functions take a pointer to this type for their answer. A fixed 32-bit integer keeps
   both sides agreed on four bytes, whatever width a compiler gives the enum above. */
typedef int32_t INFO_DATATYPE;

/* ---- System (transport layer) ------------------------------------------------- */

enum TL_CHAR_ENCODING_LIST { TL_CHAR_ENCODING_ASCII = 0, TL_CHAR_ENCODING_UTF8 = 1 };
typedef int32_t TL_CHAR_ENCODING;

enum TL_INFO_CMD_LIST {
    TL_INFO_ID = 0,
    TL_INFO_VENDOR = 1,
    TL_INFO_MODEL = 2,
    TL_INFO_VERSION = 3,
    TL_INFO_TLTYPE = 4,
    TL_INFO_NAME = 5,
    TL_INFO_PATHNAME = 6,
    TL_INFO_DISPLAYNAME = 7,
    TL_INFO_CHAR_ENCODING = 8,
    TL_INFO_GENTL_VER_MAJOR = 9,
    TL_INFO_GENTL_VER_MINOR = 10,
    TL_INFO_CUSTOM_ID = 1000
};
/* GCGetInfo and TLGetInfo share this command set; the first takes no handle and so is not tied to
   an open system. */
typedef int32_t TL_INFO_CMD;

/* ---- Interface ------------------------------------------------------------------ */

enum INTERFACE_INFO_CMD_LIST {
    INTERFACE_INFO_ID = 0,
    INTERFACE_INFO_DISPLAYNAME = 1,
    INTERFACE_INFO_TLTYPE = 2,
    /* The standard leaves the numbers from 1000 up to the producer. Each list counts on its own:
       1002 is INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS here, DEVICE_INFO_GEV_IP_ADDRESS among the
       device commands and STREAM_INFO_MISSED_IMAGE_COUNT among the stream commands. */
    INTERFACE_INFO_CUSTOM_ID = 1000,
    /* Producer's own commands. */
    INTERFACE_INFO_GEV_MAC_ADDRESS = 1001,
    INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS = 1002,
    INTERFACE_INFO_GEV_SUBNET_MASK = 1003
};
/* Taken both by TLGetInterfaceInfo, which names the interface by its ID string, and by IFGetInfo,
   which needs an open interface handle. */
typedef int32_t INTERFACE_INFO_CMD;

/* ---- Device --------------------------------------------------------------------- */

enum DEVICE_ACCESS_FLAGS_LIST {
    DEVICE_ACCESS_UNKNOWN = 0,
    DEVICE_ACCESS_NONE = 1,
    DEVICE_ACCESS_READONLY = 2,
    DEVICE_ACCESS_CONTROL = 3,
    DEVICE_ACCESS_EXCLUSIVE = 4,
    DEVICE_ACCESS_CUSTOM_ID = 1000
};
/* What a caller asks for in IFOpenDevice. Do not mix it with DEVICE_ACCESS_STATUS, which is also
   an int32_t: 3 is CONTROL here and NOACCESS there, and the compiler will not object. */
typedef int32_t DEVICE_ACCESS_FLAGS;

enum DEVICE_ACCESS_STATUS_LIST {
    DEVICE_ACCESS_STATUS_UNKNOWN = 0,
    DEVICE_ACCESS_STATUS_READWRITE = 1,
    DEVICE_ACCESS_STATUS_READONLY = 2,
    DEVICE_ACCESS_STATUS_NOACCESS = 3,
    DEVICE_ACCESS_STATUS_BUSY = 4,
    DEVICE_ACCESS_STATUS_OPEN_READWRITE = 5,
    DEVICE_ACCESS_STATUS_OPEN_READONLY = 6,
    DEVICE_ACCESS_STATUS_CUSTOM_ID = 1000
};
typedef int32_t DEVICE_ACCESS_STATUS;

enum DEVICE_INFO_CMD_LIST {
    DEVICE_INFO_ID = 0,
    DEVICE_INFO_VENDOR = 1,
    DEVICE_INFO_MODEL = 2,
    DEVICE_INFO_TLTYPE = 3,
    DEVICE_INFO_DISPLAYNAME = 4,
    DEVICE_INFO_ACCESS_STATUS = 5,
    DEVICE_INFO_USER_DEFINED_NAME = 6,
    DEVICE_INFO_SERIAL_NUMBER = 7,
    DEVICE_INFO_VERSION = 8,
    /* Ticks per second of the device's timestamp counter, needed to turn BUFFER_INFO_TIMESTAMP
       into time: at 125000000, a difference of 1000 ticks is 8000 ns. */
    DEVICE_INFO_TIMESTAMP_FREQUENCY = 9,
    /* Producer commands follow, with 1001 and 1010 not assigned in this list. Consumers are
       compiled with these numbers, so a new command must take a free one and the existing ones
       must keep theirs. */
    DEVICE_INFO_CUSTOM_ID = 1000,
    /* Producer's own commands. */
    DEVICE_INFO_GEV_IP_ADDRESS = 1002,
    DEVICE_INFO_GEV_SUBNET_MASK = 1003,
    DEVICE_INFO_GEV_MAC_ADDRESS = 1004,
    DEVICE_INFO_GEV_DEFAULT_GATEWAY = 1005,
    DEVICE_INFO_GEV_CONFIG_DHCP = 1006,
    DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP = 1007,
    DEVICE_INFO_GEV_CONFIG_LLA = 1008,
    DEVICE_INFO_IS_CONNECTED = 1009,
    DEVICE_INFO_DEVICE_GROUP_VERSION_MAJOR = 1011,
    DEVICE_INFO_DEVICE_GROUP_VERSION_MINOR = 1012,
    DEVICE_INFO_DEVICE_GROUP_ENABLE = 1013,
    DEVICE_INFO_DEVICE_GROUP_SERIAL = 1014,
    DEVICE_INFO_DEVICE_GROUP_MODEL_NAME = 1015,
    DEVICE_INFO_DEVICE_GROUP_MEMBER_COUNT = 1016
};
typedef int32_t DEVICE_INFO_CMD;

/* ---- Data stream and buffers ------------------------------------------------------ */

enum STREAM_INFO_CMD_LIST {
    STREAM_INFO_ID = 0,
    STREAM_INFO_NUM_DELIVERED = 1,
    STREAM_INFO_NUM_UNDERRUN = 2,
    STREAM_INFO_NUM_ANNOUNCED = 3,
    STREAM_INFO_NUM_QUEUED = 4,
    STREAM_INFO_NUM_AWAIT_DELIVERY = 5,
    STREAM_INFO_NUM_STARTED = 6,
    STREAM_INFO_PAYLOAD_SIZE = 7,
    STREAM_INFO_IS_GRABBING = 8,
    STREAM_INFO_DEFINES_PAYLOADSIZE = 9,
    STREAM_INFO_TLTYPE = 10,
    STREAM_INFO_NUM_CHUNKS_MAX = 11,
    STREAM_INFO_BUF_ANNOUNCE_MIN = 12,
    STREAM_INFO_BUF_ALIGNMENT = 13,
    STREAM_INFO_CUSTOM_ID = 1000,
    /* Producer's own commands. */
    STREAM_INFO_BUFFER_HANDLING_MODE = 1001,
    STREAM_INFO_MISSED_IMAGE_COUNT = 1002,
    STREAM_INFO_MISSED_PACKET_COUNT = 1003,
    STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT = 1004,
    STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT = 1005,
    STREAM_INFO_PACKET_RESEND_ENABLE = 1006,
    STREAM_INFO_AUTO_PACKET_SIZE_ENABLE = 1008,
    STREAM_INFO_MAX_RESEND_REQUESTS = 1010,
    STREAM_INFO_MULTICAST_ENABLE = 1011,
    STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH = 1012, /* RDMA stream only */
    STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH = 1013,    /* RDMA stream only */
    STREAM_INFO_EVS_OUTPUT_FORMAT = 1014,
    STREAM_INFO_EVS_BIT_DEPTH = 1015,
    STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME = 1016, /* microseconds */
    STREAM_INFO_FRAME_GENERATOR_FPS = 1017,
    STREAM_INFO_EVS_COLOR_THEME = 1018,
    STREAM_INFO_EVS_EVENT_RATE = 1019,
    STREAM_INFO_EVS_GVSP_FRAME_RATE = 1020,
    STREAM_INFO_EVS_LINK_THROUGHPUT = 1021,
    STREAM_INFO_EVS_EVENT_BUFFER_POOL_SIZE = 1022, /* MB */
    STREAM_INFO_FRAME_GENERATOR_ACCUM_TIME_PRESET = 1023,
    STREAM_INFO_CUSTOM_1024 = 1024, /* stored and answered, read by nothing */
    STREAM_INFO_MULTIPART_NUM_PARTS = 1026
};
typedef int32_t STREAM_INFO_CMD;

enum BUFFER_INFO_CMD_LIST {
    BUFFER_INFO_BASE = 0,
    BUFFER_INFO_SIZE = 1,
    BUFFER_INFO_USER_PTR = 2,
    /* Counted in device ticks; BUFFER_INFO_TIMESTAMP_NS below gives nanoseconds and needs no
       frequency. */
    BUFFER_INFO_TIMESTAMP = 3,
    BUFFER_INFO_NEW_DATA = 4,
    BUFFER_INFO_IS_QUEUED = 5,
    BUFFER_INFO_IS_ACQUIRING = 6,
    BUFFER_INFO_IS_INCOMPLETE = 7,
    BUFFER_INFO_TLTYPE = 8,
    BUFFER_INFO_SIZE_FILLED = 9,
    BUFFER_INFO_WIDTH = 10,
    BUFFER_INFO_HEIGHT = 11,
    BUFFER_INFO_XOFFSET = 12,
    BUFFER_INFO_YOFFSET = 13,
    BUFFER_INFO_XPADDING = 14,
    BUFFER_INFO_YPADDING = 15,
    BUFFER_INFO_FRAMEID = 16,
    BUFFER_INFO_IMAGEPRESENT = 17,
    BUFFER_INFO_IMAGEOFFSET = 18,
    BUFFER_INFO_PAYLOADTYPE = 19,
    /* The number has a meaning only together with the answer to the namespace command that
       follows, since different namespaces can number their formats differently. */
    BUFFER_INFO_PIXELFORMAT = 20,
    BUFFER_INFO_PIXELFORMAT_NAMESPACE = 21,
    BUFFER_INFO_DELIVERED_IMAGEHEIGHT = 22,
    BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE = 23,
    BUFFER_INFO_CHUNKLAYOUTID = 24,
    BUFFER_INFO_FILENAME = 25,
    BUFFER_INFO_PIXEL_ENDIANNESS = 26,
    BUFFER_INFO_DATA_SIZE = 27,
    BUFFER_INFO_TIMESTAMP_NS = 28,
    BUFFER_INFO_DATA_LARGER_THAN_BUFFER = 29,
    BUFFER_INFO_CONTAINS_CHUNKDATA = 30,
    BUFFER_INFO_CUSTOM_ID = 1000,
    /* Producer's own command: host time of the last packet taken into the buffer,
       100-ns units since 1601-01-01. */
    BUFFER_INFO_HOST_RECEIVE_TIME = 1001
};
/* To turn BUFFER_INFO_HOST_RECEIVE_TIME into Unix seconds, subtract 116444736000000000, the 100-ns
   units between 1601 and 1970, and divide by 10000000. A value of 116444736010000000 is thus one
   second after the start of 1970. */
typedef int32_t BUFFER_INFO_CMD;

enum BUFFER_PART_INFO_CMD_LIST {
    BUFFER_PART_INFO_BASE = 0,
    BUFFER_PART_INFO_DATA_SIZE = 1,
    /* Answered with a value of PARTDATATYPE_IDS, not of PAYLOADTYPE_INFO_IDS, which describes the
       whole buffer. */
    BUFFER_PART_INFO_DATA_TYPE = 2,
    BUFFER_PART_INFO_DATA_FORMAT = 3,
    BUFFER_PART_INFO_DATA_FORMAT_NAMESPACE = 4,
    BUFFER_PART_INFO_WIDTH = 5,
    BUFFER_PART_INFO_HEIGHT = 6,
    BUFFER_PART_INFO_XOFFSET = 7,
    BUFFER_PART_INFO_YOFFSET = 8,
    BUFFER_PART_INFO_XPADDING = 9,
    BUFFER_PART_INFO_SOURCE_ID = 10,
    BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT = 11,
    BUFFER_PART_INFO_CUSTOM_ID = 1000
};
/* Used with a part index by DSGetBufferPartInfo. The numbers differ from the buffer commands
   although the names look alike: the width is 5 here but 10 there, where 5 is
   BUFFER_INFO_IS_QUEUED. */
typedef int32_t BUFFER_PART_INFO_CMD;

enum PAYLOADTYPE_INFO_IDS {
    PAYLOAD_TYPE_UNKNOWN = 0,
    PAYLOAD_TYPE_IMAGE = 1,
    PAYLOAD_TYPE_RAW_DATA = 2,
    PAYLOAD_TYPE_FILE = 3,
    PAYLOAD_TYPE_CHUNK_DATA = 4, /* deprecated, see PAYLOAD_TYPE_CHUNK_ONLY */
    PAYLOAD_TYPE_JPEG = 5,
    PAYLOAD_TYPE_JPEG2000 = 6,
    PAYLOAD_TYPE_H264 = 7,
    PAYLOAD_TYPE_CHUNK_ONLY = 8,
    PAYLOAD_TYPE_DEVICE_SPECIFIC = 9,
    /* Such a buffer is read part by part: DSGetNumBufferParts gives the count, then
       DSGetBufferPartInfo is called for each index from 0 to count - 1. */
    PAYLOAD_TYPE_MULTI_PART = 10,
    PAYLOAD_TYPE_CUSTOM_ID = 1000,
    /* Producer's own payload types: an image in one of the compressed pixel formats,
       such an image with chunk data, and an image followed by chunk data (in the
       GigE Vision numbering). */
    PAYLOAD_TYPE_COMPRESSED_IMAGE = 1001,
    PAYLOAD_TYPE_COMPRESSED_IMAGE_CHUNK = 1002,
    /* GigE Vision marks extended chunk data with 0x4000 on top of the payload type, so image type
       1 becomes 0x4001, or 16385. */
    PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK = 0x4001
};

enum PIXELFORMAT_NAMESPACE_IDS {
    PIXELFORMAT_NAMESPACE_UNKNOWN = 0,
    PIXELFORMAT_NAMESPACE_GEV = 1,
    PIXELFORMAT_NAMESPACE_IIDC = 2,
    PIXELFORMAT_NAMESPACE_PFNC_16BIT = 3,
    PIXELFORMAT_NAMESPACE_PFNC_32BIT = 4,
    PIXELFORMAT_NAMESPACE_CUSTOM_ID = 1000
};

enum PIXELENDIANNESS_IDS { PIXELENDIANNESS_UNKNOWN = 0, PIXELENDIANNESS_LITTLE = 1, PIXELENDIANNESS_BIG = 2 };

enum PARTDATATYPE_IDS {
    PART_DATATYPE_UNKNOWN = 0,
    PART_DATATYPE_2D_IMAGE = 1,
    PART_DATATYPE_2D_PLANE_BIPLANAR = 2,
    PART_DATATYPE_2D_PLANE_TRIPLANAR = 3,
    PART_DATATYPE_2D_PLANE_QUADPLANAR = 4,
    PART_DATATYPE_3D_IMAGE = 5,
    PART_DATATYPE_3D_PLANE_BIPLANAR = 6,
    PART_DATATYPE_3D_PLANE_TRIPLANAR = 7,
    PART_DATATYPE_3D_PLANE_QUADPLANAR = 8,
    PART_DATATYPE_CONFIDENCE_MAP = 9,
    PART_DATATYPE_CUSTOM_ID = 1000
};

enum ACQ_START_FLAGS_LIST { ACQ_START_FLAGS_DEFAULT = 0, ACQ_START_FLAGS_CUSTOM_ID = 1000 };
typedef int32_t ACQ_START_FLAGS;

/* By the standard, the default lets the buffer being filled finish, while KILL stops at once. */
enum ACQ_STOP_FLAGS_LIST { ACQ_STOP_FLAGS_DEFAULT = 0, ACQ_STOP_FLAGS_KILL = 1, ACQ_STOP_FLAGS_CUSTOM_ID = 1000 };
typedef int32_t ACQ_STOP_FLAGS;

/* Each value names what one DSFlushQueue call does to the buffers of a stream. Discarding takes
   buffers out of the queues but does not revoke them; that is left to DSRevokeBuffer, so a
   discarded buffer can be queued again. */
enum ACQ_QUEUE_TYPE_LIST {
    ACQ_QUEUE_INPUT_TO_OUTPUT = 0,
    ACQ_QUEUE_OUTPUT_DISCARD = 1,
    ACQ_QUEUE_ALL_TO_INPUT = 2,
    ACQ_QUEUE_UNQUEUED_TO_INPUT = 3,
    ACQ_QUEUE_ALL_DISCARD = 4,
    ACQ_QUEUE_CUSTOM_ID = 1000,
    /* Producer's own operations, used by the receive engines. */
    ACQ_QUEUE_OUTPUT_TO_INPUT = 1001, /* NewestOnly: the output queue back to the input tail */
    ACQ_QUEUE_FILL_TO_OUTPUT = 1002,  /* the buffers being filled to the output tail */
    ACQ_QUEUE_FILL_DISCARD = 1003     /* the buffers being filled discarded */
};
typedef int32_t ACQ_QUEUE_TYPE;

/* ---- Ports and URLs ------------------------------------------------------------------ */

enum PORT_INFO_CMD_LIST {
    PORT_INFO_ID = 0,
    PORT_INFO_VENDOR = 1,
    PORT_INFO_MODEL = 2,
    PORT_INFO_TLTYPE = 3,
    PORT_INFO_MODULE = 4,
    PORT_INFO_LITTLE_ENDIAN = 5,
    PORT_INFO_BIG_ENDIAN = 6,
    PORT_INFO_ACCESS_READ = 7,
    PORT_INFO_ACCESS_WRITE = 8,
    PORT_INFO_ACCESS_NA = 9,
    PORT_INFO_ACCESS_NI = 10,
    PORT_INFO_VERSION = 11,
    PORT_INFO_PORTNAME = 12,
    PORT_INFO_CUSTOM_ID = 1000
};
typedef int32_t PORT_INFO_CMD;

enum URL_SCHEME_IDS { URL_SCHEME_LOCAL = 0, URL_SCHEME_HTTP = 1, URL_SCHEME_FILE = 2, URL_SCHEME_CUSTOM_ID = 1000 };
typedef int32_t URL_SCHEME_ID;

enum URL_INFO_CMD_LIST {
    URL_INFO_URL = 0,
    URL_INFO_SCHEMA_VER_MAJOR = 1,
    URL_INFO_SCHEMA_VER_MINOR = 2,
    URL_INFO_FILE_VER_MAJOR = 3,
    URL_INFO_FILE_VER_MINOR = 4,
    URL_INFO_FILE_VER_SUBMINOR = 5,
    URL_INFO_FILE_SHA1_HASH = 6,
    URL_INFO_FILE_REGISTER_ADDRESS = 7,
    URL_INFO_FILE_SIZE = 8,
    URL_INFO_SCHEME = 9,
    URL_INFO_FILENAME = 10,
    URL_INFO_CUSTOM_ID = 1000
};
typedef int32_t URL_INFO_CMD;

/* ---- Events ------------------------------------------------------------------------ */

enum EVENT_TYPE_LIST {
    EVENT_ERROR = 0,
    EVENT_NEW_BUFFER = 1,
    EVENT_FEATURE_INVALIDATE = 2,
    EVENT_FEATURE_CHANGE = 3,
    EVENT_REMOTE_DEVICE = 4,
    EVENT_MODULE = 5,
    EVENT_CUSTOM_ID = 1000,
    /* Producer's own event: the trigger records of an event-sensor stream. */
    EVENT_NEW_EVS_TRIGGER = 1001
};
/* Registration is keyed by source and type: GCUnregisterEvent takes the same pair as
   GCRegisterEvent and not the event handle. */
typedef int32_t EVENT_TYPE;

enum EVENT_INFO_CMD_LIST {
    EVENT_EVENT_TYPE = 0,
    EVENT_NUM_IN_QUEUE = 1,
    EVENT_NUM_FIRED = 2,
    EVENT_SIZE_MAX = 3,
    EVENT_INFO_DATA_SIZE_MAX = 4,
    EVENT_INFO_CUSTOM_ID = 1000
};
typedef int32_t EVENT_INFO_CMD;

enum EVENT_DATA_INFO_CMD_LIST {
    EVENT_DATA_ID = 0,
    EVENT_DATA_VALUE = 1,
    EVENT_DATA_NUMID = 2,
    EVENT_DATA_CUSTOM_ID = 1000
};
/* EventGetDataInfo applies these to a buffer that EventGetData has filled, which is why that
   function has both an input and an output buffer. */
typedef int32_t EVENT_DATA_INFO_CMD;

/* ---- Structures (packed to one byte, as the standard lays them out) ----------------- */

#pragma pack(push, 1)
typedef struct S_EVENT_NEW_BUFFER {
    /* EventGetData delivers this struct for EVENT_NEW_BUFFER: two pointers, so 16 bytes in a
       64-bit process and 8 in a 32-bit one. The handle then goes to DSGetBufferInfo and, after
       use, to DSQueueBuffer. */
    BUFFER_HANDLE BufferHandle;
    /* The pPrivate pointer from the announce call, which saves the consumer a lookup by handle. */
    void* pUserPointer;
} EVENT_NEW_BUFFER_DATA;

/* One access of a stacked read or write. An entry is 8 + 8 + 8 = 24 bytes in a 64-bit process and
   8 + 4 + 4 = 16 in a 32-bit one; consumers are compiled with this layout, so changing a member
   shifts every later entry of their arrays. */
typedef struct S_PORT_REGISTER_STACK_ENTRY {
    uint64_t Address;
    void* pBuffer;
    size_t Size;
} PORT_REGISTER_STACK_ENTRY;

/* DSGetBufferChunkData takes an array of these, one element per chunk. Packed structs may lie at
   unaligned addresses, so read members by value rather than through a pointer to a member. */
typedef struct S_SINGLE_CHUNK_DATA {
    uint64_t ChunkID;
    /* Counted from the start of the buffer, so the chunk's data begins at the BUFFER_INFO_BASE
       address plus ChunkOffset and runs for ChunkLength bytes. */
    ptrdiff_t ChunkOffset;
    size_t ChunkLength;
} SINGLE_CHUNK_DATA;
#pragma pack(pop)

/* ---- Functions ----------------------------------------------------------------------- */

TAVRIC_GENTL_API GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* Reports the error of the calling thread, since ErrorCache keys its entries by thread, so call it
   on the thread where the failure happened. The text is the whole stack, not just the newest
   entry. */
TAVRIC_GENTL_API GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize);
/* Must come before the functions that test for initialisation: IFClose, for example, goes through
   CheckInitialized before it looks at its handle. */
TAVRIC_GENTL_API GC_ERROR GCInitLib(void);
/* Drops the stored errors of all threads through ErrorCache::Destroy, so fetch error texts before
   closing. */
TAVRIC_GENTL_API GC_ERROR GCCloseLib(void);
/* piSize works both ways: it brings the buffer's size in and takes the number of bytes read out. */
TAVRIC_GENTL_API GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize);
/* As in the info functions, a null buffer asks for the needed size: the caller reads piSize,
   allocates that much, terminating zero included, and calls again. */
TAVRIC_GENTL_API GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                        size_t* piSize);
TAVRIC_GENTL_API GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent);
TAVRIC_GENTL_API GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
TAVRIC_GENTL_API GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs);
TAVRIC_GENTL_API GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd,
                                           INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
/* piNumEntries brings in the length of the array and, by the standard, takes out how many entries
   succeeded, which shows where a failing batch stopped. */
TAVRIC_GENTL_API GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                            size_t* piNumEntries);
TAVRIC_GENTL_API GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries,
                                             size_t* piNumEntries);

/* Waits up to iTimeout milliseconds for an event; with GENTL_INFINITE it waits until data arrives
   or EventKill ends the wait. */
TAVRIC_GENTL_API GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout);
TAVRIC_GENTL_API GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                                           EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                           size_t* piOutSize);
TAVRIC_GENTL_API GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR EventFlush(EVENT_HANDLE hEvent);
/* Ends one waiting EventGetData, which by the standard then returns GC_ERR_ABORT, so it has to be
   called from a thread other than the waiting one. */
TAVRIC_GENTL_API GC_ERROR EventKill(EVENT_HANDLE hEvent);

TAVRIC_GENTL_API GC_ERROR TLOpen(TL_HANDLE* phTL);
TAVRIC_GENTL_API GC_ERROR TLClose(TL_HANDLE hTL);
TAVRIC_GENTL_API GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize);
TAVRIC_GENTL_API GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces);
/* The index runs from 0 to the TLGetNumInterfaces count minus 1, over the list last built by
   TLUpdateInterfaceList, so that update has to come first. */
TAVRIC_GENTL_API GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                                             INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface);
TAVRIC_GENTL_API GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout);

/* An error from the module's own Close does not keep the handle alive, so do not retry with it;
   get a new one from TLOpenInterface. */
TAVRIC_GENTL_API GC_ERROR IFClose(IF_HANDLE hIface);
TAVRIC_GENTL_API GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize);
TAVRIC_GENTL_API GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices);
TAVRIC_GENTL_API GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout);
TAVRIC_GENTL_API GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                                       DEV_HANDLE* phDevice);
TAVRIC_GENTL_API GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem);

/* The handle it gives reaches the registers of the remote device; by the standard, hDevice itself
   used as a port reaches the producer's device module instead. */
TAVRIC_GENTL_API GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice);
TAVRIC_GENTL_API GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams);
TAVRIC_GENTL_API GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream);
TAVRIC_GENTL_API GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                     size_t* piSize);
/* The result is that of freeing the handle, so success does not prove that the device closed
   without error. A caller that needs to know must ask GCGetLastError on the same thread. */
TAVRIC_GENTL_API GC_ERROR DevClose(DEV_HANDLE hDevice);
TAVRIC_GENTL_API GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* pHParentIF);

/* The memory stays the caller's and must remain valid until DSRevokeBuffer has returned; with
   DSAllocAndAnnounceBuffer the producer owns it. */
TAVRIC_GENTL_API GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate,
                                           BUFFER_HANDLE* phBuffer);
TAVRIC_GENTL_API GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate,
                                                   BUFFER_HANDLE* phBuffer);
TAVRIC_GENTL_API GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
TAVRIC_GENTL_API GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags,
                                             uint64_t iNumToAcquire);
TAVRIC_GENTL_API GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
TAVRIC_GENTL_API GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                    void* pBuffer, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer);
TAVRIC_GENTL_API GC_ERROR DSClose(DS_HANDLE hDataStream);
/* Gives back the caller's pointers from the announce call, so that memory passed to
   DSAnnounceBuffer can be found and freed. */
TAVRIC_GENTL_API GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate);
/* Hands a buffer to the stream for filling. A consumer calls it again for each delivered buffer
   once it is done with the data; otherwise the stream runs out of buffers to fill. */
TAVRIC_GENTL_API GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
TAVRIC_GENTL_API GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                          INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
TAVRIC_GENTL_API GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice);
TAVRIC_GENTL_API GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer,
                                               SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks);
TAVRIC_GENTL_API GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts);
TAVRIC_GENTL_API GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                              BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                              size_t* piSize);

/* Function pointer types for consumers that load the library at run time. */
typedef GC_ERROR (*PGCGetInfo)(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
/* Each pointer type must repeat the prototype of the same name without the leading P. A symbol
   looked up at run time carries no type, so a mismatch is not reported and the call goes wrong;
   change both together. */
typedef GC_ERROR (*PGCGetLastError)(GC_ERROR*, char*, size_t*);
typedef GC_ERROR (*PGCInitLib)(void);
typedef GC_ERROR (*PGCCloseLib)(void);
typedef GC_ERROR (*PGCReadPort)(PORT_HANDLE, uint64_t, void*, size_t*);
typedef GC_ERROR (*PGCWritePort)(PORT_HANDLE, uint64_t, const void*, size_t*);
typedef GC_ERROR (*PGCGetPortURL)(PORT_HANDLE, char*, size_t*);
typedef GC_ERROR (*PGCGetPortInfo)(PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PGCRegisterEvent)(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*);
typedef GC_ERROR (*PGCUnregisterEvent)(EVENTSRC_HANDLE, EVENT_TYPE);
typedef GC_ERROR (*PGCGetNumPortURLs)(PORT_HANDLE, uint32_t*);
typedef GC_ERROR (*PGCGetPortURLInfo)(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PGCReadPortStacked)(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*);
typedef GC_ERROR (*PGCWritePortStacked)(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*);
typedef GC_ERROR (*PEventGetData)(EVENT_HANDLE, void*, size_t*, uint64_t);
typedef GC_ERROR (*PEventGetDataInfo)(EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*,
                                      size_t*);
typedef GC_ERROR (*PEventGetInfo)(EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PEventFlush)(EVENT_HANDLE);
typedef GC_ERROR (*PEventKill)(EVENT_HANDLE);
typedef GC_ERROR (*PTLOpen)(TL_HANDLE*);
typedef GC_ERROR (*PTLClose)(TL_HANDLE);
typedef GC_ERROR (*PTLGetInfo)(TL_HANDLE, TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PTLGetNumInterfaces)(TL_HANDLE, uint32_t*);
typedef GC_ERROR (*PTLGetInterfaceID)(TL_HANDLE, uint32_t, char*, size_t*);
typedef GC_ERROR (*PTLGetInterfaceInfo)(TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PTLOpenInterface)(TL_HANDLE, const char*, IF_HANDLE*);
typedef GC_ERROR (*PTLUpdateInterfaceList)(TL_HANDLE, bool8_t*, uint64_t);
typedef GC_ERROR (*PIFClose)(IF_HANDLE);
typedef GC_ERROR (*PIFGetInfo)(IF_HANDLE, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PIFGetNumDevices)(IF_HANDLE, uint32_t*);
typedef GC_ERROR (*PIFGetDeviceID)(IF_HANDLE, uint32_t, char*, size_t*);
typedef GC_ERROR (*PIFUpdateDeviceList)(IF_HANDLE, bool8_t*, uint64_t);
typedef GC_ERROR (*PIFGetDeviceInfo)(IF_HANDLE, const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PIFOpenDevice)(IF_HANDLE, const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE*);
typedef GC_ERROR (*PIFGetParentTL)(IF_HANDLE, TL_HANDLE*);
typedef GC_ERROR (*PDevGetPort)(DEV_HANDLE, PORT_HANDLE*);
typedef GC_ERROR (*PDevGetNumDataStreams)(DEV_HANDLE, uint32_t*);
typedef GC_ERROR (*PDevGetDataStreamID)(DEV_HANDLE, uint32_t, char*, size_t*);
typedef GC_ERROR (*PDevOpenDataStream)(DEV_HANDLE, const char*, DS_HANDLE*);
typedef GC_ERROR (*PDevGetInfo)(DEV_HANDLE, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PDevClose)(DEV_HANDLE);
typedef GC_ERROR (*PDevGetParentIF)(DEV_HANDLE, IF_HANDLE*);
typedef GC_ERROR (*PDSAnnounceBuffer)(DS_HANDLE, void*, size_t, void*, BUFFER_HANDLE*);
typedef GC_ERROR (*PDSAllocAndAnnounceBuffer)(DS_HANDLE, size_t, void*, BUFFER_HANDLE*);
typedef GC_ERROR (*PDSFlushQueue)(DS_HANDLE, ACQ_QUEUE_TYPE);
typedef GC_ERROR (*PDSStartAcquisition)(DS_HANDLE, ACQ_START_FLAGS, uint64_t);
typedef GC_ERROR (*PDSStopAcquisition)(DS_HANDLE, ACQ_STOP_FLAGS);
typedef GC_ERROR (*PDSGetInfo)(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PDSGetBufferID)(DS_HANDLE, uint32_t, BUFFER_HANDLE*);
typedef GC_ERROR (*PDSClose)(DS_HANDLE);
typedef GC_ERROR (*PDSRevokeBuffer)(DS_HANDLE, BUFFER_HANDLE, void**, void**);
typedef GC_ERROR (*PDSQueueBuffer)(DS_HANDLE, BUFFER_HANDLE);
typedef GC_ERROR (*PDSGetBufferInfo)(DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*);
typedef GC_ERROR (*PDSGetParentDev)(DS_HANDLE, DEV_HANDLE*);
typedef GC_ERROR (*PDSGetBufferChunkData)(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*);
typedef GC_ERROR (*PDSGetNumBufferParts)(DS_HANDLE, BUFFER_HANDLE, uint32_t*);
typedef GC_ERROR (*PDSGetBufferPartInfo)(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*,
                                         void*, size_t*);

#ifdef __cplusplus
} /* extern "C" */

/* ---- The producer's extensions: C++ functions of namespace GenTL, exported under
 * their decorated names. ------------------------------------------------------------ */

TAVRIC_GENTL_API int IFForceIp(void* hIface, uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway);
/* As these are C++ functions, the exported name encodes the parameter types: making ip a uint64_t
   would rename the symbol, and consumers already linked would no longer find it. No pointer types
   are declared for them above. */
TAVRIC_GENTL_API int IFAddUnicastDiscoveryDevice(void* hIface, uint32_t ip);
TAVRIC_GENTL_API int IFRemoveUnicastDiscoveryDevice(void* hIface, uint32_t ip);
TAVRIC_GENTL_API int IFGetUnicastDiscoveryDevices(void* hIface, uint32_t* pEntries, uint32_t* pNumEntries);
/* Returns the GC_ERROR of the device call as an int; the four values after the handle go to
   IDevice::SendActionCommand unchanged and in this order. */
TAVRIC_GENTL_API int DevSendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                          uint64_t scheduledTime);
TAVRIC_GENTL_API int DSWaitForNextLeader(void* hDataStream, uint64_t timeoutMs);
TAVRIC_GENTL_API int DSResetWaitForNextLeader(void* hDataStream);
TAVRIC_GENTL_API int DSSetupResendRetryParams(void* hDataStream, uint64_t packetResendWindowFrames, double frameRate,
                                              const char* serialNumber, const char* firmwareVersion, int width,
                                              int height);

} /* namespace GenTL */

extern "C" {
#endif

/* The producer library's own version text. */
TAVRIC_GENTL_API const char* TavricGentlVersion(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GENTL_API_GENTL_H */
