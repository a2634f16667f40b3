#pragma once
// The typed readers: the one place where a value handed to a SetInfo-style command
// (command, claimed data type, buffer, size) is checked and taken over.
//
// Each reader: a claimed type other than its own -> -1009 (tested first, so a wrong
// type with a null buffer is -1009); a null buffer or a size below the width ->
// -1013; otherwise the first W bytes are copied unchanged into the destination
// (little-endian host: a UINT32 from a longer buffer is its low 32 bits) and 0.
// Failures store the bare error of the code (no text of their own), replacing the
// thread's error; the destination changes only on success, the size never.
//
// Threads: touches only the destination and the calling thread's error.

#include <cstdint>

#include "gentl/api/gentl.h"

namespace GenTL {

GC_ERROR GetInfoValueUInt32(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, uint32_t* pValue);
GC_ERROR GetInfoValueInt64(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, int64_t* pValue);
GC_ERROR GetInfoValueUInt64(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, uint64_t* pValue);
GC_ERROR GetInfoValueFloat64(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, double* pValue);
// The byte is copied as given (2 stays 2), so the destination is a byte, not bool.
GC_ERROR GetInfoValueBool8(INFO_DATATYPE iType, const void* pBuffer, uint64_t iSize, uint8_t* pValue);

}  // namespace GenTL
