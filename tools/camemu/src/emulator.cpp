/*
 * Runs a complete emulated camera behind the Emulator class, which forwards to EmulatorImpl. Start
 * builds the description, the register core, the frame source and the channels from the
 * configuration, connects them, and opens the control server last. Settings and faults given
 * earlier are held in EmulatorImpl and handed over there; later ones go to the layer concerned.
 * Stop halts the layers but keeps the objects, so statistics and features stay readable. After
 * set-up, registers and model are reached here under the core's mutex.
 */
#include "camemu/emulator.h"

#include <memory>

#include "bootstrap_registers.h"
#include "camera_core.h"
#include "camera_features.h"
#include "event_sensor_mode.h"
#include "frame_source.h"
#include "genicam_xml.h"
#include "gvcp_server.h"
#include "gvsp_streamer.h"
#include "message_channel.h"
#include "rdma_registers.h"
#include "rdma_stream_channel.h"
#include "tcp_stream_channel.h"

namespace tavric::camemu {

// Owns the layers, in construction order: core, frame source, message channel,
// streamer, control server; they are stopped in the reverse order.
class EmulatorImpl {
public:
    explicit EmulatorImpl(EmulatorConfig config) : config_(std::move(config)) {}

    // Returns true at once when already running. Failures before the first channel starts simply
    // return; later ones call Stop() to wind up what is running. error must not be null, which
    // Emulator::Start() ensures.
    bool Start(std::string* error) {
        if (running_) return true;
        const EventSensorConfig& events = config_.event_sensor;
        if (events.on) {
            *error = CheckEventSensorConfig(events);
            if (!error->empty()) return false;
            // The pattern's size replaces the configured one, so this must come before the core
            // and the frame source are built from config_.
            config_.sensor_width = events.pattern.width;
            config_.sensor_height = events.pattern.height;
        }
        xml_ = BuildDescription(Identity());
        std::vector<uint8_t> zip;
        if (!ZipDescription(xml_, &zip, error)) return false;
        core_ = std::make_unique<CameraCore>(config_, std::vector<uint8_t>(xml_.begin(), xml_.end()), std::move(zip));
        rdma_registers_ = std::make_unique<RdmaRegisters>(config_.rdma, &core_->model, &core_->stats.last_block_id);
        // Uses the same condition as Identity(), so that the register's value has its entry in the
        // description.
        if (config_.rdma != RdmaMode::kOff) core_->model.OfferRdmaTransport();
        {
            std::lock_guard<std::mutex> lock(core_->mutex);
            core_->registers.SetExtension(rdma_registers_.get());
            if (events.on) {
                event_registers_ = std::make_unique<EventSensorRegisters>(events);
                core_->registers.SetEventSensor(event_registers_.get());
            }
            core_->InitRegisters();
            core_->control_faults = control_faults_;  // faults set before Start
            // silent repeats the flag in control_faults, so a change to one must set the other, as
            // UpdateControlFaults() does.
            core_->silent = control_faults_.silent;
        }
        {
            // Stream faults have a mutex of their own, which SetStreamFaults() takes too.
            std::lock_guard<std::mutex> lock(core_->stream_faults_mutex);
            core_->stream_faults = stream_faults_;
        }
        source_ = std::make_unique<FrameSource>(config_.sensor_width, config_.sensor_height);
        source_->SetBeam(config_.beam);
        if (!config_.image_path.empty() && !source_->LoadImage(config_.image_path, error)) return false;
        messages_ = std::make_unique<MessageChannel>(*core_);
        // The setting is read at each call, so the event can be switched while streaming. The lock
        // ends before Post(). The streamer must not hold the core mutex when calling this, since
        // one thread cannot lock a std::mutex twice.
        streamer_ = std::make_unique<GvspStreamer>(*core_, *source_, [this](uint64_t block, uint64_t ts) {
            bool notify;
            {
                std::lock_guard<std::mutex> lock(core_->mutex);
                notify = core_->model.Settings().event_exposure_end;
            }
            if (notify) messages_->Post(kEventIdExposureEnd, block, ts, {});
        });
        if (events.on) {
            event_blocks_ = std::make_unique<EventBlockSource>(events.pattern);
            streamer_->SetEventSource(event_blocks_.get());
        }
        uint32_t address = 0;
        ParseIp(config_.address, &address);
        tcp_ = std::make_unique<TcpStreamChannel>(address);
        tcp_->SetFaults(tcp_faults_);
        // Without the port the camera streams over UDP only.
        std::string tcp_error;
        if (tcp_->Start(&tcp_error)) streamer_->SetTcpChannel(tcp_.get());
        if (config_.rdma != RdmaMode::kOff) {
            rdma_ = std::make_unique<RdmaStreamChannel>(*core_, *rdma_registers_, config_.rdma);
            rdma_->SetFaults(rdma_faults_);
            // The model and the description already offer RDMA by now, so a failure here ends
            // Start, unlike a missing TCP port.
            if (!rdma_->Start(error)) {
                Stop();
                return false;
            }
            streamer_->SetRdmaChannel(rdma_.get());
        }
        server_ = std::make_unique<GvcpServer>(*core_, *streamer_);
        // The server comes last, so that messages and streaming are ready before hosts are
        // answered. A failure skips the starts after it, yet Stop() still reaches all three
        // objects, so they must accept being stopped without having been started.
        if (!messages_->Start(error) || !streamer_->Start(error) || !server_->Start(error)) {
            Stop();
            return false;
        }
        running_ = true;
        return true;
    }

    // The control server goes first, so no new commands arrive while the rest stops. The message
    // channel goes last because the streamer's callback posts to it. The null checks allow a call
    // before Start or after a partial one.
    void Stop() {
        if (server_) server_->Stop();
        if (tcp_) tcp_->Stop();
        if (rdma_) rdma_->Stop();  // first: it wakes a stream thread blocked sending to it
        if (streamer_) streamer_->Stop();
        if (messages_) messages_->Stop();
        running_ = false;
    }

    // The description's identity, with the event-sensor mode's nodes when it is on.
    XmlIdentity Identity() const {
        XmlIdentity id{config_.vendor, config_.model, {}};
        if (config_.event_sensor.on) {
            EventSensorNodes nodes = EventSensorDescriptionNodes();
            id.extras.xml = std::move(nodes.xml);
            id.extras.members = std::move(nodes.members);
            id.extras.read_only = {"Width", "Height"};
        }
        if (config_.rdma != RdmaMode::kOff)
            id.extras.entries.push_back({"TransportStreamProtocol", "RDMA", kTransportRdma});
        return id;
    }

    // SetBeam() and LoadImage() update this, so a later Start uses their latest values.
    EmulatorConfig config_;
    std::string xml_;
    std::unique_ptr<EventSensorRegisters> event_registers_;  // event-sensor mode; before core_, outlives it
    std::unique_ptr<CameraCore> core_;
    // Declared before streamer_, so it is destroyed after the streamer that was given its address.
    std::unique_ptr<EventBlockSource> event_blocks_;
    std::unique_ptr<FrameSource> source_;
    std::unique_ptr<MessageChannel> messages_;
    std::unique_ptr<GvspStreamer> streamer_;
    std::unique_ptr<TcpStreamChannel> tcp_;
    std::unique_ptr<RdmaRegisters> rdma_registers_;  // the core's register extension
    std::unique_ptr<RdmaStreamChannel> rdma_;
    std::unique_ptr<GvcpServer> server_;
    bool running_ = false;
    StreamFaults stream_faults_;  // until Start: then the core holds them
    TcpStreamFaults tcp_faults_;
    RdmaStreamFaults rdma_faults_;
    ControlFaults control_faults_;
};

Emulator::Emulator(EmulatorConfig config) : impl_(std::make_unique<EmulatorImpl>(std::move(config))) {}

// Stops the layers while all of them still exist; the members are destroyed afterwards.
Emulator::~Emulator() { Stop(); }

bool Emulator::Start(std::string* error) {
    std::string ignored;
    return impl_->Start(error ? error : &ignored);
}

void Emulator::Stop() { impl_->Stop(); }

bool Emulator::IsRunning() const { return impl_->running_; }

void Emulator::SetBeam(const BeamParams& beam) {
    impl_->config_.beam = beam;
    if (impl_->source_) impl_->source_->SetBeam(beam);
}

// Before Start, true means that the path was noted, not that the image could be read; a file that
// cannot be loaded then makes Start fail.
bool Emulator::LoadImage(const std::string& path, std::string* error) {
    impl_->config_.image_path = path;
    if (!impl_->source_) return true;  // loaded by Start()
    std::string ignored;
    return impl_->source_->LoadImage(path, error ? error : &ignored);
}

// The copy in EmulatorImpl is what a later Start hands to its new core.
void Emulator::SetStreamFaults(const StreamFaults& faults) {
    impl_->stream_faults_ = faults;
    if (!impl_->core_) return;
    std::lock_guard<std::mutex> lock(impl_->core_->stream_faults_mutex);
    impl_->core_->stream_faults = faults;
}

void Emulator::SetTcpStreamFaults(const TcpStreamFaults& faults) {
    impl_->tcp_faults_ = faults;
    if (impl_->tcp_) impl_->tcp_->SetFaults(faults);
}

bool Emulator::TcpHostConnected() const { return impl_->tcp_ && impl_->tcp_->Connected(); }

void Emulator::SetRdmaStreamFaults(const RdmaStreamFaults& faults) {
    impl_->rdma_faults_ = faults;
    if (impl_->rdma_) impl_->rdma_->SetFaults(faults);
}

RdmaStreamStats Emulator::RdmaStats() const { return impl_->rdma_ ? impl_->rdma_->Stats() : RdmaStreamStats{}; }

bool Emulator::RdmaHostReady() const { return impl_->rdma_ && impl_->rdma_->HostReady(); }

// Before Start the change applies to the stored faults, without a lock. Afterwards it runs under
// the core mutex, so it must not call methods that take the same mutex, such as GetControlFaults()
// or ReadRegister(), or the thread would block itself.
void Emulator::UpdateControlFaults(const std::function<void(ControlFaults&)>& change) {
    if (!impl_->core_) {
        change(impl_->control_faults_);
        return;
    }
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    change(impl_->core_->control_faults);
    impl_->core_->silent = impl_->core_->control_faults.silent;
}

ControlFaults Emulator::GetControlFaults() const {
    if (!impl_->core_) return impl_->control_faults_;
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    return impl_->core_->control_faults;
}

// Passes block 0, as no frame is involved. messages_ is created after core_, so testing it covers
// both.
bool Emulator::PostEvent(uint16_t event_id, const std::vector<uint8_t>& data) {
    if (!impl_->messages_) return false;
    return impl_->messages_->Post(event_id, 0, impl_->core_->Ticks(), data);
}

uint32_t Emulator::ReadRegister(uint32_t address) const {
    if (!impl_->core_) return 0;
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    if (address < bootstrap::kBlockSize) return impl_->core_->registers.Raw(address);
    uint32_t value = 0;
    impl_->core_->registers.ReadWord(address, &value);
    return value;
}

// Accepts every kind but Float: an enumeration gives its number, a command such as
// AcquisitionStart reads as 0. LineMode and other selected features are read for the current
// selector. On failure value is left untouched.
bool Emulator::FeatureInt(const std::string& name, int64_t* value) const {
    const FeatureSpec* s = FindFeature(name.c_str());
    if (!impl_->core_ || !s || s->kind == FeatureKind::Float) return false;
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    *value = impl_->core_->model.Int(s->id);
    return true;
}

bool Emulator::FeatureFloat(const std::string& name, double* value) const {
    const FeatureSpec* s = FindFeature(name.c_str());
    if (!impl_->core_ || !s || s->kind != FeatureKind::Float) return false;
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    *value = impl_->core_->model.Float(s->id);
    return true;
}

bool Emulator::FeatureEnum(const std::string& name, std::string* entry) const {
    const FeatureSpec* s = FindFeature(name.c_str());
    if (!impl_->core_ || !s || s->kind != FeatureKind::Enumeration) return false;
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    const int64_t value = impl_->core_->model.Int(s->id);
    // RDMA is named here rather than looked up in the table. A value without a name clears entry
    // and returns false, whereas the return above leaves entry alone.
    const char* e =
        s->id == FeatureId::TransportStreamProtocol && value == kTransportRdma ? "RDMA" : EntryName(*s, value);
    *entry = e ? e : "";
    return e != nullptr;
}

// Before Start the text is built anew on each call; afterwards it is the one given to the core.
std::string Emulator::Xml() const { return impl_->xml_.empty() ? BuildDescription(impl_->Identity()) : impl_->xml_; }

std::string Emulator::FirstUrl() const {
    if (!impl_->core_) return {};
    std::lock_guard<std::mutex> lock(impl_->core_->mutex);
    return impl_->core_->registers.String(bootstrap::kFirstUrl, bootstrap::kUrlSize);
}

// The counters are copied one after another without a lock, so during streaming they may belong to
// slightly different moments.
EmulatorStats Emulator::Stats() const {
    EmulatorStats s;
    if (!impl_->core_) return s;
    const AtomicStats& a = impl_->core_->stats;
    s.gvcp_requests = a.gvcp_requests;
    s.gvcp_replies = a.gvcp_replies;
    s.frames_sent = a.frames_sent;
    s.frames_rendered = impl_->source_ ? impl_->source_->Renders() : 0;
    s.packets_sent = a.packets_sent;
    s.packets_dropped = a.packets_dropped;
    s.resend_requests = a.resend_requests;
    s.packets_resent = a.packets_resent;
    s.test_packets = a.test_packets;
    s.actions_executed = a.actions_executed;
    s.events_sent = a.events_sent;
    s.events_acknowledged = a.events_acknowledged;
    s.heartbeat_expiries = a.heartbeat_expiries;
    s.last_block_id = a.last_block_id;
    s.packet_spacing_ns = a.packet_spacing_ns;
    return s;
}

// n is a total since the core was built, not a number of further frames: with 20 sent, waiting for
// 5 more takes n = 25. A total already reached returns at once. False means a timeout or that
// Start has not yet built the core.
bool Emulator::WaitForFrames(uint64_t n, std::chrono::milliseconds timeout) const {
    if (!impl_->core_) return false;
    CameraCore& core = *impl_->core_;
    std::unique_lock<std::mutex> lock(core.frames_mutex);
    return core.frames_cv.wait_for(lock, timeout, [&] { return core.stats.frames_sent >= n; });
}

std::string Emulator::ControllerAddress() const {
    return impl_->server_ ? impl_->server_->ControllerAddress() : std::string();
}

}  // namespace tavric::camemu
