// The system module's requests to the packet filter driver: write its log to a file,
// clear the log, read its version, read and set its log level. Each request opens
// the driver's control device, sends one I/O control and closes the device again
// (the device object's lifetime); no handle stays open between calls.

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/system.h"
#include "platform/control_device.h"

namespace GenTL {
namespace {

namespace plat = tavric::platform;

// The count includes the NUL, so the longest path FullPath lets through has 259 characters.
constexpr size_t kFullPathCapacity = 260;  // characters, with the terminating NUL
constexpr size_t kVersionCapacity = 256;
// Both hints begin with their own separator because they are appended directly behind the
// bracketed error number in the stored error text.
constexpr const char* kNotInstalled = " -- LwfDriver is not installed.";
constexpr const char* kCheckVersion = " -- Check driver version.";
constexpr std::string_view kNoDriverVersion = "Tavric LWF Driver is not installed";
constexpr std::string_view kUnknownVersion = "Unknown";

// A null result means the open failed, and error then holds the system's code. Most callers
// compare that code with kSysFileNotFound to tell an absent driver from one that is there but
// cannot be opened.
std::unique_ptr<plat::ControlDevice> OpenDriver(uint32_t* error) {
    return plat::OpenControlDevice(kLwfControlDeviceName, error);
}

void LogError(const char* text, std::initializer_list<const char*> arguments) {
    GLogger::LogError("", FormatString(text, arguments).c_str());
}

void LogInfo(const char* text, std::initializer_list<const char*> arguments = {}) {
    GLogger::LogInfo(FormatString(text, arguments).c_str());
}

// text and its NUL into buffer when they fit in size; else -1016, nothing written.
GC_ERROR CopyText(std::string_view text, void* buffer, size_t size) {
    // The extra byte is for the NUL: "Unknown" has 7 characters and needs a size of at least 8.
    // The needed length is not reported back, so the caller learns only that its buffer was too
    // small.
    if (size < text.size() + 1) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    std::memcpy(buffer, text.data(), text.size());
    static_cast<char*>(buffer)[text.size()] = '\0';
    return GC_ERR_SUCCESS;
}

// The absolute form of path, relative to the current directory; false when it
// cannot be made or does not fit the 260-character area it has always had.
bool FullPath(const std::string& path, std::string* full) {
    std::error_code ec;
    // The error_code overload reports a failed lookup through ec instead of throwing. The normal
    // form computed from the result is purely textual: "/a/b/../log.txt" becomes "/a/log.txt"
    // without asking the disk, so symbolic links are not resolved.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return false;
    *full = absolute.lexically_normal().string();
    // The size leaves out the NUL, hence the strict comparison: 259 bytes pass and 260 do not.
    // full has already been overwritten by then, so its content counts only when the result is
    // true.
    return !full->empty() && full->size() < kFullPathCapacity;
}

// The multibyte path as NUL-terminated UTF-16; errno of the conversion on failure.
bool ToUtf16(const std::string& text, std::u16string* wide, int* error) {
    // The conversion runs twice, first with no target to count the wide characters and then into a
    // buffer of that size. mbsrtowcs decodes by the current C locale, so the same bytes can
    // convert or fail depending on LC_CTYPE.
    std::mbstate_t state{};
    const char* source = text.c_str();
    errno = 0;
    const size_t count = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (count == static_cast<size_t>(-1)) {
        *error = errno;
        return false;
    }
    // The count leaves out the terminator, so one more unit makes room for it.
    std::vector<wchar_t> units(count + 1);
    // The second pass must start from the same text and the same initial shift state as the first,
    // or its length might not match the count.
    source = text.c_str();
    state = {};
    if (std::mbsrtowcs(units.data(), &source, units.size(), &state) == static_cast<size_t>(-1)) {
        *error = errno;
        return false;
    }
    // The target is cleared only after both passes succeed, so a failed conversion leaves the
    // caller's string as it was.
    wide->clear();
    for (size_t i = 0; i < count; ++i) {
        // Where wchar_t is 32 bits wide, a unit can lie beyond the 16-bit range and has to be
        // split into a surrogate pair. For 0x1F600 the offset is 0xF600: its upper bits, 0x3D,
        // give 0xD83D and its lower ten, 0x200, give 0xDE00.
        const auto c = static_cast<uint32_t>(units[i]);
        if (c < 0x10000) {
            wide->push_back(static_cast<char16_t>(c));
        } else {
            wide->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            wide->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return true;
}

}  // namespace

// The path is settled before the driver is opened: a path that cannot be made absolute, converted
// or given its folders returns GC_ERR_INVALID_PARAMETER. Failures from the driver itself, on
// opening or on the request, return GC_ERR_NOT_IMPLEMENTED with the system code in the stored
// text.
GC_ERROR System::WriteDriverLogToFile() {
    try {
        std::string path;
        {
            // The lock covers only the copy, so it is not held during the disk and driver calls
            // below.
            std::lock_guard<std::mutex> lock(m_driverLogPathLock);
            path = m_driverLogPath;
        }
        std::string full;
        if (!FullPath(path, &full)) {
            LogError("GenTL::System::WriteDriverLogToFile() Invalid file/path specified.", {});
            return StoreBareError(GC_ERR_INVALID_PARAMETER);
        }
        std::u16string wide;
        int conversionError = 0;
        if (!ToUtf16(full, &wide, &conversionError)) {
            const std::string n = std::to_string(conversionError);
            LogError("GenTL::System::WriteDriverLogToFile() Failed converting file/path.: {0}", {n.c_str()});
            return StoreBareError(GC_ERR_INVALID_PARAMETER);
        }
        // The driver creates the file but not its folders.
        const size_t slash = full.rfind('/');
        // A slash at position 0 means the file sits directly in the root and needs no folder. For
        // "/var/log/a.txt" the last slash is at 8, and the folder made is "/var/log".
        if (slash != std::string::npos && slash > 0) {
            std::error_code ec;
            std::filesystem::create_directories(full.substr(0, slash), ec);
            // Folders that already exist do not set ec, so repeated dumps to the same place pass.
            if (ec) {
                const std::string n = std::to_string(ec.value());
                LogError("GenTL::System::WriteDriverLogToFile() Failed creating the folders of the file/path.: {0}",
                         {n.c_str()});
                return StoreBareError(GC_ERR_INVALID_PARAMETER);
            }
        }
        uint32_t error = 0;
        std::unique_ptr<plat::ControlDevice> device = OpenDriver(&error);
        if (!device) {
            const std::string e = std::to_string(error);
            LogError("GenTL::System::WriteDriverLogToFile() failed: {0} {1}",
                     {e.c_str(), error == plat::kSysFileNotFound ? kNotInstalled : ""});
            return StoreError(GC_ERR_NOT_IMPLEMENTED,
                              "GenTL::System::WriteDriverLogToFile() failed: [" + e + "]" + kNotInstalled);
        }
        size_t returned = 0;
        // The length is in bytes and covers the terminating NUL: a path of 10 units is sent as 22
        // bytes. No output buffer is given, so the result is the error code alone.
        error = device->IoControl(kIoctlDumpLogToFile, wide.c_str(), (wide.size() + 1) * sizeof(char16_t), nullptr, 0,
                                  &returned);
        if (error == plat::kSysOk) return GC_ERR_SUCCESS;
        const std::string e = std::to_string(error);
        // An invalid-function code means the device opened but did not accept this control, which
        // is why the hint points to the driver's version.
        const char* hint = error == plat::kSysInvalidFunction ? kCheckVersion : "";
        LogError("GenTL::System::WriteDriverLogToFile() failed: {0} {1}", {e.c_str(), hint});
        return StoreError(GC_ERR_NOT_IMPLEMENTED, "GenTL::System::WriteDriverLogToFile() failed: [" + e + "]" + hint);
    } catch (const std::bad_alloc&) {
        LogError("GenTL::System::WriteDriverLogToFile() Failed converting file/path.", {});
        return StoreBareError(GC_ERR_INVALID_PARAMETER);
    }
}

// The two failures return different codes: GC_ERR_NOT_IMPLEMENTED when the device cannot be
// opened, GC_ERR_ERROR when it opens but the clear request fails.
GC_ERROR System::ClearDriverLog() {
    uint32_t error = 0;
    std::unique_ptr<plat::ControlDevice> device = OpenDriver(&error);
    const std::string e = std::to_string(error);
    if (!device) {
        LogError("GenTL::System::ClearDriverLog() failed: {0} {1}",
                 {e.c_str(), error == plat::kSysFileNotFound ? kNotInstalled : ""});
        return StoreError(GC_ERR_NOT_IMPLEMENTED,
                          "GenTL::System::ClearDriverLog() failed: [" + e + "]" + kNotInstalled);
    }
    size_t returned = 0;
    error = device->IoControl(kIoctlClearLog, nullptr, 0, nullptr, 0, &returned);
    if (error != plat::kSysOk) {
        const std::string r = std::to_string(error);
        LogError("GenTL::System::ClearDriverLog() Failed to clear driver log.: {0}", {r.c_str()});
        return StoreError(GC_ERR_ERROR, "GenTL::System::ClearDriverLog() Failed to clear driver log: [" + r + "]");
    }
    LogInfo("GenTL::System::ClearDriverLog(): Drivr log was cleared.");
    return GC_ERR_SUCCESS;
}

// An absent driver is an answer here, not an error: the caller gets a readable sentence and
// success, provided the buffer holds it. Only an open that fails for another reason returns
// GC_ERR_ERROR.
GC_ERROR System::GetDriverVersion(void* buffer, size_t size) {
    if (!buffer) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    uint32_t error = 0;
    std::unique_ptr<plat::ControlDevice> device = OpenDriver(&error);
    if (!device) {
        if (error == plat::kSysFileNotFound) {
            LogInfo("GenTL::System::GetDriverVersion(): Tavric LWF Driver is not installed.");
            return CopyText(kNoDriverVersion, buffer, size);
        }
        const std::string e = std::to_string(error);
        LogError("GenTL::System::GetDriverVersion() failed: {0}", {e.c_str()});
        return StoreError(GC_ERR_ERROR, "GenTL::System::GetDriverVersion() failed: [" + e + "]");
    }
    char version[kVersionCapacity] = {};
    size_t returned = 0;
    error = device->IoControl(kIoctlGetDriverVersion, nullptr, 0, version, sizeof version, &returned);
    // A failed query also counts as an answer, "Unknown", and is logged as information only.
    if (error != plat::kSysOk) {
        LogInfo("GenTL::System::GetDriverVersion(): Failed to query driver version.");
        return CopyText(kUnknownVersion, buffer, size);
    }
    // The text the driver filled, up to its NUL or the bytes it reported.
    const size_t filled = returned < sizeof version ? returned : sizeof version;
    // The reported count is capped at the array, so 300 would be taken as 256. strnlen keeps the
    // scan inside that range even if the text has no NUL, and CopyText adds one of its own.
    return CopyText(std::string_view(version, strnlen(version, filled)), buffer, size);
}

// level must have room for 4 bytes; it is filled by memcpy, so it needs no alignment. With no
// driver installed the call succeeds without touching those bytes, so a caller should set them
// beforehand.
GC_ERROR System::GetDriverLogLevel(void* level) {
    if (!level) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    uint32_t error = 0;
    std::unique_ptr<plat::ControlDevice> device = OpenDriver(&error);
    if (!device) {
        if (error == plat::kSysFileNotFound) {
            LogInfo("GenTL::System::GetDriverLogLevel(): Tavric LWF Driver is not installed.");
            return GC_ERR_SUCCESS;
        }
        const std::string e = std::to_string(error);
        LogError("GenTL::System::GetDriverLogLevel() failed: {0}", {e.c_str()});
        return StoreError(GC_ERR_ERROR, "GenTL::System::GetDriverLogLevel() failed: [" + e + "]");
    }
    uint32_t value = 0;
    // The caller's value becomes 0 before the query, so a query that fails, which still returns
    // success, leaves 0 and not an old level.
    std::memcpy(level, &value, sizeof value);
    size_t returned = 0;
    error = device->IoControl(kIoctlGetLogLevel, nullptr, 0, &value, sizeof value, &returned);
    if (error != plat::kSysOk) {
        const std::string e = std::to_string(error);
        LogInfo("GenTL::System::GetDriverLogLevel(): Failed to query driver log level. Err: {0}", {e.c_str()});
        return GC_ERR_SUCCESS;
    }
    std::memcpy(level, &value, sizeof value);
    return GC_ERR_SUCCESS;
}

// Only a null pointer or an open that fails for a reason other than an absent driver is returned
// as an error. A level the driver refuses is logged and the call still succeeds, so success does
// not prove that the level took effect.
GC_ERROR System::SetLwfDriverLogLevel(const void* level) {
    if (!level) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    uint32_t error = 0;
    std::unique_ptr<plat::ControlDevice> device = OpenDriver(&error);
    if (!device) {
        if (error == plat::kSysFileNotFound) {
            LogInfo("GenTL::System::SetLwfDriverLogLevel(): Tavric LWF Driver is not installed.");
            return GC_ERR_SUCCESS;
        }
        const std::string e = std::to_string(error);
        LogError("GenTL::System::SetLwfDriverLogLevel() failed: {0}", {e.c_str()});
        return StoreError(GC_ERR_ERROR, "GenTL::System::SetLwfDriverLogLevel() failed: [" + e + "]");
    }
    uint32_t value = 0;
    std::memcpy(&value, level, sizeof value);
    size_t returned = 0;
    error = device->IoControl(kIoctlSetLogLevel, &value, sizeof value, nullptr, 0, &returned);
    if (error != plat::kSysOk) {
        const std::string e = std::to_string(error);
        LogInfo("GenTL::System::SetLwfDriverLogLevel(): Failed to set driver log level. Err: {0}", {e.c_str()});
    }
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
