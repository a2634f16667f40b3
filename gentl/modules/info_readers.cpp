/*
 * Turns the raw bytes of an information answer back into a typed value. Each public function
 * passes its own INFO_DATATYPE constant to one shared template, which checks the type, then the
 * buffer, and copies the value out.
 */
#include "gentl/modules/info_readers.h"

#include <cstring>

#include "gentl/api/raise.h"

namespace GenTL {
namespace {

template <typename T>
GC_ERROR Read(INFO_DATATYPE expected, INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, T* pValue) {
    // There is no conversion: an INT64 answer is refused by the UINT64 reader although both are 8
    // bytes wide. A refusal leaves *pValue untouched.
    if (iType != expected) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // A longer buffer is accepted: 8 bytes given for a uint32_t yield the first 4.
    if (!pBuffer || iSize < sizeof(T)) return StoreBareError(GC_ERR_INVALID_BUFFER);
    std::memcpy(pValue, pBuffer, sizeof(T));
    return GC_ERR_SUCCESS;
}

}  // namespace

GC_ERROR GetInfoValueUInt32(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, uint32_t* pValue) {
    return Read(INFO_DATATYPE_UINT32, iType, pBuffer, iSize, pValue);
}

GC_ERROR GetInfoValueInt64(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, int64_t* pValue) {
    return Read(INFO_DATATYPE_INT64, iType, pBuffer, iSize, pValue);
}

GC_ERROR GetInfoValueUInt64(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, uint64_t* pValue) {
    return Read(INFO_DATATYPE_UINT64, iType, pBuffer, iSize, pValue);
}

GC_ERROR GetInfoValueFloat64(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, double* pValue) {
    return Read(INFO_DATATYPE_FLOAT64, iType, pBuffer, iSize, pValue);
}

GC_ERROR GetInfoValueBool8(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, uint8_t* pValue) {
    return Read(INFO_DATATYPE_BOOL8, iType, pBuffer, iSize, pValue);
}

}  // namespace GenTL
