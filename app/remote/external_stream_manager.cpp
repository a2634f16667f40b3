#include "app/remote/external_stream_manager.h"

#include <QDebug>

#include <type_traits>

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

template <class Config, class Value>
bool ExternalStreamManager::Change(const QString& name, Value Config::*field, const Value& value) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return false;
    if constexpr (std::is_same_v<Config, SourceConfig>) {
        SourceConfig source = pipe->Source();
        if (source.*field == value) return false;
        source.*field = value;
        pipe->SetSourceConfig(source);
    } else {
        NetworkConfig network = pipe->Network();
        if (network.*field == value) return false;
        network.*field = value;
        pipe->SetNetworkConfig(network);
    }
    return true;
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
    if (Change(name, &SourceConfig::downscaleLevel, downscale)) emit sourceDownscaleLevelChanged(name, downscale);
}

int ExternalStreamManager::GetSourceFrameRate(QString name) {
    Pipe* pipe = Find(name);
    return pipe != nullptr ? pipe->Source().frameRate : 0;
}

void ExternalStreamManager::SetSourceFrameRate(QString name, int fps) {
    if (Change(name, &SourceConfig::frameRate, fps)) emit sourceFrameRateChanged(name, fps);
}

void ExternalStreamManager::SetNetworkIpAddress(QString name, QString ip) {
    if (Change(name, &NetworkConfig::ip, ip.toStdString())) emit ipChanged(name, ip);
}

void ExternalStreamManager::SetNetworkPort(QString name, int port) {
    if (Change(name, &NetworkConfig::port, port)) emit portChanged(name, port);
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
    if (Change(name, &NetworkConfig::mtu, mtu)) emit mtuChanged(name, mtu);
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
