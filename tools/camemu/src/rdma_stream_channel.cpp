/*
 * Streams frames to one host at a time over a TCP connection that carries typed, length-prefixed
 * messages. The channel thread accepts connections, checks each request against the registers, and
 * reads the host's ready message and credits; SendFrame, called from another thread, spends those
 * credits on frames. The two share the current connection through a shared_ptr guarded by the
 * channel's mutex, and its ready flag and credit count are atomic. A new accepted host replaces
 * the old one, and either thread may drop a connection.
 */
#include "rdma_stream_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bootstrap_registers.h"
#include "gendc_descriptor.h"
#include "udp_socket.h"
#include "wire.h"

namespace tavric::camemu {
namespace {

enum : uint32_t { kRequest = 1, kAccept = 2, kReject = 3, kReady = 4, kData = 5, kDisconnect = 6 };
constexpr size_t kHeader = 8;
constexpr size_t kMaxPrivateData = 56;
constexpr uint8_t kCredit[4] = {0x01, 0x00, 0x00, 0x01};
constexpr uint8_t kMagic[8] = {'G', 'E', 'V', '_', 'R', 'D', 'M', 'A'};
constexpr size_t kPrivateDataSize = 20;
// A host that connects has this long to send its request.
constexpr int kRequestTimeoutMs = 1000;
// A host that stops reading without closing must not hold the stream thread.
constexpr timeval kSendTimeout{2, 0};
constexpr int kPollMs = 200;

void PutHeader(uint8_t* h, uint32_t type, uint32_t length) {
    wire::Put32(h, type);
    wire::Put32(h + 4, length);
}

// These errors mean "nothing now" or an interrupted call, not a broken connection.
bool Retry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// Reads exactly n bytes within the deadline (a fresh connection, before it is served).
bool ReadWithin(int fd, uint8_t* out, size_t n, std::chrono::steady_clock::time_point deadline) {
    size_t got = 0;
    while (got < n) {
        // Worked out again on each turn, so a host that trickles single bytes cannot stretch the
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return false;
        const ssize_t r = ::recv(fd, out + got, n - got, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && !Retry(errno))) return false;
        if (r > 0) got += size_t(r);
    }
    return true;
}

// Writes the whole of the pieces; false when the connection broke or timed out.
bool SendPieces(int fd, std::vector<iovec> iov) {
    size_t first = 0;
    while (first < iov.size()) {
        msghdr m{};
        m.msg_iov = iov.data() + first;
        m.msg_iovlen = iov.size() - first;
        ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL);
        // Only an interrupted call is repeated. EAGAIN here means that the socket's send time-out
        // ran out, which ends the connection.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A short write can end inside a piece. With pieces of 8 and 100 bytes and 50 written, the
        // first is used up and the second moves on by 42, leaving 58.
        while (n > 0 && first < iov.size()) {
            const size_t take = std::min(size_t(n), iov[first].iov_len);
            iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + take;
            iov[first].iov_len -= take;
            n -= ssize_t(take);
            if (iov[first].iov_len == 0) ++first;
        }
    }
    return true;
}

}  // namespace

// An unknown text leaves *mode untouched.
bool ParseRdmaMode(const std::string& text, RdmaMode* mode) {
    if (text == "gvsp")
        *mode = RdmaMode::kGvsp;
    else if (text == "gendc")
        *mode = RdmaMode::kGenDc;
    else if (text == "off")
        *mode = RdmaMode::kOff;
    else
        return false;
    return true;
}

// One host's connection, held by shared_ptr in both threads. The descriptor closes only with the
// last reference, so a thread still sending on it cannot hit a reused number.
struct RdmaStreamChannel::Connection {
    Connection(int f, uint32_t ip) : fd(f), from(ip) {}
    ~Connection() { ::close(fd); }
    const int fd;
    const uint32_t from;  // host order
    std::atomic<bool> ready{false};
    std::atomic<int64_t> credits{0};
    std::mutex send_mutex;       // one message at a time on the wire
    uint32_t messages_left = 0;  // under send_mutex: messages before the cut fault (0: none due)
    // The message being read: channel thread only.
    uint8_t header[kHeader] = {};
    // Header bytes received so far; a header split over several reads is completed by a later
    // ReadHost call.
    size_t have = 0;
    bool in_body = false;
    size_t body_length = 0, body_left = 0;
    uint8_t first[sizeof kCredit] = {};
};

RdmaStreamChannel::RdmaStreamChannel(CameraCore& core, const RdmaRegisters& registers, RdmaMode mode)
    : core_(core), registers_(registers), mode_(mode) {}

RdmaStreamChannel::~RdmaStreamChannel() { Stop(); }

bool RdmaStreamChannel::Start(std::string* error) {
    uint32_t ip = 0;
    ParseIp(core_.config.address, &ip);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(kRdmaPort);
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0) {
        *error = std::string("rdma stream channel, tcp port 3956: ") + std::strerror(errno);
        // Closes whichever descriptors were opened and sets both back to -1; no thread has been
        // started yet.
        Stop();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void RdmaStreamChannel::Wake() {
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) {
        // Only fails when the counter is full: the thread is being woken anyway.
    }
}

// The order matters: flag, wake, join, and only then close, because Run polls both descriptors
// until it ends. A second call finds nothing left to do.
void RdmaStreamChannel::Stop() {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        c = current_;
    }
    if (wake_ >= 0) Wake();
    if (thread_.joinable()) thread_.join();
    if (c) Drop(c, true);
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
    listener_ = wake_ = -1;
}

// The message limit is copied when a host is accepted and so applies from the next connection on,
// while the extra payload bytes are read again for every frame.
void RdmaStreamChannel::SetFaults(const RdmaStreamFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

// The counters are read one after another, so during streaming they need not belong to the same
// instant.
RdmaStreamStats RdmaStreamChannel::Stats() const {
    RdmaStreamStats s;
    s.connections = stats_.connections;
    s.rejects = stats_.rejects;
    s.credits = stats_.credits;
    s.bad_credits = stats_.bad_credits;
    s.frames_sent = stats_.frames_sent;
    s.frames_skipped = stats_.frames_skipped;
    return s;
}

bool RdmaStreamChannel::HostReady() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_ && current_->ready;
}

void RdmaStreamChannel::Run() {
    for (;;) {
        std::shared_ptr<Connection> c;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            c = current_;
        }
        // poll ignores a negative descriptor, so the third slot stays quiet while no host is
        // connected.
        pollfd p[3] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}, {c ? c->fd : -1, POLLIN, 0}};
        if (::poll(p, 3, kPollMs) < 0 && errno != EINTR) return;
        if (p[1].revents) {
            uint64_t drained;
            if (::read(wake_, &drained, sizeof drained) < 0) {
                // Nothing to drain.
            }
        }
        if (p[0].revents & POLLIN) AcceptOne();
        // If AcceptOne has just replaced this connection, dropping the old one leaves the new one
        // in place.
        if (c && p[2].revents && !ReadHost(*c)) Drop(c, false);
    }
}

bool RdmaStreamChannel::Acceptable(const std::vector<uint8_t>& data, uint32_t from) const {
    // The request's 20 bytes are the eight magic bytes, a 1, seven zeros and the 32-bit key at
    // offset 16.
    if (data.size() != kPrivateDataSize || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0 || data[8] != 0x01 ||
        std::any_of(data.begin() + 9, data.begin() + 16, [](uint8_t b) { return b != 0; }))
        return false;
    const uint32_t key = wire::Reader(data.data(), data.size()).U32(16);
    std::lock_guard<std::mutex> lock(core_.mutex);
    const RegisterMap& r = core_.registers;
    // In this mode the registers must name the caller as stream destination, with the RDMA port;
    // the key is not compared. In the other mode the key must match and the host must have
    // switched GVRSP on.
    if (mode_ == RdmaMode::kGvsp)
        return r.Raw(bootstrap::kScda0) == from && (r.Raw(bootstrap::kScp0) & 0xFFFF) == kRdmaPort;
    return key == registers_.ConnectionKey() && (r.Raw(bootstrap::kGvspConfiguration) & kGvspConfigGvrsp) != 0;
}

void RdmaStreamChannel::AcceptOne() {
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) return;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // One deadline covers header and body together, since the thread waiting here also reads the
    // current host's credits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    uint8_t h[kHeader];
    std::vector<uint8_t> body;
    bool ok = ReadWithin(fd, h, kHeader, deadline);
    const wire::Reader header(h, sizeof h);
    // The length is checked before the body is sized, so a host can make this allocate 56 bytes at
    // most.
    ok = ok && header.U32(0) == kRequest && header.U32(4) <= kMaxPrivateData;
    if (ok) {
        body.resize(header.U32(4));
        ok = ReadWithin(fd, body.data(), body.size(), deadline);
    }
    ok = ok && Acceptable(body, ntohl(from.sin_addr.s_addr));
    // Counted before the answer goes out: a host that has its answer finds it counted.
    (ok ? stats_.connections : stats_.rejects)++;
    uint8_t answer[kHeader];
    PutHeader(answer, ok ? kAccept : kReject, 0);
    if (!ok) {
        SendPieces(fd, {{answer, sizeof answer}});
        ::close(fd);
        return;
    }
    auto c = std::make_shared<Connection>(fd, ntohl(from.sin_addr.s_addr));
    std::shared_ptr<Connection> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c->messages_left = faults_.close_after_messages;
        old = current_;
        current_ = c;
    }
    // Done after the lock is released, because Drop takes the same mutex.
    if (old) Drop(old, true);
    // Sent without send_mutex: SendFrame leaves a connection alone until it is ready, and only
    // this thread, later in ReadHost, sets that.
    if (!SendPieces(fd, {{answer, sizeof answer}})) Drop(c, false);
}

// Reads until the socket has nothing more and then returns true, keeping a half-read message in
// the connection for the next call. False tells Run to drop the connection.
bool RdmaStreamChannel::ReadHost(Connection& c) {
    for (;;) {
        if (!c.in_body) {
            const ssize_t n = ::recv(c.fd, c.header + c.have, kHeader - c.have, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return Retry(errno);
            c.have += size_t(n);
            if (c.have < kHeader) continue;
            c.have = 0;
            const wire::Reader h(c.header, kHeader);
            const uint32_t type = h.U32(0), length = h.U32(4);
            if (type == kReady && length == 0) {
                c.ready = true;
                continue;
            }
            if (type != kData) return false;  // the host's disconnect, or a message out of order
            c.in_body = true;
            c.body_length = c.body_left = length;
        }
        if (c.body_left > 0) {
            uint8_t chunk[4096];
            const ssize_t n = ::recv(c.fd, chunk, std::min(c.body_left, sizeof chunk), MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return Retry(errno);
            const size_t at = c.body_length - c.body_left;
            // Only the first four bytes are kept, enough to compare with a credit. A longer body
            // is still read to its end, so that the next header is found where it starts.
            for (size_t i = 0; i < size_t(n) && at + i < sizeof c.first; ++i) c.first[at + i] = chunk[i];
            c.body_left -= size_t(n);
            if (c.body_left > 0) continue;
        }
        c.in_body = false;
        // An empty data message also gets here and counts as a bad credit.
        if (c.body_length == sizeof kCredit && std::memcmp(c.first, kCredit, sizeof kCredit) == 0) {
            c.credits++;
            stats_.credits++;
        } else {
            stats_.bad_credits++;
        }
    }
}

// Shuts the socket down but leaves closing to the Connection, as another thread may still be using
// it. With tell set, the host is sent a disconnect first if no message is under way.
void RdmaStreamChannel::Drop(const std::shared_ptr<Connection>& c, bool tell) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_ == c) current_.reset();
    }
    if (tell) {
        // Waiting for the mutex would hang behind a blocked send, which the shutdown below is
        // there to break off.
        std::unique_lock<std::mutex> sending(c->send_mutex, std::try_to_lock);
        if (sending.owns_lock()) {  // never in the middle of a message
            uint8_t bye[kHeader];
            PutHeader(bye, kDisconnect, 0);
            ::send(c->fd, bye, sizeof bye, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    ::shutdown(c->fd, SHUT_RDWR);  // wakes a send blocked on the stream thread
}

bool RdmaStreamChannel::SendMessage(Connection& c, const uint8_t* data, size_t size, size_t zeros) {
    uint8_t h[kHeader];
    // The announced length includes the extra zeros, so the host can still find the next message.
    PutHeader(h, kData, uint32_t(size + zeros));
    const std::vector<uint8_t> padding(zeros, 0);
    std::vector<iovec> iov{{h, kHeader}};
    // Empty pieces are left out: with nothing else left to send, sendmsg would return 0 and
    // SendPieces would report a broken connection.
    if (size) iov.push_back({const_cast<uint8_t*>(data), size});
    if (zeros) iov.push_back({const_cast<uint8_t*>(padding.data()), zeros});
    std::lock_guard<std::mutex> sending(c.send_mutex);
    // With a limit of 2, the first message leaves 1 and the second reaches 0: it is sent whole but
    // reported as failed, so SendFrame drops the connection. A limit of 0 never cuts.
    const bool cut = c.messages_left > 0 && --c.messages_left == 0;
    return SendPieces(c.fd, std::move(iov)) && !cut;
}

bool RdmaStreamChannel::SendFrame(uint64_t block_id, const gvsp::ImageInfo& info, const uint8_t* data, size_t size) {
    std::shared_ptr<Connection> c;
    size_t extra;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c = current_;
        extra = faults_.payload_extra_bytes;
    }
    if (!c || !c->ready) return false;
    // GVSP mode spends a credit on each of leader, data and trailer; GenDC mode spends one on
    // descriptor and data together. With 5 credits a GVSP frame leaves 2, and the next is skipped
    // unless more arrive.
    const int64_t need = mode_ == RdmaMode::kGvsp ? 3 : 1;
    if (c->credits < need) {
        stats_.frames_skipped++;
        return false;
    }
    // Test and subtraction are separate steps, which holds as long as one thread calls SendFrame:
    // the channel thread only adds. Credits are not given back on failure, because the connection
    // goes with them.
    c->credits -= need;
    bool ok;
    if (mode_ == RdmaMode::kGvsp) {
        const std::vector<uint8_t> leader = gvsp::Leader(true, block_id, info);
        const std::vector<uint8_t> trailer = gvsp::Trailer(true, block_id, 2, info);
        ok = SendMessage(*c, leader.data(), leader.size(), 0) && SendMessage(*c, data, size, extra) &&
             SendMessage(*c, trailer.data(), trailer.size(), 0);
    } else {
        GenDcImage image;
        image.id = block_id;
        image.timestamp = info.timestamp;
        image.pixel_format = info.pixel_format;
        image.width = info.width;
        image.height = info.height;
        image.offset_x = info.offset_x;
        image.offset_y = info.offset_y;
        image.data_size = size;
        const std::vector<uint8_t> descriptor = GenDcDescriptor(image);
        ok = SendMessage(*c, descriptor.data(), descriptor.size(), 0) && SendMessage(*c, data, size, extra);
    }
    if (!ok) {
        Drop(c, false);
        return false;
    }
    stats_.frames_sent++;
    return true;
}

}  // namespace tavric::camemu
