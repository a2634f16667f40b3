/*
 * Answers information queries with a type, a size and a value. The number, pointer and flag
 * overloads each pick an INFO_DATATYPE and hand over to one template; the string overload takes
 * the same steps with its own length and padding. A caller can ask with a null buffer to learn the
 * size, then again with a buffer that large. With silent set, a failure returns its code without
 * raising an error.
 */
#include "gentl/modules/info_utility.h"

#include <cstring>

#include "gentl/api/raise.h"

namespace GenTL {
namespace {

constexpr const char* kFunction = "GenTL::InfoUtility::SetInfo";

GC_ERROR NullPointer(bool silent) {
    if (!silent) GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "either piSize=nullptr or piType=nullptr");
    return GC_ERR_INVALID_PARAMETER;
}

GC_ERROR TooSmall(const char* what, size_t given, size_t needed, bool silent) {
    if (!silent)
        GENTL_RAISE(kFunction, GC_ERR_BUFFER_TOO_SMALL,
                    "*piSize=" + std::to_string(given) + " < " + what + "=" + std::to_string(needed) +
                        ". iSize must be >= len");
    return GC_ERR_BUFFER_TOO_SMALL;
}

// Numbers, pointers and flags: their N bytes in the machine's (little-endian) order.
template <typename T>
GC_ERROR AnswerNumber(const T& value, INFO_DATATYPE type, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize,
                      bool silent) {
    // Both pointers are required even for a size query. The type is written before the buffer is
    // looked at, so a too-small refusal still reports it.
    if (!piType || !piSize) return NullPointer(silent);
    *piType = type;
    constexpr size_t n = sizeof(T);
    if (!pBuffer) {
        *piSize = n;
        return GC_ERR_SUCCESS;
    }
    // The refusal leaves *piSize as the caller passed it; the needed size appears only in the
    // error text, which silent suppresses.
    if (*piSize < n) return TooSmall("size", *piSize, n, silent);
    std::memcpy(pBuffer, &value, n);
    *piSize = n;
    return GC_ERR_SUCCESS;
}

}  // namespace

GC_ERROR InfoUtility::SetInfo(double value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    return AnswerNumber(value, INFO_DATATYPE_FLOAT64, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(void* value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    // The pointer itself is the answer: sizeof(void*) bytes are copied, not what it points to.
    return AnswerNumber(value, INFO_DATATYPE_PTR, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(bool8_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    static_assert(sizeof(bool8_t) == 1, "a flag is answered as one byte");
    return AnswerNumber(value, INFO_DATATYPE_BOOL8, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(int64_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    return AnswerNumber(value, INFO_DATATYPE_INT64, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(uint64_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    return AnswerNumber(value, INFO_DATATYPE_UINT64, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(int32_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    return AnswerNumber(value, INFO_DATATYPE_INT32, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(uint32_t value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    return AnswerNumber(value, INFO_DATATYPE_UINT32, piType, pBuffer, piSize, silent);
}

GC_ERROR InfoUtility::SetInfo(std::string value, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, bool silent) {
    if (!piType || !piSize) return NullPointer(silent);
    *piType = INFO_DATATYPE_STRING;
    const size_t n = value.size() + 1;
    if (!pBuffer) {
        *piSize = n;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < n) return TooSmall("len", *piSize, n, silent);
    // Clearing the whole buffer also supplies the NUL: "abc" in a 10-byte buffer becomes 3
    // characters and 7 zero bytes, and *piSize then drops to 4.
    std::memset(pBuffer, 0, *piSize);
    std::memcpy(pBuffer, value.data(), value.size());
    *piSize = n;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
