/*
 * Turns a table of GStreamer elements into the arguments of one gst-launch-1.0 run and starts it
 * in the caller's QProcess.
 */
#include "tests/app/support/sdp_receiver.h"

#include <QStringList>

namespace tavric::testing {

namespace {

QString CapsOf(SdpPictureFormat format) {
    switch (format) {
        case SdpPictureFormat::kGray8:
            return QStringLiteral("video/x-raw,format=GRAY8");
        case SdpPictureFormat::kRgb:
            return QStringLiteral("video/x-raw,format=RGB");
    }
    // Reached only by a value that is not an enumerator, which gives empty caps.
    return {};
}

}  // namespace

void StartSdpReceiver(QProcess& receiver, const QString& sdp, const QString& folder, SdpPictureFormat format) {
    // One element a row, its properties beside it; paths are kept whole.
    const QStringList elements[] = {{"filesrc", "location=" + sdp},
                                    {"sdpdemux"},
                                    {"rtph264depay"},
                                    {"h264parse"},
                                    {"avdec_h264"},
                                    {"videoconvert"},
                                    {CapsOf(format)},
                                    {"pngenc"},
                                    {"multifilesink", "location=" + folder + "/f%05d.png"}};
    QStringList args{"-q"};
    for (const QStringList& element : elements) {
        // "-q" is already in the list, so a size of 1 means no element yet: "-q filesrc
        // location=... ! sdpdemux ! ...".
        if (args.size() > 1) args << "!";
        args << element;
    }
    // The arguments go as a list without a shell, so "!" needs no quoting.
    receiver.start(QStringLiteral("gst-launch-1.0"), args);
}

}  // namespace tavric::testing
