/*
 * Renders camera frames from a beam formula or a loaded image. Frame looks for a payload that fits
 * the settings and has Render make one only when its slot is empty. Render takes 12-bit sensor
 * values, adds noise to the beam, combines binned pixels, packs the result and appends the chunk
 * trailer. A new beam or image raises a generation number that is part of the cache key, so old
 * renderings are dropped at the next Frame call. One mutex guards content and caches; image files
 * are decoded before it is taken.
 */
#include "frame_source.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "camera_features.h"
#include "image_file.h"
#include "pixel_layouts.h"
#include "wire.h"

namespace tavric::camemu {

const char* BeamShapeName(BeamShape shape) { return shape == BeamShape::FlatTop ? "flattop" : "gaussian"; }

// Accepts exactly the names BeamShapeName returns, case included; for other text *shape is left
// unchanged.
bool ParseBeamShape(const std::string& text, BeamShape* shape) {
    if (text == "gaussian")
        *shape = BeamShape::Gaussian;
    else if (text == "flattop")
        *shape = BeamShape::FlatTop;
    else
        return false;
    return true;
}

namespace {
// A power of two, so that Render's odd step through the table reaches every entry.
constexpr size_t kNoiseTableSize = 1 << 16;
constexpr int kSensorMax = 4095;

// The width and height a PNG or TIFF (classic or BigTIFF, first image) declares
// in its header, read without decoding anything. False with *why set when the
// file cannot be opened or is neither format.
bool ImageSize(const std::string& path, uint64_t* width, uint64_t* height, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot open it";
        return false;
    }
    auto read_at = [&](uint64_t offset, size_t n, std::vector<uint8_t>* out) {
        out->assign(n, 0);
        // An earlier short read leaves the stream in a failed state, in which seeking and reading
        // would fail too.
        in.clear();
        in.seekg(std::streamoff(offset));
        in.read(reinterpret_cast<char*>(out->data()), std::streamsize(n));
        // Shrinks to the bytes really read, so a Reader over the buffer knows where the data ends.
        out->resize(size_t(std::max<std::streamsize>(0, in.gcount())));
        return out->size() == n;
    };
    std::vector<uint8_t> head;
    // 24 bytes reach the end of a PNG's width and height and cover a TIFF's first directory
    // offset. The result is not needed: the checks below deal with a shorter file.
    read_at(0, 24, &head);
    const wire::Reader h(head.data(), head.size());
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (h.Has(0, 24) && std::equal(kPng, kPng + 8, h.Bytes(0, 8))) {
        if (std::memcmp(h.Bytes(12, 4), "IHDR", 4) != 0) {
            *why = "a PNG file without its IHDR header";
            return false;
        }
        *width = h.U32(16);
        *height = h.U32(20);
        return true;
    }
    const bool little = h.Has(0, 2) && h.U8(0) == 'I' && h.U8(1) == 'I';
    const bool big = h.Has(0, 2) && h.U8(0) == 'M' && h.U8(1) == 'M';
    // The II or MM mark sets the byte order of all later TIFF fields.
    const wire::Reader t(head.data(), head.size(), little);
    const uint16_t version = t.U16(2);
    if (!(little || big) || (version != 42 && version != 43)) {
        *why = "not a PNG or TIFF file";
        return false;
    }
    const bool bigtiff = version == 43;
    // A classic TIFF holds a 32-bit directory offset at byte 4, a BigTIFF (version 43) a 64-bit
    // one at byte 8.
    const uint64_t ifd = bigtiff ? t.U64(8) : t.U32(4);
    const size_t count_size = bigtiff ? 8 : 2, entry_size = bigtiff ? 20 : 12;
    std::vector<uint8_t> bytes;
    if (!t.ok() || !read_at(ifd, count_size, &bytes)) {
        *why = "a TIFF file without its first directory";
        return false;
    }
    const wire::Reader c(bytes.data(), bytes.size(), little);
    // The count comes from the file, so the cap limits the next read to 4096 * 20 = 81920 bytes.
    // Entries beyond it are not looked at.
    const uint64_t entries = std::min<uint64_t>(bigtiff ? c.U64(0) : c.U16(0), 4096);
    if (!read_at(ifd + count_size, size_t(entries) * entry_size, &bytes)) {
        *why = "a truncated TIFF directory";
        return false;
    }
    const wire::Reader e(bytes.data(), bytes.size(), little);
    for (uint64_t i = 0; i < entries; ++i) {
        const size_t at = size_t(i) * entry_size;
        const uint16_t tag = e.U16(at), type = e.U16(at + 2);
        // The value follows tag (2 bytes), type (2) and count (4, or 8 in BigTIFF).
        const size_t value = at + (bigtiff ? 12 : 8);
        uint64_t v = 0;
        // Each type is read at its own width, because a SHORT fills only the first two bytes of
        // the field: in an MM file 640 read as 32 bits would come out as 0x02800000.
        if (type == 3)
            v = e.U16(value);  // SHORT
        else if (type == 4)
            v = e.U32(value);  // LONG
        else if (type == 16 && bigtiff)
            v = e.U64(value);  // LONG8
        else
            continue;
        // If a tag is missing its output keeps the caller's value; LoadImage starts with 0 and
        // refuses that.
        if (tag == 256) *width = v;
        if (tag == 257) *height = v;
    }
    return true;
}

// The common reflected CRC-32, as used by zlib and PNG; empty input gives 0. call_once lets
// several threads make the first call at the same time.
uint32_t Crc32(const uint8_t* data, size_t len) {
    static uint32_t table[256] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    });
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
}  // namespace

FrameSource::FrameSource(uint32_t sensor_width, uint32_t sensor_height)
    : width_(sensor_width), height_(sensor_height), noise_table_(kNoiseTableSize) {
    // The fixed seed gives the same table at every start. Its values have deviation 1 and are
    // scaled by the beam's noise when used.
    std::mt19937 gen(7);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (auto& v : noise_table_) v = normal(gen);
}

void FrameSource::SetBeam(const BeamParams& beam) {
    std::lock_guard<std::mutex> lock(mutex_);
    beam_ = beam;
    use_image_ = false;
    // clean_ has to be recomputed even if exposure and gain stay the same, as its cache check does
    // not look at the beam.
    clean_valid_ = false;
    ++generation_;
}

bool FrameSource::LoadImage(const std::string& path, std::string* error) {
    const auto fail = [&](const std::string& why) {
        *error = "cannot read image file: " + path + (why.empty() ? "" : " (" + why + ")");
        return false;
    };
    // The size comes from the file's header, before anything is decoded.
    uint64_t width = 0, height = 0;
    std::string why;
    if (!ImageSize(path, &width, &height, &why)) return fail(why);
    if (width == 0 || height == 0) return fail("its header gives no image size");
    // Dividing avoids the overflow that width * height could have with 64-bit header values. 16384
    // x 4096 is just accepted, 16384 x 4097 is not.
    if (width > kMaxImagePixels || height > kMaxImagePixels / width)
        return fail(std::to_string(width) + " x " + std::to_string(height) +
                    " pixels, more than the largest sensor supported (2^26 pixels)");
    cv::Mat sensor = cv::Mat::zeros(int(height_), int(width_), CV_16UC1);
    try {
        cv::Mat img;
        if (!ReadImageFile(path, &img, &why)) return fail(why);
        if (img.channels() == 3) cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);  // the reader gives 1 or 3
        if (img.depth() != CV_8U && img.depth() != CV_16U) {
            *error = "image file is neither 8- nor 16-bit: " + path;
            return false;
        }
        // Brings both depths to 12 bits: 8-bit 255 becomes 4080, 16-bit 65535 becomes 4095.
        cv::Mat s12(img.rows, img.cols, CV_16UC1);
        for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x)
                s12.at<uint16_t>(y, x) =
                    img.depth() == CV_8U ? uint16_t(img.at<uint8_t>(y, x) << 4) : uint16_t(img.at<uint16_t>(y, x) >> 4);
        cv::Rect r(0, 0, std::min<int>(s12.cols, int(width_)), std::min<int>(s12.rows, int(height_)));
        s12(r).copyTo(sensor(r));  // larger images are cropped, smaller ones padded with black
    } catch (const cv::Exception& e) {
        return fail(e.err.empty() ? "the decoder failed" : e.err);
    } catch (const std::exception& e) {  // e.g. out of memory inside the decoder
        return fail(e.what());
    }
    // Taken only once decoding has succeeded, so frames can be served meanwhile and a failed load
    // leaves the former content in place.
    std::lock_guard<std::mutex> lock(mutex_);
    image12_.assign(sensor.begin<uint16_t>(), sensor.end<uint16_t>());
    for (auto& v : image12_) v = std::min<uint16_t>(v, kSensorMax);
    use_image_ = true;
    ++generation_;
    return true;
}

// Recomputes the noise-free beam only when the beam, exposure or gain has changed. Region, binning
// and pixel format play no part, as clean_ covers the whole sensor.
void FrameSource::RefreshClean(const FrameSettings& s) {
    if (clean_valid_ && clean_exposure_ == s.exposure_us && clean_gain_ == s.gain_db) return;
    const BeamParams& b = beam_;
    // A negative centre stands for the middle of the sensor.
    const double cx = b.centre_x < 0 ? width_ / 2.0 : b.centre_x;
    const double cy = b.centre_y < 0 ? height_ / 2.0 : b.centre_y;
    const double th = b.rotation_deg * M_PI / 180.0;
    const double c = std::cos(th), sn = std::sin(th);
    // 20 dB is a factor of 10. Exposure scales linearly: peak 2000 at a reference of 1000 us gives
    // 1000 at 500 us. The background is not scaled, and a reference of 0 or less turns exposure
    // scaling off.
    double signal = b.peak * std::pow(10.0, s.gain_db / 20.0);
    if (b.reference_exposure_us > 0) signal *= s.exposure_us / b.reference_exposure_us;
    clean_.resize(size_t(width_) * height_);
    for (uint32_t y = 0; y < height_; ++y) {
        // Coordinates are taken at pixel centres, hence the 0.5.
        const double dy = y + 0.5 - cy;
        for (uint32_t x = 0; x < width_; ++x) {
            const double dx = x + 0.5 - cx;
            const double u = dx * c + dy * sn;
            const double w = -dx * sn + dy * c;
            // r2 is 1 at a distance of width_x or width_y along the beam's own axes. There the
            // Gaussian has fallen to exp(-2), about 13.5 % of the peak, and the flat top ends.
            const double r2 = (u * u) / (b.width_x * b.width_x) + (w * w) / (b.width_y * b.width_y);
            const double shape = b.shape == BeamShape::Gaussian ? std::exp(-2.0 * r2) : (r2 <= 1.0 ? 1.0 : 0.0);
            // May exceed the 12-bit range; sample() clips after adding noise.
            clean_[size_t(y) * width_ + x] = float(b.background + signal * shape);
        }
    }
    clean_valid_ = true;
    clean_exposure_ = s.exposure_us;
    clean_gain_ = s.gain_db;
}

FramePayload FrameSource::Frame(const FrameSettings& s, uint64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Whatever changes the rendered bytes has to be in this key, otherwise a stale payload would
    // be returned.
    const ContentKey key{s.width,        s.height,      s.offset_x,  s.offset_y,   s.binning_h,
                         s.binning_v,    s.average_h,   s.average_v, s.chunk_mode, s.chunk_crc,
                         s.pixel_format, s.exposure_us, s.gain_db,   generation_};
    const size_t ring = !use_image_ && beam_.noise > 0 ? kNoiseRing : 1;
    if (!(key == ring_key_) || ring_.size() != ring) {
        // Slots are filled on first use. Payloads already handed out live on through their shared
        // pointers.
        ring_.assign(ring, nullptr);
        ring_key_ = key;
    }
    // With noise on, frames 0 and 4 share a payload; without it each index maps to slot 0.
    FramePayload& slot = ring_[index % ring];
    if (!slot) {
        slot = std::make_shared<const std::vector<uint8_t>>(Render(s, index % ring));
        renders_++;
    }
    return slot;
}

std::vector<uint8_t> FrameSource::Render(const FrameSettings& s, uint64_t noise_index) {
    if (!use_image_) RefreshClean(s);
    const double noise = use_image_ ? 0 : beam_.noise;
    std::mt19937 gen(uint32_t(beam_.noise_seed + noise_index));
    const size_t noise_start = gen() % kNoiseTableSize;
    // An odd step has no common factor with the table size of 65536, so no entry repeats before
    // all have been used.
    const size_t noise_step = 1 + 2 * (gen() % 4096);  // odd: visits the whole table

    // n numbers the sensor reads of a frame and picks the noise value, so pixels binned together
    // get different noise. Positions outside the sensor read 0. A loaded image is returned as it
    // is, without noise, gain or exposure.
    auto sample = [&](uint32_t x, uint32_t y, size_t n) -> int {
        if (x >= width_ || y >= height_) return 0;
        const size_t at = size_t(y) * width_ + x;
        if (use_image_) return image12_[at];
        double v = clean_[at];
        if (noise > 0) v += noise * noise_table_[(noise_start + n * noise_step) % kNoiseTableSize];
        return int(std::clamp<long>(std::lround(v), 0, kSensorMax));
    };

    std::vector<uint16_t> samples(size_t(s.width) * s.height);
    size_t n = 0;
    for (uint32_t j = 0; j < s.height; ++j) {
        for (uint32_t i = 0; i < s.width; ++i) {
            int sum = 0;
            // Offsets count binned pixels: offset 10 with binning 2 starts at sensor column 20.
            const uint32_t sx0 = (s.offset_x + i) * s.binning_h;
            const uint32_t sy0 = (s.offset_y + j) * s.binning_v;
            for (uint32_t dy = 0; dy < s.binning_v; ++dy)
                for (uint32_t dx = 0; dx < s.binning_h; ++dx) sum += sample(sx0 + dx, sy0 + dy, n++);
            // Each direction combines by its own mode: averaging divides by that
            // direction's factor, summing does not.
            uint32_t divisor = (s.average_h ? s.binning_h : 1) * (s.average_v ? s.binning_v : 1);
            // Rounds to nearest. With 2 x 2 binning of four samples of 100, averaging in one
            // direction gives (400 + 1) / 2 = 200, in both 100, and plain summing 400.
            int v = divisor > 1 ? int((sum + divisor / 2) / divisor) : sum;
            // Summed bins saturate at 4095 like a single pixel.
            samples[size_t(j) * s.width + i] = uint16_t(std::min(v, kSensorMax));
        }
    }
    std::vector<uint8_t> out = PackSamples(s.pixel_format, samples);
    if (s.chunk_mode) {
        // Chunks are read from the end: each chunk's data, then its id and length.
        const uint32_t image_bytes = uint32_t(out.size());
        // Taken before the trailer is appended, so it covers the image bytes only.
        const uint32_t crc = Crc32(out.data(), out.size());
        out.reserve(out.size() + 20);
        // Trailer words are big-endian, unlike the 16-bit samples before them.
        auto put32 = [&out](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
        };
        put32(kChunkIdImage);
        put32(image_bytes);
        if (s.chunk_crc) {
            put32(crc);
            put32(kChunkIdCrc);
            put32(4);
        }
    }
    return out;
}

}  // namespace tavric::camemu
