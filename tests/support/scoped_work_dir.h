#pragma once
// Runs a test in a fresh temporary working directory, for code that reads or writes
// files in the current directory ("tavric_log.conf", "persist.json",
// "TavricGentl.cfg"); the directory and what the test left in it go at the end.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tavric::testing {

class ScopedWorkDir {
public:
    ScopedWorkDir() {
        char tmpl[] = "/tmp/tavric_test.XXXXXX";
        dir_ = ::mkdtemp(tmpl) ? tmpl : "";
        previous_ = std::filesystem::current_path();
        if (!dir_.empty()) std::filesystem::current_path(dir_);
    }
    ~ScopedWorkDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    bool Ok() const { return !dir_.empty(); }

private:
    std::string dir_;
    std::filesystem::path previous_;
};

inline void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tavric::testing
