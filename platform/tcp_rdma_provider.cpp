/*
 * Implements the adapter, completion queue, connector, queue pair and memory region interfaces on
 * top of TCP links. The interface objects are thin: they count the call, check arguments and pass
 * the work to shared cores, which outlive them as long as a link or another object needs them. The
 * adapter core keeps the table of registered memory and how many posted requests use each region;
 * the queue core holds results and one waiting notification. Operations that go through the
 * provider core's Call can be made to fail on a chosen call, which FailCall arranges.
 */
#include "platform/tcp_rdma_provider.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tcp_rdma_core.h"
#include "tcp_rdma_link.h"

namespace tavric::platform {

// ---- cores ----

NdStatus TcpRdmaProviderCore::Call(const char* operation) {
    // Takes the provider mutex itself, so no caller may already hold it. The call is counted
    // before the caller checks its arguments, so a refused call counts as well.
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t call = ++calls[operation];
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->operation == operation && it->call == call) {
            const NdStatus status = it->status;
            // A fault is used up when it strikes, and only one is taken per call; the same
            // operation succeeds again next time unless another fault is queued for it.
            faults.erase(it);
            return status;
        }
    }
    return kNdSuccess;
}

// Registering the same memory twice gives two independent entries, each with its own token and its
// own count of posted requests, which starts at 0.
uint32_t TcpRdmaAdapterCore::AddRegion(uint8_t* base, size_t length, uint32_t flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t token = nextToken_;
    nextToken_ += 0x101;  // never 0 within any test's reach, and not guessable by +1
    regions_[token] = Region{base, length, flags, 0};
    return token;
}

// Without force, a region that posted requests still use stays registered. The forced form serves
// the destructor of the region object, which has no way to report a refusal.
NdStatus TcpRdmaAdapterCore::RemoveRegion(uint32_t token, bool force) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = regions_.find(token);
    if (it == regions_.end()) return kNdInvalidDeviceState;
    if (it->second.posted > 0 && !force) return kNdDeviceBusy;
    regions_.erase(it);
    return kNdSuccess;
}

// Works in two passes under one lock: first all entries are checked, then all are counted. A bad
// third entry therefore leaves no claim on the first two, and the caller has nothing to undo on
// failure.
NdStatus TcpRdmaAdapterCore::Claim(const NdSge* sge, uint32_t count, bool write, std::vector<uint32_t>* tokens) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) {
        auto it = regions_.find(sge[i].memoryRegionToken);
        if (it == regions_.end()) return kNdAccessViolation;
        const Region& r = it->second;
        // For a region of 100 bytes and a buffer at offset 60, a length of 40 passes and 41 does
        // not. The offset is tested against the length first, so the subtraction after it cannot
        // wrap below zero.
        const auto* p = static_cast<const uint8_t*>(sge[i].buffer);
        // Compared as offsets, so that no pointer is formed outside the region.
        const bool inside =
            p >= r.base && size_t(p - r.base) <= r.length && sge[i].bufferLength <= r.length - size_t(p - r.base);
        if (!inside || (write && !(r.flags & kNdMrAllowLocalWrite))) return kNdAccessViolation;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A token named twice in one list is counted twice and also recorded twice, so that
        // Unclaim takes away just as much.
        ++regions_[sge[i].memoryRegionToken].posted;
        tokens->push_back(sge[i].memoryRegionToken);
    }
    return kNdSuccess;
}

void TcpRdmaAdapterCore::Unclaim(const std::vector<uint32_t>& tokens) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t t : tokens) {
        auto it = regions_.find(t);
        // The region may have been removed by force while the request was posted, so a missing
        // token is passed over.
        if (it != regions_.end() && it->second.posted > 0) --it->second.posted;
    }
}

// The result is queued before the notification completes, so a woken user finds it with Take. A
// notification serves once: after it fires, Notify has to be called again.
void TcpRdmaCqCore::Push(const NdResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(result);
    if (notify_) {
        notify_->Complete(kNdSuccess);
        notify_ = nullptr;
    }
}

// Looking for results and arming the record happen under one lock, so no Push can slip in between
// and leave the waiter asleep. If results are already there, the answer is immediate success and
// the record stays unused.
NdStatus TcpRdmaCqCore::Notify(NdOverlapped* overlapped) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!results_.empty()) return kNdSuccess;
    if (notify_ || !overlapped->Begin()) return kNdDeviceBusy;
    notify_ = overlapped;
    return kNdPending;
}

// Hands out results oldest first and doesn't wait: with 3 queued and room for 8 it returns 3, with
// none queued 0.
uint32_t TcpRdmaCqCore::Take(NdResult* results, uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t taken = 0;
    while (taken < count && !results_.empty()) {
        results[taken++] = results_.front();
        results_.pop_front();
    }
    return taken;
}

// Ends only the waiting notification; results already queued can still be taken.
void TcpRdmaCqCore::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (notify_) notify_->Complete(kNdCanceled);
    notify_ = nullptr;
}

namespace {

// ---- objects ----

class OverlappedFile : public NdOverlappedFile {
public:
    NdStatus Wait(NdOverlapped* overlapped, std::chrono::milliseconds timeout) override {
        if (!overlapped) return kNdInvalidParameter;
        const NdStatus s = overlapped->Wait(timeout);
        // A wait that runs out leaves the operation pending, so kNdPending is turned into a
        // timeout for the caller, who may wait on the same record again.
        return s == kNdPending ? kNdTimeout : s;
    }
};

class MemoryRegion : public NdMemoryRegion {
public:
    explicit MemoryRegion(std::shared_ptr<TcpRdmaAdapterCore> adapter) : adapter_(std::move(adapter)) {}
    ~MemoryRegion() override {
        // Forced, because the token must not outlive this object even if requests still use it.
        if (token_) adapter_->RemoveRegion(token_, true);
    }
    // Finishes within the call, so the overlapped record is not used. One object holds one
    // registration at a time and must be deregistered before it can register again.
    NdStatus Register(void* buffer, size_t length, uint32_t flags, NdOverlapped*) override {
        if (const NdStatus s = adapter_->provider->Call("Register"); s) return s;
        if (token_) return kNdInvalidDeviceState;
        if (!buffer || length == 0) return kNdInvalidParameter;
        if (length > adapter_->config.limits.maxRegistrationSize) return kNdInvalidBufferSize;
        token_ = adapter_->AddRegion(static_cast<uint8_t*>(buffer), length, flags);
        return kNdSuccess;
    }
    NdStatus Deregister(NdOverlapped*) override {
        if (const NdStatus s = adapter_->provider->Call("Deregister"); s) return s;
        if (!token_) return kNdInvalidDeviceState;
        const NdStatus s = adapter_->RemoveRegion(token_, false);
        // Cleared only when the region really went. While requests still use it, kNdDeviceBusy
        // comes back, the token stays valid and the call can be repeated later.
        if (!NdFailed(s)) token_ = 0;
        return s;
    }
    uint32_t GetLocalToken() const override { return token_; }
    NdStatus GetOverlappedResult(NdOverlapped* overlapped, bool wait) override {
        return NdGetOverlappedResult(overlapped, wait);
    }

private:
    const std::shared_ptr<TcpRdmaAdapterCore> adapter_;
    // 0 means not registered.
    uint32_t token_ = 0;
};

class CompletionQueue : public NdCompletionQueue {
public:
    CompletionQueue(std::shared_ptr<TcpRdmaProviderCore> provider, uint32_t depth)
        : provider_(std::move(provider)), core(std::make_shared<TcpRdmaCqCore>(depth)) {}
    // Only the waiting notification is canceled here. Links hold the core themselves, so their
    // later results still have somewhere to go after this object is gone.
    ~CompletionQueue() override { core->Cancel(); }
    NdStatus Notify(uint32_t type, NdOverlapped* overlapped) override {
        if (const NdStatus s = provider_->Call("Notify"); s) return s;
        if (!overlapped) return kNdInvalidParameter;
        if (type != kNdCqNotifyAny) return kNdNotSupported;
        return core->Notify(overlapped);
    }
    // Not counted through Call, so no fault can be set for it; a null array yields 0 and leaves
    // the results queued.
    uint32_t GetResults(NdResult* results, uint32_t count) override { return results ? core->Take(results, count) : 0; }
    NdStatus CancelOverlappedRequests() override {
        if (const NdStatus s = provider_->Call("CancelOverlappedRequests"); s) return s;
        core->Cancel();
        return kNdSuccess;
    }
    NdStatus GetOverlappedResult(NdOverlapped* overlapped, bool wait) override {
        return NdGetOverlappedResult(overlapped, wait);
    }

    const std::shared_ptr<TcpRdmaProviderCore> provider_;
    const std::shared_ptr<TcpRdmaCqCore> core;
};

class QueuePair : public NdQueuePair {
public:
    explicit QueuePair(std::shared_ptr<TcpRdmaLink> l) : link(std::move(l)) {}
    // Closing ends the connection and waits for the link thread. A connector may still hold the
    // link, but afterwards it only finds a closed one.
    ~QueuePair() override { link->Close(); }
    NdStatus Receive(void* context, const NdSge* sge, uint32_t count) override {
        if (const NdStatus s = link->adapter->provider->Call("Receive"); s) return s;
        return link->PostReceive(context, sge, count);
    }
    NdStatus Send(void* context, const NdSge* sge, uint32_t count, uint32_t) override {
        if (const NdStatus s = link->adapter->provider->Call("Send"); s) return s;
        return link->PostSend(context, sge, count);
    }
    NdStatus Flush() override {
        if (const NdStatus s = link->adapter->provider->Call("Flush"); s) return s;
        return link->Flush();
    }

    // Shared with the connector that connects this queue pair; Connector::Connect copies it.
    const std::shared_ptr<TcpRdmaLink> link;
};

class Connector : public NdConnector {
public:
    explicit Connector(std::shared_ptr<TcpRdmaAdapterCore> adapter) : adapter_(std::move(adapter)) {}
    ~Connector() override {
        // This ends the connection even if the queue pair lives on, so a connector has to be kept
        // for as long as its connection is wanted.
        if (link_) link_->Close();
        if (fd_ >= 0) ::close(fd_);
    }
    NdStatus Bind(const Ipv4Endpoint& local) override {
        if (const NdStatus s = adapter_->provider->Call("Bind"); s) return s;
        // Also refused once link_ is set, so one connector serves one connection attempt: Connect
        // gives the socket away and no second one can be bound.
        if (fd_ >= 0 || link_) return kNdInvalidDeviceState;
        if (local.addressNbo != adapter_->config.addressNbo) return kNdInvalidAddress;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return kNdInsufficientResources;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = local.addressNbo;
        a.sin_port = local.portNbo;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return error == EADDRINUSE ? kNdAddressAlreadyExists : kNdInvalidAddress;
        }
        fd_ = fd;
        return kNdSuccess;
    }
    NdStatus Connect(NdQueuePair* queuePair, const Ipv4Endpoint& destination, uint32_t, uint32_t,
                     const void* privateData, uint32_t privateDataSize, NdOverlapped* overlapped) override {
        if (const NdStatus s = adapter_->provider->Call("Connect"); s) return s;
        if (privateDataSize > adapter_->config.limits.maxCallerData) return kNdInvalidBufferSize;
        // A queue pair of another implementation has no link to connect; the cast gives null for
        // it, as for a null argument, and both are refused.
        auto* qp = dynamic_cast<QueuePair*>(queuePair);
        if (!qp || !overlapped || (privateDataSize > 0 && !privateData)) return kNdInvalidParameter;
        // Up to this point a refusal leaves the bound socket with the connector, so Connect can be
        // called again with corrected arguments.
        if (fd_ < 0 || (link_ && link_ != qp->link)) return kNdInvalidDeviceState;
        const auto* p = static_cast<const uint8_t*>(privateData);
        // Copied because the link thread sends it after this call has returned, when the caller's
        // buffer may be gone.
        std::vector<uint8_t> data(p, p + privateDataSize);
        link_ = qp->link;
        const int fd = fd_;
        fd_ = -1;  // the link owns it from here, whatever the answer
        return link_->StartConnect(fd, destination, std::move(data), overlapped);
    }
    // Queues the ready message and answers at once, so the overlapped record is not used and the
    // message may not have been written yet.
    NdStatus CompleteConnect(NdOverlapped*) override {
        if (const NdStatus s = adapter_->provider->Call("CompleteConnect"); s) return s;
        return link_ ? link_->CompleteConnect() : kNdConnectionInvalid;
    }
    NdStatus Disconnect(NdOverlapped* overlapped) override {
        if (const NdStatus s = adapter_->provider->Call("Disconnect"); s) return s;
        // Never having connected counts as already disconnected, whereas asking to be notified
        // without a link is an error.
        return link_ ? link_->Disconnect(overlapped) : kNdSuccess;
    }
    NdStatus NotifyDisconnect(NdOverlapped* overlapped) override {
        if (const NdStatus s = adapter_->provider->Call("NotifyDisconnect"); s) return s;
        return link_ ? link_->NotifyDisconnect(overlapped) : kNdConnectionInvalid;
    }
    NdStatus GetOverlappedResult(NdOverlapped* overlapped, bool wait) override {
        return NdGetOverlappedResult(overlapped, wait);
    }

private:
    const std::shared_ptr<TcpRdmaAdapterCore> adapter_;
    int fd_ = -1;  // bound, not yet connecting
    std::shared_ptr<TcpRdmaLink> link_;
};

class Adapter : public NdAdapter {
public:
    explicit Adapter(std::shared_ptr<TcpRdmaAdapterCore> core) : core_(std::move(core)) {}

    // Follows the usual two-step query: a null info or a size that is too small returns
    // kNdBufferOverflow with the needed size filled in, and a second call with that size gets the
    // data.
    NdStatus Query(NdAdapterInfo* info, uint32_t* size) override {
        if (const NdStatus s = Call("Query"); s) return s;
        if (!size) return kNdInvalidParameter;
        if (!info || *size < sizeof(NdAdapterInfo)) {
            *size = sizeof(NdAdapterInfo);
            return kNdBufferOverflow;
        }
        *info = core_->config.limits;
        *size = sizeof(NdAdapterInfo);
        return kNdSuccess;
    }
    NdStatus CreateOverlappedFile(std::unique_ptr<NdOverlappedFile>* file) override {
        if (const NdStatus s = Call("CreateOverlappedFile"); s) return s;
        if (!file) return kNdInvalidParameter;
        *file = std::make_unique<OverlappedFile>();
        return kNdSuccess;
    }
    NdStatus CreateCompletionQueue(const NdInterfaceId& iid, NdOverlappedFile* file, uint32_t depth, uint16_t, uint64_t,
                                   std::unique_ptr<NdCompletionQueue>* queue) override {
        if (const NdStatus s = Call("CreateCompletionQueue"); s) return s;
        // The overlapped file has to be given but isn't kept, since completions go through the
        // overlapped records themselves.
        if (iid != kNdCompletionQueueInterfaceId || !file || !queue || depth == 0) return kNdInvalidParameter;
        if (depth > core_->config.limits.maxCompletionQueueDepth) return kNdInsufficientResources;
        *queue = std::make_unique<CompletionQueue>(core_->provider, depth);
        return kNdSuccess;
    }
    NdStatus CreateConnector(const NdInterfaceId& iid, NdOverlappedFile* file,
                             std::unique_ptr<NdConnector>* connector) override {
        if (const NdStatus s = Call("CreateConnector"); s) return s;
        if (iid != kNdConnectorInterfaceId || !file || !connector) return kNdInvalidParameter;
        *connector = std::make_unique<Connector>(core_);
        return kNdSuccess;
    }
    NdStatus CreateQueuePair(const NdInterfaceId& iid, NdCompletionQueue* receiveQueue,
                             NdCompletionQueue* initiatorQueue, void* context, uint32_t receiveDepth,
                             uint32_t initiatorDepth, uint32_t maxReceiveSge, uint32_t maxInitiatorSge,
                             uint32_t inlineDataSize, std::unique_ptr<NdQueuePair>* queuePair) override {
        if (const NdStatus s = Call("CreateQueuePair"); s) return s;
        // The link needs the cores behind the queues, so only queues made by this provider will
        // do. The same queue may be given for both roles; its results are then told apart by their
        // request type.
        auto* rq = dynamic_cast<CompletionQueue*>(receiveQueue);
        auto* iq = dynamic_cast<CompletionQueue*>(initiatorQueue);
        if (iid != kNdQueuePairInterfaceId || !rq || !iq || !queuePair) return kNdInvalidParameter;
        const NdAdapterInfo& l = core_->config.limits;
        // A depth of 0 is refused like one that is too large, but 0 buffers per request is
        // allowed, which leaves room for messages without a body.
        if (receiveDepth == 0 || initiatorDepth == 0 || receiveDepth > l.maxReceiveQueueDepth ||
            initiatorDepth > l.maxInitiatorQueueDepth || maxReceiveSge > l.maxReceiveSge ||
            maxInitiatorSge > l.maxInitiatorSge || inlineDataSize > l.maxInlineDataSize)
            return kNdInsufficientResources;
        *queuePair = std::make_unique<QueuePair>(std::make_shared<TcpRdmaLink>(
            core_, rq->core, iq->core, context, receiveDepth, initiatorDepth, maxReceiveSge, maxInitiatorSge));
        return kNdSuccess;
    }
    NdStatus CreateMemoryRegion(const NdInterfaceId& iid, NdOverlappedFile* file,
                                std::unique_ptr<NdMemoryRegion>* region) override {
        if (const NdStatus s = Call("CreateMemoryRegion"); s) return s;
        if (iid != kNdMemoryRegionInterfaceId || !file || !region) return kNdInvalidParameter;
        *region = std::make_unique<MemoryRegion>(core_);
        return kNdSuccess;
    }

private:
    NdStatus Call(const char* operation) { return core_->provider->Call(operation); }
    const std::shared_ptr<TcpRdmaAdapterCore> core_;
};

// At most 6 digits, so the conversion cannot overflow. Converting back drops leading zeros:
// "001500" becomes "1500", while "000" becomes "0" and is refused.
bool ParseFrameSize(const std::string& text, std::string* value) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = std::to_string(std::stoul(text));
    return *value != "0";
}

}  // namespace

// ---- provider ----

NdAdapterInfo TcpRdmaAdapter::DefaultLimits() {
    // These limits are enforced as well as reported: registration, connect, post and the create
    // calls compare their arguments with the adapter's copy.
    NdAdapterInfo l;
    l.vendorId = 0x5441;  // "TA"
    l.deviceId = 0x0001;
    // 4 GiB, which needs the 64-bit cast, as the shift would overflow a 32-bit value.
    l.maxRegistrationSize = uint64_t(1) << 32;
    l.maxInitiatorSge = 4;
    l.maxReceiveSge = 4;
    // 1 GiB, well within the 32-bit length field that a message header carries.
    l.maxTransferLength = 1u << 30;
    // With 0 here, CreateQueuePair refuses any request for inline data.
    l.maxInlineDataSize = 0;
    l.maxReceiveQueueDepth = 16384;
    l.maxInitiatorQueueDepth = 16384;
    l.maxCompletionQueueDepth = 32768;
    l.maxCallerData = kTcpRdmaMaxPrivateData;
    l.maxCalleeData = kTcpRdmaMaxPrivateData;
    return l;
}

TcpRdmaProvider::TcpRdmaProvider(std::vector<TcpRdmaAdapter> adapters)
    : core_(std::make_shared<TcpRdmaProviderCore>(std::move(adapters))) {}

TcpRdmaProvider::~TcpRdmaProvider() = default;

bool TcpRdmaProvider::ParseAdapterList(const std::string& text, std::vector<TcpRdmaAdapter>* adapters,
                                       std::string* error) {
    std::vector<TcpRdmaAdapter> parsed;
    size_t at = 0;
    // In "A=9000,B", 8 characters long, the first entry ends at the comma at 6 and the next starts
    // at 7; its end is the text size, so at becomes 9 and the loop stops. A trailing comma yields
    // one more, empty entry, while an empty text gives an empty list and success.
    while (at <= text.size() && !text.empty()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string entry = text.substr(at, comma - at);
        // Without an equals sign this is npos, and the substr below then takes the whole entry as
        // the address.
        const size_t eq = entry.find('=');
        TcpRdmaAdapter a;
        std::string frameSize;
        if (!ParseIpv4(entry.substr(0, eq), &a.addressNbo) ||
            (eq != std::string::npos && !ParseFrameSize(entry.substr(eq + 1), &frameSize))) {
            *error = "bad RDMA adapter entry \"" + entry + "\" (expected IPv4 address, optionally =frame size)";
            // Leaves the caller's list as it was: entries are gathered in parsed and handed over
            // only when all of them are good.
            return false;
        }
        if (!frameSize.empty()) a.properties["RoceFrameSize"] = frameSize;
        parsed.push_back(std::move(a));
        at = comma + 1;
    }
    *adapters = std::move(parsed);
    return true;
}

NdStatus TcpRdmaProvider::Startup() {
    // Call comes before the lock because it takes the same mutex, which is not recursive; the
    // other order would deadlock. A fault set for Startup also keeps the count unchanged.
    if (const NdStatus s = core_->Call("Startup"); s) return s;
    std::lock_guard<std::mutex> lock(core_->mutex);
    ++core_->startups;
    return kNdSuccess;
}

NdStatus TcpRdmaProvider::Cleanup() {
    if (const NdStatus s = core_->Call("Cleanup"); s) return s;
    std::lock_guard<std::mutex> lock(core_->mutex);
    // Each Cleanup has to match an earlier Startup, so the count cannot go below zero.
    if (core_->startups == 0) return kNdInvalidDeviceState;
    --core_->startups;
    return kNdSuccess;
}

NdStatus TcpRdmaProvider::OpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local,
                                      std::unique_ptr<NdAdapter>* adapter) {
    if (const NdStatus s = core_->Call("OpenAdapter"); s) return s;
    if (iid != kNdAdapterInterfaceId || !adapter) return kNdInvalidParameter;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Tested only when opening; adapters that are already open don't look at the count again.
        if (core_->startups == 0) return kNdInvalidDeviceState;
    }
    for (const TcpRdmaAdapter& a : core_->adapters) {
        // Only the address is compared, not the port, and the first match wins. Each open builds a
        // new adapter core, so a token registered through one open adapter means nothing to
        // another.
        if (a.addressNbo != local.addressNbo) continue;
        *adapter = std::make_unique<Adapter>(std::make_shared<TcpRdmaAdapterCore>(core_, a));
        return kNdSuccess;
    }
    return kNdInvalidAddress;
}

// Needs no Startup and isn't counted as a call. Keywords the adapter lacks are skipped, so values
// can be shorter than keywords: asking for an unknown name and then RoceFrameSize returns a single
// value, at index 0.
NdStatus TcpRdmaProvider::QueryAdapterProperties(const Ipv4Endpoint& local, const std::vector<std::string>& keywords,
                                                 std::vector<std::string>* values) {
    if (!values) return kNdInvalidParameter;
    values->clear();
    for (const TcpRdmaAdapter& a : core_->adapters) {
        if (a.addressNbo != local.addressNbo) continue;
        for (const std::string& k : keywords)
            if (auto it = a.properties.find(k); it != a.properties.end()) values->push_back(it->second);
        return kNdSuccess;
    }
    return kNdInvalidAddress;
}

const std::vector<TcpRdmaAdapter>& TcpRdmaProvider::Adapters() const { return core_->adapters; }

int TcpRdmaProvider::Startups() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->startups;
}

void TcpRdmaProvider::FailCall(const std::string& operation, int n, NdStatus status) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    // n counts from now: if the operation has been called 3 times, n = 1 makes the fourth call
    // fail and n = 2 the fifth. An operation not called yet starts from 0. Several faults can wait
    // at once, for the same operation or for different ones.
    core_->faults.push_back({operation, core_->calls[operation] + uint64_t(n), status});
}

}  // namespace tavric::platform
