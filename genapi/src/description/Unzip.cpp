/*
 * Turns the bytes of a zip archive into the text of one entry, entirely in memory. LooksZipped
 * checks the signature, and UnzipDescription opens an archive over the caller's bytes, picks an
 * entry and reads it in chunks under a size cap. Deleters release the libzip handles on return and
 * on throw.
 */
#include "description/Unzip.h"

#include <GCBase/GCException.h>

#include <zip.h>

#include <memory>

namespace GenApi_3_3_TAVRIC::detail {

bool LooksZipped(const std::string& bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == '\x03' && bytes[3] == '\x04';
}

namespace {

struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

bool EndsWithXml(const char* name) {
    std::string n = name ? name : "";
    if (n.size() < 4) return false;
    std::string tail = n.substr(n.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".xml";
}

}  // namespace

std::string UnzipDescription(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The final 0 leaves the bytes owned by the caller; libzip reads them in place, so they must
    // outlive the archive.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        GCTHROW(RuntimeException, "Zipped camera description cannot be opened");
    }
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &error));
    if (!archive) {
        // The text belongs to error, so it is copied before zip_error_fini. A failed open leaves
        // src with the caller to free; a successful one hands it to the archive.
        std::string why = zip_error_strerror(&error);
        zip_source_free(src);
        zip_error_fini(&error);
        GCTHROW(RuntimeException, "Zipped camera description is damaged: %s", why.c_str());
    }
    zip_error_fini(&error);

    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count <= 0) GCTHROW(RuntimeException, "Zipped camera description holds no file");
    zip_int64_t chosen = -1;
    if (count == 1) {
        chosen = 0;
    } else {
        for (zip_int64_t i = 0; i < count && chosen < 0; ++i)
            if (EndsWithXml(zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0))) chosen = i;
    }
    if (chosen < 0) GCTHROW(RuntimeException, "Zipped camera description holds no .xml file");

    // Declared after archive, so the entry is closed before the archive is discarded.
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(chosen), 0));
    if (!file)
        GCTHROW(RuntimeException, "Zipped camera description cannot be unpacked: %s", zip_strerror(archive.get()));
    std::string out;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0)
            GCTHROW(RuntimeException, "Zipped camera description cannot be unpacked: %s",
                    zip_file_strerror(file.get()));
        if (n == 0) break;
        // Checked before appending, so out never grows past the cap: exactly 67108864 bytes pass,
        // one more throws.
        if (out.size() + static_cast<size_t>(n) > kMaxDescriptionBytes)
            GCTHROW(RuntimeException, "Zipped camera description unpacks beyond %zu bytes", kMaxDescriptionBytes);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace GenApi_3_3_TAVRIC::detail
