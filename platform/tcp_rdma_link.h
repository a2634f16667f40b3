#pragma once
// The state of one TCP stand-in queue pair and its connection: the posted
// receives and sends, and the thread that connects, then moves messages between
// the socket and the posted requests' regions.
//
// Threads: the link thread runs from StartConnect until the connection ends or the
// attempt fails; every other member is called from the user's threads. The link
// thread touches regions only while it holds mutex_, so Flush, a failed
// connection or Close never leave it writing into a request already completed.
// Ownership: the queue pair and the connector that connected it share the link;
// whichever is released first ends the connection and joins the thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/network_direct.h"
#include "tcp_rdma_core.h"

namespace tavric::platform {

class TcpRdmaLink {
public:
    TcpRdmaLink(std::shared_ptr<TcpRdmaAdapterCore> adapter, std::shared_ptr<TcpRdmaCqCore> receiveQueue,
                std::shared_ptr<TcpRdmaCqCore> initiatorQueue, void* context, uint32_t receiveDepth,
                uint32_t initiatorDepth, uint32_t receiveSge, uint32_t initiatorSge);
    ~TcpRdmaLink();
    TcpRdmaLink(const TcpRdmaLink&) = delete;
    TcpRdmaLink& operator=(const TcpRdmaLink&) = delete;

    NdStatus PostReceive(void* context, const NdSge* sge, uint32_t count);
    NdStatus PostSend(void* context, const NdSge* sge, uint32_t count);
    NdStatus Flush();

    // Takes the bound socket; kNdPending, the record completing on accept.
    NdStatus StartConnect(int fd, const Ipv4Endpoint& destination, std::vector<uint8_t> privateData,
                          NdOverlapped* overlapped);
    NdStatus CompleteConnect();
    NdStatus Disconnect(NdOverlapped* overlapped);
    NdStatus NotifyDisconnect(NdOverlapped* overlapped);
    // Ends the connection and joins the thread; idempotent.
    void Close();

    const std::shared_ptr<TcpRdmaAdapterCore> adapter;

private:
    enum class Phase { kIdle, kConnecting, kConnected, kEnded };
    struct Request {
        void* context = nullptr;
        std::vector<NdSge> sge;
        std::vector<uint32_t> tokens;
        size_t length = 0;
    };
    // One message on its way out: a control message or a posted send.
    struct Outgoing {
        uint8_t header[kTcpRdmaHeaderSize] = {};
        bool isSend = false;
        Request send;
        size_t done = 0;  // bytes written, header included
    };

    enum class Wait { kReady, kTimedOut, kClosing };

    // The link thread: the handshake, then Serve until the connection ends.
    void Run(int fd, Ipv4Endpoint destination, std::vector<uint8_t> privateData, NdOverlapped* connect);
    NdStatus Handshake(int fd, const Ipv4Endpoint& destination, const std::vector<uint8_t>& privateData);
    // Waits for the events on fd (or a wake) until the deadline.
    Wait WaitFor(int fd, short events, int64_t deadlineMs);
    // Sends or receives exactly size bytes of the handshake before the deadline.
    NdStatus Transfer(int fd, uint8_t* data, size_t size, bool write, int64_t deadlineMs);
    void Serve(int fd);
    // Read what has arrived into the oldest receive, write what the socket takes;
    // false when the connection ends. Caller holds mutex_.
    bool ReadStep(int fd);
    bool WriteStep(int fd);
    // Closes the socket and completes everything pending. Caller holds mutex_.
    void End(int fd);
    // Completes every posted request with kNdCanceled. Caller holds mutex_.
    void CancelAll();
    void Finish(Request& request, NdStatus status, size_t bytes, bool receive);  // caller holds mutex_
    void Wake();

    const std::shared_ptr<TcpRdmaCqCore> receiveQueue_;
    const std::shared_ptr<TcpRdmaCqCore> initiatorQueue_;
    void* const context_;
    const uint32_t receiveDepth_, initiatorDepth_, receiveSge_, initiatorSge_;
    int wakeFd_ = -1;

    std::mutex joinMutex_;  // serialises Close and StartConnect around thread_
    std::thread thread_;

    std::mutex mutex_;
    Phase phase_ = Phase::kIdle;                // guarded by mutex_
    bool closing_ = false;                      // guarded by mutex_: Close, Flush or Disconnect asked to end
    bool closed_ = false;                       // guarded by mutex_: Close ran, no further connection
    bool flushed_ = false;                      // guarded by mutex_: later posts complete canceled
    bool readyQueued_ = false;                  // guarded by mutex_
    bool readySent_ = false;                    // guarded by mutex_: the peer may send data now
    std::deque<Request> receives_;              // guarded by mutex_, oldest first
    std::deque<Outgoing> out_;                  // guarded by mutex_
    size_t sendsPosted_ = 0;                    // guarded by mutex_
    NdOverlapped* notifyDisconnect_ = nullptr;  // guarded by mutex_
    std::vector<NdOverlapped*> disconnects_;    // guarded by mutex_
    // The message being read (link thread, under mutex_).
    uint8_t header_[kTcpRdmaHeaderSize] = {};
    size_t headerHave_ = 0;
    size_t bodyLength_ = 0, bodyDone_ = 0;
    bool inBody_ = false;
};

}  // namespace tavric::platform
