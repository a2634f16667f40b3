#include "app/remote/external_stream_manager.h"

#include <QDebug>

ExternalStreamManager::Pipe::Pipe() : shared(std::make_shared<Shared>()) {}

bool ExternalStreamManager::Pipe::Open() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->open) return false;
    shared->open = true;
    return true;
}

void ExternalStreamManager::Pipe::Close() {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->open = false;
}

bool ExternalStreamManager::Pipe::IsOpened() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->open;
}

void ExternalStreamManager::Pipe::Push(const cv::Mat& image) {
    if (image.empty()) return;
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->open) ++shared->handedOn;
}

void ExternalStreamManager::Pipe::SetSourceConfig(const SourceConfig& config) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->open) shared->source = config;
}

void ExternalStreamManager::Pipe::SetNetworkConfig(const NetworkConfig& config) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->open) shared->network = config;
}

void ExternalStreamManager::Pipe::SetFrameRate(int fps) {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (!shared->open) shared->source.frameRate = fps;
}

ExternalStreamManager::SourceConfig ExternalStreamManager::Pipe::Source() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->source;
}

ExternalStreamManager::NetworkConfig ExternalStreamManager::Pipe::Network() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->network;
}

std::uint64_t ExternalStreamManager::Pipe::FramesHandedOn() const {
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->handedOn;
}

ExternalStreamManager::ExternalStreamManager(QObject* parent) : QObject(parent) {}

ExternalStreamManager::~ExternalStreamManager() = default;

ExternalStreamManager::Pipe& ExternalStreamManager::GetPipe(const QString& name) { return pipes[name]; }

ExternalStreamManager::Pipe* ExternalStreamManager::Find(const QString& name) {
    auto it = pipes.find(name);
    if (it != pipes.end()) return &it->second;
    qCritical().noquote() << QStringLiteral("Cannot find registered pipeline '") + name + QStringLiteral("'.");
    return nullptr;
}

bool ExternalStreamManager::Start(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return false;
    if (!pipe->Open()) {
        qCritical().noquote() << "Failed to open stream pipeline: " + name;
        return false;
    }
    qInfo().noquote() << "Stream pipeline opened: " + name;
    emit started(name);
    return true;
}

bool ExternalStreamManager::Start(QString name, QString ip_addr, int port) {
    SetNetworkIpAddress(name, ip_addr);
    SetNetworkPort(name, port);
    return Start(name);
}

void ExternalStreamManager::Stop(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    pipe->Close();
    const NetworkConfig network = pipe->Network();
    qInfo().noquote() << "Stream pipeline closed: " + name + "," + QString::fromStdString(network.ip) + ":" +
                             QString::number(network.port);
    emit stopped(name);
}

void ExternalStreamManager::StopAll() {
    for (auto& [name, pipe] : pipes)
        if (pipe.IsOpened()) Stop(name);
}

bool ExternalStreamManager::IsRunning(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr && pipe->IsOpened();
}

QStringList ExternalStreamManager::GetRegisteredPipeNames() {
    QStringList names;
    for (const auto& entry : pipes) names << entry.first;
    return names;
}

void ExternalStreamManager::Push(QString name, cv::Mat image) {
    if (Pipe* pipe = Find(name)) pipe->Push(image);
}

QSize ExternalStreamManager::GetSourceSize(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return {};
    const SourceConfig source = pipe->Source();
    return QSize(source.width, source.height);
}

int ExternalStreamManager::GetSourceDownscaleLevel(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr ? pipe->Source().downscaleLevel : 0;
}

void ExternalStreamManager::SetSourceSize(QString name, QSize size) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    SourceConfig source = pipe->Source();
    if (source.width == size.width() && source.height == size.height()) return;
    source.width = size.width();
    source.height = size.height();
    pipe->SetSourceConfig(source);
    emit sourceSizeChanged(name, size);
}

void ExternalStreamManager::SetSourceDownscaleLevel(QString name, int downscale) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    SourceConfig source = pipe->Source();
    if (source.downscaleLevel == downscale) return;
    source.downscaleLevel = downscale;
    pipe->SetSourceConfig(source);
    emit sourceDownscaleLevelChanged(name, downscale);
}

int ExternalStreamManager::GetSourceFrameRate(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr ? pipe->Source().frameRate : 0;
}

void ExternalStreamManager::SetSourceFrameRate(QString name, int fps) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr || pipe->Source().frameRate == fps) return;
    pipe->SetFrameRate(fps);
    emit sourceFrameRateChanged(name, fps);
}

void ExternalStreamManager::SetNetworkIpAddress(QString name, QString ip) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    NetworkConfig network = pipe->Network();
    if (network.ip == ip.toStdString()) return;
    network.ip = ip.toStdString();
    pipe->SetNetworkConfig(network);
    emit ipChanged(name, ip);
}

void ExternalStreamManager::SetNetworkPort(QString name, int port) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    NetworkConfig network = pipe->Network();
    if (network.port == port) return;
    network.port = port;
    pipe->SetNetworkConfig(network);
    emit portChanged(name, port);
}

QString ExternalStreamManager::GetNetworkIpAddress(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr ? QString::fromStdString(pipe->Network().ip) : QString();
}

int ExternalStreamManager::GetNetworkPort(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr ? pipe->Network().port : 0;
}

void ExternalStreamManager::SetNetworkMtu(QString name, int mtu) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    NetworkConfig network = pipe->Network();
    if (network.mtu == mtu) return;
    network.mtu = mtu;
    pipe->SetNetworkConfig(network);
    emit mtuChanged(name, mtu);
}

int ExternalStreamManager::GetNetworkMtu(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr ? pipe->Network().mtu : 0;
}

QString ExternalStreamManager::GetSdpString(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return {};
    const NetworkConfig network = pipe->Network();
    const QString ip = QString::fromStdString(network.ip);
    return QStringLiteral(
               "v=0\r\no=- 0 0 IN IP4 %1\r\ns=%2\r\nc=IN IP4 %1\r\nt=0 0\r\nm=video %3 RTP/AVP 96\r\n"
               "a=rtpmap:96 H264/90000\r\n")
        .arg(ip, name)
        .arg(network.port);
}
