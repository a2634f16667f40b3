/*
 * Serves the camera's GVCP control channel over UDP on one thread. Run polls the sockets and
 * passes datagrams to Handle, which lets Decide work out the outcome under the core lock and Act
 * carry it out after the lock is released. Answers wait in scheduled_ until due, and the heartbeat
 * is checked between rounds. The core mutex guards controller_ and the registers and is not
 * recursive, so methods that lock it must not be called while it is held. Stop joins the thread
 * before closing the sockets.
 */
#include "gvcp_server.h"

#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bootstrap_registers.h"
#include "event_sensor_mode.h"
#include "gvcp_protocol.h"
#include "wire.h"

namespace tavric::camemu {
namespace {

constexpr auto kResetTime = std::chrono::milliseconds(200);
// Announced in the PENDING_ACK of a reset; longer than kResetTime, so the final answer is due
// within the time the host was told to wait.
constexpr uint16_t kResetAnnounceMs = 1000;
constexpr size_t kDiscoveryAckSize = 248;
constexpr size_t kForceIpSize = 56;

// Control-channel trace on stderr when TAVRIC_CAMEMU_TRACE is set.
bool TraceOn() {
    static const bool on = std::getenv("TAVRIC_CAMEMU_TRACE") != nullptr;
    return on;
}

// Logs the status that was decided, before a fault drops or delays the answer. Repeated requests
// and resends do not get this far.
void Trace(const gvcp::CommandHeader& h, const Endpoint& from, uint16_t status) {
    if (!TraceOn()) return;
    std::fprintf(stderr, "camemu gvcp: %s from %s:%u -> %s\n", gvcp::ToString(h).c_str(), IpText(from.ip).c_str(),
                 from.port, gvcp::StatusName(status));
}

// An acknowledge starts with the status where a command has its key byte. The length counts the
// payload alone: a READREG answer with one register has length 4 in a 12-byte datagram. The caller
// appends the payload.
std::vector<uint8_t> AckHeader(uint16_t status, uint16_t answer, size_t length, uint16_t ack_id) {
    std::vector<uint8_t> out;
    wire::Writer w(&out);
    w.U16(status);
    w.U16(answer);
    w.U16(uint16_t(length));
    w.U16(ack_id);
    return out;
}

// Sets an interface's primary address and mask (FORCEIP on a real network).
bool SetInterfaceAddress(const std::string& name, uint32_t ip, uint32_t mask) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    // req is zeroed and the last byte is left out, so the name stays terminated even when it is
    // cut.
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    auto* a = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(ip);
    bool ok = ioctl(fd, SIOCSIFADDR, &req) == 0;
    // Address and mask share storage in ifreq, so the family set above still holds. The mask comes
    // second because Linux resets it to a default when the address is set.
    a->sin_addr.s_addr = htonl(mask);
    ok = ok && ioctl(fd, SIOCSIFNETMASK, &req) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

GvcpServer::GvcpServer(CameraCore& core, StreamActions& stream) : core_(core), stream_(stream) {}

// The thread uses this object, so it must be joined before the members go.
GvcpServer::~GvcpServer() { Stop(); }

// Opens the new set of sockets first and swaps them in only when all could be
// bound, so a camera that cannot move keeps answering where it is.
bool GvcpServer::OpenSockets(uint32_t ip, std::string* error) {
    const uint16_t port = core_.config.gvcp_port;
    UdpSocket unicast, broadcast, subnet_broadcast;
    if (!unicast.Open(ip, port, true, error)) return false;
    // On a loopback address the camera stays off the network: no broadcast sockets.
    const bool loopback = (ip >> 24) == 127;
    // A socket bound to any address receives broadcasts as well; one bound to a specific address
    // does not and needs the extra sockets.
    if (ip != 0 && !loopback) {
        std::string ignored;
        if (!broadcast.Open(INADDR_BROADCAST, port, true, error)) return false;
        uint32_t mask = 0;
        {
            std::lock_guard<std::mutex> lock(core_.mutex);
            mask = core_.registers.Raw(bootstrap::kCurrentMask);
        }
        // With a 24-bit mask the last octet becomes 255. A zero mask would give the general
        // broadcast address and a full mask the camera's own, both bound already. A failure is
        // tolerated, unlike those above.
        if (mask != 0 && mask != 0xFFFFFFFF) subnet_broadcast.Open(ip | ~mask, port, true, &ignored);
    }
    unicast_.Swap(unicast);
    broadcast_.Swap(broadcast);
    subnet_broadcast_.Swap(subnet_broadcast);
    bound_ip_ = ip;
    return true;
}

// The thread starts last, so Run finds the sockets and the wake descriptor ready. If eventfd
// fails, the sockets stay open until Stop or the destructor closes them.
bool GvcpServer::Start(std::string* error) {
    uint32_t ip = 0;
    if (!ParseIp(core_.config.address, &ip)) {
        *error = "not an IPv4 address: " + core_.config.address;
        return false;
    }
    if (!OpenSockets(ip, error)) return false;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        *error = "eventfd failed";
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// Can be called again, or without a successful Start: a thread that is not joinable and a negative
// descriptor are skipped.
void GvcpServer::Stop() {
    if (thread_.joinable()) {
        uint64_t one = 1;
        // Makes poll in Run return at once; the thread then ends without sending replies still
        // queued.
        ssize_t n = write(wake_fd_, &one, sizeof one);
        (void)n;
        // Run polls the descriptors closed below, so it must have ended first.
        thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    unicast_.Close();
    broadcast_.Close();
    subnet_broadcast_.Close();
}

std::string GvcpServer::ControllerAddress() const {
    std::lock_guard<std::mutex> lock(core_.mutex);
    if (!controller_.active) return {};
    return IpText(controller_.endpoint.ip) + ":" + std::to_string(controller_.endpoint.port);
}

// Caps the sleep at 50 ms so the heartbeat is checked even without traffic; a reply due in 20 ms
// shortens it to 20. An overdue reply gives a past time, which Run turns into a zero wait.
GvcpServer::Clock::time_point GvcpServer::NextWake() const {
    Clock::time_point next = Clock::now() + std::chrono::milliseconds(50);
    for (const auto& r : scheduled_) next = std::min(next, r.due);
    return next;
}

void GvcpServer::Run() {
    std::vector<uint8_t> buf(2048);
    for (;;) {
        // Rounds down to whole milliseconds: a reply due in 0.4 ms makes poll return at once, and
        // the loop spins until it is due rather than sending it late.
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(NextWake() - Clock::now());
        pollfd fds[4] = {{wake_fd_, POLLIN, 0},
                         {unicast_.fd(), POLLIN, 0},
                         {broadcast_.fd(), POLLIN, 0},
                         {subnet_broadcast_.fd(), POLLIN, 0}};
        ::poll(fds, 4, int(std::max<int64_t>(0, wait.count())));
        if (fds[0].revents & POLLIN) return;
        for (int i = 1; i < 4; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            // A reference to the member, not a copy: Handle may swap in new sockets after a
            // FORCEIP, and the burst then goes on with the new one.
            const UdpSocket& s = i == 1 ? unicast_ : i == 2 ? broadcast_ : subnet_broadcast_;
            // Limits how long one busy socket can hold up the other sockets, the due replies and
            // the heartbeat.
            for (int burst = 0; burst < 64; ++burst) {
                Endpoint from;
                uint32_t local = 0;
                int ifindex = 0;
                long n = s.Receive(buf.data(), buf.size(), &from, &local, &ifindex);
                if (n < 0) break;
                Handle(buf.data(), size_t(n), from, local, ifindex);
            }
        }
        SendDueReplies();
        CheckHeartbeat();
    }
}

void GvcpServer::RebindIfMoved() {
    if (!pending_rebind_) return;
    // Cleared before trying, so a failed move is not tried again with every command.
    pending_rebind_ = false;
    uint32_t ip;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        ip = core_.registers.Raw(bootstrap::kCurrentIp);
    }
    std::string error;
    // Bound to any address, the camera already hears its new one. OpenSockets takes the core lock
    // itself, so the scope above has to end first.
    if (bound_ip_ != 0 && ip != bound_ip_ && !OpenSockets(ip, &error) && TraceOn())
        std::fprintf(stderr, "camemu gvcp: still serving on %s: %s\n", IpText(bound_ip_).c_str(), error.c_str());
}

// Answers leave through the interface the command came in on, from the camera's
// current address. That holds for a socket bound to any address too, and a
// broadcast answer then needs no route: right after FORCEIP the interface may
// have lost its routes along with its old address. When the current address is
// not one of this host's (a moved camera without an interface to change), the
// kernel picks the source.
void GvcpServer::Send(const Endpoint& to, const std::vector<uint8_t>& bytes, int ifindex) {
    uint32_t source;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        source = core_.registers.Raw(bootstrap::kCurrentIp);
    }
    bool sent = unicast_.SendVia(to, bytes.data(), bytes.size(), source, ifindex);
    if (!sent) sent = unicast_.SendTo(to, bytes.data(), bytes.size());
    if (sent) core_.stats.gvcp_replies++;
}

void GvcpServer::SendDueReplies() {
    const auto now = Clock::now();
    std::vector<Reply> due;
    auto split =
        std::stable_partition(scheduled_.begin(), scheduled_.end(), [&](const Reply& r) { return r.due > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(scheduled_.end()));
    scheduled_.erase(split, scheduled_.end());
    // Stable, so replies with equal times keep their queue order and a PENDING_ACK goes out ahead
    // of its final answer.
    std::stable_sort(due.begin(), due.end(), [](const Reply& a, const Reply& b) { return a.due < b.due; });
    bool silent;
    {
        // Send locks the mutex too, so the flag is copied first. While the fault is on, due
        // replies are discarded, not postponed.
        std::lock_guard<std::mutex> lock(core_.mutex);
        silent = core_.control_faults.silent;
    }
    for (const auto& r : due)
        if (!silent) Send(r.to, r.bytes, r.ifindex);
}

void GvcpServer::CheckHeartbeat() {
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        if (!controller_.active) return;
        if (core_.registers.Raw(bootstrap::kGvcpConfiguration) & bootstrap::kGvcpConfigHeartbeatDisable) return;
        auto timeout = std::chrono::milliseconds(core_.registers.Raw(bootstrap::kHeartbeatTimeout));
        // Any command from the controller moves last_contact unless the silent fault is on. With a
        // time-out of 3000 ms, control is dropped at the first check after that, normally within
        // 50 ms.
        if (Clock::now() - controller_.last_contact > timeout) {
            core_.stats.heartbeat_expiries++;
            DropControl();
        }
    }
    StopStreamIfDropped();
}

void GvcpServer::StopStreamIfDropped() {
    // DropControl runs under the core lock and only raises this flag; the stream is stopped here,
    // once the lock is released.
    if (!stop_stream_) return;
    stop_stream_ = false;
    stream_.StopAcquisition();
}

// Needs the core lock held. Used for a heartbeat expiry, a release through CCP and a device reset
// alike.
void GvcpServer::DropControl() {
    using namespace bootstrap;
    controller_.active = false;
    core_.registers.SetRaw(kCcp, 0);
    core_.registers.SetRaw(kPrimaryAppPort, 0);
    core_.registers.SetRaw(kPrimaryAppIp, 0);
    // Without a primary application the channels close.
    core_.registers.SetRaw(kScp0, 0);
    core_.registers.SetRaw(kScda0, 0);
    core_.registers.SetRaw(kMcp, 0);
    core_.registers.SetRaw(kMcda, 0);
    stop_stream_ = true;  // acted on once the core lock is released
}

// Needs the core lock held. Without a controller anyone may read; with one, others may read unless
// it holds exclusive access.
bool GvcpServer::MayRead(const Endpoint& from) const {
    if (!controller_.active || controller_.endpoint == from) return true;
    return !(core_.registers.Raw(bootstrap::kCcp) & bootstrap::kCcpExclusive);
}

// Without a controller, writing is open to any application.
bool GvcpServer::MayWrite(const Endpoint& from) const { return !controller_.active || controller_.endpoint == from; }

uint16_t GvcpServer::WritePrivilege(uint32_t value, const Endpoint& from) {
    using namespace bootstrap;
    // The upper half of the value carries the switchover key and is not kept in the register.
    // Switchover-enable alone is no request for control and counts as a release.
    const uint32_t bits = value & (kCcpExclusive | kCcpControl | kCcpSwitchoverEnable);
    const bool wants = bits & (kCcpExclusive | kCcpControl);
    if (controller_.active && !(controller_.endpoint == from)) {
        // Another application may take over only through the switchover key.
        const uint32_t current = core_.registers.Raw(kCcp);
        const uint32_t key = core_.registers.Raw(kControlSwitchoverKey) & 0xFFFF;
        // A takeover needs switchover enabled by the current controller, no exclusive access, a
        // request for control and the right key. A value of 0x12340002 offers key 0x1234.
        if (!(current & kCcpSwitchoverEnable) || (current & kCcpExclusive) || !wants || (value >> 16) != key)
            return gvcp::kAccessDenied;
    }
    if (!wants) {
        if (controller_.active) DropControl();
        return gvcp::kSuccess;
    }
    // One path for a first grant, a renewal and a takeover. A takeover does not go through
    // DropControl, so the stream and its channels stay as they are.
    controller_.active = true;
    controller_.endpoint = from;
    controller_.last_contact = Clock::now();
    core_.registers.SetRaw(kCcp, bits);
    core_.registers.SetRaw(kPrimaryAppPort, from.port);
    core_.registers.SetRaw(kPrimaryAppIp, from.ip);
    return gvcp::kSuccess;
}

// Each command is decided under the core lock (privilege, execution on the
// register map, the acknowledge and the faults that apply to it) and acted on
// after it is released (stream actions, resends, rebinding, sending).
void GvcpServer::Handle(const uint8_t* data, size_t len, const Endpoint& from, uint32_t local, int ifindex) {
    gvcp::CommandHeader h;
    if (!gvcp::DecodeHeader(data, len, &h)) return;
    core_.stats.gvcp_requests++;
    const wire::Reader datagram(data, len);
    Decision d;
    {
        std::lock_guard<std::mutex> lock(core_.mutex);
        d = Decide(h, datagram, from, local);
    }
    Act(h, datagram, d, ifindex);
}

GvcpServer::Decision GvcpServer::Decide(const gvcp::CommandHeader& h, const wire::Reader& datagram,
                                        const Endpoint& from, uint32_t local) {
    Decision d;
    ControlFaults& faults = core_.control_faults;
    // Returns before last_contact is refreshed, so a controller can lose control through the
    // heartbeat while the camera is silent.
    if (faults.silent) return d;
    if (controller_.active && controller_.endpoint == from) controller_.last_contact = Clock::now();
    if (bound_ip_ == 0 && local != 0 && local != INADDR_BROADCAST && core_.registers.Raw(bootstrap::kCurrentIp) == 0)
        core_.registers.SetRaw(bootstrap::kCurrentIp, local);  // serving any address: learn ours

    // Ahead of the repeat check, because a resend has no acknowledge to replay and each request
    // has to be acted on.
    if (h.command == gvcp::kPacketResendCmd) {
        d.kind = Decision::Kind::Resend;
        return d;
    }
    const uint16_t answer = gvcp::AckFor(h.command);
    const bool ack_required = (h.flags & gvcp::kFlagAckRequired) || h.command == gvcp::kDiscoveryCmd;
    const uint8_t* request = datagram.Bytes(0, datagram.size());

    // A repeated request (same bytes from the same host) gets the same answer again.
    for (const auto& last : last_answers_) {
        // The bytes include the request id, so the same command under a new id counts as new and
        // is executed. Replaying the stored answer keeps a write or trigger whose acknowledge was
        // lost from running twice.
        if (last.from == from && last.request.size() == datagram.size() &&
            std::equal(last.request.begin(), last.request.end(), request)) {
            d.kind = Decision::Kind::Repeat;
            d.to = from;
            d.ack = last.ack;
            return d;
        }
    }

    const wire::Reader received = datagram.From(gvcp::kHeaderSize);
    // Bytes beyond the announced length are ignored: 12 received with length 8 give a payload of
    // 8.
    const wire::Reader payload(received.Bytes(0, std::min<size_t>(received.size(), h.length)),
                               std::min<size_t>(received.size(), h.length));
    std::vector<uint8_t> ack_payload;
    bool send_ack = ack_required;
    d.to = from;
    uint16_t status;
    // A BUSY fault refuses the command before it has any effect and is used up only by commands
    // that expect an answer.
    if (ack_required && faults.busy_next > 0) {
        faults.busy_next--;
        status = gvcp::kBusy;
    } else if (received.size() < h.length) {
        status = gvcp::kInvalidHeader;
    } else if (h.command == gvcp::kActionCmd) {
        status = DoAction(h.flags, payload, from, &send_ack, &d.trigger);
    } else {
        status = Execute(h.command, h.flags, payload, from, &ack_payload, &d.fx, &send_ack, &d.to);
    }
    Trace(h, from, status);
    // A failed READREG carries the registers read before the failure; WRITEREG
    // and WRITEMEM acknowledges always carry their index (how much was written,
    // none when refused before executing, as BUSY is); every other failed
    // acknowledge has no payload.
    const bool indexed = h.command == gvcp::kWriteRegCmd || h.command == gvcp::kWriteMemCmd;
    if (status != gvcp::kSuccess && h.command != gvcp::kReadRegCmd && !indexed) ack_payload.clear();
    if (indexed && ack_payload.empty()) ack_payload.assign(4, 0);
    // The effects still have to be carried out. The command is not remembered, so sending it again
    // runs it again.
    if (!send_ack) {
        d.kind = Decision::Kind::Effects;
        return d;
    }
    d.kind = Decision::Kind::Answer;
    d.req_id = h.req_id;
    // AckFor gives 0 for a command it does not know; the answer then uses the next code, so 0x0200
    // is answered with 0x0201.
    d.ack = AckHeader(status, answer ? answer : uint16_t(h.command + 1), ack_payload.size(), h.req_id);
    d.ack.insert(d.ack.end(), ack_payload.begin(), ack_payload.end());
    // Only the latest answer is kept for each sender, and the oldest entry goes once more than 16
    // are held.
    last_answers_.erase(
        std::remove_if(last_answers_.begin(), last_answers_.end(), [&](const LastAnswer& a) { return a.from == from; }),
        last_answers_.end());
    if (last_answers_.size() > 16) last_answers_.erase(last_answers_.begin());
    last_answers_.push_back({from, std::vector<uint8_t>(request, request + datagram.size()), d.ack});

    d.delay = faults.reply_delay;
    // The command has run and its answer is stored already, so a host that repeats the request
    // gets the answer it missed.
    if (faults.drop_next_replies > 0) {
        faults.drop_next_replies--;
        d.drop = true;
    }
    const bool pending_enabled =
        core_.registers.Raw(bootstrap::kGvcpConfiguration) & bootstrap::kGvcpConfigPendingAckEnable;
    // Injected timing takes precedence over that of a real reset.
    if (faults.pending_next > 0) {
        faults.pending_next--;
        d.pending_announced = faults.pending_announced;
        d.pending_actual = faults.pending_actual;
    } else if (d.fx.device_reset) {
        // Resetting is the slow operation: announced when the host allows it,
        // otherwise simply late.
        if (pending_enabled) d.pending_announced = std::chrono::milliseconds(kResetAnnounceMs);
        d.pending_actual = kResetTime;
    }
    return d;
}

void GvcpServer::Act(const gvcp::CommandHeader& h, const wire::Reader& datagram, Decision& d, int ifindex) {
    switch (d.kind) {
        case Decision::Kind::Ignore:
            return;
        case Decision::Kind::Resend: {
            const wire::Reader received = datagram.From(gvcp::kHeaderSize);
            const size_t n = std::min<size_t>(received.size(), h.length);
            DoPacketResend(h.flags, wire::Reader(received.Bytes(0, n), n));
            return;
        }
        case Decision::Kind::Repeat:
            Send(d.to, d.ack, ifindex);
            return;
        case Decision::Kind::Effects:
            StopStreamIfDropped();
            ApplyEffects(d.fx, d.trigger);
            return;
        case Decision::Kind::Answer:
            break;
    }
    const auto now = Clock::now();
    // The stream of a controller that has gone is stopped before the effects, which may start a
    // new one.
    StopStreamIfDropped();
    RebindIfMoved();  // a FORCEIP answer goes out from the new address
    ApplyEffects(d.fx, d.trigger);
    if (d.drop) return;
    if (d.pending_announced.count() > 0) {
        std::vector<uint8_t> pending = AckHeader(gvcp::kSuccess, gvcp::kPendingAck, 4, d.req_id);
        wire::Writer w(&pending);
        w.U16(0);
        // The field has 16 bits, so 70000 ms would be announced as 65535.
        w.U16(uint16_t(std::min<int64_t>(d.pending_announced.count(), 0xFFFF)));
        scheduled_.push_back({now + d.delay, d.to, ifindex, std::move(pending)});
    }
    // For a reset without an added delay, the PENDING_ACK is due at once and this answer 200 ms
    // later.
    scheduled_.push_back({now + d.delay + d.pending_actual, d.to, ifindex, std::move(d.ack)});
    SendDueReplies();
}

// Called with the core lock held, so stream and clock actions are not performed here but recorded
// in fx for ApplyEffects.
uint16_t GvcpServer::Execute(uint16_t command, uint8_t flags, const wire::Reader& p, const Endpoint& from,
                             std::vector<uint8_t>* ack, RegisterEffects* fx, bool* send_ack, Endpoint* ack_to) {
    switch (command) {
        case gvcp::kDiscoveryCmd: {
            const uint8_t* b = core_.registers.Bootstrap();
            ack->assign(b, b + kDiscoveryAckSize);
            uint32_t ip = core_.registers.Raw(bootstrap::kCurrentIp);
            uint32_t mask = core_.registers.Raw(bootstrap::kCurrentMask);
            // The host allows a broadcast answer, but it is used only when the two are in
            // different subnets, where a direct answer might not arrive.
            if ((flags & gvcp::kFlagDiscoveryBroadcastAck) && (from.ip & mask) != (ip & mask))
                *ack_to = Endpoint{INADDR_BROADCAST, from.port};
            return gvcp::kSuccess;
        }
        case gvcp::kForceIpCmd: {
            uint16_t s = DoForceIp(p, from, send_ack);
            if (*send_ack && (flags & gvcp::kFlagDiscoveryBroadcastAck))
                *ack_to = Endpoint{INADDR_BROADCAST, from.port};
            return s;
        }
        case gvcp::kReadRegCmd:
            return DoReadReg(p, from, ack);
        case gvcp::kWriteRegCmd:
            return DoWriteReg(p, from, ack, fx);
        case gvcp::kReadMemCmd:
            return DoReadMem(p, from, ack);
        case gvcp::kWriteMemCmd:
            return DoWriteMem(p, from, ack, fx);
        default:
            return gvcp::kNotImplemented;
    }
}

uint16_t GvcpServer::DoReadReg(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack) {
    const size_t len = p.size();
    if (len == 0 || len % 4 != 0 || len > gvcp::kMaxPayload) return gvcp::kInvalidParameter;
    if (!MayRead(from)) return gvcp::kAccessDenied;
    wire::Writer w(ack);
    for (size_t i = 0; i < len; i += 4) {
        uint32_t value = 0;
        uint16_t s = core_.registers.ReadWord(p.U32(i), &value);
        // The values read so far stay in ack, and Decide sends them along with the error.
        if (s != gvcp::kSuccess) return s;
        w.U32(value);
    }
    return gvcp::kSuccess;
}

uint16_t GvcpServer::DoWriteReg(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack,
                                RegisterEffects* fx) {
    const size_t len = p.size();
    wire::Writer w(ack);
    uint16_t index = 0;
    uint16_t status = gvcp::kSuccess;
    // Each pair of address and value takes 8 bytes, so at most 67 pairs fit in 540.
    if (len == 0 || len % 8 != 0 || len > gvcp::kMaxPayload) {
        status = gvcp::kInvalidParameter;
    } else {
        for (size_t i = 0; i < len; i += 8, ++index) {
            const uint32_t address = p.U32(i);
            const uint32_t value = p.U32(i + 4);
            // CCP is handled before the MayWrite test, since this write is how an application
            // takes over control. A grant already applies to the pairs after it.
            if (address == bootstrap::kCcp) {
                status = WritePrivilege(value, from);
            } else if (!MayWrite(from)) {
                status = gvcp::kAccessDenied;
            } else {
                status = core_.registers.WriteWord(address, value, fx);
            }
            // Leaves index at the failing pair: a failure on the third reports 2, and the two
            // writes before it stay in effect.
            if (status != gvcp::kSuccess) break;
        }
    }
    w.U16(0);
    w.U16(index);
    return status;
}

uint16_t GvcpServer::DoReadMem(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack) {
    if (!p.Has(0, 8)) return gvcp::kInvalidParameter;
    const uint32_t address = p.U32(0);
    const uint16_t count = p.U16(6);
    if (count == 0 || count > gvcp::kMaxMemoryBlock || count % 4 != 0) return gvcp::kInvalidParameter;
    if (address % 4 != 0) return gvcp::kBadAlignment;
    if (!MayRead(from)) return gvcp::kAccessDenied;
    // The answer repeats the address ahead of the data.
    ack->resize(4 + count);
    wire::Put32(ack->data(), address);
    uint16_t s = core_.registers.ReadBlock(address, count, ack->data() + 4);
    if (s != gvcp::kSuccess) ack->clear();
    return s;
}

uint16_t GvcpServer::DoWriteMem(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack,
                                RegisterEffects* fx) {
    const size_t len = p.size();
    wire::Writer w(ack);
    size_t written = 0;
    uint16_t status;
    if (len < 8 || (len - 4) % 4 != 0 || len - 4 > gvcp::kMaxMemoryBlock) {
        status = gvcp::kInvalidParameter;
    } else if (p.U32(0) % 4 != 0) {
        status = gvcp::kBadAlignment;
    } else {
        const uint32_t address = p.U32(0);
        // Tests whether the block overlaps the CCP word. One word ending just before it does not;
        // two words starting 4 bytes before it do.
        const bool touches_ccp = address <= bootstrap::kCcp && address + (len - 4) > bootstrap::kCcp;
        if (touches_ccp && len - 4 == 4) {
            status = WritePrivilege(p.U32(4), from);
            if (status == gvcp::kSuccess) written = 4;
        } else if (!MayWrite(from) || touches_ccp) {
            // A longer block that covers CCP is refused even to the controller, since privilege
            // changes have to go through WritePrivilege.
            status = gvcp::kAccessDenied;
        } else {
            status = core_.registers.WriteBlock(address, p.Bytes(4, len - 4), len - 4, &written, fx);
        }
    }
    w.U16(0);
    w.U16(uint16_t(written));
    return status;
}

uint16_t GvcpServer::DoForceIp(const wire::Reader& p, const Endpoint& from, bool* send_ack) {
    using namespace bootstrap;
    if (!p.Has(0, kForceIpSize)) return gvcp::kInvalidParameter;
    const uint32_t mac_high = p.U16(2);
    const uint32_t mac_low = p.U32(4);
    if (mac_high != core_.registers.Raw(kMacHigh) || mac_low != core_.registers.Raw(kMacLow)) {
        *send_ack = false;  // meant for another camera
        return gvcp::kSuccess;
    }
    if (controller_.active && !(controller_.endpoint == from)) return gvcp::kAccessDenied;
    // Address, mask and gateway each fill the last 4 bytes of a 16-byte field, hence offsets 20,
    // 36 and 52.
    uint32_t ip = p.U32(20);
    uint32_t mask = p.U32(36);
    const uint32_t gateway = p.U32(52);
    if (ip == 0) {  // restart the IP configuration: back to the configured address
        ParseIp(core_.config.address, &ip);
        ParseIp(core_.config.netmask, &mask);
    }
    core_.registers.SetRaw(kCurrentIp, ip);
    core_.registers.SetRaw(kCurrentMask, mask);
    core_.registers.SetRaw(kCurrentGateway, gateway);
    if (!core_.config.interface_name.empty() && !SetInterfaceAddress(core_.config.interface_name, ip, mask))
        return gvcp::kError;
    // Only noted here, because OpenSockets would lock the core mutex a second time. Act moves the
    // sockets before the answer is queued.
    pending_rebind_ = true;
    return gvcp::kSuccess;
}

uint16_t GvcpServer::DoAction(uint8_t flags, const wire::Reader& p, const Endpoint& from, bool* send_ack,
                              bool* trigger) {
    const bool scheduled = flags & gvcp::kFlagActionScheduled;
    // A scheduled action carries an 8-byte time after its three 4-byte words: 12 + 8 = 20.
    if (!p.Has(0, scheduled ? 20u : 12u)) return gvcp::kInvalidParameter;
    const uint32_t device_key = p.U32(0);
    const uint32_t group_key = p.U32(4);
    const uint32_t group_mask = p.U32(8);
    const auto& model = core_.model;
    // Both keys have to be equal, while the masks need only one bit in common: 0x6 and 0x2 match,
    // 0x4 and 0x2 do not.
    const bool keys_match = device_key == core_.registers.Raw(bootstrap::kActionDeviceKey) &&
                            group_key == uint32_t(model.Int(FeatureId::ActionGroupKey)) &&
                            (group_mask & uint32_t(model.Int(FeatureId::ActionGroupMask))) != 0;
    const bool allowed = controller_.active || (core_.registers.Raw(bootstrap::kGvcpConfiguration) &
                                                bootstrap::kGvcpConfigUnconditionalAction);
    if (!keys_match || !allowed) {
        *send_ack = false;  // not addressed to this camera: no answer
        return gvcp::kSuccess;
    }
    if (scheduled) {
        const uint64_t at = p.U64(12);
        if (at < core_.Ticks()) return gvcp::kActionLate;
    }
    // Counted even when TriggerSource selects another source and no trigger follows.
    core_.stats.actions_executed++;
    *trigger = model.Int(FeatureId::TriggerSource) == 10;  // Action0
    return gvcp::kSuccess;
}

void GvcpServer::DoPacketResend(uint8_t flags, const wire::Reader& p) {
    core_.stats.resend_requests++;
    // Requests are counted above even when the camera is configured not to answer them.
    if (!AnswersPacketResend(core_.config)) return;
    if (flags & gvcp::kFlagExtendedIds) {
        if (!p.Has(0, 20)) return;
        stream_.Resend(p.U64(12), p.U32(4), p.U32(8));
    } else {
        if (!p.Has(0, 12)) return;
        // Without extended ids the block id has 16 bits and the packet ids 24. The top byte is
        // masked off, so 0x01000005 means packet 5.
        stream_.Resend(p.U16(2), p.U32(4) & 0xFFFFFF, p.U32(8) & 0xFFFFFF);
    }
}

// Must run without the core lock, which it takes itself for a reset. A reset also skips the stream
// effects of the same command.
void GvcpServer::ApplyEffects(const RegisterEffects& fx, bool trigger) {
    if (fx.timestamp_reset) core_.ResetClock();
    if (fx.device_reset) {
        stream_.StopAcquisition();
        std::lock_guard<std::mutex> lock(core_.mutex);
        DropControl();
        core_.model.Reset();
        core_.InitRegisters();
        return;
    }
    // Stop comes before start, so a command asking for both ends with acquisition started; start
    // comes before trigger, so the trigger finds it started. A software trigger and an action
    // together give one trigger.
    if (fx.stop_acquisition) stream_.StopAcquisition();
    if (fx.start_acquisition) stream_.StartAcquisition();
    if (fx.software_trigger || trigger) stream_.Trigger();
    if (fx.fire_test_packet) stream_.FireTestPacket();
}

}  // namespace tavric::camemu
