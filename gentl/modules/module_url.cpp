/*
 * Builds the local URL of a module's own description document and hands it out by the usual size
 * query: a null buffer asks for the needed size, a real one receives the text.
 */
#include "module_url.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "gentl/api/raise.h"

namespace GenTL {

GC_ERROR AnswerDoubleZeroUrl(std::string_view module, size_t documentLength, char* sURL, size_t* piSize,
                             const char* function) {
    if (!piSize) return GENTL_RAISE(function, GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    char buffer[260] = {};
    const std::string format = "local:SFNC_GenTL" + std::string(module) +
                               "_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;%zX?SchemaVersion=1.0.0";
    const int written = std::snprintf(buffer, sizeof buffer, format.c_str(), documentLength);
    // The limit is one below the usual truncation test: 258 characters and two zero bytes fill the
    // 260 bytes exactly. The second zero is already there, because the buffer starts out zeroed.
    if (written < 0 || static_cast<size_t>(written) >= sizeof buffer - 1)
        return GENTL_RAISE(function, GC_ERR_ERROR, "snprintf returned with");
    const size_t need = std::strlen(buffer) + 2;
    if (!sURL) {
        *piSize = need;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < need)
        return GENTL_RAISE(
            function, GC_ERR_BUFFER_TOO_SMALL,
            "*piSize=" + std::to_string(*piSize) + " < len=" + std::to_string(need) + ". iSize must be >= len");
    std::memcpy(sURL, buffer, need);
    *piSize = need;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
