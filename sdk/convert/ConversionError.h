#pragma once
// The one failure of a converter: GenICam RuntimeException with
//   "RuntimeException: <text> (ImageFactoryConvert, <function>)"
// built from (message, "ImageFactoryConvert", line); <text> is "Conversion error"
// unless a converter names a more precise one. <function> is the converter's
// qualified name as the engine writes it, PELLIX_ANONYMOUS_FUNCTION("fromMono8").

#include "sdk/foundation/GenTLError.h"

namespace Pellix::Conversion {

inline constexpr const char* kConversionSource = "ImageFactoryConvert";
inline constexpr const char* kConversionError = "Conversion error";

[[noreturn]] void ThrowConversionError(const char* function, int line, const char* text = kConversionError);

inline void CheckConversion(bool ok, const char* function, int line) {
    if (!ok) ThrowConversionError(function, line);
}

}  // namespace Pellix::Conversion

// Throws the conversion error of converter `name` (a string literal) unless `ok`.
#define PELLIX_CONVERSION_CHECK(ok, name) \
    ::Pellix::Conversion::CheckConversion((ok), PELLIX_ANONYMOUS_FUNCTION(name), __LINE__)
