/*
 * Opens, writes and closes files for a requester and converts between UTF-16 and UTF-8.
 * CreateFileForWriting turns the object name into a UTF-8 path and opens it while FsIdentity holds
 * the requester's identity. The resulting descriptor then goes to WriteWholeFile and finally to
 * CloseFile, both of which run under the thread's ordinary identity, since access was decided at
 * the open. System call failures pass through FromErrno on their way to the caller.
 */
#include "driver/runtime/file_io.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>

namespace lwf::rt {
namespace {

// Several errno values share one status, so the caller can't tell a read-only file system from a
// refused permission. Values not listed become STATUS_UNSUCCESSFUL.
NTSTATUS FromErrno(int e) {
    switch (e) {
        case EACCES:
        case EPERM:
        case EROFS:
            return STATUS_ACCESS_DENIED;
        case ENOENT:
        case ENOTDIR:
            return STATUS_OBJECT_PATH_NOT_FOUND;
        case EISDIR:
        case ENAMETOOLONG:
        case EINVAL:
            return STATUS_OBJECT_NAME_INVALID;
        case ENOMEM:
        case ENOSPC:
            return STATUS_INSUFFICIENT_RESOURCES;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}

// Takes the requester's file-system identity on this thread and gives the one
// before back at its end; Ok() is false when the identity could not be taken.
class FsIdentity {
public:
    explicit FsIdentity(const RequesterIdentity& who) {
        // -1 is not a valid id, so this call changes nothing and returns the current one, which is
        // how the old identity is read before it is replaced.
        savedGid_ = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1)));
        savedUid_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
        setfsgid(who.gid);
        setfsuid(who.uid);
        // setfsuid and setfsgid report no errors, so the ids are read back and compared; a refused
        // change shows up as a mismatch.
        ok_ = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == who.uid &&
              static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == who.gid;
    }
    // Runs when Ok() is false too, so an identity of which just the uid or the gid was taken is
    // also undone.
    ~FsIdentity() {
        setfsuid(savedUid_);
        setfsgid(savedGid_);
    }
    bool Ok() const { return ok_; }

private:
    uid_t savedUid_;
    gid_t savedGid_;
    bool ok_ = false;
};

}  // namespace

NTSTATUS CreateFileForWriting(const RequesterIdentity& requester, const std::u16string& objectName, FileHandle* file) {
    *file = kNoFile;
    static const std::u16string kPrefix = u"\\??\\";
    // A name shorter than the four-unit prefix compares unequal here, so the substr below never
    // starts past the end.
    if (objectName.compare(0, kPrefix.size(), kPrefix) != 0) return STATUS_OBJECT_NAME_INVALID;
    const std::string path = Utf8FromUtf16(objectName.substr(kPrefix.size()));
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return STATUS_OBJECT_NAME_INVALID;
    int fd = -1;
    int error = 0;
    {
        // The inner block bounds the switch: the thread has its own identity back before the
        // result is examined, also on the early return.
        FsIdentity identity(requester);
        if (!identity.Ok()) return STATUS_ACCESS_DENIED;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
        // Saved inside the block because the calls in the destructor of identity may overwrite
        // errno.
        error = errno;
    }
    if (fd < 0) return FromErrno(error);
    *file = fd;
    return STATUS_SUCCESS;
}

// Loops because write may accept fewer bytes than asked: with length 10 and a first result of 4,
// the next call passes p + 4 and 6. A zero length succeeds without a call. After a failure, the
// bytes already written stay in the file.
NTSTATUS WriteWholeFile(FileHandle file, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(file, p + done, length - done);
        if (n < 0) {
            // Interrupted before anything was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return FromErrno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return STATUS_SUCCESS;
}

void CloseFile(FileHandle file) {
    // Accepts kNoFile, so a caller may close after a failed create.
    if (file >= 0) close(file);
}

std::string Utf8FromUtf16(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // The bound check on i + 1 comes first, so a high surrogate at the end of the text is not
        // read past. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and the extra
        // increment skips its second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Just this unit is replaced; the one after a lone high surrogate is still converted
            // by itself.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<uint8_t>(text[i]);
        // These defaults stand when no branch below matches, as for a stray continuation byte or a
        // sequence cut off by the end. Each such byte yields one U+FFFD, so a trailing E2 82 gives
        // two.
        uint32_t c = 0xFFFD;
        size_t n = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
            // The mask also drops the sign bits that a signed char brings along when it is
            // widened.
            c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
            n = 2;
        } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
            c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            n = 3;
        } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
            c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) | (text[i + 3] & 0x3F);
            n = 4;
        }
        i += n;
        if (c >= 0x10000) {
            // Splits the 20 bits left after subtracting 0x10000: 0x1F600 leaves 0xF600, giving
            // D83D and DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace lwf::rt
