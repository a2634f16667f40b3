#pragma once
// GenTL::InfoUtility: the one implementation of the GenTL answer convention
// (type pointer out, buffer out or null, size pointer in/out) used by every info
// query, port-info answer, answered register and the error text of GCGetLastError.
//
// Rules, for every SetInfo:
//   - null type or size pointer: -1009;
//   - the type code is written first;
//   - null buffer: a size query, the answer's size N is written, 0;
//   - size below N: -1016, size and buffer untouched (the type is already written);
//   - otherwise the value is written (numbers: their N bytes little-endian; strings:
//     the whole given buffer zero-filled, then the characters), size := N, 0.
// N is the width of the number (1, 4 or 8 bytes) or a string's length plus one.
//
// Failures are recorded as a new error of the calling thread, under
// "GenTL::InfoUtility::SetInfo", unless the silent flag is set.
//
// Threads: stateless; any thread, any object.

#include <cstddef>
#include <cstdint>
#include <string>

#include "gentl/api/gentl.h"

namespace GenTL {

class InfoUtility {
public:
    virtual ~InfoUtility() = default;

    virtual GC_ERROR SetInfo(double value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(void* value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(bool8_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(int64_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(uint64_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(int32_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(uint32_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false);
    virtual GC_ERROR SetInfo(std::string value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize,
                             bool silent = false);

    // A text literal would otherwise convert to bool8_t and be answered as a flag.
    GC_ERROR SetInfo(const char* value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent = false) {
        return SetInfo(std::string(value ? value : ""), piType, pBuffer, piSize, silent);
    }
};

}  // namespace GenTL
