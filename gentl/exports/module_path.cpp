/*
 * Finds the resolved path of the binary that holds this code by asking the dynamic linker about
 * one of its own functions, and cuts the file name out of such a path.
 */
#include "gentl/exports/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>

#include "gentl/log/glogger.h"

namespace GenTL {
namespace {

std::string Resolve(const char* path) {
    char resolved[PATH_MAX];
    if (path && ::realpath(path, resolved)) return resolved;
    return {};
}

}  // namespace

std::string GetGenTLFilePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&GetGenTLFilePath), &info) != 0) {
        std::string path = Resolve(info.dli_fname);
        if (!path.empty()) return path;
    }
    GLogger::LogErrorWithCode("anonymous::GetGenTLFilePath GetModuleHandleExA returned err code", errno);
    // This link names the running program, not a library loaded into it.
    std::string self = Resolve("/proc/self/exe");
    return self.empty() ? std::string("/proc/self/exe") : self;
}

std::string GenTLFileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Drops any prefix: "libGenTL_TAVRIC_a.cti" gives "GenTL_TAVRIC_a.cti"; without the marker the
    // whole base name is returned.
    const size_t at = base.find("GenTL_TAVRIC_");
    return at == std::string::npos ? base : base.substr(at);
}

}  // namespace GenTL
