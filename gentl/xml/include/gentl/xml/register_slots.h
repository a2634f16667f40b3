#pragma once
// The module register maps' dispatch over a table of slots: one entry per register
// address with the map's read operation, write operation, or both, as member
// pointers of the map's abstract interface. The rules are those of RegisterMap:
//   null buffer or size pointer     -> -1009, bare error "Invalid Parameter", before
//                                      the address is looked at
//   address with an operation for this direction -> that operation's result
//   address only for the other direction         -> -1005, bare "Access denied"
//   any other address (also one inside a register) -> -1015, bare "Address is invalid"
// The document at 0xF0F00000 is a read-only slot like any other. The dispatch does
// not look at the size and logs nothing.
//
// Threads: the table is constant; the operations do their own locking.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"

namespace GenTL {

template <class Map>
struct RegisterSlot {
    uint64_t address;
    GC_ERROR (Map::*read)(void* pBuffer, size_t* piSize);         // null: write-only
    GC_ERROR (Map::*write)(const void* pBuffer, size_t* piSize);  // null: read-only
};

template <class Map, size_t N>
const RegisterSlot<Map>* FindSlot(const RegisterSlot<Map> (&table)[N], uint64_t address) {
    for (const RegisterSlot<Map>& slot : table)
        if (slot.address == address) return &slot;
    return nullptr;
}

template <class Map, size_t N>
GC_ERROR ReadSlot(const RegisterSlot<Map> (&table)[N], Map& map, uint64_t address, void* pBuffer, size_t* piSize) {
    if (!pBuffer || !piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    const RegisterSlot<Map>* slot = FindSlot(table, address);
    if (!slot) return StoreBareError(GC_ERR_INVALID_ADDRESS);
    if (!slot->read) return StoreBareError(GC_ERR_ACCESS_DENIED);
    return (map.*(slot->read))(pBuffer, piSize);
}

template <class Map, size_t N>
GC_ERROR WriteSlot(const RegisterSlot<Map> (&table)[N], Map& map, uint64_t address, const void* pBuffer,
                   size_t* piSize) {
    if (!pBuffer || !piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    const RegisterSlot<Map>* slot = FindSlot(table, address);
    if (!slot) return StoreBareError(GC_ERR_INVALID_ADDRESS);
    if (!slot->write) return StoreBareError(GC_ERR_ACCESS_DENIED);
    return (map.*(slot->write))(pBuffer, piSize);
}

// The whole document to the start of the buffer, nothing appended, the size left as
// it was; a size below the document's length copies nothing and returns -1016
// without recording an error.
inline GC_ERROR CopyDocumentTo(std::string_view document, void* pBuffer, const size_t* piSize) {
    if (*piSize < document.size()) return GC_ERR_BUFFER_TOO_SMALL;
    if (!document.empty()) std::memcpy(pBuffer, document.data(), document.size());
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
