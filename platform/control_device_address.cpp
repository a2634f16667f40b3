/*
 * Chooses where the control channel's socket lies in the file system and connects callers to it.
 * The server side settles on one folder, making it when missing; the client side lists the folders
 * that pass the same ownership check and tries them in turn. Both join folder, name and network
 * namespace inode into the path, so they meet only when all three agree.
 */
#include "platform/control_device_address.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavric::platform::channel {
namespace {

constexpr const char* kRootFolder = "/run/tavric";

// The folder of the user uid runs as, other than root's.
std::string UserFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, since it would name different folders in processes with
    // different working directories.
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/tavric";
    return "/tmp/tavric-" + std::to_string(geteuid());
}

// A directory, not a link, owned by root or this user, that no one else may write.
bool Trusted(const std::string& folder) {
    struct stat s {};
    if (lstat(folder.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return false;
    if (s.st_uid != 0 && s.st_uid != geteuid()) return false;
    // Mode 0755 leaves no bit here and passes; 0775 leaves the group's write bit and fails.
    return (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Makes folder when missing; whether it is trusted then.
bool Made(const std::string& folder, std::string* why) {
    // An existing folder is no error yet, but it must pass the same check as a new one.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        *why = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    if (!Trusted(folder)) {
        *why = folder + " is not a folder of this user's that only it may write";
        return false;
    }
    return true;
}

std::string NamespaceSuffix() {
    struct stat s {};
    // The calling thread's namespace counts, which can differ from that of the process's other
    // threads.
    if (stat("/proc/thread-self/ns/net", &s) != 0) return "";
    return "." + std::to_string(static_cast<unsigned long long>(s.st_ino));
}

}  // namespace

std::string ServerSocketPath(const std::string& name, std::string* why) {
    std::string folder;
    std::string rootWhy;
    if (geteuid() == 0 && Made(kRootFolder, &rootWhy)) folder = kRootFolder;
    if (folder.empty()) {
        if (!Made(UserFolder(), why)) {
            if (!rootWhy.empty()) *why = rootWhy + "; " + *why;
            return "";
        }
        folder = UserFolder();
    }
    return folder + "/" + name + NamespaceSuffix();
}

std::vector<std::string> ClientSocketPaths(const std::string& name) {
    std::vector<std::string> folders;
    if (geteuid() == 0)
        folders = {kRootFolder, UserFolder()};
    else
        folders = {UserFolder(), kRootFolder};
    std::vector<std::string> paths;
    for (const std::string& f : folders)
        if (Trusted(f)) paths.push_back(f + "/" + name + NamespaceSuffix());
    return paths;
}

int ConnectControlDevice(const std::string& name) {
    int error = ENOENT;
    for (const std::string& path : ClientSocketPaths(name)) {
        sockaddr_un address;
        socklen_t length = 0;
        if (!PathAddress(path, &address, &length)) continue;
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
        // These two errors mean no server listens at this path, so they don't hide an earlier
        // reason: EACCES from the first path, then ENOENT from the second, reports EACCES. errno
        // is read before close can change it.
        error = errno == ENOENT || errno == ECONNREFUSED ? error : errno;
        close(fd);
    }
    errno = error;
    return -1;
}

bool PathAddress(const std::string& path, sockaddr_un* address, socklen_t* length) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // The added 1 is the terminating zero, which the cleared structure already holds.
    if (path.empty() || path.size() + 1 > sizeof address->sun_path) return false;
    std::memcpy(address->sun_path, path.data(), path.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace tavric::platform::channel
