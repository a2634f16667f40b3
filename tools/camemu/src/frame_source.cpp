#include "frame_source.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

#include "camera_features.h"

namespace tavric::camemu {

const char* BeamShapeName(BeamShape shape) {
    return shape == BeamShape::FlatTop ? "flattop" : "gaussian";
}

bool ParseBeamShape(const std::string& text, BeamShape* shape) {
    if (text == "gaussian") *shape = BeamShape::Gaussian;
    else if (text == "flattop") *shape = BeamShape::FlatTop;
    else return false;
    return true;
}

namespace {
constexpr size_t kNoiseTableSize = 1 << 16;
constexpr int kSensorMax = 4095;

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
    std::mt19937 gen(7);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (auto& v : noise_table_) v = normal(gen);
}

void FrameSource::SetBeam(const BeamParams& beam) {
    std::lock_guard<std::mutex> lock(mutex_);
    beam_ = beam;
    use_image_ = false;
    clean_valid_ = false;
    ++generation_;
}

bool FrameSource::LoadImage(const std::string& path, std::string* error) {
    cv::Mat img = cv::imread(path, cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR);
    if (img.empty()) {
        *error = "cannot read image file: " + path;
        return false;
    }
    if (img.channels() == 3) cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
    else if (img.channels() == 4) cv::cvtColor(img, img, cv::COLOR_BGRA2GRAY);
    if (img.depth() != CV_8U && img.depth() != CV_16U) {
        *error = "image file is neither 8- nor 16-bit: " + path;
        return false;
    }
    cv::Mat s12(img.rows, img.cols, CV_16UC1);
    for (int y = 0; y < img.rows; ++y)
        for (int x = 0; x < img.cols; ++x)
            s12.at<uint16_t>(y, x) = img.depth() == CV_8U ? uint16_t(img.at<uint8_t>(y, x) << 4)
                                                          : uint16_t(img.at<uint16_t>(y, x) >> 4);
    cv::Mat sensor = cv::Mat::zeros(int(height_), int(width_), CV_16UC1);
    cv::Rect r(0, 0, std::min<int>(s12.cols, int(width_)), std::min<int>(s12.rows, int(height_)));
    s12(r).copyTo(sensor(r));   // larger images are cropped, smaller ones padded with black
    std::lock_guard<std::mutex> lock(mutex_);
    image12_.assign(sensor.begin<uint16_t>(), sensor.end<uint16_t>());
    for (auto& v : image12_) v = std::min<uint16_t>(v, kSensorMax);
    use_image_ = true;
    ++generation_;
    return true;
}

void FrameSource::RefreshClean(const FrameSettings& s) {
    if (clean_valid_ && clean_exposure_ == s.exposure_us && clean_gain_ == s.gain_db) return;
    const BeamParams& b = beam_;
    const double cx = b.centre_x < 0 ? width_ / 2.0 : b.centre_x;
    const double cy = b.centre_y < 0 ? height_ / 2.0 : b.centre_y;
    const double th = b.rotation_deg * M_PI / 180.0;
    const double c = std::cos(th), sn = std::sin(th);
    double signal = b.peak * std::pow(10.0, s.gain_db / 20.0);
    if (b.reference_exposure_us > 0) signal *= s.exposure_us / b.reference_exposure_us;
    clean_.resize(size_t(width_) * height_);
    for (uint32_t y = 0; y < height_; ++y) {
        const double dy = y + 0.5 - cy;
        for (uint32_t x = 0; x < width_; ++x) {
            const double dx = x + 0.5 - cx;
            const double u = dx * c + dy * sn;
            const double w = -dx * sn + dy * c;
            const double r2 = (u * u) / (b.width_x * b.width_x) + (w * w) / (b.width_y * b.width_y);
            const double shape = b.shape == BeamShape::Gaussian ? std::exp(-2.0 * r2) : (r2 <= 1.0 ? 1.0 : 0.0);
            clean_[size_t(y) * width_ + x] = float(b.background + signal * shape);
        }
    }
    clean_valid_ = true;
    clean_exposure_ = s.exposure_us;
    clean_gain_ = s.gain_db;
}

FramePayload FrameSource::Frame(const FrameSettings& s, uint64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    const ContentKey key{s.width, s.height, s.offset_x, s.offset_y, s.binning_h, s.binning_v,
                         s.average_h, s.average_v, s.chunk_mode, s.chunk_crc, s.pixel_format,
                         s.exposure_us, s.gain_db, generation_};
    const size_t ring = !use_image_ && beam_.noise > 0 ? kNoiseRing : 1;
    if (!(key == ring_key_) || ring_.size() != ring) {
        ring_.assign(ring, nullptr);
        ring_key_ = key;
    }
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
    const size_t noise_step = 1 + 2 * (gen() % 4096);   // odd: visits the whole table

    auto sample = [&](uint32_t x, uint32_t y, size_t n) -> int {
        if (x >= width_ || y >= height_) return 0;
        const size_t at = size_t(y) * width_ + x;
        if (use_image_) return image12_[at];
        double v = clean_[at];
        if (noise > 0) v += noise * noise_table_[(noise_start + n * noise_step) % kNoiseTableSize];
        return int(std::clamp<long>(std::lround(v), 0, kSensorMax));
    };

    const uint32_t bpp = DeviceModel::BytesPerPixel(s.pixel_format);
    std::vector<uint8_t> out(size_t(s.width) * s.height * bpp);
    size_t n = 0;
    for (uint32_t j = 0; j < s.height; ++j) {
        for (uint32_t i = 0; i < s.width; ++i) {
            int sum = 0;
            const uint32_t sx0 = (s.offset_x + i) * s.binning_h;
            const uint32_t sy0 = (s.offset_y + j) * s.binning_v;
            for (uint32_t dy = 0; dy < s.binning_v; ++dy)
                for (uint32_t dx = 0; dx < s.binning_h; ++dx) sum += sample(sx0 + dx, sy0 + dy, n++);
            // Each direction combines by its own mode: averaging divides by that
            // direction's factor, summing does not.
            uint32_t divisor = (s.average_h ? s.binning_h : 1) * (s.average_v ? s.binning_v : 1);
            int v = divisor > 1 ? int((sum + divisor / 2) / divisor) : sum;
            v = std::min(v, kSensorMax);
            const size_t at = (size_t(j) * s.width + i) * bpp;
            if (s.pixel_format == kMono8) {
                out[at] = uint8_t(v >> 4);
            } else {
                const uint16_t o = s.pixel_format == kMono16 ? uint16_t(v << 4) : uint16_t(v);
                out[at] = uint8_t(o);
                out[at + 1] = uint8_t(o >> 8);
            }
        }
    }
    if (s.chunk_mode) {
        // Chunks are read from the end: each chunk's data, then its id and length.
        const uint32_t image_bytes = uint32_t(out.size());
        const uint32_t crc = Crc32(out.data(), out.size());
        out.reserve(out.size() + 20);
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
