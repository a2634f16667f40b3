#pragma once
// ExternalStreamManager: the application's video pipes (QML's "pipes"), a map
// from pipe name to pipe, each with its source (size, downscale level, frame
// rate, image type) and network (address, port, RTP packet size) values.
//
// This stand-in keeps the values and their change signals, opens and closes
// pipes and counts the frames pushed into an open pipe; it encodes and sends
// nothing, so GetSdpString describes a stream that no packet carries.
//
// Threads: the setters, Start and Stop run on the GUI thread, the worker and
// gRPC handler threads; Pipe::Push on the camera's acquisition thread. Each
// pipe's state is guarded by its own mutex. The map is filled at start-up,
// before these threads use it.
// Failures: an unknown name is logged critical ("Cannot find registered
// pipeline '" name "'.") and gives the default of the method's result.

#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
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
        int downscaleLevel = 0;  // sent at width and height / 2^level
        int frameRate = 0;
        int imageType = 16;  // CV_8UC3
    };
    struct NetworkConfig {
        std::string ip = "0.0.0.0";  // UTF-8
        int port = 5000;
        int mtu = 1316;
    };

    class Pipe {
    public:
        Pipe();

        bool Open();
        void Close();
        bool IsOpened() const;
        // Counts the frame while the pipe is open; empty frames are dropped.
        void Push(const cv::Mat& image);
        // Taken only while the pipe is closed.
        void SetSourceConfig(const SourceConfig& config);
        void SetNetworkConfig(const NetworkConfig& config);
        void SetFrameRate(int fps);

        SourceConfig Source() const;
        NetworkConfig Network() const;
        std::uint64_t FramesHandedOn() const;

    private:
        struct Shared {
            mutable std::mutex mutex;
            bool open = false;
            std::uint64_t handedOn = 0;
            SourceConfig source;
            NetworkConfig network;
        };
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
    Q_INVOKABLE void SetNetworkMtu(QString name, int mtu);
    Q_INVOKABLE int GetNetworkMtu(QString name);
    Q_INVOKABLE QString GetSdpString(QString name);

private:
    // The named pipe, or null after logging the unknown name.
    Pipe* Find(const QString& name);
    // Stores one source or network value of the named pipe; true when it
    // differed (the caller then emits its signal).
    template <class Config, class Value>
    bool Change(const QString& name, Value Config::*field, const Value& value);

    std::map<QString, Pipe> pipes;
};
