/*
 * Keeps the newest event of each pixel and paints frames from that state. add_events updates the
 * per-pixel times and polarities and bumps added_; the render thread in Run compares added_ with
 * rendered_added_ at each tick and calls RenderAndDeliver only when they differ. Locks are taken
 * in the order render_mutex_, then state_mutex_; wake_mutex_ serves only the stop request and is
 * not held while rendering.
 */
#include "evscore/cd_frame_generator.h"

#include <algorithm>
#include <limits>

namespace tavric::evs {
namespace {
// The lowest possible time, so the first event of a pixel passes the comparison in add_events.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

uint8_t Channel(const cv::Scalar& s, int i) { return cv::saturate_cast<uint8_t>(s[i]); }
}  // namespace

// Negative sizes become 0. The vectors are sized from width_ and height_, so those two must stay
// declared before them.
CDFrameGenerator::CDFrameGenerator(int32_t width, int32_t height, bool)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      last_time_(size_t(width_) * size_t(height_), kNever),
      last_polarity_(size_t(width_) * size_t(height_), 0) {}

CDFrameGenerator::~CDFrameGenerator() { stop(); }

void CDFrameGenerator::set_colors(const cv::Scalar& background, const cv::Scalar& positive, const cv::Scalar& negative,
                                  bool colored) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    background_ = background;
    positive_ = positive;
    negative_ = negative;
    colored_ = colored;
}

void CDFrameGenerator::set_display_accumulation_time_us(uint32_t accumulation_us) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    accumulation_us_ = accumulation_us;
}

// stop_ is cleared before the thread exists; otherwise a restart after stop() would see the old
// request and end at once.
bool CDFrameGenerator::start(uint16_t fps, Callback callback) {
    if (fps == 0 || !callback || thread_.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(render_mutex_);
        callback_ = std::move(callback);
    }
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        stop_ = false;
    }
    const auto period = std::chrono::nanoseconds(1000000000 / fps);
    thread_ = std::thread([this, period] { Run(period); });
    return true;
}

// Setting stop_ under wake_mutex_ keeps the request from slipping in between the waiter's check
// and its sleep. The join also waits for a callback in progress.
bool CDFrameGenerator::stop() {
    if (!thread_.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(wake_mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    return true;
}

void CDFrameGenerator::add_events(const EventCD* begin, const EventCD* end) {
    if (begin == end) return;
    std::lock_guard<std::mutex> lock(state_mutex_);
    bool added = false;
    for (const EventCD* e = begin; e != end; ++e) {
        if (e->x >= width_ || e->y >= height_) continue;
        const size_t at = size_t(e->y) * size_t(width_) + e->x;
        // On equal times the later event in the array wins. An older event leaves its pixel alone
        // but still counts as added.
        if (e->t >= last_time_[at]) {
            last_time_[at] = e->t;
            last_polarity_[at] = e->p ? 1 : 0;
        }
        if (!have_events_ || e->t > newest_time_) newest_time_ = e->t;
        have_events_ = true;
        added = true;
    }
    if (added) ++added_;
}

void CDFrameGenerator::Run(std::chrono::nanoseconds period) {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock<std::mutex> lock(wake_mutex_);
    for (;;) {
        if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
        // A render that took longer than a period moves the schedule on.
        next += period;
        const auto now = std::chrono::steady_clock::now();
        // Missed ticks are dropped, not caught up: with a 40 ms period, a tick due at 140 but
        // reached at 230 puts the next at 270.
        if (next < now) next = now + period;
        lock.unlock();
        bool fresh;
        {
            std::lock_guard<std::mutex> render(render_mutex_);
            std::lock_guard<std::mutex> state(state_mutex_);
            fresh = added_ != rendered_added_;
        }
        if (fresh) RenderAndDeliver();
        lock.lock();
    }
}

bool CDFrameGenerator::RenderNowForTesting() {
    {
        // Released before RenderAndDeliver, which locks the same mutex again.
        std::lock_guard<std::mutex> render(render_mutex_);
        if (!callback_) return false;
    }
    RenderAndDeliver();
    return true;
}

void CDFrameGenerator::RenderAndDeliver() {
    // Held through the callback, so no other render can overwrite frame_ meanwhile. The buffer is
    // reused by later renders, so a callback that keeps the image must clone it.
    std::lock_guard<std::mutex> render(render_mutex_);
    int64_t ts;
    {
        std::lock_guard<std::mutex> state(state_mutex_);
        ts = have_events_ ? newest_time_ : 0;
        rendered_added_ = added_;
        const int channels = colored_ ? 3 : 1;
        frame_.create(height_, width_, colored_ ? CV_8UC3 : CV_8UC1);
        uint8_t bg[3], colour[2][3];
        for (int c = 0; c < 3; ++c) {
            bg[c] = Channel(background_, colored_ ? c : 0);
            colour[0][c] = Channel(negative_, colored_ ? c : 0);
            colour[1][c] = Channel(positive_, colored_ ? c : 0);
        }
        // A pixel is lit when ts - accumulation < t <= ts; the lower end saturates
        // for times near the start of the stream.
        const int64_t acc = accumulation_us_;
        // With ts 50000 and accumulation 20000, low is 30000: an event at 30000 shows background,
        // one at 30001 is lit. With accumulation 0 no pixel is lit.
        const int64_t low = ts >= std::numeric_limits<int64_t>::min() + acc ? ts - acc : kNever;
        uint8_t* out = frame_.ptr<uint8_t>(0);
        const size_t pixels = last_time_.size();
        for (size_t i = 0; i < pixels; ++i, out += channels) {
            const int64_t t = last_time_[i];
            const uint8_t* c = (t != kNever && t > low && t <= ts) ? colour[last_polarity_[i]] : bg;
            for (int k = 0; k < channels; ++k) out[k] = c[k];
        }
    }
    callback_(ts, frame_);
}

}  // namespace tavric::evs
