/*
 * Answers the information commands about the producer by matching each one to a constant or to the
 * file or path name passed in, and leaves the type, value and size outputs to InfoUtility.
 */
#include "gentl/modules/producer_info.h"

#include <cstdint>

#include "gentl/modules/info_utility.h"

namespace GenTL {

GC_ERROR AnswerTlInfo(TL_INFO_CMD iInfoCmd, const std::string& fileName, const std::string& pathName,
                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    InfoUtility info;
    switch (iInfoCmd) {
        case TL_INFO_ID:
            return info.SetInfo(kProducerId, piType, pBuffer, piSize);
        case TL_INFO_VENDOR:
            return info.SetInfo(kProducerVendor, piType, pBuffer, piSize);
        case TL_INFO_MODEL:
            return info.SetInfo(kProducerModel, piType, pBuffer, piSize);
        case TL_INFO_VERSION:
            return info.SetInfo(kProducerVersion, piType, pBuffer, piSize);
        case TL_INFO_TLTYPE:
            return info.SetInfo(kProducerTlType, piType, pBuffer, piSize);
        case TL_INFO_NAME:
            return info.SetInfo(fileName, piType, pBuffer, piSize);
        case TL_INFO_PATHNAME:
            return info.SetInfo(pathName, piType, pBuffer, piSize);
        case TL_INFO_DISPLAYNAME:
            return info.SetInfo(kProducerDisplayName, piType, pBuffer, piSize);
        case TL_INFO_CHAR_ENCODING:
            // The braced types fix what SetInfo is given: a signed 32-bit value here, unsigned
            // 32-bit ones for the version numbers below, which report GenTL 1.5.
            return info.SetInfo(int32_t{TL_CHAR_ENCODING_ASCII}, piType, pBuffer, piSize);
        case TL_INFO_GENTL_VER_MAJOR:
            return info.SetInfo(uint32_t{1}, piType, pBuffer, piSize);
        case TL_INFO_GENTL_VER_MINOR:
            return info.SetInfo(uint32_t{5}, piType, pBuffer, piSize);
        default:
            // Returned without being recorded; System::GetInfo turns this code into an error that
            // lists the commands.
            return GC_ERR_INVALID_INDEX;
    }
}

}  // namespace GenTL
