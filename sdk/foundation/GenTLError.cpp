/*
 * Turns failed GenTL calls and the SDK's own checks into GenICam exceptions with uniform messages.
 * A GenTL code is first translated into an exception class and a name, the producer's last error
 * text is fetched, and the message is put together and thrown by ThrowException. The variants
 * differ in how much of the last error text and of the call name they show. Own checks take the
 * same last step but involve no code and no producer.
 */
#include "sdk/foundation/GenTLError.h"

#include <GCBase/GCException.h>

#include <cstring>

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

// The name goes into the message and the class decides what callers can catch. Codes without a
// case, including a producer's own, become a GenericException named GC_ERR_ERROR, so the message
// does not show their number.
ErrorTranslation TranslateErrorCode(GC_ERROR code) {
    switch (code) {
        case GC_ERR_NOT_INITIALIZED:
            return {ExceptionClass::LogicalError, "GC_ERR_NOT_INITIALIZED"};
        case GC_ERR_NOT_IMPLEMENTED:
            return {ExceptionClass::LogicalError, "GC_ERR_NOT_IMPLEMENTED"};
        case GC_ERR_RESOURCE_IN_USE:
            return {ExceptionClass::LogicalError, "GC_ERR_RESOURCE_IN_USE"};
        case GC_ERR_ACCESS_DENIED:
            return {ExceptionClass::Access, "GC_ERR_ACCESS_DENIED"};
        case GC_ERR_INVALID_HANDLE:
            return {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_HANDLE"};
        case GC_ERR_INVALID_ID:
            return {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_ID"};
        case GC_ERR_NO_DATA:
            return {ExceptionClass::Runtime, "GC_ERR_NO_DATA"};
        case GC_ERR_INVALID_PARAMETER:
            return {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_PARAMETER"};
        case GC_ERR_IO:
            return {ExceptionClass::Runtime, "GC_ERR_IO"};
        case GC_ERR_TIMEOUT:
            return {ExceptionClass::Timeout, "GC_ERR_TIMEOUT"};
        case GC_ERR_ABORT:
            return {ExceptionClass::Runtime, "GC_ERR_ABORT"};
        case GC_ERR_INVALID_BUFFER:
            return {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_BUFFER"};
        case GC_ERR_NOT_AVAILABLE:
            return {ExceptionClass::LogicalError, "GC_ERR_NOT_AVAILABLE"};
        case GC_ERR_INVALID_ADDRESS:
            return {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_ADDRESS"};
        case GC_ERR_BUFFER_TOO_SMALL:
            return {ExceptionClass::InvalidArgument, "GC_ERR_BUFFER_TOO_SMALL"};
        case GC_ERR_INVALID_INDEX:
            return {ExceptionClass::OutOfRange, "GC_ERR_INVALID_INDEX"};
        case GC_ERR_PARSING_CHUNK_DATA:
            return {ExceptionClass::Runtime, "GC_ERR_PARSING_CHUNK_DATA"};
        case GC_ERR_INVALID_VALUE:
            return {ExceptionClass::InvalidArgument, "GC_ERR_INVALID_VALUE"};
        case GC_ERR_RESOURCE_EXHAUSTED:
            return {ExceptionClass::Runtime, "GC_ERR_RESOURCE_EXHAUSTED"};
        case GC_ERR_OUT_OF_MEMORY:
            return {ExceptionClass::Runtime, "GC_ERR_OUT_OF_MEMORY"};
        case GC_ERR_BUSY:
            return {ExceptionClass::Runtime, "GC_ERR_BUSY"};
        default:
            return {ExceptionClass::Generic, "GC_ERR_ERROR"};
    }
}

// Must stay in step with ThrowException: messages begin with this name, and it should be the class
// that is really thrown. The return after the switch covers values outside the enum.
const char* ExceptionClassName(ExceptionClass cls) {
    switch (cls) {
        case ExceptionClass::Generic:
            return "GenericException";
        case ExceptionClass::Runtime:
            return "RuntimeException";
        case ExceptionClass::InvalidArgument:
            return "InvalidArgumentException";
        case ExceptionClass::OutOfRange:
            return "OutOfRangeException";
        case ExceptionClass::Timeout:
            return "TimeoutException";
        case ExceptionClass::Access:
            return "AccessException";
        case ExceptionClass::LogicalError:
            return "LogicalErrorException";
        case ExceptionClass::BadAlloc:
            return "BadAllocException";
        case ExceptionClass::DynamicCast:
            return "DynamicCastException";
    }
    return "GenericException";
}

// Never fails for want of a text: if the producer has no such function or the query itself reports
// an error, a fixed text is returned, so the original error can still be thrown.
std::string LastErrorText() {
    constexpr size_t kSize = 2048;
    char text[kSize];
    text[0] = '\0';
    // In/out for the query: the buffer size goes in. The size that comes back is not used.
    size_t size = kSize;
    GC_ERROR code = 0;
    const auto query = Producer().GCGetLastError;
    if (!query || query(&code, text, &size) != GC_ERR_SUCCESS) return kNoLastErrorText;
    // The length is bounded by the buffer, so a text that fills it without a terminator is not
    // read past its end.
    return std::string(text, strnlen(text, kSize));
}

// Does not return for any value of cls. The exception type must be chosen by a switch, since a
// throw uses the static type of its operand.
void ThrowException(ExceptionClass cls, const std::string& message, const char* file, int line) {
    const char* m = message.c_str();
    switch (cls) {
        case ExceptionClass::Runtime:
            throw GenICam::RuntimeException(m, file, line);
        case ExceptionClass::InvalidArgument:
            throw GenICam::InvalidArgumentException(m, file, line);
        case ExceptionClass::OutOfRange:
            throw GenICam::OutOfRangeException(m, file, line);
        case ExceptionClass::Timeout:
            throw GenICam::TimeoutException(m, file, line);
        case ExceptionClass::Access:
            throw GenICam::AccessException(m, file, line);
        case ExceptionClass::LogicalError:
            throw GenICam::LogicalErrorException(m, file, line);
        case ExceptionClass::BadAlloc:
            throw GenICam::BadAllocException(m, file, line);
        case ExceptionClass::DynamicCast:
            throw GenICam::DynamicCastException(m, file, line);
        // Leaves the switch for the last throw, which also takes values outside the enum.
        case ExceptionClass::Generic:
            break;
    }
    throw GenICam::GenericException(m, file, static_cast<unsigned>(line));
}

namespace {

// Leaves the second parenthesis open on purpose: the callers close it, either at once or after
// adding the GenTL call.
std::string Head(const ErrorTranslation& row, const std::string& whatFailed, const char* file, const char* function) {
    return std::string(ExceptionClassName(row.exceptionClass)) + " (" + row.nameWord + "): " + whatFailed + " (" +
           file + ", " + function;
}

}  // namespace

// For callers that already hold the last error text. A timeout gives "TimeoutException
// (GC_ERR_TIMEOUT): whatFailed (file, function; GenTL::call); lastError", with the arguments in
// place of their names.
void ThrowGenTLErrorWithText(GC_ERROR code, const std::string& lastError, const std::string& whatFailed,
                             const char* file, const char* function, const char* call, int line) {
    const ErrorTranslation row = TranslateErrorCode(code);
    ThrowException(row.exceptionClass, Head(row, whatFailed, file, function) + "; GenTL::" + call + "); " + lastError,
                   file, line);
}

void ThrowGenTLError(GC_ERROR code, const std::string& whatFailed, const char* file, const char* function,
                     const char* call, int line) {
    const std::string lastError = LastErrorText();
    ThrowGenTLErrorWithText(code, lastError, whatFailed, file, function, call, line);
}

// The producer's text completes the prefix and also stands at the end of the message. It is
// fetched once and used twice, because fetching it clears it.
void ThrowGenTLErrorPrefixed(GC_ERROR code, const std::string& prefix, const char* file, const char* function,
                             const char* call, int line) {
    const std::string lastError = LastErrorText();
    ThrowGenTLErrorWithText(code, lastError, prefix + lastError, file, function, call, line);
}

// Shows neither the GenTL call nor the producer's text, so the head is closed straight away.
void ThrowGenTLErrorShort(GC_ERROR code, const std::string& whatFailed, const char* file, const char* function,
                          int line) {
    (void)LastErrorText();  // clears the producer's stored error
    const ErrorTranslation row = TranslateErrorCode(code);
    ThrowException(row.exceptionClass, Head(row, whatFailed, file, function) + ")", file, line);
}

// Example: "LogicalErrorException: Node Gain unsupported increment (GenApiCustom,
// Pellix::GetNodeInc)". There is no code in parentheses after the class, which tells it from a
// GenTL error.
void ThrowOwnCheck(ExceptionClass cls, const std::string& text, const char* file, const char* function, int line) {
    ThrowException(cls, std::string(ExceptionClassName(cls)) + ": " + text + " (" + file + ", " + function + ")", file,
                   line);
}

}  // namespace Pellix
