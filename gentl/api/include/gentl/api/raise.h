#pragma once
// The two ways a failing site records its error for the calling thread. Neither
// writes a log record; sites that log do so themselves.
//
//   return GENTL_RAISE("GenTL::CommSocket::Close", GC_ERR_IO, "failed to close socket.");
//   return GENTL_CHAIN("GenTL::HALGev::ReadReg", rc, ErrorCodeToName(rc));
//
// The stored line is "<function>():<line>: <text>".

#include <string>

#include "gentl/api/error.h"

namespace GenTL {

// Fresh raise: replaces the thread's stored error with a one-entry stack. A text
// beginning ":IGNORABLE:" stores nothing and the result is 0 (the site goes on as
// if it had succeeded); otherwise the result is code.
GC_ERROR RaiseError(GC_ERROR code, const char* function, int line, const std::string& text);

// Chained raise after a callee failed: pushes the line on top of the thread's stored
// error; with nothing stored it starts a new one unless the text is ignorable.
// Returns code.
GC_ERROR ChainError(GC_ERROR code, const char* function, int line, const std::string& text);

// Stores exactly (code, text) as the thread's new error, no function line (for
// texts that already name their operation). Returns code.
GC_ERROR StoreError(GC_ERROR code, const std::string& text);

// Stores the bare error of code: (code, ErrorCodeToText(code)), no function line.
// Returns code.
GC_ERROR StoreBareError(GC_ERROR code);

std::string ErrorLine(const char* function, int line, const std::string& text);

}  // namespace GenTL

// The qualified function name is written out at each site; the line is the site's.
#define GENTL_RAISE(function, code, text) ::GenTL::RaiseError((code), (function), __LINE__, (text))
#define GENTL_CHAIN(function, code, text) ::GenTL::ChainError((code), (function), __LINE__, (text))
