// One video pipe: its pipeline description, opening and closing its
// GStreamer pipeline, the pacing of pushed frames and its sender thread.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The IPv4 address of host (*destination) and the local address the system
// sends from to reach it (a UDP socket connected there sends nothing); empty
// when the host does not resolve to an IPv4 address or no route reaches it.
// The pipe's sender is bound to it, so it listens on that interface alone,
// not on every address of the machine, and sends to the address found (a
// name that resolves to IPv6 first would not match the bound family).
std::string SourceAddressFor(const std::string& host, int port, std::string* destination) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) return {};
    std::string source;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
        source = text;
        const auto* remote = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (inet_ntop(AF_INET, &remote->sin_addr, text, sizeof text) != nullptr) *destination = text;
    }
    if (fd >= 0) close(fd);
    freeaddrinfo(found);
    return source;
}

}  // namespace

// Everything one pipe's copies share.
struct ExternalStreamManager::Pipe::Shared {
    mutable std::mutex mutex;
    GstElement* pipeline = nullptr;  // guarded by mutex; null while closed
    GstElement* source = nullptr;    // the pipeline's appsrc; guarded by mutex
    Clock clock;
    double nextDue = 0;         // ms of clock when the next frame is due
    std::int64_t openedAt = 0;  // ms of clock at the open: the time stamps' zero
    SourceConfig source_;
    NetworkConfig network;
    // While Open describes the pipeline: the sender's local address and the
    // destination's IPv4 address.
    std::string bindAddress;
    std::string sendAddress;
    int codec = 0;
    std::atomic<std::uint64_t> handedOn{0};
    std::atomic<std::uint64_t> passedOver{0};

    // The hand-over to the sender thread.
    mutable std::mutex frameMutex;
    mutable std::condition_variable frameChanged;
    Maker pending;               // guarded by frameMutex
    std::int64_t pendingAt = 0;  // guarded by frameMutex: when it was taken
    bool sending = false;        // guarded by frameMutex
    bool stopping = false;       // guarded by frameMutex
    std::thread sender;          // runs while the pipeline is open
};

ExternalStreamManager::Pipe::Pipe() : shared(std::make_shared<Shared>()) { shared->clock = SteadyMs; }

// The encoder makes a key frame every second (its own default is every 90
// frames): a player that joins a running pipe, or drops what it read while
// finding the stream's parameters, shows a picture within a second.
std::string ExternalStreamManager::Pipe::Describe(const Shared& s) {
    const SourceConfig& source = s.source_;
    const char* format = source.imageType == kBgrType ? "BGR" : source.imageType == kGrayType ? "GRAY8" : nullptr;
    if (format == nullptr) return {};
    const int divisor = static_cast<int>(std::pow(2.0, source.downscaleLevel));
    const int width = divisor > 0 ? source.width / divisor : 0;
    const int height = divisor > 0 ? source.height / divisor : 0;
    return "appsrc ! videoconvert ! videoscale ! video/x-raw,format=" + std::string(format) +
           ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=" + std::to_string(source.frameRate) + "/1 ! videoconvert ! " + "openh264enc bitrate=2000" +
           " gop-size=" + std::to_string(source.frameRate) + " ! " +
           "h264parse ! rtph264pay mtu=" + std::to_string(s.network.mtu) + " config-interval=1 " +
           " ! udpsink host=" + (s.sendAddress.empty() ? s.network.ip : s.sendAddress) +
           " port=" + std::to_string(s.network.port) + " sync=false async=false" +
           (s.bindAddress.empty() ? std::string() : " bind-address=" + s.bindAddress);
}

std::string ExternalStreamManager::Pipe::PipelineDescription() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return Describe(*shared);
}

namespace {

// The pipeline's first source element (its appsrc), with a reference.
GstElement* FirstSource(GstElement* pipeline) {
    GstIterator* it = gst_bin_iterate_sources(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) found = GST_ELEMENT(g_value_dup_object(&item));
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

void Release(GstElement*& pipeline, GstElement*& source) {
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    if (source != nullptr) gst_object_unref(source);
    pipeline = nullptr;
    source = nullptr;
}

}  // namespace

bool ExternalStreamManager::Pipe::Open() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    Shared& s = *shared;
    if (s.pipeline != nullptr) return false;
    if (s.source_.imageType != kBgrType && s.source_.imageType != kGrayType) return false;
    if (s.codec != 0) return false;
    if (s.source_.downscaleLevel < 0 || s.source_.downscaleLevel > kMaxDownscaleLevel) return false;
    if (s.source_.frameRate <= 0 || s.source_.width <= 0 || s.source_.height <= 0) return false;
    if (!IsSendableHost(s.network.ip)) return false;
    s.bindAddress = SourceAddressFor(s.network.ip, s.network.port, &s.sendAddress);
    if (s.bindAddress.empty() || s.sendAddress.empty()) {
        qWarning().noquote() << "No route to the pipe's address" << s.network.ip.c_str();
        return false;
    }
    const std::string description = Describe(s);
    s.bindAddress.clear();  // found anew at each open
    s.sendAddress.clear();
    qInfo().noquote() << "Pipeline:" << QString::fromStdString(description);

    static std::once_flag initialised;
    std::call_once(initialised, [] { gst_init(nullptr, nullptr); });
    GError* error = nullptr;
    s.pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        qWarning().noquote() << "The pipe's pipeline does not build:" << error->message;
        g_error_free(error);
        Release(s.pipeline, s.source);
        return false;
    }
    s.source = s.pipeline != nullptr ? FirstSource(s.pipeline) : nullptr;
    if (s.source == nullptr) {
        Release(s.pipeline, s.source);
        return false;
    }
    const bool colour = s.source_.imageType == kBgrType;
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, colour ? "BGR" : "GRAY8", "width",
                                        G_TYPE_INT, s.source_.width, "height", G_TYPE_INT, s.source_.height,
                                        "framerate", GST_TYPE_FRACTION, s.source_.frameRate, 1, nullptr);
    // Two frames queued at most: the sender then waits (off the camera's
    // thread), and the camera's frames are passed over meanwhile.
    const guint64 frameBytes = guint64(GST_ROUND_UP_4(s.source_.width * (colour ? 3 : 1))) * guint64(s.source_.height);
    g_object_set(s.source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", TRUE, "max-bytes",
                 2 * frameBytes, nullptr);
    gst_caps_unref(caps);
    if (gst_element_set_state(s.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Release(s.pipeline, s.source);
        return false;
    }
    s.openedAt = s.clock();
    s.nextDue = static_cast<double>(s.openedAt) + 1000.0 / static_cast<double>(s.source_.frameRate);
    {
        std::lock_guard<std::mutex> frames(s.frameMutex);
        s.stopping = false;
        s.pending = nullptr;
        s.sending = false;
    }
    s.sender = std::thread([&s] { Send(s); });
    return true;
}

void ExternalStreamManager::Pipe::Send(Shared& s) {
    const int width = s.source_.width, height = s.source_.height;  // fixed while open
    const int channels = s.source_.imageType == kBgrType ? 3 : 1;
    const int type = channels == 3 ? CV_8UC3 : CV_8UC1;
    const std::size_t stride = GST_ROUND_UP_4(static_cast<std::size_t>(width * channels));
    for (;;) {
        Maker make;
        std::int64_t at = 0;
        {
            std::unique_lock<std::mutex> lock(s.frameMutex);
            s.sending = false;
            s.frameChanged.notify_all();
            s.frameChanged.wait(lock, [&] { return s.stopping || s.pending; });
            if (s.stopping) return;
            make = std::move(s.pending);
            s.pending = nullptr;
            at = s.pendingAt;
            s.sending = true;
        }
        cv::Mat frame;
        try {
            frame = make();
        } catch (const std::exception& e) {
            qWarning().noquote() << "A pipe's frame could not be made:" << e.what();
            continue;
        }
        if (frame.empty()) continue;
        if (frame.cols != width || frame.rows != height) {
            cv::Mat resized;
            cv::resize(frame, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            frame = resized;
        }
        if (frame.type() != type) continue;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, stride * static_cast<std::size_t>(height), nullptr);
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer != nullptr) gst_buffer_unref(buffer);
            continue;
        }
        const std::size_t row = static_cast<std::size_t>(width * channels);
        for (int y = 0; y < height; ++y) std::memcpy(map.data + stride * y, frame.ptr(y), row);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(at - s.openedAt) * GST_MSECOND;
        gst_app_src_push_buffer(GST_APP_SRC(s.source), buffer);  // takes the buffer
        ++s.handedOn;
    }
}

void ExternalStreamManager::Pipe::Close() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    Shared& s = *shared;
    if (s.pipeline == nullptr) return;
    {
        std::lock_guard<std::mutex> frames(s.frameMutex);
        s.stopping = true;
        s.pending = nullptr;
    }
    s.frameChanged.notify_all();
    // Stopped first: a push the full queue holds returns.
    gst_element_set_state(s.pipeline, GST_STATE_NULL);
    if (s.sender.joinable()) s.sender.join();
    Release(s.pipeline, s.source);
}

bool ExternalStreamManager::Pipe::IsOpened() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->pipeline != nullptr;
}

void ExternalStreamManager::Pipe::Push(const cv::Mat& image) {
    if (image.empty()) return;
    PushMade([image] { return image; });
}

void ExternalStreamManager::Pipe::PushMade(Maker make) {
    std::unique_lock<std::mutex> lock(shared->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // opening or closing: this frame is dropped
    Shared& s = *shared;
    if (s.pipeline == nullptr) return;
    // The pipe declares the camera's own rate, whose frames come a little
    // early or late: a frame is taken from half a period before it is due,
    // and the next one is due a period after this one was due (or half a
    // period after it came, when it came late), so a camera at the declared
    // rate has every frame taken and a faster one no more than that rate.
    const std::int64_t now = s.clock();
    const double period = 1000.0 / static_cast<double>(s.source_.frameRate);
    if (static_cast<double>(now) < s.nextDue - period / 2) return;
    {
        std::lock_guard<std::mutex> frames(s.frameMutex);
        if (s.sending || s.pending) {
            ++s.passedOver;
            return;
        }
        s.pending = std::move(make);
        s.pendingAt = now;
    }
    s.nextDue = std::max(s.nextDue + period, static_cast<double>(now) + period / 2);
    s.frameChanged.notify_all();
}

bool ExternalStreamManager::Pipe::WaitSent(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(shared->frameMutex);
    return shared->frameChanged.wait_for(lock, timeout, [&] { return !shared->sending && !shared->pending; });
}

void ExternalStreamManager::Pipe::SetSourceConfig(const SourceConfig& config) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->pipeline == nullptr) shared->source_ = config;
}

void ExternalStreamManager::Pipe::SetNetworkConfig(const NetworkConfig& config) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->pipeline == nullptr) shared->network = config;
}

void ExternalStreamManager::Pipe::SetFrameRate(int fps) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->pipeline == nullptr) shared->source_.frameRate = fps;
}

ExternalStreamManager::SourceConfig ExternalStreamManager::Pipe::Source() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->source_;
}

ExternalStreamManager::NetworkConfig ExternalStreamManager::Pipe::Network() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->network;
}

int ExternalStreamManager::Pipe::Codec() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->codec;
}

std::uint64_t ExternalStreamManager::Pipe::FramesHandedOn() const { return shared->handedOn; }

std::uint64_t ExternalStreamManager::Pipe::FramesPassedOver() const { return shared->passedOver; }

void ExternalStreamManager::Pipe::SetClock(Clock clock) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->clock = std::move(clock);
}
