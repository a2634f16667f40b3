#pragma once
// Files a driver writes on a requester's behalf (the log dump). A file is named by
// its object path "\??\" followed by an absolute path; it is created or truncated
// for writing with the file-system identity of the handle's requester, so the
// requester's own access rights decide, never the driver's.
//
// Threads: passive level; the identity is switched on the calling thread only, for
// the length of the open.

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/runtime/ntstatus.h"
#include "driver/runtime/request.h"

namespace lwf::rt {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// STATUS_OBJECT_NAME_INVALID for a name that is not "\??\" and an absolute path;
// STATUS_ACCESS_DENIED when the file or its folder refuses the requester (or the
// identity cannot be taken); STATUS_OBJECT_PATH_NOT_FOUND for a missing folder.
NTSTATUS CreateFileForWriting(const RequesterIdentity& requester, const std::u16string& objectName, FileHandle* file);
// One write of length bytes at offset 0 onwards.
NTSTATUS WriteWholeFile(FileHandle file, const void* data, size_t length);
void CloseFile(FileHandle file);

// UTF-16 text as UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf8FromUtf16(const std::u16string& text);
std::u16string Utf16FromUtf8(const std::string& text);

}  // namespace lwf::rt
