#pragma once
// The one rule by which the SDK turns a failed producer call into a GenICam
// exception, and the SDK's own-check reports.
//
// The class follows the failed call's own return code (not the code the last-error
// query reports):
//   -1002 -1003 -1004 -1014                LogicalErrorException
//   -1005                                  AccessException
//   -1006 -1007 -1009 -1013 -1015 -1016
//   -1019                                  InvalidArgumentException
//   -1008 -1010 -1012 -1018 -1020 -1021
//   -1022                                  RuntimeException
//   -1011                                  TimeoutException
//   -1017                                  OutOfRangeException
//   anything else (-1001, custom, > 0)     GenericException, named "GC_ERR_ERROR"
//
// Message forms (the name word is "GC_ERR_<NAME>"):
//   full:      "<Class> (<name>): <what> (<file>, <function>; GenTL::<call>); <last error>"
//   short:     "<Class> (<name>): <what> (<file>, <function>)"
//   own check: "<Class>: <text> (<file>, <function>)"
// Every exception is built with (message, file, line).
//
// Threads: a translation runs on the thread of the failed call, right after it:
// the producer hands a thread's last error out once. No lock.

#include <cstdint>
#include <string>

#include "gentl/api/gentl.h"

namespace Pellix {

enum class ExceptionClass {
    Generic,
    Runtime,
    InvalidArgument,
    OutOfRange,
    Timeout,
    Access,
    LogicalError,
    BadAlloc,
    DynamicCast,
};

struct ErrorTranslation {
    ExceptionClass exceptionClass;
    const char* nameWord;  // "GC_ERR_IO"
};

// The row of the table for a failed call's return code.
ErrorTranslation TranslateErrorCode(GenTL::GC_ERROR code);

// The class's bare name ("RuntimeException").
const char* ExceptionClassName(ExceptionClass cls);

// The producer's last-error text for the calling thread (GCGetLastError into a
// 2048-byte buffer), or "Unable to get error from GenTL layer." when the query
// fails. Consumes the stored error.
std::string LastErrorText();

inline constexpr const char* kNoLastErrorText = "Unable to get error from GenTL layer.";

// Throws cls built from (message, file, line).
[[noreturn]] void ThrowException(ExceptionClass cls, const std::string& message, const char* file, int line);

// Full form; fetches the last-error text.
[[noreturn]] void ThrowGenTLError(GenTL::GC_ERROR code, const std::string& whatFailed, const char* file,
                                  const char* function, const char* call, int line);
// Full form with a last-error text fetched before, on the thread of the failed call.
[[noreturn]] void ThrowGenTLErrorWithText(GenTL::GC_ERROR code, const std::string& lastError,
                                          const std::string& whatFailed, const char* file, const char* function,
                                          const char* call, int line);
// Full form whose what-failed text is prefix + the fetched last-error text, so the
// text stands twice.
[[noreturn]] void ThrowGenTLErrorPrefixed(GenTL::GC_ERROR code, const std::string& prefix, const char* file,
                                          const char* function, const char* call, int line);
// Short form; the last-error text is fetched (and so cleared) but not shown.
[[noreturn]] void ThrowGenTLErrorShort(GenTL::GC_ERROR code, const std::string& whatFailed, const char* file,
                                       const char* function, int line);
// Own-check form.
[[noreturn]] void ThrowOwnCheck(ExceptionClass cls, const std::string& text, const char* file, const char* function,
                                int line);

// The unnamed-namespace form of a file-local function's name.
#define PELLIX_ANONYMOUS_FUNCTION(name) "`anonymous-namespace'::" name

}  // namespace Pellix
