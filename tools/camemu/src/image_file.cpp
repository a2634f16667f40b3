/*
 * Decodes an image file from disk into an OpenCV matrix, or gives a short reason why it could not.
 * ReadImageFile looks at the first eight bytes: a PNG signature sends the open file to libpng, and
 * anything else is handed to libtiff by path. Both decoders write 8- or 16-bit samples and put
 * colour in OpenCV's blue-green-red order. Library errors come back through callbacks, as a
 * longjmp from libpng and as a stored message from libtiff, and the matrix is emptied whenever a
 * read fails.
 */
#include "image_file.h"

#include <png.h>
#include <tiffio.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace tavric::camemu {

namespace {

// What the decode changes between setjmp and an error's longjmp lives here,
// behind the pointer libpng keeps, not in the function's own locals.
struct PngRead {
    std::string message;
    std::vector<png_bytep> rows;
};

// libpng requires its error handler not to return. The text is copied first, then the jump lands
// in ReadPng's setjmp branch, which frees the structs and reports it.
void OnPngError(png_structp png, png_const_charp message) {
    static_cast<PngRead*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// An empty handler rather than a null one, since libpng prints warnings to stderr when none is
// given.
void OnPngWarning(png_structp, png_const_charp) {}

bool ReadPng(std::FILE* file, cv::Mat* image, std::string* why) {
    PngRead read;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Null when either create call failed; the destroy call accepts a null png, so one branch
    // serves both.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *why = "out of memory";
        return false;
    }
    // Has to be set before the first call that reads the file, as every later libpng error returns
    // here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        *why = read.message.empty() ? "the decoder failed" : read.message;
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int depth = png_get_bit_depth(png, info), colour = png_get_color_type(png, info);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    // The palette colour type includes the colour bit, so expanded palette images are swapped to
    // BGR as well.
    if (colour & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    if (depth == 16) png_set_swap(png);  // samples in the machine's order
    png_set_interlace_handling(png);
    // Applies the transforms requested above to info, so the channel count read next is that of
    // the output: an opaque palette file goes from 1 channel to 3. depth is still the file's own,
    // which is why anything but 16 maps to CV_8U.
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int type = CV_MAKETYPE(depth == 16 ? CV_16U : CV_8U, channels);
    image->create(int(height), int(width), type);
    read.rows.resize(height);
    // libpng decodes straight into the matrix through these row pointers, so image must not be
    // reallocated until the read ends.
    for (png_uint_32 y = 0; y < height; ++y) read.rows[y] = image->ptr<png_byte>(int(y));
    png_read_image(png, read.rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Keeps only the first error, cut to 255 characters, as later ones tend to follow from it.
// Returning 1 tells libtiff the message is handled, so its global handler stays quiet.
int OnTiffMessage(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        *message = text;
    }
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool ReadTiff(const std::string& path, cv::Mat* image, std::string* why) {
    // Declared before the handle so that it outlives TIFFClose, which can still report errors into
    // it.
    std::string message;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnTiffMessage, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnTiffWarning, nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpenExt(path.c_str(), "r", options.get()), TIFFClose);
    const auto fail = [&](const char* what) {
        *why = message.empty() ? what : message;
        return false;
    };
    if (!tiff) return fail("the decoder failed");
    TIFF* t = tiff.get();
    uint32_t width = 0, height = 0;
    // The initial photometric 0 is PHOTOMETRIC_MINISWHITE, so a file whose tag lookup leaves it
    // untouched is not taken as plain below.
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, photometric = 0;
    if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height))
        return fail("a TIFF without its size");
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    // Plain files are copied sample for sample and keep their depth: 16-bit RGB becomes CV_16UC3.
    // A 16-bit file with separate planes is not plain and comes out as 8-bit colour.
    const bool plain = (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
                       (samples == 1 || samples == 3 || samples == 4) &&
                       (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_RGB);
    if (!plain) {
        if (format != SAMPLEFORMAT_UINT || bits > 16) {
            *why = "neither 8- nor 16-bit";
            return false;
        }
        // Palette, YCbCr, fewer bits and the like: libtiff's own 8-bit colour path.
        cv::Mat rgba(int(height), int(width), CV_8UC4);
        // The raster must be one contiguous block, which a freshly allocated matrix is.
        if (!TIFFReadRGBAImageOriented(t, width, height, rgba.ptr<uint32_t>(), ORIENTATION_TOPLEFT, 0))
            return fail("the decoder failed");
        cv::cvtColor(rgba, *image, cv::COLOR_RGBA2BGR);
        return true;
    }
    const size_t sample_bytes = bits / 8, pixel_bytes = sample_bytes * samples;
    image->create(int(height), int(width), CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, samples));
    if (TIFFIsTiled(t)) {
        uint32_t tile_width = 0, tile_height = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_height);
        const tmsize_t tile_size = TIFFTileSize(t);
        // A zero tile size would keep the loops below from advancing.
        if (tile_width == 0 || tile_height == 0 || tile_size < tmsize_t(tile_width * tile_height * pixel_bytes))
            return fail("a TIFF with broken tiles");
        std::vector<uint8_t> tile(static_cast<size_t>(tile_size));
        for (uint32_t ty = 0; ty < height; ty += tile_height)
            for (uint32_t tx = 0; tx < width; tx += tile_width) {
                if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0) return fail("the decoder failed");
                // Tiles at the right and bottom edges are padded to full size. With width 100 and
                // 64-pixel tiles, the tile at tx 64 gives 36 columns, while its rows still lie 64
                // pixels apart in the buffer.
                const uint32_t rows = std::min(tile_height, height - ty), cols = std::min(tile_width, width - tx);
                for (uint32_t y = 0; y < rows; ++y)
                    std::memcpy(image->ptr<uint8_t>(int(ty + y)) + tx * pixel_bytes,
                                tile.data() + size_t(y) * tile_width * pixel_bytes, cols * pixel_bytes);
            }
    } else {
        if (TIFFScanlineSize(t) < tmsize_t(width * pixel_bytes)) return fail("a TIFF with broken strips");
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) return fail("the decoder failed");
            std::memcpy(image->ptr<uint8_t>(int(y)), line.data(), width * pixel_bytes);
        }
    }
    // Single-sample images skip both conversions and stay one channel.
    if (samples == 3) cv::cvtColor(*image, *image, cv::COLOR_RGB2BGR);
    if (samples == 4) cv::cvtColor(*image, *image, cv::COLOR_RGBA2BGR);  // alpha dropped, as for a PNG
    return true;
}

}  // namespace

// On failure why is set and image is left empty; on success why is not touched.
bool ReadImageFile(const std::string& path, cv::Mat* image, std::string* why) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        *why = "cannot open it";
        return false;
    }
    unsigned char head[8] = {};
    const size_t got = std::fread(head, 1, sizeof head, file.get());
    bool ok;
    // The length check sends files shorter than a signature to libtiff, whose error then becomes
    // the reason.
    if (got == sizeof head && png_sig_cmp(head, 0, sizeof head) == 0) {
        // libpng checks the signature itself, so it must start from the first byte again.
        std::rewind(file.get());
        ok = ReadPng(file.get(), image, why);
    } else {
        // libtiff opens the path on its own, so this handle is closed first.
        file.reset();
        ok = ReadTiff(path, image, why);
    }
    // A decoder can fail after filling some rows; releasing keeps a partial picture from reaching
    // the caller.
    if (!ok) image->release();
    return ok;
}

}  // namespace tavric::camemu
