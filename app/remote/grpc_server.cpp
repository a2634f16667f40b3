#include "app/remote/grpc_server.h"

#include <QDebug>

#include <mutex>

GrpcServer::GrpcServer(QObject* parent) : QThread(parent) {
    connect(this, &QThread::started, this, &GrpcServer::runningChanged, Qt::DirectConnection);
    connect(this, &QThread::finished, this, &GrpcServer::runningChanged, Qt::DirectConnection);
}

GrpcServer::~GrpcServer() { Stop(); }

void GrpcServer::Init(QObject*, std::shared_ptr<mirstad_sdk::TavricCamera> camera,
                      std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler, ExternalStreamManager*,
                      mirstad_sdk::LogEmitter*) {
    camera_ = std::move(camera);
    profiler_ = std::move(profiler);
}

QString GrpcServer::ip() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ip_;
}

int GrpcServer::port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

void GrpcServer::setIp(const QString& ip) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ip_ == ip) return;
        ip_ = ip;
    }
    emit ipChanged();
}

void GrpcServer::setPort(int port) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (port_ == port) return;
        port_ = port;
    }
    emit portChanged();
}

void GrpcServer::Start(QString ip, int port) {
    if (isRunning()) return;
    setIp(ip);
    setPort(port);
    Start();
}

void GrpcServer::Start() {
    if (isRunning()) return;
    qInfo().noquote() << "Server listening on " + ip() + ":" + QString::number(port());
    start();
}

void GrpcServer::Stop() {
    if (!isRunning()) return;
    quit();
    wait();
}

bool GrpcServer::IsRunning() { return isRunning(); }
