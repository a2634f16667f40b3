#pragma once
// Where a driver's control device is served: a SOCK_SEQPACKET socket path in a
// folder that only root, or the driver's own user, may write, so that no other
// user's program can take the name or pass for the driver.
//
//   root's driver:        /run/tavric/<name>.<net>
//   another user's:       $XDG_RUNTIME_DIR/tavric/<name>.<net>, or, without that
//                         variable, /tmp/tavric-<uid>/<name>.<net>
//
// <name> is the device's name ("\\.\Global\TavricLWF" → "TavricLWF") and <net> the
// inode of the calling thread's network namespace: each namespace has a driver of
// its own, as it has interfaces of its own. A root driver that cannot make /run/tavric
// (in a user namespace, say) serves from root's own user folder instead. A caller
// looks in its own user's folder and in root's; it trusts a folder only when it is a
// directory (not a link) owned by root or by the caller, writable by no one else.
//
// Threads: plain functions.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <vector>

namespace tavric::platform::channel {

// The socket path a driver of this user serves name at, in this thread's network
// namespace; the folder is made (mode 0755) when missing. "" with *why when no
// folder of its own can be made or the one there is not trusted.
std::string ServerSocketPath(const std::string& name, std::string* why);
// The paths a caller tries for name, in order (its own user's folder, then root's),
// only those in trusted folders.
std::vector<std::string> ClientSocketPaths(const std::string& name);
// A connection to name's driver of this network namespace: the first of
// ClientSocketPaths that accepts it; -1 with errno set (ENOENT when none is served).
int ConnectControlDevice(const std::string& name);
// The address of a socket path; false when it is empty or too long.
bool PathAddress(const std::string& path, sockaddr_un* address, socklen_t* length);

}  // namespace tavric::platform::channel
