#pragma once
// Where a module keeps its GenApi description: its port's first URL with the
// versions the port tells of it, and the text helpers that split such a URL
// ("<scheme>:<file>;<hex address>;<hex length>[?query]").
//
// Failures: GetUrlInfo leaves through the GenTL error translation (source "Device");
// the helpers never throw for a bad text. Threads: no state, no lock.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/foundation/TLBase.h"

namespace Pellix {

struct UrlInfo {
    std::string url;
    int32_t schemaVersionMajor = 0;
    int32_t schemaVersionMinor = 0;
    int32_t fileVersionMajor = 0;
    int32_t fileVersionMinor = 0;
    int32_t fileVersionSubminor = 0;
};

// The port's URL of index 0 and its five versions when the port counts at least one
// URL; otherwise (no URL counted, or the count refused) its single URL and five
// zeros. A URL that does not fit 512 bytes fails as the producer refuses it.
// port must not be null.
UrlInfo GetUrlInfo(TLBase* port);

// The next piece of text up to delimiter. pos is 0 before the first call on a text
// and is handed to every later call on it: a pos other than 0 first skips one
// character (the delimiter that ended the piece before). Afterwards pos holds the
// delimiter's position, or npos after the last piece; a call with npos starts over.
// Throws std::out_of_range for a pos beyond the text's end + 1 (no sequence of calls
// on one text gets there).
std::string GetToken(std::string text, std::string delimiter, size_t& pos);

// A base-16 number as formatted input reads it: leading blanks skipped, an optional
// "0x"/"0X", digits of either case up to the first other character. A text without
// a digit there, and a number above 32 bits, give 0.
uint32_t HexStringToUInt(std::string text);

}  // namespace Pellix
