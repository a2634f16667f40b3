/*
 * Serves a module's virtual registers and its XML document, and builds and answers the URL that
 * points to that document. Read and Write check the pointers first, then the document address,
 * then the register table, and finally hand the call to the entry's getter or setter. The map
 * itself is not modified by either, so the effects of a write lie in the setter.
 */
#include "gentl/xml/register_map.h"

#include <cstdio>
#include <utility>

#include "gentl/api/raise.h"

namespace GenTL {
RegisterMap::RegisterMap(std::string_view document, std::vector<RegisterEntry> registers)
    : document_(document), registers_(std::move(registers)) {}

const RegisterEntry* RegisterMap::Find(uint64_t address) const {
    // A linear search for the exact address; if two entries share an address, the earlier one
    // wins.
    for (const RegisterEntry& r : registers_)
        if (r.address == address) return &r;
    return nullptr;
}

GC_ERROR RegisterMap::CopyDocument(void* pBuffer, const size_t* piSize) const {
    if (*piSize < document_.size()) return GC_ERR_BUFFER_TOO_SMALL;
    // An empty document has no bytes (and may have no data pointer either).
    if (!document_.empty()) std::memcpy(pBuffer, document_.data(), document_.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR RegisterMap::Read(uint64_t address, void* pBuffer, size_t* piSize) const {
    if (!pBuffer || !piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // Tested before the table, so an entry registered at this address would never be reached.
    if (address == kModuleDocumentAddress) return CopyDocument(pBuffer, piSize);
    const RegisterEntry* r = Find(address);
    if (!r) return StoreBareError(GC_ERR_INVALID_ADDRESS);
    // An empty std::function throws when called, so it must be caught here.
    if (!r->get) return StoreBareError(GC_ERR_ACCESS_DENIED);
    return r->get(pBuffer, piSize);
}

GC_ERROR RegisterMap::Write(uint64_t address, const void* pBuffer, size_t* piSize) const {
    if (!pBuffer || !piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    if (address == kModuleDocumentAddress) return StoreBareError(GC_ERR_ACCESS_DENIED);
    const RegisterEntry* r = Find(address);
    if (!r) return StoreBareError(GC_ERR_INVALID_ADDRESS);
    if (!r->set) return StoreBareError(GC_ERR_ACCESS_DENIED);
    return r->set(pBuffer, piSize);
}

std::string ModuleDocumentUrl(std::string_view module, size_t documentLength) {
    // The URL is formatted into a 260-byte area, so it has at most 259 characters.
    char url[260];
    // The precision bounds the module name, since a string_view need not end in zero. A length of
    // 36047 prints as 8CCF.
    std::snprintf(url, sizeof url,
                  "local:SFNC_GenTL%.*s_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;%zX?SchemaVersion=1.0.0",
                  static_cast<int>(module.size()), module.data(), documentLength);
    return url;
}

GC_ERROR AnswerModuleUrl(const std::string& url, char* sURL, size_t* piSize, const char* function, int line) {
    // Checked before sURL because the size query also writes through piSize.
    if (!piSize) return RaiseError(GC_ERR_INVALID_PARAMETER, function, line, "piSize==nullptr");
    const size_t needed = url.size() + 1;
    if (!sURL) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < needed)
        return RaiseError(
            GC_ERR_BUFFER_TOO_SMALL, function, line,
            "*piSize=" + std::to_string(*piSize) + " < len=" + std::to_string(needed) + ". iSize must be >= len");
    // needed counts the terminating zero, which c_str() guarantees, so one copy moves both.
    std::memcpy(sURL, url.c_str(), needed);
    *piSize = needed;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
