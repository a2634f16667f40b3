/*
 * Raises converter failures through ThrowOwnCheck as Runtime exceptions, with kConversionSource as
 * their source.
 */
#include "sdk/convert/ConversionError.h"

namespace Pellix::Conversion {

void ThrowConversionError(const char* function, int line, const char* text) {
    ThrowOwnCheck(ExceptionClass::Runtime, text, kConversionSource, function, line);
}

}  // namespace Pellix::Conversion
