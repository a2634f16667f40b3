/*
 * Carries a queue pair's sends and receives over one TCP socket, each message a small header
 * (type, body length) followed by its body. User threads only queue work under mutex_ and write to
 * an eventfd; the link thread wakes, looks at the shared state again and does the socket work. A
 * connection goes from StartConnect through Handshake on the new thread to Serve, which alternates
 * ReadStep and WriteStep until End. Sends may be queued early, but nothing is written until
 * CompleteConnect has queued the ready message. Each request taken in leaves through Finish, which
 * releases its regions and pushes a result.
 */
#include "tcp_rdma_link.h"

#include <fcntl.h>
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

namespace tavric::platform {
namespace {

constexpr int64_t kConnectTimeoutMs = 2000;
// The longest a poll of the link thread waits before it looks at its state again.
constexpr int kPollSliceMs = 500;
// Bytes read into regions per step, so that posting threads get the lock between.
constexpr size_t kReadBudget = size_t(4) << 20;

// Read from the steady clock, so that setting the wall clock neither shortens nor stretches a
// deadline.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Most significant byte first, whatever the host's order: 0x01020304 is stored as 01 02 03 04, and
// GetBe32 reverses it.
void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t GetBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The length counts the body alone, not the header, so a message without a body carries 0.
void PutHeader(uint8_t* header, TcpRdmaMessage type, uint32_t length) {
    PutBe32(header, uint32_t(type));
    PutBe32(header + 4, length);
}

// These errors mean "not now" rather than "broken": callers keep their progress and go back to
// poll. EINTR is treated the same way, which costs at most one extra poll.
bool Retry(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// The status of a failed connect or handshake.
NdStatus ConnectStatus(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ECONNRESET:
        case EPIPE:
            return kNdConnectionRefused;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return kNdHostUnreachable;
        case ETIMEDOUT:
            return kNdIoTimeout;
        case EADDRNOTAVAIL:
            return kNdInvalidAddress;
        default:
            return kNdUnsuccessful;
    }
}

}  // namespace

TcpRdmaLink::TcpRdmaLink(std::shared_ptr<TcpRdmaAdapterCore> a, std::shared_ptr<TcpRdmaCqCore> receiveQueue,
                         std::shared_ptr<TcpRdmaCqCore> initiatorQueue, void* context, uint32_t receiveDepth,
                         uint32_t initiatorDepth, uint32_t receiveSge, uint32_t initiatorSge)
    : adapter(std::move(a)),
      receiveQueue_(std::move(receiveQueue)),
      initiatorQueue_(std::move(initiatorQueue)),
      context_(context),
      receiveDepth_(receiveDepth),
      initiatorDepth_(initiatorDepth),
      receiveSge_(receiveSge),
      initiatorSge_(initiatorSge),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Close has joined the link thread before the eventfd goes, because that thread polls and reads it
// until its last turn.
TcpRdmaLink::~TcpRdmaLink() {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Callers change the shared state first and wake afterwards, so the thread finds the change when
// it looks. Several wakes before one read add up in the counter and are drained together; the
// thread therefore relies on the state and not on the number of wakes.
void TcpRdmaLink::Wake() {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter only fails when it is about to overflow: the thread is awake.
    }
}

// Regions are unclaimed before the result is pushed: a user who sees the completion can deregister
// the memory at once without getting kNdDeviceBusy. The request stays in its deque, so callers
// that finish a single one must pop it themselves.
void TcpRdmaLink::Finish(Request& request, NdStatus status, size_t bytes, bool receive) {
    adapter->Unclaim(request.tokens);
    request.tokens.clear();
    NdResult result;
    result.status = status;
    result.bytesTransferred = uint32_t(bytes);
    result.queuePairContext = context_;
    result.requestContext = request.context;
    result.requestType = receive ? NdRequestType::kReceive : NdRequestType::kSend;
    (receive ? receiveQueue_ : initiatorQueue_)->Push(result);
}

// Receives are accepted before any connection exists and wait in receives_. The regions are
// claimed for writing before mutex_ is taken, so each later way out has to give the claim back,
// either through Finish or by a direct Unclaim.
NdStatus TcpRdmaLink::PostReceive(void* context, const NdSge* sge, uint32_t count) {
    if (count > receiveSge_ || (count > 0 && !sge)) return kNdInvalidParameter;
    Request r;
    r.context = context;
    r.sge.assign(sge, sge + count);
    for (const NdSge& e : r.sge) r.length += e.bufferLength;
    if (const NdStatus s = adapter->Claim(sge, count, true, &r.tokens); NdFailed(s)) return s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After a flush or the end of the connection the post itself still succeeds; the
        // cancellation arrives as a result in the queue, as it does for requests that were pending
        // at that moment.
        if (flushed_ || phase_ == Phase::kEnded) {
            Finish(r, kNdCanceled, 0, true);
            return kNdSuccess;
        }
        // The receive now being filled is still in the deque and counts towards the depth. With a
        // depth of 2, one half-filled and one waiting receive make a third post fail.
        if (receives_.size() >= receiveDepth_) {
            adapter->Unclaim(r.tokens);
            return kNdInsufficientResources;
        }
        receives_.push_back(std::move(r));
    }
    Wake();
    return kNdSuccess;
}

NdStatus TcpRdmaLink::PostSend(void* context, const NdSge* sge, uint32_t count) {
    if (count > initiatorSge_ || (count > 0 && !sge)) return kNdInvalidParameter;
    Outgoing o;
    o.isSend = true;
    o.send.context = context;
    o.send.sge.assign(sge, sge + count);
    for (const NdSge& e : o.send.sge) o.send.length += e.bufferLength;
    // Checked on the size_t sum, before the length is narrowed to the 32 bits of the header field.
    if (o.send.length > adapter->config.limits.maxTransferLength) return kNdInvalidBufferSize;
    // Claimed without write access, since a send only reads its regions; memory registered without
    // kNdMrAllowLocalWrite can be sent from but not received into.
    if (const NdStatus s = adapter->Claim(sge, count, false, &o.send.tokens); NdFailed(s)) return s;
    PutHeader(o.header, TcpRdmaMessage::kData, uint32_t(o.send.length));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flushed_ || phase_ == Phase::kEnded) {
            Finish(o.send, kNdCanceled, 0, false);
            return kNdSuccess;
        }
        // Compared with sendsPosted_ and not out_.size(), because out_ may also hold the ready
        // message, which must not use up the user's depth.
        if (sendsPosted_ >= initiatorDepth_) {
            adapter->Unclaim(o.send.tokens);
            return kNdInsufficientResources;
        }
        out_.push_back(std::move(o));
        ++sendsPosted_;
    }
    Wake();
    return kNdSuccess;
}

// The reader's position is reset along with the queues: inBody_ promises that receives_.front() is
// the request being filled, and that request is gone now. Control messages in out_ are dropped
// without a result, as no user request stands behind them.
void TcpRdmaLink::CancelAll() {
    for (Request& r : receives_) Finish(r, kNdCanceled, 0, true);
    receives_.clear();
    for (Outgoing& o : out_)
        if (o.isSend) Finish(o.send, kNdCanceled, 0, false);
    out_.clear();
    sendsPosted_ = 0;
    inBody_ = false;
    headerHave_ = 0;
}

// Once mutex_ is held the link thread is between steps, so no region is being written while its
// request is canceled. flushed_ is never cleared, so later posts on this link complete as canceled
// too. An idle link has no connection to end and only loses its requests.
NdStatus TcpRdmaLink::Flush() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CancelAll();
        flushed_ = true;
        if (phase_ == Phase::kConnecting || phase_ == Phase::kConnected) closing_ = true;
    }
    Wake();
    return kNdSuccess;
}

// The socket belongs to the link from the call on, so the refusals close it as well. joinMutex_ is
// taken before mutex_, the same order as in Close. Only kIdle may connect: a failed attempt
// returns there, while a connection that has ended does not.
NdStatus TcpRdmaLink::StartConnect(int fd, const Ipv4Endpoint& destination, std::vector<uint8_t> privateData,
                                   NdOverlapped* overlapped) {
    std::lock_guard<std::mutex> join(joinMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || phase_ != Phase::kIdle) {
            ::close(fd);
            return kNdInvalidDeviceState;
        }
        if (!overlapped->Begin()) {
            ::close(fd);
            return kNdDeviceBusy;
        }
        phase_ = Phase::kConnecting;
        // A Disconnect or Flush during an earlier attempt may have left this set, which would
        // cancel the new attempt at its first wait.
        closing_ = false;
    }
    if (thread_.joinable()) thread_.join();  // an attempt that failed before
    thread_ = std::thread(&TcpRdmaLink::Run, this, fd, destination, std::move(privateData), overlapped);
    return kNdPending;
}

// Only the first call on a connection queues the ready message. Setting readyQueued_ also lets
// Serve ask for POLLOUT; nothing has been written by then, so putting the message in front cannot
// split a half-written send.
NdStatus TcpRdmaLink::CompleteConnect() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ != Phase::kConnected) return kNdConnectionInvalid;
        if (readyQueued_) return kNdInvalidDeviceState;
        Outgoing ready;
        PutHeader(ready.header, TcpRdmaMessage::kReady, 0);
        out_.push_front(std::move(ready));  // before every send posted so far
        readyQueued_ = true;
    }
    Wake();
    return kNdSuccess;
}

// With no connection there is nothing to wait for, and the record is left unused. Otherwise it
// completes when the link thread has closed the socket, either in End or, if the handshake was
// still running, in the failure branch of Run.
NdStatus TcpRdmaLink::Disconnect(NdOverlapped* overlapped) {
    if (!overlapped) return kNdInvalidParameter;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (phase_ == Phase::kIdle || phase_ == Phase::kEnded) return kNdSuccess;
        if (!overlapped->Begin()) return kNdDeviceBusy;
        disconnects_.push_back(overlapped);
        closing_ = true;
    }
    Wake();
    return kNdPending;
}

NdStatus TcpRdmaLink::NotifyDisconnect(NdOverlapped* overlapped) {
    if (!overlapped) return kNdInvalidParameter;
    std::lock_guard<std::mutex> lock(mutex_);
    if (phase_ == Phase::kEnded) return kNdSuccess;
    if (phase_ == Phase::kIdle) return kNdConnectionInvalid;
    // The test for a registered record comes first, so a second record is refused without having
    // been begun.
    if (notifyDisconnect_ || !overlapped->Begin()) return kNdDeviceBusy;
    notifyDisconnect_ = overlapped;
    return kNdPending;
}

void TcpRdmaLink::Close() {
    std::lock_guard<std::mutex> join(joinMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        closing_ = true;
    }
    // mutex_ is free here because the link thread needs it to see closing_; joining while holding
    // it would deadlock. joinMutex_ stays held, so no StartConnect can replace thread_ meanwhile.
    Wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // If the thread was serving, End has already emptied all this and the rest finds nothing. It
    // matters for a link that never connected or whose attempt failed, where posted requests are
    // still queued.
    CancelAll();
    if (notifyDisconnect_) notifyDisconnect_->Complete(kNdCanceled);
    notifyDisconnect_ = nullptr;
    for (NdOverlapped* d : disconnects_) d->Complete(kNdSuccess);
    disconnects_.clear();
}

// The deadline is absolute, so wakes caused by posts during the handshake don't extend it. With
// 2000 ms left a poll waits 500, with 120 left it waits 120. An error event also counts as ready;
// the caller's next socket call then reports what happened.
TcpRdmaLink::Wait TcpRdmaLink::WaitFor(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return Wait::kClosing;
        }
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) return Wait::kTimedOut;
        pollfd p[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(p, 2, int(std::min<int64_t>(left, kPollSliceMs)));
        if (n < 0 && errno != EINTR) return Wait::kTimedOut;
        if (p[1].revents) {
            uint64_t drained;
            if (::read(wakeFd_, &drained, sizeof drained) < 0) {
                // Nothing to drain: another wait took it.
            }
        }
        if (p[0].revents) return Wait::kReady;
    }
}

// Tries the socket first and waits only when it would block. A size of 0 succeeds without touching
// the socket, as for an answer that has no private data.
NdStatus TcpRdmaLink::Transfer(int fd, uint8_t* data, size_t size, bool write, int64_t deadlineMs) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write ? ::send(fd, data + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                                : ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n == 0) return kNdConnectionRefused;  // closed without an answer
        if (!Retry(errno)) return ConnectStatus(errno);
        const Wait w = WaitFor(fd, write ? POLLOUT : POLLIN, deadlineMs);
        if (w == Wait::kClosing) return kNdCanceled;
        if (w == Wait::kTimedOut) return kNdIoTimeout;
    }
    return kNdSuccess;
}

// One deadline covers the TCP connect, the request and the whole answer, so a slow first step
// leaves less time for the others.
NdStatus TcpRdmaLink::Handshake(int fd, const Ipv4Endpoint& destination, const std::vector<uint8_t>& privateData) {
    const int64_t deadline = NowMs() + kConnectTimeoutMs;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination.addressNbo;
    to.sin_port = destination.portNbo;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) return ConnectStatus(errno);
        const Wait w = WaitFor(fd, POLLOUT, deadline);
        if (w == Wait::kClosing) return kNdCanceled;
        if (w == Wait::kTimedOut) return kNdIoTimeout;
        // POLLOUT comes up for a failed connect as well as for a finished one; SO_ERROR tells them
        // apart.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return ConnectStatus(error);
    }
    std::vector<uint8_t> request(kTcpRdmaHeaderSize + privateData.size());
    PutHeader(request.data(), TcpRdmaMessage::kRequest, uint32_t(privateData.size()));
    std::copy(privateData.begin(), privateData.end(), request.begin() + kTcpRdmaHeaderSize);
    if (const NdStatus s = Transfer(fd, request.data(), request.size(), true, deadline); NdFailed(s)) return s;

    uint8_t answer[kTcpRdmaHeaderSize + kTcpRdmaMaxPrivateData];
    if (const NdStatus s = Transfer(fd, answer, kTcpRdmaHeaderSize, false, deadline); NdFailed(s)) return s;
    const uint32_t type = GetBe32(answer), length = GetBe32(answer + 4);
    const bool known = type == uint32_t(TcpRdmaMessage::kAccept) || type == uint32_t(TcpRdmaMessage::kReject);
    // The length comes from the peer and is checked before it sizes the next read, which goes into
    // the fixed answer buffer.
    if (!known || length > kTcpRdmaMaxPrivateData) return kNdConnectionAborted;
    // The private data of the answer is not used, but has to be taken off the stream: Serve
    // expects the next byte to start a header.
    if (const NdStatus s = Transfer(fd, answer + kTcpRdmaHeaderSize, length, false, deadline); NdFailed(s)) return s;
    return type == uint32_t(TcpRdmaMessage::kAccept) ? kNdSuccess : kNdConnectionRefused;
}

void TcpRdmaLink::Run(int fd, Ipv4Endpoint destination, std::vector<uint8_t> privateData, NdOverlapped* connect) {
    NdStatus s = Handshake(fd, destination, privateData);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A close may be asked for after the last wait of the handshake; without this look the
        // attempt would be reported as connected.
        if (!NdFailed(s) && closing_) s = kNdCanceled;
        if (NdFailed(s)) {
            ::close(fd);
            // State is settled before the records complete, so whoever wakes finds an idle link.
            // Receives and sends posted so far stay queued on this path.
            phase_ = Phase::kIdle;
            for (NdOverlapped* d : disconnects_) d->Complete(kNdSuccess);
            disconnects_.clear();
            connect->Complete(s);
            return;
        }
        // Set before the record completes, so that a user who wakes and calls CompleteConnect at
        // once is not refused.
        phase_ = Phase::kConnected;
        connect->Complete(kNdSuccess);
    }
    Serve(fd);
}

// Each turn works out from the state which events matter, polls without the lock, then reads and
// writes under it. The poll slice bounds the wait even if no wake comes.
void TcpRdmaLink::Serve(int fd) {
    for (;;) {
        short events = POLLRDHUP;
        bool wantRead;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) {
                // Tell the peer unless a message is half written.
                if (out_.empty() || out_.front().done == 0) {
                    // Best effort: mutex_ is held, so the send must not block, and its result is
                    // ignored because the socket is closed next.
                    uint8_t bye[kTcpRdmaHeaderSize];
                    PutHeader(bye, TcpRdmaMessage::kDisconnect, 0);
                    (void)::send(fd, bye, sizeof bye, MSG_DONTWAIT | MSG_NOSIGNAL);
                }
                End(fd);
                return;
            }
            // Input is asked for only while a receive is posted. Otherwise unread data would make
            // each poll return at once and the loop would spin.
            wantRead = !receives_.empty();
            if (wantRead) events |= POLLIN;
            if (readyQueued_ && !out_.empty()) events |= POLLOUT;
        }
        pollfd p[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(p, 2, kPollSliceMs);
        if (n < 0 && errno != EINTR) {
            std::lock_guard<std::mutex> lock(mutex_);
            End(fd);
            return;
        }
        if (p[1].revents) {
            uint64_t drained;
            if (::read(wakeFd_, &drained, sizeof drained) < 0) {
                // Nothing to drain.
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) continue;
        const short got = p[0].revents;
        bool alive = true;
        // Reading comes before the hang-up tests, so that data which arrived ahead of the peer's
        // close still reaches posted receives; recv returns 0 once it is used up.
        if ((got & POLLIN) && wantRead) {
            alive = ReadStep(fd);
        } else if (got & (POLLERR | POLLHUP | POLLNVAL)) {
            alive = false;
        } else if ((got & POLLRDHUP) && !wantRead) {
            alive = false;  // the peer is gone and nothing posted can take what it sent
        }
        if (alive && (got & POLLOUT)) alive = WriteStep(fd);
        if (!alive) {
            End(fd);
            return;
        }
    }
}

// Alternates between header and body, with the position kept in members, so a message may arrive
// in any number of pieces over many calls. Running out of budget returns true; poll then reports
// the remaining bytes straight away.
bool TcpRdmaLink::ReadStep(int fd) {
    size_t budget = kReadBudget;
    while (budget > 0) {
        if (!inBody_) {
            if (receives_.empty()) return true;  // receiver not ready: the rest waits in the socket
            // Continues a partial header: if 3 bytes came last time, this reads from offset 3 and
            // asks only for the rest.
            const ssize_t n = ::recv(fd, header_ + headerHave_, kTcpRdmaHeaderSize - headerHave_, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return Retry(errno);
            headerHave_ += size_t(n);
            if (headerHave_ < kTcpRdmaHeaderSize) continue;
            headerHave_ = 0;
            const uint32_t type = GetBe32(header_), length = GetBe32(header_ + 4);
            if (type != uint32_t(TcpRdmaMessage::kData)) return false;  // a disconnect, or malformed
            if (!readySent_) return false;  // the camera may send only once our ready is out
            Request& r = receives_.front();
            if (length > r.length) {
                // The receive that was too small gets the overflow status; returning false then
                // ends the connection, and the other requests are canceled by End.
                Finish(r, kNdBufferOverflow, 0, true);
                receives_.pop_front();
                return false;
            }
            bodyLength_ = length;
            bodyDone_ = 0;
            inBody_ = true;
        }
        Request& r = receives_.front();
        if (bodyDone_ < bodyLength_) {
            // Finds the buffer in which the next byte belongs. With buffers of 100 and 200 bytes
            // and 150 done, i becomes 1 and at 50, so at most 150 bytes are read there. The walk
            // cannot pass the last buffer, since bodyDone_ is below bodyLength_, which is at most
            // r.length.
            size_t at = bodyDone_, i = 0;
            while (at >= r.sge[i].bufferLength) at -= r.sge[i++].bufferLength;
            const size_t want = std::min({size_t(r.sge[i].bufferLength) - at, bodyLength_ - bodyDone_, budget});
            const ssize_t n = ::recv(fd, static_cast<uint8_t*>(r.sge[i].buffer) + at, want, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return Retry(errno);
            bodyDone_ += size_t(n);
            budget -= size_t(n);
        }
        // Completed as soon as its last byte is in: nothing more may come to wake us.
        if (bodyDone_ == bodyLength_) {
            Finish(r, kNdSuccess, bodyLength_, true);
            receives_.pop_front();
            inBody_ = false;
        }
    }
    return true;
}

// The list of pieces is rebuilt from o.done for each write, so a short write simply continues next
// time. With an 8-byte header, buffers of 100 and 50 and 58 bytes done, it sends the last 50 of
// the first buffer and all of the second.
bool TcpRdmaLink::WriteStep(int fd) {
    while (!out_.empty()) {
        Outgoing& o = out_.front();
        std::vector<iovec> iov;
        iov.reserve(1 + o.send.sge.size());
        size_t skip = o.done;
        auto add = [&](void* base, size_t length) {
            if (skip >= length) {
                skip -= length;
                return;
            }
            iov.push_back({static_cast<uint8_t*>(base) + skip, length - skip});
            skip = 0;
        };
        add(o.header, kTcpRdmaHeaderSize);
        for (const NdSge& e : o.send.sge) add(e.buffer, e.bufferLength);
        const size_t total = kTcpRdmaHeaderSize + o.send.length;
        if (!iov.empty()) {
            msghdr m{};
            m.msg_iov = iov.data();
            m.msg_iovlen = iov.size();
            const ssize_t n = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) return Retry(errno);
            o.done += size_t(n);
        }
        if (o.done < total) return true;  // the socket is full; poll says when to go on
        if (o.isSend) {
            // Success means that the socket has taken all the bytes, not that the peer has read
            // them. The count leaves out the header.
            Finish(o.send, kNdSuccess, o.send.length, false);
            --sendsPosted_;
        } else if (GetBe32(o.header) == uint32_t(TcpRdmaMessage::kReady)) {
            readySent_ = true;
        }
        out_.pop_front();
    }
    return true;
}

void TcpRdmaLink::End(int fd) {
    ::close(fd);
    // Set before any record completes, so a woken user who posts or asks for another notification
    // already meets the ended state.
    phase_ = Phase::kEnded;
    CancelAll();
    if (notifyDisconnect_) notifyDisconnect_->Complete(kNdSuccess);
    notifyDisconnect_ = nullptr;
    for (NdOverlapped* d : disconnects_) d->Complete(kNdSuccess);
    disconnects_.clear();
}

}  // namespace tavric::platform
