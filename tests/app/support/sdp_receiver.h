#pragma once
// The GStreamer receiver of the application's H.264 video pipes, as the tests
// open it from a pipe's SDP text: gst-launch-1.0 with sdpdemux, rtph264depay,
// h264parse, avdec_h264 and videoconvert, each decoded frame written as a PNG
// "fNNNNN.png" into a folder until the process is killed.
#include <QProcess>
#include <QString>

namespace tavric::testing {

// The pixels of the PNGs the receiver writes, as GStreamer's caps name them.
enum class SdpPictureFormat {
    kGray8,  // "GRAY8": 8-bit grey
    kRgb,    // "RGB": 8-bit colour
};

// Starts the receiver on the stream the SDP file describes; the caller waits
// for it to start and kills it when done.
void StartSdpReceiver(QProcess& receiver, const QString& sdp, const QString& folder, SdpPictureFormat format);

}  // namespace tavric::testing
