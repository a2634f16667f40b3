#pragma once
// ExternalStreamManager: the application's video pipes (QML's "pipes"). Each
// named pipe encodes the frames pushed into it as H.264 (openh264enc), packs
// them into RTP and sends them by UDP to one address, through a GStreamer
// pipeline fed by its appsrc; GetSdpString describes the stream for a
// receiver. The application registers "Raw" and "Profiled".
//
// A pipe is closed or open (its pipeline plays). While it is open its settings
// stay as they are: the setters still emit their change signal but keep the
// stored value. The frame rate is the one the pipe declares (its caps and the
// SDP's "a=framerate"): the application gives it the camera's current rate.
// Pushed frames are paced to it (on average no more than that rate, a frame
// up to half a period early still taken), resized to the source size and
// stamped with the time they were taken (the pacing clock since the open), so
// a player keeps the camera's real time even when the camera's rate changes
// while the pipe runs; the downscale level is applied inside the pipeline.
//
// Each open pipe has a sender thread of its own, which makes the frame it was
// handed (PushMade: the picture is made there, off the caller's thread),
// resizes and sends it; a frame pushed while the sender is still busy with
// the previous one is passed over, so the pipe takes the frames it can keep
// up with and never holds up the thread that pushes (the camera's).
//
// Threads: Start, Stop and the setters run on the GUI thread, the application's
// worker and gRPC handler threads; Pipe::Push and PushMade run on the camera's
// acquisition thread. Each pipe's pipeline, settings and pacing clock are
// guarded by the pipe's own mutex, held while opening and closing; Push only
// tries it, so a frame arriving while the pipe opens or closes is dropped
// instead of stalling the acquisition. The hand-over to the sender has a lock
// of its own (frameMutex), never held while a frame is made or sent. The map
// of pipes is filled once, at start-up, before any of these threads use it.
// Ownership: the map owns the pipe records; a record's address stays valid
// until the manager is destroyed. Copies of a record share its pipeline.
// Failures: an unknown name is logged critical ("Cannot find registered
// pipeline '" name "'.") and gives the default of the method's result; a pipe
// that cannot open logs "Failed to open stream pipeline: ".

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "app/analysis/cv_metatypes.h"

class ExternalStreamManager : public QObject {
    Q_OBJECT

public:
    struct SourceConfig {
        int width = 0;
        int height = 0;
        int downscaleLevel = 0;  // sent at width and height / 2^level, 0 to 4
        int frameRate = 0;       // declared rate and pacing
        int imageType = 16;      // CV_8UC3 (BGR) or CV_8UC1 (0)
    };
    struct NetworkConfig {
        std::string ip = "0.0.0.0";  // UTF-8
        int port = 5000;
        int mtu = 1316;
    };
    // Milliseconds of a monotonic clock; the pacing and the time stamps read it.
    using Clock = std::function<std::int64_t()>;
    // Makes the frame to send, on the pipe's sender thread.
    using Maker = std::function<cv::Mat()>;

    class Pipe {
    public:
        Pipe();

        // Builds the pipeline on its description and plays it; false when it
        // is open already, the image type, codec, address or downscale level
        // is not one it can send, no route reaches the address, or the
        // pipeline does not play.
        bool Open();
        // Ends the sender (a frame being made is finished first) and the pipeline.
        void Close();
        bool IsOpened() const;
        // Hands the frame on when it is due by the pacing (see above) and
        // the sender is free. The pixels
        // are shared, not copied: the caller does not change them afterwards.
        void Push(const cv::Mat& image);
        // The same for a frame that `make` makes on the sender thread.
        void PushMade(Maker make);
        // Taken only while the pipe is closed.
        void SetSourceConfig(const SourceConfig& config);
        void SetNetworkConfig(const NetworkConfig& config);
        void SetFrameRate(int fps);

        SourceConfig Source() const;
        NetworkConfig Network() const;
        int Codec() const;
        // The description Open builds the pipeline on (empty for an image
        // type it cannot send).
        std::string PipelineDescription() const;
        // Frames sent since the pipe was made.
        std::uint64_t FramesHandedOn() const;
        // Frames due by the pacing that came while the sender was busy.
        std::uint64_t FramesPassedOver() const;
        // Waits until the sender has sent what it was handed; false after
        // `timeout` (tests).
        bool WaitSent(std::chrono::milliseconds timeout) const;
        // Replaces the pacing clock (tests).
        void SetClock(Clock clock);

    private:
        struct Shared;
        static std::string Describe(const Shared& s);
        static void Send(Shared& s);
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
    // Push of a frame the pipe makes on its sender thread.
    void PushMade(const QString& name, Maker make);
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
