#pragma once
// The row of a contract's rule table for a source format (every rule starts with
// its source code), or OutOfRangeException "unhandled pixel format" from `file`,
// `function` when the table has none; all 64 bits of the format are compared.

#include <cstddef>
#include <cstdint>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {

template <class Rule, size_t N>
const Rule& FindRule(const Rule (&rules)[N], uint64_t pixelFormat, const char* file, const char* function) {
    for (const Rule& r : rules)
        if (r.source == pixelFormat) return r;
    ThrowOwnCheck(ExceptionClass::OutOfRange, "unhandled pixel format", file, function, __LINE__);
}

}  // namespace Pellix
