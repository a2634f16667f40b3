// One video pipe: its pipeline description, opening and closing its writer,
// and the pacing of pushed frames.
#include <QDebug>

#include <chrono>
#include <cctype>
#include <cmath>
#include <string>

#include <opencv2/imgproc.hpp>

#include "app/remote/external_stream_manager.h"

namespace {

constexpr int kBgrType = 16;  // CV_8UC3
constexpr int kGrayType = 0;  // CV_8UC1
constexpr int kMaxDownscaleLevel = 4;

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The address goes into the pipeline description as it stands, so only a
// dotted IPv4 address or a host name (letters, digits, "-" and ".", starting
// with a letter or digit) can be sent to; anything else could add elements to
// the pipeline.
bool IsSendableHost(const std::string& ip) {
    if (ip.empty() || ip.size() > 253 || !std::isalnum(static_cast<unsigned char>(ip[0]))) return false;
    for (const char c : ip) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

ExternalStreamManager::Pipe::Pipe() : shared(std::make_shared<Shared>()) { shared->clock = SteadyMs; }

std::string ExternalStreamManager::Pipe::Describe(const Shared& s) {
    const char* format = s.source.imageType == kBgrType ? "BGR" : s.source.imageType == kGrayType ? "GRAY8" : nullptr;
    if (format == nullptr) return {};
    const int divisor = static_cast<int>(std::pow(2.0, s.source.downscaleLevel));
    const int width = divisor > 0 ? s.source.width / divisor : 0;
    const int height = divisor > 0 ? s.source.height / divisor : 0;
    return "appsrc ! videoconvert ! videoscale ! video/x-raw,format=" + std::string(format) +
           ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=" + std::to_string(s.source.frameRate) + "/1 ! videoconvert ! " + "openh264enc bitrate=2000" +
           " ! " + "h264parse ! rtph264pay mtu=" + std::to_string(s.network.mtu) + " config-interval=1 " +
           " ! udpsink host=" + s.network.ip + " port=" + std::to_string(s.network.port) + " sync=false async=false";
}

std::string ExternalStreamManager::Pipe::PipelineDescription() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return Describe(*shared);
}

bool ExternalStreamManager::Pipe::Open() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    Shared& s = *shared;
    if (s.writer.isOpened()) return false;
    if (s.source.imageType != kBgrType && s.source.imageType != kGrayType) return false;
    if (s.codec != 0) return false;
    if (s.source.downscaleLevel < 0 || s.source.downscaleLevel > kMaxDownscaleLevel) return false;
    if (!IsSendableHost(s.network.ip)) return false;
    const std::string description = Describe(s);
    const bool colour = s.source.imageType == kBgrType;
    s.writer.open(description, 0, static_cast<double>(s.source.frameRate), cv::Size(s.source.width, s.source.height),
                  colour);
    qInfo().noquote() << "Pipeline:" << QString::fromStdString(description);
    s.lastTaken = s.clock();
    return s.writer.isOpened();
}

void ExternalStreamManager::Pipe::Close() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    try {
        shared->writer.release();
    } catch (const cv::Exception&) {
    }
}

bool ExternalStreamManager::Pipe::IsOpened() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->writer.isOpened();
}

void ExternalStreamManager::Pipe::Push(const cv::Mat& image) {
    if (image.empty()) return;
    std::unique_lock<std::mutex> lock(shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // opening or closing: this frame is dropped
    Shared& s = *shared;
    if (!s.writer.isOpened()) return;
    const std::int64_t now = s.clock();
    const double threshold = 1000.0 / static_cast<double>(s.source.frameRate);
    if (threshold > static_cast<double>(now - s.lastTaken)) return;
    s.lastTaken = now;
    if (image.cols == s.source.width && image.rows == s.source.height) {
        s.writer << image;
    } else {
        cv::Mat resized;
        cv::resize(image, resized, cv::Size(s.source.width, s.source.height), 0, 0, cv::INTER_LINEAR);
        s.writer << resized;
    }
    ++s.handedOn;
}

void ExternalStreamManager::Pipe::SetSourceConfig(const SourceConfig& config) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->writer.isOpened()) shared->source = config;
}

void ExternalStreamManager::Pipe::SetNetworkConfig(const NetworkConfig& config) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->writer.isOpened()) shared->network = config;
}

void ExternalStreamManager::Pipe::SetFrameRate(int fps) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->writer.isOpened()) shared->source.frameRate = fps;
}

ExternalStreamManager::SourceConfig ExternalStreamManager::Pipe::Source() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->source;
}

ExternalStreamManager::NetworkConfig ExternalStreamManager::Pipe::Network() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->network;
}

int ExternalStreamManager::Pipe::Codec() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->codec;
}

std::uint64_t ExternalStreamManager::Pipe::FramesHandedOn() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->handedOn;
}

void ExternalStreamManager::Pipe::SetClock(Clock clock) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->clock = std::move(clock);
}
