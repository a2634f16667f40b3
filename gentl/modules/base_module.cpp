/*
 * Supplies the default behaviour that concrete modules inherit: port and event calls are refused
 * as not implemented, while port information and the schema version are answered from stored
 * fields. A URL query checks the index first, then calls back into the derived module for the URL
 * itself, so overriding that one method is enough to make the query work. Commands known by name
 * but not answered are kept apart from unknown ones by their error code.
 */
#include "gentl/modules/base_module.h"

#include "gentl/api/raise.h"
#include "module_url.h"

namespace GenTL {
namespace {

// The caller passes its own name and __LINE__, so the error record points at the refused method
// and not at this helper.
GC_ERROR NotImplemented(const char* function, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, function, line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

constexpr const char* kPortInfoCommands =
    "PORT_INFO_CMD must be one of :\n"
    "GenTL::PORT_INFO_ID, GenTL::PORT_INFO_VENDOR, GenTL::PORT_INFO_MODEL, \n"
    "GenTL::PORT_INFO_TLTYPE, GenTL::PORT_INFO_MODULE, GenTL::PORT_INFO_LITTLE_ENDIAN, \n"
    "GenTL::PORT_INFO_BIG_ENDIAN, GenTL::PORT_INFO_ACCESS_READ, GenTL::PORT_INFO_ACCESS_WRITE, \n"
    "GenTL::PORT_INFO_ACCESS_NA, GenTL::PORT_INFO_ACCESS_NI, GenTL::PORT_INFO_VERSION , \n"
    "GenTL::PORT_INFO_PORTNAME";

constexpr const char* kUrlInfoCommands =
    "URL_INFO_CMD must be one of :\n"
    "GenTL::URL_INFO_URL, GenTL::URL_INFO_SCHEMA_VER_MAJOR, GenTL::URL_INFO_SCHEMA_VER_MINOR, \n"
    "GenTL::URL_INFO_FILE_VER_MAJOR, GenTL::URL_INFO_FILE_VER_MINOR, GenTL::URL_INFO_FILE_VER_SUBMINOR, \n"
    "GenTL::URL_INFO_FILE_SHA1_HASH, GenTL::URL_INFO_FILE_REGISTER_ADDRESS, GenTL::URL_INFO_FILE_SIZE, \n"
    "GenTL::URL_INFO_SCHEME, GenTL::URL_INFO_FILENAME, GenTL::URL_INFO_CUSTOM_ID";

// The URL_INFO commands the base knows by name but does not answer.
const char* UnansweredUrlInfoText(URL_INFO_CMD command) {
    // A text means the command exists but has no answer here; nullptr means it is not one of
    // these, and GetPortURLInfo then reports GC_ERR_INVALID_INDEX instead of
    // GC_ERR_NOT_IMPLEMENTED.
    switch (command) {
        case URL_INFO_FILE_VER_MAJOR:
            return "URL_INFO_CMD URL_INFO_FILE_VER_MAJOR is not implemented";
        case URL_INFO_FILE_VER_MINOR:
            return "URL_INFO_CMD URL_INFO_FILE_VER_MINOR is not implemented";
        case URL_INFO_FILE_VER_SUBMINOR:
            return "URL_INFO_CMD URL_INFO_FILE_VER_SUBMINOR is not implemented";
        case URL_INFO_FILE_SHA1_HASH:
            return "URL_INFO_CMD URL_INFO_FILE_SHA1_HASH is not implemented";
        case URL_INFO_FILE_REGISTER_ADDRESS:
            return "URL_INFO_CMD URL_INFO_FILE_REGISTER_ADDRESS is not implemented";
        case URL_INFO_FILE_SIZE:
            return "URL_INFO_CMD URL_INFO_FILE_SIZE is not implemented";
        case URL_INFO_SCHEME:
            return "URL_INFO_CMD URL_INFO_SCHEME is not implemented";
        case URL_INFO_FILENAME:
            return "URL_INFO_CMD URL_INFO_FILENAME is not implemented";
        case URL_INFO_CUSTOM_ID:
            return "URL_INFO_CMD URL_INFO_CUSTOM_ID is not implemented";
        default:
            return nullptr;
    }
}

}  // namespace

// Makes the list available outside this file, where the anonymous namespace hides the constant
// itself.
const char* UrlInfoCommandList() { return kUrlInfoCommands; }

// The parameters are unnamed because a refusal touches none of them: the caller's buffer and size
// stay as they were.
GC_ERROR BaseModule::ReadPort(uint64_t, void*, size_t*) {
    return NotImplemented("GenTL::BaseModule::ReadPort", __LINE__);
}

GC_ERROR BaseModule::WritePort(uint64_t, const void*, size_t*) {
    return NotImplemented("GenTL::BaseModule::WritePort", __LINE__);
}

// GetPortURLInfo calls this for URL_INFO_URL, so a module that does not override it has that
// command refused as well.
GC_ERROR BaseModule::GetPortURL(char*, size_t*) { return NotImplemented("GenTL::BaseModule::GetPortURL", __LINE__); }

// Each command maps to one field of m_portInfo. SetInfo does the answering, so the type, buffer
// and size pointers pass through without being checked here.
GC_ERROR BaseModule::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    InfoUtility info;
    const PortInfo& p = m_portInfo;
    switch (iInfoCmd) {
        case PORT_INFO_ID:
            return info.SetInfo(p.id, piType, pBuffer, piSize);
        case PORT_INFO_VENDOR:
            return info.SetInfo(p.vendor, piType, pBuffer, piSize);
        case PORT_INFO_MODEL:
            return info.SetInfo(p.model, piType, pBuffer, piSize);
        case PORT_INFO_TLTYPE:
            return info.SetInfo(p.tlType, piType, pBuffer, piSize);
        case PORT_INFO_MODULE:
            return info.SetInfo(p.module, piType, pBuffer, piSize);
        case PORT_INFO_LITTLE_ENDIAN:
            return info.SetInfo(p.littleEndian, piType, pBuffer, piSize);
        case PORT_INFO_BIG_ENDIAN:
            return info.SetInfo(p.bigEndian, piType, pBuffer, piSize);
        case PORT_INFO_ACCESS_READ:
            return info.SetInfo(p.accessRead, piType, pBuffer, piSize);
        case PORT_INFO_ACCESS_WRITE:
            return info.SetInfo(p.accessWrite, piType, pBuffer, piSize);
        case PORT_INFO_ACCESS_NA:
            return info.SetInfo(p.accessNotAvailable, piType, pBuffer, piSize);
        case PORT_INFO_ACCESS_NI:
            return info.SetInfo(p.accessNotImplemented, piType, pBuffer, piSize);
        case PORT_INFO_VERSION:
            return info.SetInfo(p.version, piType, pBuffer, piSize);
        case PORT_INFO_PORTNAME:
            return info.SetInfo(p.portName, piType, pBuffer, piSize);
        // The error text lists the accepted commands, so the caller can see what would have been
        // valid.
        default:
            return GENTL_RAISE("GenTL::BaseModule::GetPortInfo", GC_ERR_INVALID_INDEX, kPortInfoCommands);
    }
}

GC_ERROR BaseModule::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return NotImplemented("GenTL::BaseModule::RegisterEvent", __LINE__);
}

GC_ERROR BaseModule::UnregisterEvent(EVENT_TYPE) {
    return NotImplemented("GenTL::BaseModule::UnregisterEvent", __LINE__);
}

GC_ERROR BaseModule::GetNumPortURLs(uint32_t*) { return NotImplemented("GenTL::BaseModule::GetNumPortURLs", __LINE__); }

GC_ERROR BaseModule::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                    size_t* piSize) {
    constexpr const char* kFunction = "GenTL::BaseModule::GetPortURLInfo";
    // The base knows exactly one URL; the index is judged before the command.
    if (iURLIndex != 0) return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, "iURLIndex is out of range");
    InfoUtility info;
    switch (iInfoCmd) {
        case URL_INFO_URL: {
            // Checked before GetPortURL runs because the type is written through this pointer
            // afterwards; the schema version commands leave piType to SetInfo.
            if (!piType) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "piType==nullptr");
            // Dispatched to the concrete module, which announces its own URL.
            const GC_ERROR rc = GetPortURL(static_cast<char*>(pBuffer), piSize);
            // On failure the type is left unwritten and the derived module's code is passed on,
            // with a further record naming this function.
            if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
            *piType = INFO_DATATYPE_STRING;
            return GC_ERR_SUCCESS;
        }
        case URL_INFO_SCHEMA_VER_MAJOR:
            return info.SetInfo(m_urlInfo.schemaVersionMajor, piType, pBuffer, piSize);
        case URL_INFO_SCHEMA_VER_MINOR:
            return info.SetInfo(m_urlInfo.schemaVersionMinor, piType, pBuffer, piSize);
        // Two kinds of refusal end here: URL_INFO_FILE_SIZE, for instance, gives
        // GC_ERR_NOT_IMPLEMENTED with its own text, while a number outside the known commands
        // gives GC_ERR_INVALID_INDEX with the whole list.
        default:
            if (const char* text = UnansweredUrlInfoText(iInfoCmd))
                return GENTL_RAISE(kFunction, GC_ERR_NOT_IMPLEMENTED, text);
            return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, kUrlInfoCommands);
    }
}

GC_ERROR BaseModule::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("GenTL::BaseModule::ReadPortStacked", __LINE__);
}

GC_ERROR BaseModule::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("GenTL::BaseModule::WritePortStacked", __LINE__);
}

}  // namespace GenTL
