#pragma once
// GrpcServer: the remote-access server (QML's "server"), a thread object with
// its address and port. Init binds it to the application, the camera, the
// profiler, the pipes and the log emitter; Start runs its thread, Stop ends it.
//
// This stand-in serves nothing: its thread runs an idle event loop between
// Start and Stop, so the application's start, stop and running state behave
// as they will with the services.
//
// Threads: the GUI thread and the remote handlers call it; `running` changes
// when the thread starts and when it finishes.
// Failures: none thrown.

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <mutex>

namespace mirstad_sdk {
class BeamImageProfiler;
class LogEmitter;
class TavricCamera;
}  // namespace mirstad_sdk
class ExternalStreamManager;

class GrpcServer : public QThread {
    Q_OBJECT
    Q_PROPERTY(QString ip READ ip WRITE setIp NOTIFY ipChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(bool running READ IsRunning NOTIFY runningChanged)

public:
    explicit GrpcServer(QObject* parent = nullptr);
    // Stops a running server first.
    ~GrpcServer() override;

    // Binds the services to the application and its objects; starts nothing.
    void Init(QObject* backend, std::shared_ptr<mirstad_sdk::TavricCamera> camera,
              std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler, ExternalStreamManager* pipes,
              mirstad_sdk::LogEmitter* log);

    QString ip() const;
    int port() const;
    void setIp(const QString& ip);
    void setPort(int port);

signals:
    void ipChanged();
    void portChanged();
    void runningChanged();

public slots:
    // Ignored while running; stores the address and the port, then Start().
    void Start(QString ip, int port);
    void Start();
    void Stop();
    bool IsRunning();

private:
    mutable std::mutex mutex_;  // guards ip_ and port_
    QString ip_ = QStringLiteral("127.0.0.1");
    int port_ = 50051;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera_;
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler_;
};
