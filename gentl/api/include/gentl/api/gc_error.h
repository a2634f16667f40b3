#pragma once
// Texts and names of GC_ERROR, the result code of every GenTL function; the type
// and its codes are those of the producer's C interface header.

#include <cstdint>
#include <string>

#include "gentl/api/gentl.h"  // GC_ERROR and the GC_ERR_ codes

namespace GenTL {

// The default text of a code ("Operation Timed Out"); "Unknown error code" for a
// code outside the table.
const char* ErrorCodeToText(GC_ERROR code);

// The symbolic name of a code ("GenTL::GC_ERR_TIMEOUT(-1011)"); "::-::(<code>)" for
// a code outside the table.
std::string ErrorCodeToName(GC_ERROR code);

}  // namespace GenTL
