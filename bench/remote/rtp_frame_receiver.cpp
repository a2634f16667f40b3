/*
 * Receives one H.264 RTP stream through a GStreamer pipeline and records when each decoded frame
 * came out and which place in the stream it holds. A probe ahead of the depayloader replaces
 * buffer times with times derived from the RTP timestamps, and Pull turns those back into frame
 * numbers. Start must succeed before frames arrive, and Stop joins the puller before it releases
 * the pipeline.
 */
#include "rtp_frame_receiver.h"

#include <gst/app/gstappsink.h>

#include <cmath>

namespace {

constexpr double kRtpClockRate = 90000.0;

// Restamps each RTP packet with its stream time, from its timestamp relative
// to the first packet's (the depayloader and decoder hand it on).
GstPadProbeReturn StampFromRtpTimestamp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // Held in 64 bits so that -1 lies outside the range of a 32-bit timestamp.
    auto* first = static_cast<std::int64_t*>(data);  // -1 until the first packet
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    guint8 header[8];
    if (buffer == nullptr || gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header)
        return GST_PAD_PROBE_OK;
    const std::uint32_t timestamp = (std::uint32_t(header[4]) << 24) | (std::uint32_t(header[5]) << 16) |
                                    (std::uint32_t(header[6]) << 8) | header[7];
    if (*first < 0) *first = timestamp;
    // With a first timestamp of 4294967000, a later 704 gives 1000 ticks.
    const std::uint32_t since = timestamp - static_cast<std::uint32_t>(*first);  // wraps as RTP's clock does
    // This may return a different buffer, so the pad's probe info is given the result below.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = GST_BUFFER_DTS(buffer) = gst_util_uint64_scale(since, GST_SECOND, guint64(kRtpClockRate));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

}  // namespace

RtpFrameReceiver::RtpFrameReceiver(int port, int frameRate) : port_(port), frameRate_(frameRate) {}

RtpFrameReceiver::~RtpFrameReceiver() { Stop(); }

bool RtpFrameReceiver::Start(std::string* error) {
    gst_init(nullptr, nullptr);
    // With sync=false the sink hands frames over as they are decoded instead of holding them until
    // their timestamps.
    const std::string description =
        "udpsrc address=127.0.0.1 port=" + std::to_string(port_) +
        " caps=\"application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=96\""
        " ! rtph264depay name=depay ! h264parse ! avdec_h264 ! appsink name=sink sync=false";
    GError* failure = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &failure);
    if (pipeline_ == nullptr || failure != nullptr) {
        *error = failure != nullptr ? failure->message : "the receiving pipeline was not made";
        if (failure != nullptr) g_error_free(failure);
        return false;
    }
    GstElement* depay = gst_bin_get_by_name(GST_BIN(pipeline_), "depay");
    GstPad* pad = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StampFromRtpTimestamp, &firstTimestamp_, nullptr);
    gst_object_unref(pad);
    gst_object_unref(depay);
    sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    // The state change may finish asynchronously, so this waits up to 5 s; only a reported failure
    // counts as one.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
        gst_element_get_state(pipeline_, nullptr, nullptr, 5 * GST_SECOND) == GST_STATE_CHANGE_FAILURE) {
        *error = "the receiving pipeline did not start";
        return false;
    }
    puller_ = std::thread([this] { Pull(); });
    return true;
}

void RtpFrameReceiver::Stop() {
    stop_ = true;
    // The puller uses sink_, so it has to end before the references are dropped.
    if (puller_.joinable()) puller_.join();
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
        pipeline_ = sink_ = nullptr;
    }
}

void RtpFrameReceiver::Pull() {
    while (!stop_) {
        // The 100 ms limit lets the loop notice stop_ when no frames arrive.
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 100 * GST_MSECOND);
        if (sample == nullptr) continue;
        const auto now = std::chrono::steady_clock::now();
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        Frame frame{now, -1, 0, 0};
        gst_structure_get_int(caps, "width", &frame.width);
        gst_structure_get_int(caps, "height", &frame.height);
        // Rounding absorbs the nanosecond truncation: at 30 fps frame 1 is 3000 ticks, or 33333333
        // ns, which gives 0.99999999 and rounds to 1. Without a valid time the index stays -1.
        if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer))
            frame.index = std::llround(double(GST_BUFFER_PTS(buffer)) / GST_SECOND * frameRate_);
        frames_.push_back(frame);
        ++count_;
        gst_sample_unref(sample);
    }
}
