#pragma once
// What the producer says about itself: the texts GCGetInfo and the system module
// answer and the defaults of every module's port-information record. Written once, here.

#include <cstddef>
#include <string>

#include "gentl/api/gentl.h"

namespace GenTL {

inline constexpr const char* kProducerId = "TAVRIC_GenTL_1_5";
inline constexpr const char* kProducerVendor = "Tavric Optics";
inline constexpr const char* kProducerModel = "GenTL Producer";
inline constexpr const char* kProducerVersion = "1.0.65.17";
inline constexpr const char* kProducerTlType = "GEV";
inline constexpr const char* kProducerDisplayName = "Tavric Optics GenTL Module";

// The text of an iInfoCmd that is not a TL_INFO command.
inline constexpr const char* kTlInfoCommands =
    "iInfoCmd must be one of :\n"
    "GenTL::TL_INFO_ID, GenTL::TL_INFO_VENDOR, GenTL::TL_INFO_MODEL, \n"
    "GenTL::TL_INFO_VERSION, GenTL::TL_INFO_TLTYPE, GenTL::TL_INFO_NAME, \n"
    "GenTL::TL_INFO_PATHNAME, GenTL::TL_INFO_DISPLAYNAME, GenTL::TL_INFO_CHAR_ENCODING, \n"
    "GenTL::TL_INFO_GENTL_VER_MAJOR, GenTL::TL_INFO_GENTL_VER_MINOR";

// Answers one TL_INFO command as GCGetInfo and TLGetInfo both do; fileName and
// pathName name the loaded library. Any other command gives GC_ERR_INVALID_INDEX
// with nothing recorded: the caller raises it with its own function name.
GC_ERROR AnswerTlInfo(TL_INFO_CMD iInfoCmd, const std::string& fileName, const std::string& pathName,
                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);

}  // namespace GenTL
