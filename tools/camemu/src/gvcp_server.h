#pragma once
// The GVCP control channel: UDP port 3956 on the camera's address (plus the
// broadcast addresses for discovery), one thread that decodes each command
// against its received length, enforces the control channel privilege and the
// heartbeat, executes the command on the register map and answers it, with the
// control-channel faults applied to the answers.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_core.h"
#include "gvcp_protocol.h"
#include "udp_socket.h"
#include "wire.h"

namespace tavric::camemu {

// What the control channel asks of the stream channel. Called on the control
// thread without the core lock held.
class StreamActions {
public:
    virtual ~StreamActions() = default;
    virtual void StartAcquisition() = 0;
    virtual void StopAcquisition() = 0;
    virtual void Trigger() = 0;
    virtual void FireTestPacket() = 0;
    virtual void Resend(uint64_t block_id, uint32_t first_packet, uint32_t last_packet) = 0;
};

class GvcpServer {
public:
    GvcpServer(CameraCore& core, StreamActions& stream);
    ~GvcpServer();

    bool Start(std::string* error);
    void Stop();
    std::string ControllerAddress() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Reply {
        Clock::time_point due;
        Endpoint to;
        int ifindex = 0;  // interface the command came in on
        std::vector<uint8_t> bytes;
    };
    struct Controller {
        bool active = false;
        Endpoint endpoint;
        Clock::time_point last_contact;
    };

    // What one command asks of the control thread once the core lock is released.
    struct Decision {
        enum class Kind {
            Ignore,   // nothing (a silent camera)
            Resend,   // a PACKETRESEND for the stream channel
            Repeat,   // a repeated request: the stored answer again
            Effects,  // executed without an answer: only its effects
            Answer,   // executed: its effects, then its (possibly delayed) answer
        } kind = Kind::Ignore;
        Endpoint to;
        std::vector<uint8_t> ack;
        uint16_t req_id = 0;
        RegisterEffects fx;
        bool trigger = false;
        bool drop = false;  // executed, but the answer is lost
        std::chrono::milliseconds delay{0}, pending_announced{0}, pending_actual{0};
    };

    bool OpenSockets(uint32_t ip, std::string* error);
    void Run();
    void Handle(const uint8_t* data, size_t len, const Endpoint& from, uint32_t local, int ifindex);
    // Caller holds core_.mutex.
    Decision Decide(const gvcp::CommandHeader& h, const wire::Reader& datagram, const Endpoint& from, uint32_t local);
    // Caller does not hold core_.mutex.
    void Act(const gvcp::CommandHeader& h, const wire::Reader& datagram, Decision& decision, int ifindex);
    // Executes one acknowledged command; fills the acknowledge payload and
    // returns its status. Caller holds core_.mutex.
    // Each command's payload comes as a checked reader over the bytes its header
    // announces (never more than were received).
    uint16_t Execute(uint16_t command, uint8_t flags, const wire::Reader& payload, const Endpoint& from,
                     std::vector<uint8_t>* ack, RegisterEffects* fx, bool* send_ack, Endpoint* ack_to);
    uint16_t DoReadReg(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack);
    uint16_t DoWriteReg(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack, RegisterEffects* fx);
    uint16_t DoReadMem(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack);
    uint16_t DoWriteMem(const wire::Reader& p, const Endpoint& from, std::vector<uint8_t>* ack, RegisterEffects* fx);
    uint16_t DoForceIp(const wire::Reader& p, const Endpoint& from, bool* send_ack);
    uint16_t DoAction(uint8_t flags, const wire::Reader& p, const Endpoint& from, bool* send_ack, bool* trigger);
    void DoPacketResend(uint8_t flags, const wire::Reader& p);
    // Privilege rules, caller holds core_.mutex.
    bool MayRead(const Endpoint& from) const;
    bool MayWrite(const Endpoint& from) const;
    uint16_t WritePrivilege(uint32_t value, const Endpoint& from);
    void DropControl();  // caller holds core_.mutex
    void CheckHeartbeat();
    void StopStreamIfDropped();
    void ApplyEffects(const RegisterEffects& fx, bool trigger);
    void Send(const Endpoint& to, const std::vector<uint8_t>& bytes, int ifindex);
    void SendDueReplies();
    void RebindIfMoved();
    Clock::time_point NextWake() const;

    CameraCore& core_;
    StreamActions& stream_;
    // Sockets and the schedule belong to the control thread once it runs.
    UdpSocket unicast_;
    UdpSocket broadcast_;
    UdpSocket subnet_broadcast_;
    int wake_fd_ = -1;
    std::thread thread_;
    std::vector<Reply> scheduled_;
    uint32_t bound_ip_ = 0;
    bool pending_rebind_ = false;
    // Last answer per host, for repeated requests (same request id).
    struct LastAnswer {
        Endpoint from;
        std::vector<uint8_t> request;
        std::vector<uint8_t> ack;
    };
    std::vector<LastAnswer> last_answers_;
    Controller controller_;     // guarded by core_.mutex
    bool stop_stream_ = false;  // control thread: DropControl asks for the stream to stop
};

}  // namespace tavric::camemu
