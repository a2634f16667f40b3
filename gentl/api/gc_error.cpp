/*
 * Turns a result code into a fixed text or a printable name through one linear search of a
 * constant table. Both lookups accept a number outside the table and answer with a fallback, so a
 * caller need not check the code first. The texts are string literals, which the caller must not
 * free.
 */
#include "gentl/api/gc_error.h"

#include <array>

namespace GenTL {
namespace {

struct CodeEntry {
    GC_ERROR code;
    const char* name;  // the standard's name, without namespace and value
    // Default message that Error stores when it is given a code alone.
    const char* text;
};

// One table serves both the names and the default texts.
constexpr std::array<CodeEntry, 24> kCodes{{
    {GC_ERR_SUCCESS, "GC_ERR_SUCCESS", "Success treated as err"},
    {GC_ERR_ERROR, "GC_ERR_ERROR", "Generic error occurred"},
    {GC_ERR_NOT_INITIALIZED, "GC_ERR_NOT_INITIALIZED", "Not Initialized"},
    {GC_ERR_NOT_IMPLEMENTED, "GC_ERR_NOT_IMPLEMENTED", "Not Implemented"},
    {GC_ERR_RESOURCE_IN_USE, "GC_ERR_RESOURCE_IN_USE", "The Resource is in use"},
    {GC_ERR_ACCESS_DENIED, "GC_ERR_ACCESS_DENIED", "Access denied"},
    {GC_ERR_INVALID_HANDLE, "GC_ERR_INVALID_HANDLE", "Invalid Handle"},
    {GC_ERR_INVALID_ID, "GC_ERR_INVALID_ID", "Invalid Id"},
    {GC_ERR_NO_DATA, "GC_ERR_NO_DATA", "No Data Available"},
    {GC_ERR_INVALID_PARAMETER, "GC_ERR_INVALID_PARAMETER", "Invalid Parameter"},
    {GC_ERR_IO, "GC_ERR_IO", "I//O Error occurred"},
    {GC_ERR_TIMEOUT, "GC_ERR_TIMEOUT", "Operation Timed Out"},
    {GC_ERR_ABORT, "GC_ERR_ABORT", "Operation Aborted"},
    {GC_ERR_INVALID_BUFFER, "GC_ERR_INVALID_BUFFER", "Invalid Buffer"},
    {GC_ERR_NOT_AVAILABLE, "GC_ERR_NOT_AVAILABLE", "Not Available"},
    {GC_ERR_INVALID_ADDRESS, "GC_ERR_INVALID_ADDRESS", "Address is invalid"},
    {GC_ERR_BUFFER_TOO_SMALL, "GC_ERR_BUFFER_TOO_SMALL", "Buffer is too small"},
    {GC_ERR_INVALID_INDEX, "GC_ERR_INVALID_INDEX", "Invalid index"},
    {GC_ERR_PARSING_CHUNK_DATA, "GC_ERR_PARSING_CHUNK_DATA", "Error parsing chunk data"},
    {GC_ERR_INVALID_VALUE, "GC_ERR_INVALID_VALUE", "Invalid value"},
    {GC_ERR_RESOURCE_EXHAUSTED, "GC_ERR_RESOURCE_EXHAUSTED", "Resources have been exhausted"},
    {GC_ERR_OUT_OF_MEMORY, "GC_ERR_OUT_OF_MEMORY", "Out of memory"},
    {GC_ERR_BUSY, "GC_ERR_BUSY", "Busy"},
    {GC_ERR_CUSTOM_ID, "GC_ERR_CUSTOM_ID", "Custom id err"},
}};

// Callers must test for null, which means that no row matches; if a code stood in two rows, the
// first would win.
const CodeEntry* Find(GC_ERROR code) {
    for (const auto& e : kCodes)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

const char* ErrorCodeToText(GC_ERROR code) {
    const CodeEntry* e = Find(code);
    return e ? e->text : "Unknown error code";
}

std::string ErrorCodeToName(GC_ERROR code) {
    const CodeEntry* e = Find(code);
    // The number is added for known and unknown codes alike: -1010 gives "GenTL::GC_ERR_IO(-1010)"
    // and -5 gives "::-::(-5)".
    const std::string value = "(" + std::to_string(code) + ")";
    return e ? std::string("GenTL::") + e->name + value : "::-::" + value;
}

}  // namespace GenTL
