#pragma once
// GrpcServer: puts the remote API on the network (QML's "server"). Builds a
// gRPC server on "<ip>:<port>" with both services (unary calls on the
// callback API, streams synchronous), HalometerImpl
// and SystemImpl, and keeps its own thread blocked in the server's wait while
// it runs. The address is 127.0.0.1 unless the application's settings name
// another; the credentials are plain text, so a server on any other address
// logs that it accepts unauthenticated calls. The port is bound exclusively:
// a port another server holds makes the start fail.
//
// States: stopped (no server, thread not running) and running (server built,
// thread in its wait). Start while running and Stop while stopped do nothing.
//
// Threads: the object lives on the GUI thread; Start, Stop and the accessors
// are also called from the application's worker and gRPC handler threads, and
// are serialised by `mutex`, which is never held while the server shuts down
// or a signal is emitted. runningChanged arrives on the GUI thread.
// Ownership: owns both services and the server; the application objects that
// Init hands on are borrowed (the camera and profiler are shared).
// Failures: a server that cannot be built or bound logs "Failed to start
// server." at critical level and leaves the object stopped.

#include <QString>
#include <QThread>

#include <memory>
#include <mutex>

#include "app/remote/stream_gate.h"

// The services and the server are held by pointer, so that what includes this
// header (the shell, and with it most of the application) does not parse the
// generated gRPC code.
class BackendAccess;
class ExternalStreamManager;
class HalometerImpl;
class SystemImpl;
namespace grpc {
class Server;
}  // namespace grpc
namespace mirstad_sdk {
class BeamImageProfiler;
class TavricCamera;
}  // namespace mirstad_sdk

class GrpcServer : public QThread {
    Q_OBJECT
    Q_PROPERTY(QString ip READ ip WRITE SetIp NOTIFY ipChanged)
    Q_PROPERTY(int port READ port WRITE SetPort NOTIFY portChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit GrpcServer(QObject* parent = nullptr);
    // Stops a running server and waits for its thread.
    ~GrpcServer() override;

    // Hands the application's objects to both services; `log` is the log
    // emitter, whose changed(QDateTime, QString, QString) feeds the log stream.
    // Called once, before any start.
    void Init(BackendAccess* backend, std::shared_ptr<mirstad_sdk::TavricCamera> camera,
              std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler, ExternalStreamManager* pipes, QObject* log);

    // The streams open at once over both services (each holds a handler
    // thread while its client stays): the machine's hardware threads, at
    // least 8; one client takes at most a third of them (StreamGate). A
    // stream beyond either is refused with RESOURCE_EXHAUSTED. The unary
    // calls wait in the services' queues (CallQueue), which hold no thread.
    static int StreamsAtOnce();

    QString ip() const;
    void SetIp(QString ip);
    int port() const;
    void SetPort(int port);
    bool running() const;

signals:
    void ipChanged();
    void portChanged();
    void runningChanged();

public:
    Q_INVOKABLE void Start(QString ip, int port);
    Q_INVOKABLE void Start();
    // Ends the open streams, shuts the server down (calls in progress get
    // 50 ms), waits for the thread and releases the server.
    Q_INVOKABLE void Stop();

protected:
    void run() override;

private:
    StreamGate streams{StreamsAtOnce()};
    const std::unique_ptr<HalometerImpl> halometer;
    const std::unique_ptr<SystemImpl> system;
    mutable std::mutex mutex;
    std::shared_ptr<grpc::Server> server;  // guarded by mutex; empty while stopped
    QString ip_;                           // guarded by mutex
    int port_ = 0;                         // guarded by mutex
};
