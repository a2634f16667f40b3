#pragma once
// GC_ERROR: the result code of every GenTL function, with the values the GenTL
// standard gives them.

#include <cstdint>
#include <string>

namespace GenTL {

using GC_ERROR = int32_t;

enum GC_ERROR_LIST : GC_ERROR {
    GC_ERR_SUCCESS = 0,
    GC_ERR_ERROR = -1001,
    GC_ERR_NOT_INITIALIZED = -1002,
    GC_ERR_NOT_IMPLEMENTED = -1003,
    GC_ERR_RESOURCE_IN_USE = -1004,
    GC_ERR_ACCESS_DENIED = -1005,
    GC_ERR_INVALID_HANDLE = -1006,
    GC_ERR_INVALID_ID = -1007,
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
    GC_ERR_CUSTOM_ID = -10000,
};

// The default text of a code ("Operation Timed Out"); "Unknown error code" for a
// code outside the table.
const char* ErrorCodeToText(GC_ERROR code);

// The symbolic name of a code ("GenTL::GC_ERR_TIMEOUT(-1011)"); "::-::(<code>)" for
// a code outside the table.
std::string ErrorCodeToName(GC_ERROR code);

}  // namespace GenTL
