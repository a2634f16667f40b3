#pragma once
// TcpRdmaProvider: a Network Direct provider that carries reliable-connected queue
// pairs over TCP, for machines without an RDMA device. The bytes really move
// between two processes or namespaces; the rules are those of a verbs/CM
// reliable connection, each operation one verbs or CM call away:
//
// - Connect opens TCP from the bound address to the destination, sends a request
//   with the private data and completes on the peer's accept (reject, no listener:
//   kNdConnectionRefused; 2 s without an answer: kNdIoTimeout). CompleteConnect
//   sends "ready"; the peer sends only after it. NotifyDisconnect completes when
//   the connection ends either way, also by the peer's death; requests still
//   posted then complete with kNdCanceled.
// - Each peer message lands in the oldest posted receive, read from the socket
//   straight into its region; its result carries the length and the request
//   context. A message longer than that receive: kNdBufferOverflow (nothing of it
//   written) and the connection breaks. With no receive posted nothing is read
//   (receiver not ready, retried without limit): the peer's writes wait. A send is
//   one message and completes once written.
// - A malformed message (unknown type, a length its type does not allow) breaks
//   the connection and is never written into a region.
//
// Wire (each direction): messages of an 8-byte header, then the body.
//
//   offset 0  type    u32 big-endian
//   offset 4  length  u32 big-endian, the body's bytes
//
//   type  name        from    body
//   1     request     host    the connection's private data, 0..56 bytes
//   2     accept      camera  0..56 bytes (ignored)
//   3     reject      camera  0..56 bytes (ignored); the camera then closes
//   4     ready       host    empty: the host completed the connection
//   5     data        either  one message (one send into one posted receive)
//   6     disconnect  either  empty; its sender closes the connection after it
//
// The host sends request, waits for accept or reject, then sends ready; data and
// disconnect follow in both directions. Any other type or length, or a message out
// of this order, breaks the connection.
//
// Adapters are given to the provider (address, queue limits, keyword/value
// properties); NdOpenAdapter on any other address answers kNdInvalidAddress.
// ParseAdapterList reads the TAVRIC_RDMA_ADAPTERS form: comma-separated IPv4
// addresses, each optionally "=N" for the property RoceFrameSize N
// ("169.254.10.1,127.0.0.1=4096").
//
// Threads: one thread per queue pair from its Connect until the connection ends
// or the pair is released; all operations may be called from any thread.
// Test controls: FailCall makes the n-th call of an operation from now on return a
// status at once, without its effect; Startups counts start-ups not yet cleaned up.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/network_direct.h"

namespace tavric::platform {

// The 8-byte message header of the connection.
inline constexpr size_t kTcpRdmaHeaderSize = 8;
inline constexpr uint32_t kTcpRdmaMaxPrivateData = 56;
enum class TcpRdmaMessage : uint32_t {
    kRequest = 1,
    kAccept = 2,
    kReject = 3,
    kReady = 4,
    kData = 5,
    kDisconnect = 6,
};

struct TcpRdmaAdapter {
    uint32_t addressNbo = 0;
    NdAdapterInfo limits = DefaultLimits();
    std::map<std::string, std::string> properties;

    static NdAdapterInfo DefaultLimits();
};

struct TcpRdmaProviderCore;

class TcpRdmaProvider : public NetworkDirectProvider {
public:
    explicit TcpRdmaProvider(std::vector<TcpRdmaAdapter> adapters);
    ~TcpRdmaProvider() override;

    // False with *error naming the bad entry.
    static bool ParseAdapterList(const std::string& text, std::vector<TcpRdmaAdapter>* adapters, std::string* error);

    NdStatus Startup() override;
    // kNdInvalidDeviceState without a start-up to balance.
    NdStatus Cleanup() override;
    NdStatus OpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local,
                         std::unique_ptr<NdAdapter>* adapter) override;
    // The adapter's properties (TcpRdmaAdapter::properties) by keyword.
    NdStatus QueryAdapterProperties(const Ipv4Endpoint& local, const std::vector<std::string>& keywords,
                                    std::vector<std::string>* values) override;

    const std::vector<TcpRdmaAdapter>& Adapters() const;
    int Startups() const;
    // Operation names: "Startup", "Cleanup", "OpenAdapter", "Query",
    // "CreateOverlappedFile", "CreateCompletionQueue", "CreateConnector",
    // "CreateQueuePair", "CreateMemoryRegion", "Register", "Deregister", "Receive",
    // "Send", "Flush", "Notify", "CancelOverlappedRequests", "Bind", "Connect",
    // "CompleteConnect", "Disconnect", "NotifyDisconnect". n counts from 1.
    void FailCall(const std::string& operation, int n, NdStatus status);

private:
    std::shared_ptr<TcpRdmaProviderCore> core_;
};

}  // namespace tavric::platform
