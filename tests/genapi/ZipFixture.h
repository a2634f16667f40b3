/*
 * Turns pairs of entry name and content into the bytes of a zip archive, by way of a temporary
 * file that is removed once read back.
 */
#pragma once
// Builds zip archives with libzip for tests of zipped descriptions.

#include "MemoryPort.h"

#include <zip.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavric::testing {

inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& files) {
    char path[] = "/tmp/genapi_zip_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    int err = 0;
    zip_t* z = zip_open(path, ZIP_TRUNCATE, &err);
    if (!z) return {};
    for (auto& [name, content] : files) {
        // The final 0 leaves the content owned by the caller; libzip reads it in zip_close.
        zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
        // A successful add takes over the source, so it is freed here only on failure.
        if (zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE) < 0) zip_source_free(s);
    }
    // The archive reaches the disk here, so reading must come after.
    zip_close(z);
    std::string bytes = ReadFile(path);
    std::remove(path);
    return bytes;
}

}  // namespace tavric::testing
