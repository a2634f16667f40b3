#pragma once
// The port URL answer of the system and interface modules: the URL of the module's
// document, sized with its terminating zero and one more zero byte.

#include <cstddef>
#include <string_view>

#include "gentl/api/gentl.h"

namespace GenTL {

// module "System" or "Interface"; errors recorded under function (fresh raises):
// -1009 "piSize==nullptr", -1001 "snprintf returned with", -1016
// "*piSize=<size> < len=<need>. iSize must be >= len" (size left as it was).
GC_ERROR AnswerDoubleZeroUrl(std::string_view module, size_t documentLength, char* sURL, size_t* piSize,
                             const char* function);

// The refusal text of an unknown URL_INFO command: "URL_INFO_CMD must be one of :"
// and the twelve names.
const char* UrlInfoCommandList();

}  // namespace GenTL
