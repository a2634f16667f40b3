#pragma once
// An in-process receiver of one H.264 RTP stream on 127.0.0.1 (GStreamer:
// udpsrc, rtph264depay, h264parse, avdec_h264, appsink), which notes for each
// decoded frame when it came out of the decoder and its place in the stream
// by RTP timestamp: the sender stamps frame n at n / rate seconds after its
// first, 90 kHz, so n = (timestamp - first timestamp) * rate / 90000.
//
// Threads: Start and Stop on the caller's thread; the frames are pulled on a
// thread of the receiver's own, read with Frames after Stop.

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class RtpFrameReceiver {
public:
    struct Frame {
        std::chrono::steady_clock::time_point decoded;
        std::int64_t index;  // place in the stream, from the RTP timestamp
        int width, height;
    };

    RtpFrameReceiver(int port, int frameRate);
    ~RtpFrameReceiver();
    RtpFrameReceiver(const RtpFrameReceiver&) = delete;
    RtpFrameReceiver& operator=(const RtpFrameReceiver&) = delete;

    // Builds the pipeline and sets it playing (its socket bound); false with
    // *error when it does not.
    bool Start(std::string* error);
    void Stop();
    // Decoded so far (all of them once stopped).
    std::size_t Count() const { return count_; }
    const std::vector<Frame>& Frames() const { return frames_; }

private:
    void Pull();

    int port_, frameRate_;
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    std::int64_t firstTimestamp_ = -1;  // of the first packet; the probe's (GStreamer's streaming thread)
    std::thread puller_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> count_{0};
    std::vector<Frame> frames_;  // written by the puller until it ends
};
