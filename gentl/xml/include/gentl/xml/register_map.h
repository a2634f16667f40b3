#pragma once
// The scheme through which the producer's own modules (system, interface, device,
// data stream) describe themselves to GenApi consumers: a "local:" URL naming an XML
// document inside the module's port, the document served whole at 0xF0F00000, and a
// small space of virtual registers, each reached only at its exact address.
//
// Read dispatch (ReadPort):
//   null buffer or size pointer  -> -1009, bare error "Invalid Parameter"
//   0xF0F00000                    -> the document's bytes; -1016 when the size is
//                                    below its length, nothing copied or recorded;
//                                    the size is left as it was
//   readable register            -> its getter's result
//   write-only register          -> -1005, bare error "Access denied"
//   any other address            -> -1015, bare error "Address is invalid"
// Write dispatch (WritePort): null -> -1009; 0xF0F00000 and read-only registers ->
// -1005; writable register -> its setter's result; any other address -> -1015.
// A bare error replaces the thread's stored error; getters and setters record
// their own errors.
//
// The dispatch does not look at the size. Getters and setters are of three kinds:
//   - answered: a typed answer (InfoUtility) of exactly N bytes, size := N;
//   - field: a value of fixed width W kept as a whole (ReadField / WriteField);
//   - forwarding: the module's SetInfo with the register's command and type.
// An 8-byte register answered with fewer bytes leaves the rest of the caller's
// buffer as it was.
//
// Threads: the map takes no lock; the document and the addresses are constant,
// kept values are atomic, and the operations behind the registers lock themselves.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/api/gentl.h"

namespace GenTL {

inline constexpr uint64_t kModuleDocumentAddress = 0xF0F00000;

using RegisterGetter = std::function<GC_ERROR(void* pBuffer, size_t* piSize)>;
using RegisterSetter = std::function<GC_ERROR(const void* pBuffer, size_t* piSize)>;

struct RegisterEntry {
    uint64_t address = 0;
    RegisterGetter get;  // empty: the register is write-only
    RegisterSetter set;  // empty: the register is read-only
};

class RegisterMap {
public:
    // The document is not copied: it must outlive the map (the modules' documents
    // are constant texts of the library).
    RegisterMap(std::string_view document, std::vector<RegisterEntry> registers);

    GC_ERROR Read(uint64_t address, void* pBuffer, size_t* piSize) const;
    GC_ERROR Write(uint64_t address, const void* pBuffer, size_t* piSize) const;

    std::string_view Document() const { return document_; }

    // Copies the whole document to the start of the buffer; -1016 without recording
    // when *piSize is below its length; the size is left as it was.
    GC_ERROR CopyDocument(void* pBuffer, const size_t* piSize) const;

private:
    const RegisterEntry* Find(uint64_t address) const;

    std::string_view document_;
    std::vector<RegisterEntry> registers_;
};

// "local:SFNC_GenTL<module>_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;<length>
// ?SchemaVersion=1.0.0" with the length in upper-case hexadecimal without leading
// zeros. module is "System", "Interface", "Device" or "DataStream".
std::string ModuleDocumentUrl(std::string_view module, size_t documentLength);

// Answers a module's URL as GetPortURL does: a null buffer answers the size (length
// plus one); a size below that fails with -1016 and "*piSize=<given> < len=<needed>.
// iSize must be >= len", recorded under function and line; otherwise the text and
// its terminating zero are copied and the size is set to length plus one. A null
// size pointer fails with -1009 "piSize==nullptr".
GC_ERROR AnswerModuleUrl(const std::string& url, char* sURL, size_t* piSize, const char* function, int line);

// Field registers: exactly W = sizeof(T) bytes, little-endian, at the start of the
// buffer; -1016 without recording an error when the size is below W; -1006 for a
// null buffer or size pointer; the size is left as passed.
template <typename T>
GC_ERROR ReadField(const std::atomic<T>& field, void* pBuffer, const size_t* piSize) {
    if (!pBuffer || !piSize) return GC_ERR_INVALID_HANDLE;
    if (*piSize < sizeof(T)) return GC_ERR_BUFFER_TOO_SMALL;
    const T value = field.load();
    std::memcpy(pBuffer, &value, sizeof(T));
    return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR WriteField(std::atomic<T>& field, const void* pBuffer, const size_t* piSize) {
    if (!pBuffer || !piSize) return GC_ERR_INVALID_HANDLE;
    if (*piSize < sizeof(T)) return GC_ERR_BUFFER_TOO_SMALL;
    T value;
    std::memcpy(&value, pBuffer, sizeof(T));
    field.store(value);
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
