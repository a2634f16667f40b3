#pragma once
// ExternalStreamManager: the application's video pipes (QML's "pipes"). Each
// named pipe encodes the frames pushed into it as H.264 (openh264enc), packs
// them into RTP and sends them by UDP to one address, through an OpenCV video
// writer opened on a GStreamer pipeline description; GetSdpString describes
// the stream for a receiver. The application registers "Raw" and "Profiled".
//
// A pipe is closed or open (its writer is open). While it is open its settings
// stay as they are: the setters still emit their change signal but keep the
// stored value. Pushed frames are paced to the frame rate and resized to the
// source size; the downscale level is applied inside the pipeline.
//
// Threads: Start, Stop and the setters run on the GUI thread, the application's
// worker and gRPC handler threads; Pipe::Push runs on the camera's acquisition
// thread. Each pipe's writer, settings and pacing clock are guarded by the
// pipe's own mutex, held while writing, opening and closing; Push only tries
// it, so a frame arriving while the pipe opens or closes is dropped instead of
// stalling the acquisition. The map of pipes is filled once, at start-up,
// before any of these threads use it.
// Ownership: the map owns the pipe records; a record's address stays valid
// until the manager is destroyed. Copies of a record share its writer.
// Failures: an unknown name is logged critical ("Cannot find registered
// pipeline '" name "'.") and gives the default of the method's result; a pipe
// that cannot open logs "Failed to open stream pipeline: ".

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "app/analysis/cv_metatypes.h"

class ExternalStreamManager : public QObject {
    Q_OBJECT

public:
    struct SourceConfig {
        int width = 0;
        int height = 0;
        int downscaleLevel = 0;  // sent at width and height / 2^level, 0 to 4
        int frameRate = 0;       // writer rate, caps rate and pacing
        int imageType = 16;      // CV_8UC3 (BGR) or CV_8UC1 (0)
    };
    struct NetworkConfig {
        std::string ip = "0.0.0.0";  // UTF-8
        int port = 5000;
        int mtu = 1316;
    };
    // Milliseconds of a monotonic clock; the pacing reads it.
    using Clock = std::function<std::int64_t()>;

    class Pipe {
    public:
        Pipe();

        // Opens the writer on the pipeline description; false when it is open
        // already, the image type, codec, address or downscale level is not
        // one it can send, or the writer does not open.
        bool Open();
        void Close();
        bool IsOpened() const;
        // Hands the frame on when a frame period has passed since the last
        // one taken (or since the open), resized to the source size.
        void Push(const cv::Mat& image);
        // Taken only while the writer is closed.
        void SetSourceConfig(const SourceConfig& config);
        void SetNetworkConfig(const NetworkConfig& config);
        void SetFrameRate(int fps);

        SourceConfig Source() const;
        NetworkConfig Network() const;
        int Codec() const;
        // The description Open gives the writer (empty for an image type it
        // cannot send).
        std::string PipelineDescription() const;
        // Frames handed to the writer since the pipe was made.
        std::uint64_t FramesHandedOn() const;
        // Replaces the pacing clock (tests).
        void SetClock(Clock clock);

    private:
        struct Shared {
            mutable std::mutex mutex;
            cv::VideoWriter writer;
            Clock clock;
            std::int64_t lastTaken = 0;  // ms of clock when the last frame was taken
            std::uint64_t handedOn = 0;
            SourceConfig source;
            NetworkConfig network;
            // While Open describes the pipeline: the sender's local address and
            // the destination's IPv4 address.
            std::string bindAddress;
            std::string sendAddress;
            int codec = 0;
        };
        static std::string Describe(const Shared& s);
        std::shared_ptr<Shared> shared;
    };

    explicit ExternalStreamManager(QObject* parent = nullptr);
    ~ExternalStreamManager() override;

    // The named pipe, made with the initial values when it is absent.
    Pipe& GetPipe(const QString& name);

signals:
    void started(QString name);
    void stopped(QString name);
    void ipChanged(QString name, QString ip);
    void portChanged(QString name, int port);
    void mtuChanged(QString name, int mtu);
    void sourceSizeChanged(QString name, QSize size);
    void sourceDownscaleLevelChanged(QString name, int downscale);
    void sourceFrameRateChanged(QString name, int fps);

public:
    Q_INVOKABLE bool Start(QString name);
    Q_INVOKABLE bool Start(QString name, QString ip_addr, int port);
    Q_INVOKABLE void Stop(QString name);
    Q_INVOKABLE void StopAll();
    Q_INVOKABLE bool IsRunning(QString name);
    Q_INVOKABLE QStringList GetRegisteredPipeNames();
    Q_INVOKABLE void Push(QString name, cv::Mat image);
    Q_INVOKABLE QSize GetSourceSize(QString name);
    Q_INVOKABLE int GetSourceDownscaleLevel(QString name);
    Q_INVOKABLE void SetSourceSize(QString name, QSize size);
    Q_INVOKABLE void SetSourceDownscaleLevel(QString name, int downscale);
    Q_INVOKABLE int GetSourceFrameRate(QString name);
    Q_INVOKABLE void SetSourceFrameRate(QString name, int fps);
    Q_INVOKABLE void SetNetworkIpAddress(QString name, QString ip);
    Q_INVOKABLE void SetNetworkPort(QString name, int port);
    Q_INVOKABLE QString GetNetworkIpAddress(QString name);
    Q_INVOKABLE int GetNetworkPort(QString name);
    Q_INVOKABLE void SetAllPipesFrameRate(int framerate);
    Q_INVOKABLE void SetNetworkMtu(QString name, int mtu);
    Q_INVOKABLE int GetNetworkMtu(QString name);
    Q_INVOKABLE QString GetSdpString(QString name);

private:
    // The named pipe, or null after logging the unknown name.
    Pipe* Find(const QString& name);
    // Replaces one source value and emits `signal` when it differs.
    template <class Value, class Signal>
    void ChangeSource(const QString& name, Value SourceConfig::*field, Value value, Signal signal);
    template <class Value, class Signal>
    void ChangeNetwork(const QString& name, Value NetworkConfig::*field, Value value, Signal signal);

    std::map<QString, Pipe> pipes;
};
