/*
 * Fetches a port's description URL with its version numbers and offers the text helpers for taking
 * such a URL apart. GetUrlInfo first counts the URLs and, depending on the answer, uses either the
 * indexed information query or the plain single-URL call. The helpers are independent of it and
 * keep no state; the position in a split text belongs to the caller.
 */
#include "sdk/device/UrlInfo.h"

#include <cctype>
#include <cstring>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kGetUrlInfo = PELLIX_ANONYMOUS_FUNCTION("GetUrlInfo");
constexpr size_t kUrlBuffer = 512;

// One row of the version table: the command to send, the member that receives the answer, and the
// texts for the error. The pointer to member lets a single loop fill all the version fields.
struct VersionQuery {
    GenTL::URL_INFO_CMD command;
    int32_t UrlInfo::*field;
    const char* whatFailed;
    const char* call;
};

// Asked in this order; each only when the one before succeeded.
constexpr VersionQuery kVersionQueries[] = {
    {GenTL::URL_INFO_SCHEMA_VER_MAJOR, &UrlInfo::schemaVersionMajor, "Unable to get port URL schema version major",
     "GCGetPortURLInfo, URL_INFO_SCHEMA_VER_MAJOR"},
    {GenTL::URL_INFO_SCHEMA_VER_MINOR, &UrlInfo::schemaVersionMinor, "Unable to get port URL schema version minor",
     "GCGetPortURLInfo, URL_INFO_SCHEMA_VER_MINOR"},
    {GenTL::URL_INFO_FILE_VER_MAJOR, &UrlInfo::fileVersionMajor, "Unable to get port URL file version major",
     "GCGetPortURLInfo, URL_INFO_FILE_VER_MAJOR"},
    {GenTL::URL_INFO_FILE_VER_MINOR, &UrlInfo::fileVersionMinor, "Unable to get port URL file version minor",
     "GCGetPortURLInfo, URL_INFO_FILE_VER_MINOR"},
    {GenTL::URL_INFO_FILE_VER_SUBMINOR, &UrlInfo::fileVersionSubminor, "Unable to get port URL file version subminor",
     "GCGetPortURLInfo, URL_INFO_FILE_VER_SUBMINOR"},
};

// The -1 for anything but a hex digit is what ends the number in HexStringToUInt. For 'b' the
// result is 1 + 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UrlInfo GetUrlInfo(TLBase* port) {
    UrlInfo info;
    char buffer[kUrlBuffer] = {};
    size_t size = kUrlBuffer;
    uint32_t count = 0;
    // The count comes first: a camera's port answers URL information only for the
    // entries its latest count found.
    if (port->GCGetNumPortURLs(&count) != GenTL::GC_ERR_SUCCESS || count == 0) {
        // This path asks for no versions, so the fields keep the zeros of their initializers.
        const GenTL::GC_ERROR rc = port->GCGetPortURL(buffer, &size);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get port", kFile, kGetUrlInfo, "GCGetPortURL", __LINE__);
    } else {
        GenTL::INFO_DATATYPE type = 0;  // never examined
        GenTL::GC_ERROR rc = port->GCGetPortURLInfo(0, GenTL::URL_INFO_URL, &type, buffer, &size);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get port URL", kFile, kGetUrlInfo, "GCGetPortURLInfo, URL_INFO_URL",
                            __LINE__);
        for (const VersionQuery& q : kVersionQueries) {
            // The size is both input and output in GenTL, so it still holds the previous answer's
            // length and must be set anew before each query.
            size = sizeof(int32_t);
            rc = port->GCGetPortURLInfo(0, q.command, &type, &(info.*q.field), &size);
            if (rc != GenTL::GC_ERR_SUCCESS) ThrowGenTLError(rc, q.whatFailed, kFile, kGetUrlInfo, q.call, __LINE__);
        }
    }
    // The search for the terminator is bounded, so a URL that fills the whole buffer without one
    // is not read past its end.
    info.url.assign(buffer, strnlen(buffer, kUrlBuffer));
    return info;
}

// With "ab;cd" and ";", the first call starts at 0, returns "ab" and leaves pos at 2. The second
// starts at 3, returns "cd" and leaves npos, which tells the caller to stop.
std::string GetToken(std::string text, std::string delimiter, size_t& pos) {
    size_t start = pos;
    if (start != 0) pos = ++start;  // npos wraps to 0: start over
    pos = text.find(delimiter, start);
    return text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
}

uint32_t HexStringToUInt(std::string text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // The prefix is skipped only when a hex digit follows it. Otherwise the leading '0' is read as
    // the number and the 'x' ends it, giving 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i, ++digits) {
        value = value * 16 + static_cast<uint64_t>(HexDigit(text[i]));
        // Testing after every digit keeps value below 2^36, so the 64-bit sum cannot wrap however
        // long the text is. "FFFFFFFF" still passes, while "100000000" gives 0.
        if (value > 0xFFFFFFFFu) return 0;  // does not fit: no usable number
    }
    return digits == 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace Pellix
