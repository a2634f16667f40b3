#pragma once
// Fills numbered placeholders "{0}", "{1}", ... of a message template with texts.
//
//   FormatString("ReadReg {0} failed: {1}", {address.c_str(), code.c_str()})
//
// Each placeholder number i gets one pass, in order 0, 1, ...: every occurrence of
// "{i}" is replaced by argument i, the search going on after the inserted text.
// Placeholders without an argument stay; arguments without a placeholder are ignored.

#include <initializer_list>
#include <string>

namespace GenTL {

std::string FormatString(const char* message, std::initializer_list<const char*> arguments);
std::string FormatString(const char* message);

std::string ReplacePlaceholders(std::string text, std::initializer_list<const char*> arguments);

}  // namespace GenTL
