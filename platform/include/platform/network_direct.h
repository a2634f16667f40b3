#pragma once
// Network Direct: the host's RDMA service providers, reached through three
// provider-support routines (start-up, opening the adapter that owns a local
// address, clean-up), and the objects an opened adapter makes: the overlapped
// file, completion queues, connectors, reliable-connected queue pairs and memory
// regions, each with the operations of the provider interface.
//
// A machine's RDMA stack makes itself reachable by installing a
// NetworkDirectProvider; tests install their own. With none installed, which is
// the normal case on this platform, NdStartup succeeds and NdOpenAdapter answers
// kNdInvalidAddress: no adapter offers RDMA on any address. When none is installed
// and TAVRIC_RDMA_ADAPTERS is set, NdStartup installs the TCP stand-in
// (platform/tcp_rdma_provider.h) with the adapters that variable lists.
//
// Requests that cannot finish at once answer kNdPending and complete through the
// NdOverlapped record they were given: its status becomes the request's, and its
// event (auto-reset) is set. A record carries one request at a time; a second
// request on a record whose request is still pending is refused (kNdDeviceBusy).
//
// Threads: all functions may be called from any thread. A provider counts its own
// start-ups: every successful NdStartup is matched by one NdCleanup.
//
// Ownership: every object is a unique_ptr of its creator's caller; releasing an
// object completes the requests still pending on it with kNdCanceled and joins
// its threads before it returns. A record (NdOverlapped) and every memory region
// a request names must outlive that request. An object may outlive the adapter
// that made it.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/ipv4.h"

namespace tavric::platform {

// A provider status: 0 success, values with the top bit set are failures (the
// names are those of the provider interface, e.g. 0xC0000141 ND_INVALID_ADDRESS).
using NdStatus = int32_t;
inline constexpr NdStatus kNdSuccess = 0;
inline constexpr NdStatus kNdTimeout = 0x00000102;
inline constexpr NdStatus kNdPending = 0x00000103;
inline constexpr NdStatus kNdBufferOverflow = static_cast<NdStatus>(0x80000005u);
inline constexpr NdStatus kNdDeviceBusy = static_cast<NdStatus>(0x80000011u);
inline constexpr NdStatus kNdUnsuccessful = static_cast<NdStatus>(0xC0000001u);
inline constexpr NdStatus kNdAccessViolation = static_cast<NdStatus>(0xC0000005u);
inline constexpr NdStatus kNdInvalidParameter = static_cast<NdStatus>(0xC000000Du);
inline constexpr NdStatus kNdInsufficientResources = static_cast<NdStatus>(0xC000009Au);
inline constexpr NdStatus kNdIoTimeout = static_cast<NdStatus>(0xC00000B5u);
inline constexpr NdStatus kNdNotSupported = static_cast<NdStatus>(0xC00000BBu);
inline constexpr NdStatus kNdCanceled = static_cast<NdStatus>(0xC0000120u);
inline constexpr NdStatus kNdInvalidAddress = static_cast<NdStatus>(0xC0000141u);
inline constexpr NdStatus kNdInvalidDeviceState = static_cast<NdStatus>(0xC0000184u);
inline constexpr NdStatus kNdInvalidBufferSize = static_cast<NdStatus>(0xC0000206u);
inline constexpr NdStatus kNdAddressAlreadyExists = static_cast<NdStatus>(0xC000020Au);
inline constexpr NdStatus kNdConnectionRefused = static_cast<NdStatus>(0xC0000236u);
inline constexpr NdStatus kNdConnectionInvalid = static_cast<NdStatus>(0xC000023Au);
inline constexpr NdStatus kNdHostUnreachable = static_cast<NdStatus>(0xC000023Du);
inline constexpr NdStatus kNdConnectionAborted = static_cast<NdStatus>(0xC0000241u);
inline bool NdFailed(NdStatus s) { return s < 0; }

// An interface identifier, in its 16-byte binary form.
struct NdInterfaceId {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
    bool operator==(const NdInterfaceId&) const = default;
};

// {D89C798C-4823-4D69-846C-DFDCCFF9E5F3}: the adapter interface.
inline constexpr NdInterfaceId kNdAdapterInterfaceId{
    0xD89C798C, 0x4823, 0x4D69, {0x84, 0x6C, 0xDF, 0xDC, 0xCF, 0xF9, 0xE5, 0xF3}};
// The identifiers of the objects an adapter creates (this layer's own values).
inline constexpr NdInterfaceId kNdCompletionQueueInterfaceId{
    0x7A1F3C20, 0x5B61, 0x4E0D, {0x9A, 0x44, 0x10, 0x6E, 0x2B, 0x7C, 0x01, 0x01}};
inline constexpr NdInterfaceId kNdConnectorInterfaceId{
    0x7A1F3C20, 0x5B61, 0x4E0D, {0x9A, 0x44, 0x10, 0x6E, 0x2B, 0x7C, 0x01, 0x02}};
inline constexpr NdInterfaceId kNdQueuePairInterfaceId{
    0x7A1F3C20, 0x5B61, 0x4E0D, {0x9A, 0x44, 0x10, 0x6E, 0x2B, 0x7C, 0x01, 0x03}};
inline constexpr NdInterfaceId kNdMemoryRegionInterfaceId{
    0x7A1F3C20, 0x5B61, 0x4E0D, {0x9A, 0x44, 0x10, 0x6E, 0x2B, 0x7C, 0x01, 0x04}};

// Memory region flags and completion-queue notification types.
inline constexpr uint32_t kNdMrAllowLocalWrite = 0x00000001;
inline constexpr uint32_t kNdCqNotifyErrors = 0;
inline constexpr uint32_t kNdCqNotifyAny = 1;
inline constexpr uint32_t kNdCqNotifySolicited = 2;

// The record of one asynchronous request (an OVERLAPPED with its event).
class NdOverlapped {
public:
    NdOverlapped() = default;
    explicit NdOverlapped(std::shared_ptr<Event> e) : event(std::move(e)) {}
    NdOverlapped(const NdOverlapped&) = delete;
    NdOverlapped& operator=(const NdOverlapped&) = delete;

    // Set once when the request completes; may be null (then only the waits below
    // see the completion).
    std::shared_ptr<Event> event;

    // The status of the last request: kNdPending while it is in flight.
    NdStatus Status() const;
    // Waits up to timeout for the request in flight; its status, or kNdPending.
    NdStatus Wait(std::chrono::milliseconds timeout) const;

    // Provider side: Begin() marks a request in flight (false when one already is;
    // a stale signal of the event is consumed), Complete() ends it.
    bool Begin();
    void Complete(NdStatus status);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable done_;
    bool inFlight_ = false;  // guarded by mutex_
    NdStatus status_ = kNdSuccess;
};

// The status of the record's request; with wait, waits until it is done.
NdStatus NdGetOverlappedResult(const NdOverlapped* overlapped, bool wait);

// What an adapter admits (the fields the stream layers read).
struct NdAdapterInfo {
    uint32_t infoVersion = 2;
    uint16_t vendorId = 0;
    uint16_t deviceId = 0;
    uint64_t adapterId = 0;
    uint64_t maxRegistrationSize = 0;
    uint32_t maxInitiatorSge = 0;
    uint32_t maxReceiveSge = 0;
    uint32_t maxTransferLength = 0;
    uint32_t maxInlineDataSize = 0;
    uint32_t maxReceiveQueueDepth = 0;
    uint32_t maxInitiatorQueueDepth = 0;
    uint32_t maxCompletionQueueDepth = 0;
    uint32_t maxCallerData = 0;  // private data of a connection request
    uint32_t maxCalleeData = 0;
};

// One scatter-gather entry: bytes of a registered region, named by its token.
struct NdSge {
    void* buffer = nullptr;
    uint32_t bufferLength = 0;
    uint32_t memoryRegionToken = 0;
};

enum class NdRequestType : uint32_t { kReceive = 0, kSend = 1 };

// One completion taken from a completion queue.
struct NdResult {
    NdStatus status = kNdSuccess;
    uint32_t bytesTransferred = 0;
    void* queuePairContext = nullptr;
    void* requestContext = nullptr;
    NdRequestType requestType = NdRequestType::kReceive;
};

// The adapter's overlapped file: the handle every object's requests complete on.
class NdOverlappedFile {
public:
    virtual ~NdOverlappedFile() = default;
    // The timed wait for a request (GetOverlappedResultEx): its status once done,
    // kNdTimeout when it is still pending after timeout.
    virtual NdStatus Wait(NdOverlapped* overlapped, std::chrono::milliseconds timeout) = 0;
};

class NdMemoryRegion {
public:
    virtual ~NdMemoryRegion() = default;
    // Registers [buffer, buffer + length) with the flags (kNdMrAllowLocalWrite for
    // receives). A region already registered: kNdInvalidDeviceState.
    virtual NdStatus Register(void* buffer, size_t length, uint32_t flags, NdOverlapped* overlapped) = 0;
    // Refused (kNdDeviceBusy) while a posted request uses the region.
    virtual NdStatus Deregister(NdOverlapped* overlapped) = 0;
    // The token scatter-gather entries name the region by; 0 when unregistered.
    virtual uint32_t GetLocalToken() const = 0;
    virtual NdStatus GetOverlappedResult(NdOverlapped* overlapped, bool wait) = 0;
};

class NdCompletionQueue {
public:
    virtual ~NdCompletionQueue() = default;
    // Completes (through the record) once the queue holds a result; with one queued
    // already, returns kNdSuccess at once.
    virtual NdStatus Notify(uint32_t type, NdOverlapped* overlapped) = 0;
    // Takes up to count results, oldest first; returns how many it took.
    virtual uint32_t GetResults(NdResult* results, uint32_t count) = 0;
    // Ends a pending Notify with kNdCanceled.
    virtual NdStatus CancelOverlappedRequests() = 0;
    virtual NdStatus GetOverlappedResult(NdOverlapped* overlapped, bool wait) = 0;
};

class NdQueuePair {
public:
    virtual ~NdQueuePair() = default;
    // Posts a receive: each entry must lie inside a region registered on this
    // adapter with local write, named by its token (else kNdAccessViolation);
    // beyond the receive depth kNdInsufficientResources. Its result carries the
    // request context and the message length.
    virtual NdStatus Receive(void* requestContext, const NdSge* sge, uint32_t nSge) = 0;
    // Posts a send of one message, the entries' bytes in order; completes once
    // written. Beyond the initiator depth kNdInsufficientResources.
    virtual NdStatus Send(void* requestContext, const NdSge* sge, uint32_t nSge, uint32_t flags) = 0;
    // Completes every posted request with kNdCanceled; later posts complete so too.
    virtual NdStatus Flush() = 0;
};

// A connector connects one queue pair once; releasing it ends that pair's
// connection for good (a new attempt takes a new connector and queue pair).
class NdConnector {
public:
    virtual ~NdConnector() = default;
    virtual NdStatus Bind(const Ipv4Endpoint& local) = 0;
    // Connects the queue pair to the listening peer; kNdPending, completing on the
    // peer's accept. Private data beyond the adapter's caller data:
    // kNdInvalidBufferSize. Rejected or no listener kNdConnectionRefused, no answer
    // within 2 s kNdIoTimeout.
    virtual NdStatus Connect(NdQueuePair* queuePair, const Ipv4Endpoint& destination, uint32_t inboundReadLimit,
                             uint32_t outboundReadLimit, const void* privateData, uint32_t privateDataSize,
                             NdOverlapped* overlapped) = 0;
    // Tells the peer the connection is complete; the peer sends only after it.
    virtual NdStatus CompleteConnect(NdOverlapped* overlapped) = 0;
    // Ends the connection; posted requests complete with kNdCanceled.
    virtual NdStatus Disconnect(NdOverlapped* overlapped) = 0;
    // Completes when the connection ends, either way (also by the peer's death).
    virtual NdStatus NotifyDisconnect(NdOverlapped* overlapped) = 0;
    virtual NdStatus GetOverlappedResult(NdOverlapped* overlapped, bool wait) = 0;
};

// An opened RDMA adapter; destroying it releases it.
class NdAdapter {
public:
    virtual ~NdAdapter() = default;
    // Fills *info when *size admits it (else kNdBufferOverflow); *size gets the
    // size of NdAdapterInfo.
    virtual NdStatus Query(NdAdapterInfo* info, uint32_t* size) = 0;
    virtual NdStatus CreateOverlappedFile(std::unique_ptr<NdOverlappedFile>* file) = 0;
    virtual NdStatus CreateCompletionQueue(const NdInterfaceId& iid, NdOverlappedFile* file, uint32_t depth,
                                           uint16_t group, uint64_t affinity,
                                           std::unique_ptr<NdCompletionQueue>* queue) = 0;
    virtual NdStatus CreateConnector(const NdInterfaceId& iid, NdOverlappedFile* file,
                                     std::unique_ptr<NdConnector>* connector) = 0;
    virtual NdStatus CreateQueuePair(const NdInterfaceId& iid, NdCompletionQueue* receiveQueue,
                                     NdCompletionQueue* initiatorQueue, void* context, uint32_t receiveDepth,
                                     uint32_t initiatorDepth, uint32_t maxReceiveSge, uint32_t maxInitiatorSge,
                                     uint32_t inlineDataSize, std::unique_ptr<NdQueuePair>* queuePair) = 0;
    virtual NdStatus CreateMemoryRegion(const NdInterfaceId& iid, NdOverlappedFile* file,
                                        std::unique_ptr<NdMemoryRegion>* region) = 0;
};

class NetworkDirectProvider {
public:
    virtual ~NetworkDirectProvider() = default;
    virtual NdStatus Startup() = 0;
    virtual NdStatus Cleanup() = 0;
    // Opens the adapter that owns the local address (port ignored).
    virtual NdStatus OpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local,
                                 std::unique_ptr<NdAdapter>* adapter) = 0;
    // The values of the adapter's advanced properties named by keywords, for the
    // adapter that owns the local address: one entry per keyword it has, in the
    // keywords' order (none: empty). kNdInvalidAddress for an unknown address.
    virtual NdStatus QueryAdapterProperties(const Ipv4Endpoint& local, const std::vector<std::string>& keywords,
                                            std::vector<std::string>* values);
};

// Installs provider (null removes it) and returns the one installed before.
std::shared_ptr<NetworkDirectProvider> SetNetworkDirectProvider(std::shared_ptr<NetworkDirectProvider> provider);

// A malformed TAVRIC_RDMA_ADAPTERS makes it fail with kNdInvalidParameter.
NdStatus NdStartup();
NdStatus NdCleanup();
// On success *adapter holds the opened adapter; on failure it is left null.
NdStatus NdOpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local, std::unique_ptr<NdAdapter>* adapter);
// The installed provider's QueryAdapterProperties; kNdInvalidAddress without one.
NdStatus NdQueryAdapterProperties(const Ipv4Endpoint& local, const std::vector<std::string>& keywords,
                                  std::vector<std::string>* values);

}  // namespace tavric::platform
