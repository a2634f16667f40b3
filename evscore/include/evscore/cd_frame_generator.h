#pragma once
// tavric::evs::CDFrameGenerator: renders contrast-detection events into display
// frames, one frame every 1 / fps on a thread of its own, and hands each to a
// callback.
//
// What a frame shows: its time ts is the newest event time added before it was
// rendered; pixel (x, y) shows the colour of its newest event's polarity (positive
// colour for p = 1, negative colour for p = 0) when ts - accumulation < t <= ts,
// and the background colour otherwise. With the colour flag set the frame is
// CV_8UC3 in blue-green-red order, each colour's first three components; with it
// clear the frame is CV_8UC1 and each colour gives its first component. Frames are
// the sensor's width x height and continuous. Before set_colors the frame is grey:
// background 0, positive 255, negative 128.
//
// Pacing: the render thread wakes every 1 / fps of the steady clock and renders a
// frame when events were added since its last frame; while none come it renders
// nothing, so a stream that stops leaves its last frame standing.
//
// Events outside the frame (x >= width or y >= height) are ignored.
//
// Threads: add_events, set_colors and set_display_accumulation_time_us may be called
// from any thread, also while a frame renders; the pixel state is under one lock
// that a render holds only while it draws, never while the callback runs. The
// callback runs on the render thread (or on the caller of RenderNowForTesting) and
// must not call stop() or destroy the generator. start and stop belong to the
// owner's thread.
//
// Lifetime: destruction stops the render thread and joins it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "evscore/event_cd.h"

namespace tavric::evs {

class CDFrameGenerator {
public:
    using Callback = std::function<void(int64_t ts_us, cv::Mat& frame)>;

    // The sensor size. all_frames is accepted for the callers' signature; frames are
    // paced as described above either way.
    CDFrameGenerator(int32_t width, int32_t height, bool all_frames = false);
    ~CDFrameGenerator();
    CDFrameGenerator(const CDFrameGenerator&) = delete;
    CDFrameGenerator& operator=(const CDFrameGenerator&) = delete;

    void set_colors(const cv::Scalar& background, const cv::Scalar& positive, const cv::Scalar& negative, bool colored);
    void set_display_accumulation_time_us(uint32_t accumulation_us);

    // Starts the render thread. False when fps is 0, the callback is empty or it
    // already runs.
    bool start(uint16_t fps, Callback callback);
    // Stops and joins the render thread; false when it did not run.
    bool stop();

    // Adds events in decoding order (times not decreasing).
    void add_events(const EventCD* begin, const EventCD* end);

    // Renders one frame now on the calling thread and hands it to the callback given
    // to start (also after stop). False when no callback was ever given.
    bool RenderNowForTesting();

private:
    void Run(std::chrono::nanoseconds period);
    // Draws the frame and calls the callback; takes render_mutex_, then state_mutex_.
    void RenderAndDeliver();

    const int32_t width_;
    const int32_t height_;

    // Guarded by state_mutex_: the newest event of each pixel, the newest time, the
    // colours and the accumulation time.
    std::mutex state_mutex_;
    std::vector<int64_t> last_time_;  // per pixel; kNever when no event came
    std::vector<uint8_t> last_polarity_;
    int64_t newest_time_ = 0;
    bool have_events_ = false;
    uint64_t added_ = 0;  // add_events calls that added something
    cv::Scalar background_{0, 0, 0, 0};
    cv::Scalar positive_{255, 255, 255, 0};
    cv::Scalar negative_{128, 128, 128, 0};
    bool colored_ = false;
    uint32_t accumulation_us_ = 20000;

    // Guarded by render_mutex_ (taken before state_mutex_): the frame being drawn
    // and delivered, and what the last frame showed.
    std::mutex render_mutex_;
    cv::Mat frame_;
    uint64_t rendered_added_ = 0;
    Callback callback_;

    // The render thread and its stop request (owner's thread; stop_ under wake_mutex_).
    std::mutex wake_mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tavric::evs
