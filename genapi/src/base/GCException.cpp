/*
 * Implements the exception base class, the destructors of the derived exceptions and the
 * printf-style formatter for their messages. Null strings passed to a constructor are replaced, so
 * the stored texts are usable regardless.
 */
#include <GCBase/GCException.h>

#include <cstdarg>
#include <cstdio>

namespace GenICam_3_3_TAVRIC {

GenericException::GenericException(const char* description, const char* sourceFile, unsigned int sourceLine)
    : GenericException(description, sourceFile, sourceLine, "GenericException") {}

GenericException::GenericException(const char* description, const char* sourceFile, unsigned int sourceLine,
                                   const char* exceptionType)
    : description_(description ? description : ""),
      sourceFile_(sourceFile ? sourceFile : ""),
      sourceLine_(sourceLine),
      type_(exceptionType ? exceptionType : "GenericException") {}

GenericException::~GenericException() = default;

// Expanded once for each name in the exception list, so a new exception added there gets its
// destructor here.
#define TAVRIC_GENICAM_EXCEPTION_DESTRUCTOR(Name) Name::~Name() = default;
TAVRIC_GENICAM_EXCEPTIONS(TAVRIC_GENICAM_EXCEPTION_DESTRUCTOR)
#undef TAVRIC_GENICAM_EXCEPTION_DESTRUCTOR

std::string FormatDescription(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it consumes its argument list, hence the copy. For "%d"
    // with 42 it returns 2; the buffer grows to 3 for the terminator and is trimmed back to 2.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace GenICam_3_3_TAVRIC
