/*
 * Listens for a host on TCP and sends it image frames as header-plus-image blocks, with optional
 * faults in length, pacing and completeness. The accept thread installs the newest connection, and
 * SendBlock picks it up under the mutex but sends with the mutex released. A failed or
 * deliberately cut block closes the connection, and the listener then waits for another host. Stop
 * ends both activities through stop_, a socket shutdown and the condition variable, and Start may
 * follow it again.
 */
#include "tcp_stream_channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavric::camemu {
namespace {

// Shifting puts the high byte first whatever the machine's byte order: 0x1234 becomes 12 34. The
// wider versions build on this one.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v >> 16));
    Put16(p + 2, uint16_t(v));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v >> 32));
    Put32(p + 4, uint32_t(v));
}

}  // namespace

// A thread still joinable when its object is destroyed would terminate the process.
TcpStreamChannel::~TcpStreamChannel() { Stop(); }

bool TcpStreamChannel::Start(std::string* error) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        *error = std::string("tcp stream socket: ") + std::strerror(errno);
        return false;
    }
    // Lets the port be bound again while connections from an earlier run are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address_);
    a.sin_port = htons(kTcpStreamPort);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 2) != 0) {
        *error = std::string("tcp stream port 58243: ") + std::strerror(errno);
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the thread starts; a value left by an earlier Stop would make Accept
        // return at once.
        stop_ = false;
    }
    thread_ = std::thread([this] { Accept(); });
    return true;
}

// The join happens without the mutex, because Accept needs it to see stop_. The listener is closed
// only afterwards, so the thread never polls a closed descriptor. A second call finds nothing left
// to do.
void TcpStreamChannel::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);  // wakes a blocked send
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

void TcpStreamChannel::Accept() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit bounds how long Stop waits for the join, since nothing else wakes this
        // poll.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A host that stops reading without closing must not hold the stream thread.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Without this, small pieces could be held back and merged, blurring the pacing SendBlock
        // produces.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection_ >= 0) ::close(connection_);
        connection_ = fd;
    }
}

bool TcpStreamChannel::Connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connection_ >= 0 && !stop_;
}

void TcpStreamChannel::SetFaults(const TcpStreamFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_ = faults;
}

// The comparison protects a newer host: if Accept has replaced the connection meanwhile, it has
// already closed the old one.
void TcpStreamChannel::Drop(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection_ == fd) {
        ::close(connection_);
        connection_ = -1;
    }
}

// Returns true after the full pause and false as soon as stop_ is set; the predicate keeps
// spurious wake-ups from ending it early.
bool TcpStreamChannel::Pause(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !cv_.wait_for(lock, pause, [&] { return stop_; });
}

// One send may take only part of the data, hence the loop. A send time-out counts as failure, and
// MSG_NOSIGNAL turns a closed peer into an error instead of a fatal SIGPIPE.
bool TcpStreamChannel::SendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool TcpStreamChannel::SendBlock(uint64_t block_id, const gvsp::ImageInfo& info, const uint8_t* image, size_t size) {
    int fd;
    TcpStreamFaults faults;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection_ < 0 || stop_) return false;
        fd = connection_;
        faults = faults_;
    }
    uint8_t header[kTcpBlockHeader] = {};
    // Only the announced length is shifted: with 1000 image bytes and an offset of -4 the header
    // says 996, yet all 1000 are sent.
    Put32(header, uint32_t(int64_t(size) + faults.length_offset));
    header[6] = 0x80 | gvsp::kLeader;  // extended-id flag with the leader format
    Put64(header + 12, block_id);
    Put16(header + 26, info.payload_type);
    Put64(header + 28, info.timestamp);
    Put32(header + 36, info.pixel_format);
    Put32(header + 40, info.width);
    Put32(header + 44, info.height);
    Put32(header + 48, info.offset_x);
    Put32(header + 52, info.offset_y);
    // One contiguous view of header and image, cut into the fault's pieces.
    const size_t total = kTcpBlockHeader + size;
    // Zero switches a fault off, leaving one piece and no cut.
    const size_t piece = faults.piece_bytes ? faults.piece_bytes : total;
    const size_t cut = faults.close_after_bytes ? std::min<size_t>(faults.close_after_bytes, total) : total;
    size_t at = 0;
    while (at < cut) {
        if (at > 0 && faults.pause.count() > 0 && !Pause(faults.pause)) return false;
        size_t n = std::min(piece, cut - at);
        bool ok = true;
        // A piece may straddle the header's end. With 50-byte pieces, the second takes the last 10
        // header bytes and the first 40 image bytes.
        if (at < kTcpBlockHeader) {
            const size_t h = std::min(n, kTcpBlockHeader - at);
            ok = SendAll(fd, header + at, h);
            if (ok && n > h) ok = SendAll(fd, image, n - h);
        } else {
            ok = SendAll(fd, image + (at - kTcpBlockHeader), n);
        }
        if (!ok) {
            Drop(fd);
            return false;
        }
        at += n;
    }
    // A cut at or beyond the block's end never gets here, so that fault stays armed for a larger
    // block.
    if (cut < total) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            faults_.close_after_bytes = 0;  // once
        }
        Drop(fd);
        return false;
    }
    return true;
}

}  // namespace tavric::camemu
