/*
 * Gives the rest of the application a by-name interface to the video pipes. Calls that name a pipe
 * look its record up in the map through Find, then read or change it through Pipe's own locked
 * methods. Settings travel as whole copies: a setter fetches the configuration, alters it, hands
 * it back and then emits its signal. They have to be in place before Start, because an open pipe
 * does not take new ones. Frames bypass the settings and go straight to the pipe, whose sender
 * thread does the slow work.
 */
#include "app/remote/external_stream_manager.h"

#include <QDebug>

ExternalStreamManager::ExternalStreamManager(QObject* parent) : QObject(parent) {}

// An open pipe's sender thread ends with its pipe, quietly.
ExternalStreamManager::~ExternalStreamManager() {
    // Close joins the sender thread, which works on the record's shared state, so the threads have
    // ended before the map goes.
    for (auto& entry : pipes) entry.second.Close();
}

// Unlike Find, an unknown name adds a pipe here. That changes the map, which the other methods
// read without a lock, so new names belong to start-up.
ExternalStreamManager::Pipe& ExternalStreamManager::GetPipe(const QString& name) { return pipes[name]; }

ExternalStreamManager::Pipe* ExternalStreamManager::Find(const QString& name) {
    auto it = pipes.find(name);
    if (it != pipes.end()) return &it->second;
    qCritical().noquote() << "Cannot find registered pipeline '" + name + "'.";
    return nullptr;
}

bool ExternalStreamManager::Start(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return false;
    const NetworkConfig network = pipe->Network();
    // Open also returns false for a pipe that is already open: a second Start logs the failure,
    // emits nothing and leaves the running stream alone.
    if (!pipe->Open()) {
        qCritical().noquote() << QStringLiteral("Failed to open stream pipeline: %1, %2:%3")
                                     .arg(name, QString::fromStdString(network.ip))
                                     .arg(network.port);
        return false;
    }
    qInfo().noquote() << QStringLiteral("Stream pipeline opened: %1, %2:%3")
                             .arg(name, QString::fromStdString(network.ip))
                             .arg(network.port);
    qDebug() << "SDP";
    qDebug() << GetSdpString(name);
    // Open has released the pipe's mutex by now, so a directly connected slot may query this pipe
    // without deadlock.
    emit started(name);
    return true;
}

bool ExternalStreamManager::Start(QString name, QString ip_addr, int port) {
    // Checked first so that an unknown name is logged once, not by both setters and Start as well.
    // To move a running stream, call Stop beforehand: an open pipe keeps its old address and port,
    // and Start then returns false.
    if (Find(name) == nullptr) return false;
    SetNetworkIpAddress(name, ip_addr);
    SetNetworkPort(name, port);
    return Start(name);
}

// A registered pipe that was already closed still gets the log line and the stopped signal, so
// StopAll emits it for every registered pipe.
void ExternalStreamManager::Stop(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    pipe->Close();
    const NetworkConfig network = pipe->Network();
    qInfo().noquote() << QStringLiteral("Stream pipeline closed: %1, %2:%3")
                             .arg(name, QString::fromStdString(network.ip))
                             .arg(network.port);
    emit stopped(name);
}

void ExternalStreamManager::StopAll() {
    for (const auto& entry : pipes) Stop(entry.first);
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

void ExternalStreamManager::PushMade(const QString& name, Maker make) {
    if (Pipe* pipe = Find(name)) pipe->PushMade(std::move(make));
}

QSize ExternalStreamManager::GetSourceSize(QString name) {
    Pipe* pipe = Find(name);
    // QSize() is invalid (-1 x -1), which differs from the 0 x 0 of a registered pipe whose size
    // was not set yet.
    if (pipe == nullptr) return QSize();
    const SourceConfig source = pipe->Source();
    return QSize(source.width, source.height);
}

int ExternalStreamManager::GetSourceDownscaleLevel(QString name) {
    Pipe* pipe = Find(name);
    return pipe == nullptr ? 1 : pipe->Source().downscaleLevel;
}

int ExternalStreamManager::GetSourceFrameRate(QString name) {
    Pipe* pipe = Find(name);
    // The fallback looks like an ordinary rate, so only Find's log entry reveals an unknown name.
    return pipe == nullptr ? 21 : pipe->Source().frameRate;
}

QString ExternalStreamManager::GetNetworkIpAddress(QString name) {
    Pipe* pipe = Find(name);
    return pipe == nullptr ? QString() : QString::fromStdString(pipe->Network().ip);
}

int ExternalStreamManager::GetNetworkPort(QString name) {
    Pipe* pipe = Find(name);
    return pipe == nullptr ? 0 : pipe->Network().port;
}

int ExternalStreamManager::GetNetworkMtu(QString name) {
    Pipe* pipe = Find(name);
    return pipe == nullptr ? 0 : pipe->Network().mtu;
}

// Compares with the stored value, not the last one requested. With 30 stored in an open pipe,
// asking for 25 emits the signal but leaves 30, and asking for 25 again emits it again. The signal
// callable runs before the return, so it may capture the caller's locals by reference.
template <class Value, class Signal>
void ExternalStreamManager::ChangeSource(const QString& name, Value SourceConfig::*field, Value value, Signal signal) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    SourceConfig source = pipe->Source();
    if (source.*field == value) return;
    source.*field = value;
    pipe->SetSourceConfig(source);
    signal();
}

template <class Value, class Signal>
void ExternalStreamManager::ChangeNetwork(const QString& name, Value NetworkConfig::*field, Value value,
                                          Signal signal) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return;
    NetworkConfig network = pipe->Network();
    if (network.*field == value) return;
    network.*field = value;
    pipe->SetNetworkConfig(network);
    signal();
}

// Width and height change together, so that a new size emits one signal and no half-changed size
// is stored.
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

// The range is checked by Open, not here. A 1920 x 1080 source at level 2 is divided by 4 and sent
// as 480 x 270.
void ExternalStreamManager::SetSourceDownscaleLevel(QString name, int downscale) {
    ChangeSource(name, &SourceConfig::downscaleLevel, downscale,
                 [&] { emit sourceDownscaleLevelChanged(name, downscale); });
}

void ExternalStreamManager::SetSourceFrameRate(QString name, int fps) {
    ChangeSource(name, &SourceConfig::frameRate, fps, [&] { emit sourceFrameRateChanged(name, fps); });
}

void ExternalStreamManager::SetNetworkIpAddress(QString name, QString ip) {
    // Any text is stored; Open later refuses what is not a plain host name or IPv4 address.
    ChangeNetwork(name, &NetworkConfig::ip, ip.toStdString(), [&] { emit ipChanged(name, ip); });
}

void ExternalStreamManager::SetNetworkPort(QString name, int port) {
    ChangeNetwork(name, &NetworkConfig::port, port, [&] { emit portChanged(name, port); });
}

void ExternalStreamManager::SetNetworkMtu(QString name, int mtu) {
    ChangeNetwork(name, &NetworkConfig::mtu, mtu, [&] { emit mtuChanged(name, mtu); });
}

void ExternalStreamManager::SetAllPipesFrameRate(int framerate) {
    // Goes to the pipes directly, so no sourceFrameRateChanged is emitted, and open pipes keep
    // their rate.
    for (auto& entry : pipes) entry.second.SetFrameRate(framerate);
}

QString ExternalStreamManager::GetSdpString(QString name) {
    Pipe* pipe = Find(name);
    if (pipe == nullptr) return QString();
    const NetworkConfig network = pipe->Network();
    const int fps = pipe->Source().frameRate;
    // Payload type 96 is the default of rtph264pay, which the pipeline leaves unset; the m= and
    // rtpmap lines must both follow if that changes. 90000 is the RTP clock rate for H.264, not a
    // bit rate.
    const std::string sdp = "v=0\no=- 0 0 IN IP4 " + network.ip + "\ns=MIRSTAD Halo Meter\nc=IN IP4 " + network.ip +
                            "\nt=0 0\nm=video " + std::to_string(network.port) +
                            " RTP/AVP 96\na=rtpmap:96 H264/90000\na=framerate:" + std::to_string(fps) + "\na=recvonly";
    return QString::fromStdString(sdp);
}

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_external_stream_manager.cpp"
