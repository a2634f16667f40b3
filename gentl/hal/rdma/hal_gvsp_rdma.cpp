// The RDMA stream-channel HAL: the stream mode, the camera's registers, the
// Network Direct objects, the connection, the disconnect watch and the tear-down.
#include "gentl/hal/rdma/hal_gvsp_rdma.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/extended_id_switch.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"
#include "gentl/log/nd_status_names.h"

namespace GenTL {
namespace {

namespace log = hal_log;
namespace plat = tavric::platform;
using namespace gvsp_reg;

// Used twice: as the remote port that Connect dials and, in GVSP mode, as the value Start writes
// to SCP. The two uses share one constant, so a change moves both.
constexpr uint16_t kRdmaPort = 3956;
// An offset from the camera's extended bootstrap address, not an absolute register address. The
// base has to be read from 0x0D3C first: with a base of 0x10000 the key goes to 0x1004C.
constexpr uint32_t kScrckeyOffset = 0x4C;
constexpr uint32_t kDescriptorSizeOffset = 0x04;
constexpr uint32_t kExtendedBootstrapAddress = 0x0D3C;
constexpr uint32_t kConfigGvsp = 0x08000000;   // 0x0960: the GVSP stream protocol
constexpr uint32_t kConfigGvrsp = 0x04000000;  // 0x0960: GVRSP
// The limits a failed adapter query is replaced by.
constexpr uint32_t kFallbackCompletionDepth = 0x7FFF, kFallbackReceiveDepth = 0x7FDF, kFallbackInitiatorDepth = 0x7F5F;

// Upper-case digits without a 0x prefix or padding, so 0x102 gives "102". A 32-bit value needs at
// most eight digits and the terminator, which fit in the 16 bytes.
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

std::string Name(plat::NdStatus s) { return NdStatusText(s); }

// The fatal form of a line, with the code appended.
void FatalWithCode(const std::string& text, GC_ERROR code) { log::WriteWithCode(log::Level::kFatal, text, code); }

// Gates the SCDA, SCP and key writes in Start and the SCP write in Stop. Any access mode other
// than control or exclusive counts as no control.
bool HasControl(uint32_t accessMode) {
    return accessMode == DEVICE_ACCESS_CONTROL || accessMode == DEVICE_ACCESS_EXCLUSIVE;
}

// A connection key of its own for every Start: never 0, not guessable.
uint32_t NewConnectionKey() {
    // The statics are shared by every HAL in the process. The generator changes its state on each
    // draw, so two streams starting at once must take turns. The seed source has to be declared
    // before the generator that draws from it.
    static std::mutex m;
    static std::random_device seed;
    static std::mt19937 rng(seed());
    std::lock_guard<std::mutex> lock(m);
    // Zero is drawn again, so a caller can rely on a non-zero key. The loop nearly always ends
    // after one draw.
    uint32_t key = 0;
    while (key == 0) key = rng();
    return key;
}

}  // namespace

// Opens nothing and starts no thread. The Network Direct objects first appear in Init, which Start
// runs.
HALGvspRDMA::HALGvspRDMA() = default;

// Wakes a leader waiter first, then stops the removal watch, then tears down. The watch goes
// before RdmaCleanup because its thread may itself ask this HAL to tear down. Both steps also run
// after a Stop, where RdmaCleanup finds its pointers null and skips them.
HALGvspRDMA::~HALGvspRDMA() {
    leader_.Signal();
    CleanupNicStateChangeContext();
    RdmaCleanup();
    streamMode_ = STREAM_MODE_UNKNOWN;
}

// Probes once and keeps the answer: a readable SCP register means GVSP, and a failed read or a
// null hal means GenDC. The call returns success in either case, so a passing communication error
// during the first probe settles the mode as GenDC.
GC_ERROR HALGvspRDMA::GetStreamMode(IHALGev* hal, DeviceHandle* device, uint32_t& mode) {
    if (streamMode_ == STREAM_MODE_UNKNOWN) {
        uint32_t scp = 0;
        streamMode_ = hal && hal->ReadReg(device, kScp, &scp) == GC_ERR_SUCCESS ? STREAM_MODE_GVSP : STREAM_MODE_GENDC;
    }
    mode = streamMode_;
    return GC_ERR_SUCCESS;
}

// Settles the mode without a probe. When called before the first GetStreamMode, that call finds
// the mode known and reads no register.
GC_ERROR HALGvspRDMA::SetGenDCMode() {
    streamMode_ = STREAM_MODE_GENDC;
    return GC_ERR_SUCCESS;
}

// The legacy request is ignored. The work is left to the shared helper of the base HAL, which is
// given this HAL's own cached camera words.
GC_ERROR HALGvspRDMA::ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool /*legacyRequested*/,
                                          bool& extendedId) {
    return HALGvsp::ConfigureExtendedIdSwitchingOn(hal, device, extendedId, versionCache_, capabilityCache_);
}

// Stop and the destructor signal the same object to release a waiter, so a wake-up alone does not
// prove that a leader arrived.
GC_ERROR HALGvspRDMA::WaitForNextLeader(uint64_t timeoutMs) { return leader_.Wait(timeoutMs); }

// Start calls this first, so that a signal left by an earlier run, such as the one Stop gives, is
// not taken for a leader of the new run.
GC_ERROR HALGvspRDMA::ResetWaitForNextLeader() {
    leader_.Reset();
    return GC_ERR_SUCCESS;
}

// Compares the proposed buffer count with the limits of the adapter that carries the control
// connection. If the count is too high, bufferCount is lowered to the largest that fits and an
// error is still returned, so the caller must look at both the code and the changed value.
GC_ERROR HALGvspRDMA::ValidateQPDepthSettings(DeviceHandle* device, uint64_t& bufferCount) {
    const char* kFunction = "HALGvspRDMA::ValidateQPDepthSettings";
    // This startup is balanced inside the method, on every path after it succeeds. It is separate
    // from the one Start makes and records in startedUp_, so a new early return here needs its own
    // NdCleanup.
    plat::NdStatus s = plat::NdStartup();
    if (plat::NdFailed(s)) {
        FatalWithCode(
            FormatString("HALGvspRDMA::ValidateQPDepthSettings(): NdStartup Failed. Err: {0}", {Name(s).c_str()}),
            GC_ERR_ERROR);
        return GENTL_RAISE(kFunction, GC_ERR_ERROR, "NdStartup Failed. Err: " + Name(s));
    }
    if (!device || !device->socket) {
        plat::NdCleanup();
        FatalWithCode(FormatString("HALGvspRDMA::ValidateQPDepthSettings():  Failed to to cast phAdapter to "
                                   "AdapterHandle*. Err: {0}",
                                   {Name(s).c_str()}),
                      GC_ERR_INVALID_HANDLE);
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_HANDLE, "failed to cast phAdapter to AdapterHandle*");
    }
    std::unique_ptr<plat::NdAdapter> adapter;
    // The adapter is chosen by the local address of the control socket, so the limits belong to
    // the NIC that Start will open for the same device.
    s = plat::NdOpenAdapter(plat::kNdAdapterInterfaceId, device->socket->Local(), &adapter);
    if (plat::NdFailed(s)) {
        plat::NdCleanup();
        FatalWithCode(FormatString("HALGvspRDMA::ValidateQPDepthSettings():  Failed to open adapter. Err: {0}",
                                   {Name(s).c_str()}),
                      GC_ERR_INVALID_ADDRESS);
        log::Write(log::Level::kFatal, "GenTL::HALGvspRDMA::ValidateQPDepthSettings() Confirm the NIC supports RDMA.");
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_ADDRESS, "Failed to open adapter. Err: " + Name(s));
    }
    plat::NdAdapterInfo info;
    uint32_t size = sizeof info;
    s = adapter->Query(&info, &size);
    // A failed query is logged but does not end the check. The fallback limits take the place of
    // all three fields used below.
    if (plat::NdFailed(s)) {
        log::ErrorWithCode(FormatString("HALGvspRDMA::ValidateQPDepthSettings(): Failed to query adapter. Err: {0}",
                                        {Name(s).c_str()}),
                           GC_ERR_ERROR);
        info.maxCompletionQueueDepth = kFallbackCompletionDepth;
        info.maxReceiveQueueDepth = kFallbackReceiveDepth;
        info.maxInitiatorQueueDepth = kFallbackInitiatorDepth;
    }
    // The adapter object is released before the layer that made it is shut down. Only the copied
    // numbers in info are used from here on.
    adapter.reset();
    plat::NdCleanup();
    // One depth serves both receive and send sides of the queue pair, so the smaller of the two
    // limits decides.
    const uint64_t q = std::min(info.maxReceiveQueueDepth, info.maxInitiatorQueueDepth);
    const uint64_t c = info.maxCompletionQueueDepth;
    const uint64_t n = bufferCount;
    // With the fallback limits c is 32767 and q is 32607. For 8191 buffers, 4 * n is 32764 and 2 *
    // n is 16382, so both fit. For 8192 buffers, 4 * n is 32768, and the count is lowered to
    // min(8191, 16303) = 8191.
    if (4 * n <= c && 2 * n <= q) return GC_ERR_SUCCESS;
    const uint64_t m = std::min(c / 4, q / 2);
    bufferCount = m;
    return GENTL_RAISE(
        "GenTL::HALGvspRDMA::ValidateQPDepthSettings", GC_ERR_RESOURCE_IN_USE,
        "Proposed numBuffers: [" + std::to_string(n) + "] > max rdma buffers: [" + std::to_string(m) + "]");
}

// Two reads are needed because the register's place differs by camera: the first gives the base of
// the extended bootstrap area, the second reads the size at base + 4. With a base of 0x10000 the
// size comes from 0x10004. The value is passed on without a range check.
GC_ERROR HALGvspRDMA::GetGenDCDescriptorSize(IHALGev* hal, DeviceHandle* device, uint32_t& size) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    uint32_t base = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, kExtendedBootstrapAddress, &base); rc) {
        log::Error("HALGvspRDMA::GetGenDCDescriptorSize(): Failed to read ext Address. Error: " + std::to_string(rc));
        return PushError(
            rc, "HALGvspRDMA::GetGenDCDescriptorSize(): Failed to read ext Address. Err: " + std::to_string(rc));
    }
    if (const GC_ERROR rc = hal->ReadReg(device, base + kDescriptorSizeOffset, &size); rc) {
        log::Error("HALGvspRDMA::GetGenDCDescriptorSize(): Failed to read GenDC Desc Size. Error: " +
                   std::to_string(rc));
        return PushError(
            rc, "HALGvspRDMA::GetGenDCDescriptorSize(): Failed to read GenDC Desc Size. Err: " + std::to_string(rc));
    }
    return GC_ERR_SUCCESS;
}

// Works in two stages: first the camera's registers, then the host's Network Direct objects and
// threads. A failure in the first stage returns directly, as no Network Direct object has been
// made yet. From NdStartup on, a reported failure goes through Stop, which undoes whatever was
// built.
GC_ERROR HALGvspRDMA::Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    ResetWaitForNextLeader();
    uint32_t mode = 0;
    GetStreamMode(hal, device, mode);
    ClearNicContext(nicContext_);
    // Zero stands for "not read yet", so a register that really holds 0 is read again at each
    // Start. A non-zero capability word is kept across Stop, while the configuration word below is
    // not.
    if (capabilityCache_ == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspCapability, &capabilityCache_); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start ReadReg " + std::to_string(kGvspCapability) + " with err", rc);
            return rc;
        }
    }
    if (configurationCache_ == 0) {
        if (const GC_ERROR rc = hal->ReadReg(device, kGvspConfiguration, &configurationCache_); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start ReadReg " + std::to_string(kGvspConfiguration) + " with err", rc);
            return rc;
        }
    }
    if (!device || !device->socket) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // The local endpoint takes the control socket's address with port 0, so the stream uses the
    // same NIC without claiming a port number here. The stored address is already in network byte
    // order, while the remote one is converted from host order.
    local_ = plat::Ipv4Endpoint{device->socket->Local().addressNbo, 0};
    device_ = plat::Ipv4Endpoint::FromHostOrder(device->socket->Remote().HostAddress(), kRdmaPort);
    if (streamMode_ == STREAM_MODE_GVSP) {
        // Only GVSP mode negotiates a packet size. The chosen size is written back into the
        // caller's config.
        if (const GC_ERROR rc = ConfigureRdmaPacketSize(hal, device, local_, config.packetSize); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start Failed to auto-set RDMA MTU", rc);
            return PushError(rc, "GenTL::HALGvsp::Start Failed to auto-set RDMA MTU with err: " + std::to_string(rc));
        }
    }
    // Without control of the device, Start ends here, before the stream destination, the port or
    // the key is written.
    if (!HasControl(config.deviceAccessMode)) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (streamMode_ == STREAM_MODE_GVSP) {
        // The destination address goes in before the port, because a non-zero port is what opens a
        // GigE Vision stream channel.
        if (const GC_ERROR rc = hal->WriteReg(device, kScda, local_.HostAddress()); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCDA", rc);
            return rc;
        }
        if (const GC_ERROR rc = hal->WriteReg(device, kScp, kRdmaPort); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCP", rc);
            return rc;
        }
    }
    // Drawn in both modes, since Connect sends it in its private data either way. Only GenDC mode
    // also writes it to the camera, and that has to happen before Connect presents the same value.
    key_ = NewConnectionKey();
    if (streamMode_ == STREAM_MODE_GENDC) {
        if (configurationCache_ != 0) {
            // Swaps the protocol selection and leaves the other bits as read: 0x08000001 becomes
            // 0x04000001. A configuration word of 0 skips the write altogether.
            configurationCache_ = (configurationCache_ & ~kConfigGvsp) | kConfigGvrsp;
            if (const GC_ERROR rc = hal->WriteReg(device, kGvspConfiguration, configurationCache_); rc) {
                log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg 2400 with err", rc);
                return rc;
            }
        }
        uint32_t base = 0;
        if (const GC_ERROR rc = hal->ReadReg(device, kExtendedBootstrapAddress, &base); rc) {
            log::Error("HALGvspRDMA::Start(): Failed to read ext Address. Error: " + std::to_string(rc));
            return PushError(rc, "HALGvspRDMA::Start(): Failed to read ext Address. Err: " + std::to_string(rc));
        }
        if (const GC_ERROR rc = hal->WriteReg(device, base + kScrckeyOffset, key_); rc) {
            log::ErrorWithCode("GenTL::HALGvsp::Start WriteReg SCRCKEY", rc);
            return rc;
        }
    }
    // An earlier tear-down leaves this flag set. It must be cleared before the threads below
    // start, or the disconnect watch would end its wait at once.
    stop_ = false;
    const plat::NdStatus s = plat::NdStartup();
    if (plat::NdFailed(s)) {
        log::ErrorWithCode(FormatString("HALGvspRDMA::Start():  NdStartup Failed. Err: {0}", {Name(s).c_str()}),
                           GC_ERR_ERROR);
        Stop(hal, device, config.packetSize, config.deviceAccessMode);
        return GENTL_RAISE("GenTL::HALGvspRDMA::Start", GC_ERR_ERROR,
                           "HALGvspRDMA::Start():  NdStartup Failed. Err: " + Name(s));
    }
    // Set only after a successful startup, so that RdmaCleanup calls NdCleanup exactly when there
    // is a startup to balance.
    startedUp_ = true;
    struct Step {
        std::function<GC_ERROR()> run;
        const char* text;
    };
    // The order follows the dependencies: the completion queue and connector need the adapter and
    // file from Init, the queue pair needs the completion queue, and Connect needs both queue pair
    // and connector. Polling starts before the connection is made, so it is already running when
    // the first results can arrive. The lambdas hold references to locals and are run only inside
    // this call.
    const Step steps[] = {
        {[&] { return Init(local_); }, "HALGvsp::Start(): Init Failed."},
        {[&] { return CreateCQ(config.rdmaCompletionQueueDepth); }, "HALGvsp::Start(): CreateCQ Failed."},
        {[&] { return CreateConnector(); }, "HALGvsp::Start(): CreateConnector Failed."},
        {[&] { return CreateQueuePair(config.rdmaQueuePairDepth, 1, 0); }, "HALGvsp::Start(): CreateQueuePair Failed."},
        {[&] { return StartCQPollingThread(); }, nullptr},
        {[&] { return Connect(local_, device_, key_); }, "HALGvsp::Start(): Connect Failed."},
        {[&] { return CompleteConnect(); }, "HALGvsp::Start(): CompleteConnect Failed."},
        {[&] { return StartDisconnectThread(); }, nullptr},
    };
    for (const Step& step : steps) {
        const GC_ERROR rc = step.run();
        // A step without a text is one whose result is not acted on. Adding a text to such a step
        // makes its failure end Start.
        if (rc == GC_ERR_SUCCESS || !step.text) continue;
        log::ErrorWithCode(step.text, rc);
        // Stop's own result is dropped, so the caller gets the code of the step that failed.
        Stop(hal, device, config.packetSize, config.deviceAccessMode);
        return PushError(rc, step.text);
    }
    return GC_ERR_SUCCESS;
}

// Makes the objects that all later steps build on. If it fails half way, what was already created
// stays in the members until RdmaCleanup releases it.
GC_ERROR HALGvspRDMA::Init(const plat::Ipv4Endpoint& local) {
    creditCount_ = 0;
    outOfCredits_ = false;
    plat::NdStatus s = plat::NdOpenAdapter(plat::kNdAdapterInterfaceId, local, &adapter_);
    if (plat::NdFailed(s)) {
        FatalWithCode(FormatString("GenTL::HALGvspRDMA::Init() Failed to open adapter. Err: {0}", {Name(s).c_str()}),
                      GC_ERR_INVALID_ADDRESS);
        log::Write(log::Level::kFatal, "GenTL::HALGvspRDMA::Init() Confirm the NIC supports RDMA.");
        return GENTL_RAISE("GenTL::HALGvspRDMA::Init", GC_ERR_INVALID_ADDRESS,
                           "HALGvspRDMA::Init(): Failed to open adapter. Err: " + Name(s));
    }
    // Each kind of request has its own record and event, because one overlapped record can serve
    // only one pending request at a time. They exist before any connector does, so code that finds
    // a connector can use disconnect_.
    registration_ = std::make_unique<plat::NdOverlapped>(plat::Event::Create());
    notification_ = std::make_unique<plat::NdOverlapped>(plat::Event::Create());
    watch_ = std::make_unique<plat::NdOverlapped>(plat::Event::Create());
    disconnect_ = std::make_unique<plat::NdOverlapped>(plat::Event::Create());
    s = adapter_->CreateOverlappedFile(&file_);
    if (plat::NdFailed(s)) {
        FatalWithCode(
            FormatString("GenTL::HALGvspRDMA::Init() Failed to create overlapped file.. Err: {0}", {Name(s).c_str()}),
            GC_ERR_ERROR);
        return GENTL_RAISE("GenTL::HALGvspRDMA::Init", GC_ERR_ERROR,
                           "HALGvspRDMA::Init(): Failed to create overlapped file. Err: " + Name(s));
    }
    return GC_ERR_SUCCESS;
}

// Needs the adapter and overlapped file from Init. The queue made here takes the results of both
// receives and sends, so its depth has to cover the two together.
GC_ERROR HALGvspRDMA::CreateCQ(uint32_t depth) {
    const plat::NdStatus s =
        adapter_->CreateCompletionQueue(plat::kNdCompletionQueueInterfaceId, file_.get(), depth, 0, 0, &cq_);
    if (!plat::NdFailed(s)) return GC_ERR_SUCCESS;
    log::ErrorWithCode(FormatString("GenTL::HALGvspRDMA::CreateCQ() Failed to create cq. Err: {0}", {Name(s).c_str()}),
                       GC_ERR_ERROR);
    return GENTL_RAISE("GenTL::HALGvspRDMA::CreateCQ", GC_ERR_ERROR,
                       "HALGvspRDMA::CreateCQ Failed to create CQ. Err: " + Name(s));
}

// Only creates the object. Binding to the local address and connecting happen in Connect.
GC_ERROR HALGvspRDMA::CreateConnector() {
    const plat::NdStatus s = adapter_->CreateConnector(plat::kNdConnectorInterfaceId, file_.get(), &connector_);
    if (!plat::NdFailed(s)) return GC_ERR_SUCCESS;
    log::ErrorWithCode(
        FormatString("GenTL::HALGvspRDMA::CreateConnector() Failed to create connector. Err: {0}", {Name(s).c_str()}),
        GC_ERR_ERROR);
    return GENTL_RAISE("GenTL::HALGvspRDMA::CreateConnector", GC_ERR_ERROR,
                       "HALGvspRDMA::CreateConnector(): Failed to create connector. Err: " + Name(s));
}

// The same completion queue is passed for receives and sends, and the same depth and
// scatter-gather count for both directions. Start asks for one entry per request and no inline
// data. With a depth of 300, up to 600 requests can be outstanding, all completing into one queue.
GC_ERROR HALGvspRDMA::CreateQueuePair(uint32_t depth, uint32_t sgeCount, uint32_t inlineSize) {
    const plat::NdStatus s = adapter_->CreateQueuePair(plat::kNdQueuePairInterfaceId, cq_.get(), cq_.get(), nullptr,
                                                       depth, depth, sgeCount, sgeCount, inlineSize, &qp_);
    if (!plat::NdFailed(s)) return GC_ERR_SUCCESS;
    log::ErrorWithCode(
        FormatString("GenTL::HALGvspRDMA::CreateQueuePair() Failed to create QP. Err: {0}", {Name(s).c_str()}),
        GC_ERR_ERROR);
    return GENTL_RAISE("GenTL::HALGvspRDMA::CreateQueuePair", GC_ERR_ERROR,
                       "HALGvspRDMA::CreateQueuePair(): Failed to create QP. Err: " + Name(s));
}

// Blocks until the request has completed, with no time limit and without looking at the stop flag.
// Use it only for requests that are sure to end.
plat::NdStatus HALGvspRDMA::Await(plat::NdOverlapped& record) { return plat::NdGetOverlappedResult(&record, true); }

// Binds to the local address, then connects the queue pair and waits for the outcome, so the
// caller's thread is held until the peer has answered or the attempt has failed. The key is only
// read.
GC_ERROR HALGvspRDMA::Connect(const plat::Ipv4Endpoint& local, const plat::Ipv4Endpoint& device, uint32_t& key) {
    const char* kFunction = "GenTL::HALGvspRDMA::Connect";
    plat::NdStatus s = connector_->Bind(local);
    if (plat::NdFailed(s)) {
        const std::string text = "HALGvspRDMA::Connect(): Failed to bind queue pair to local address. Err: ";
        log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
        return GENTL_RAISE(kFunction, GC_ERR_ERROR, text + Name(s));
    }
    // The 20 bytes of private data are the 8-byte tag, a 0x01 at byte 8, zeros up to byte 15 and
    // the key in bytes 16 to 19.
    uint8_t data[20] = {'G', 'E', 'V', '_', 'R', 'D', 'M', 'A', 0x01};
    // The key is sent with its high byte first, whatever the host's byte order: 0x12345678 becomes
    // 12 34 56 78.
    for (int i = 0; i < 4; ++i) data[16 + i] = uint8_t(key >> (24 - 8 * i));
    s = connector_->Connect(qp_.get(), device, 0, 0, data, sizeof data, registration_.get());
    if (s == plat::kNdPending) {
        const plat::NdStatus done = Await(*registration_);
        if (plat::NdFailed(done)) {
            const std::string text = "HALGvspRDMA::Connect(): GetOverlappedResult failed. Err: ";
            log::ErrorWithCode(text + Name(done), GC_ERR_ERROR);
            return GENTL_RAISE(kFunction, GC_ERR_ERROR, text + Hex(uint32_t(done)));
        }
    } else if (plat::NdFailed(s)) {
        const std::string text = "HALGvspRDMA::Connect(): Failed to connect queue pair to listening peer. Err: ";
        log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
        return GENTL_RAISE(kFunction, GC_ERR_ERROR, text + Name(s));
    }
    return GC_ERR_SUCCESS;
}

// The second half of the handshake, valid only after Connect has succeeded. It can reuse
// registration_ because Connect has already waited for its own request on that record.
GC_ERROR HALGvspRDMA::CompleteConnect() {
    const char* kFunction = "GenTL::HALGvspRDMA::CompleteConnect";
    plat::NdStatus s = connector_->CompleteConnect(registration_.get());
    if (s == plat::kNdPending) s = Await(*registration_);
    if (!plat::NdFailed(s)) return GC_ERR_SUCCESS;
    const std::string text = "HALGvspRDMA::CompleteConnect(): Failed to complete connection request. Err: ";
    log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
    return GENTL_RAISE(kFunction, GC_ERR_ERROR, text + Hex(uint32_t(s)));
}

GC_ERROR HALGvspRDMA::StartDisconnectThread() {
    // A repeated call keeps the running thread. Assigning a new thread over a joinable one would
    // end the process through std::terminate.
    if (!disconnectThread_.joinable()) disconnectThread_ = std::thread([this] { DisconnectThread(); });
    return GC_ERR_SUCCESS;
}

// Watches for the end of the connection and then sets the stop flag, which also ends the other
// loops that test it. It leaves all objects in place: RdmaCleanup joins this thread and so cannot
// run on it.
void HALGvspRDMA::DisconnectThread() {
    if (!watch_ || !watch_->event) return;
    const plat::NdStatus s = connector_->NotifyDisconnect(watch_.get());
    if (s == plat::kNdPending) {
        // The connection's end, or the tear-down's stop flag, whichever comes first.
        plat::WaitResult w = plat::WaitResult::kTimedOut;
        // Waits on the event in 50 ms steps instead of calling Await, which would not see the stop
        // flag. If the flag is already set on entry, no wait takes place and w keeps its timed-out
        // value, so the log line shows 102 rather than 0.
        while (!stop_ && (w = watch_->event->Wait(std::chrono::milliseconds(50))) == plat::WaitResult::kTimedOut) {
        }
        log::Info("HALGvspRDMA::DisconnectThread(): Terminating connection. Res: " +
                  Hex(w == plat::WaitResult::kSignalled ? 0 : 0x102));
    } else if (plat::NdFailed(s)) {
        FatalWithCode(FormatString("HALGvspRDMA::DisconnectThread(): Failed. Err: {0}", {Name(s).c_str()}),
                      GC_ERR_ERROR);
        // When the watch could not be armed, the thread ends without setting the stop flag, so the
        // stream goes on without a disconnect watch.
        return;
    } else {
        log::Write(log::Level::kFatal, "HALGvspRDMA::DisconnectThread(): Terminating connection");
    }
    stop_ = true;
}

// Ends the connection but releases nothing and joins no thread; that is left to RdmaCleanup. The
// lock is held while the request completes, so the connector cannot be released under it. Without
// a connector, before Start or after a tear-down, the call fails with an invalid-handle error.
GC_ERROR HALGvspRDMA::FireDisconnect() {
    std::lock_guard<std::mutex> lock(cleanupMutex_);
    if (!connector_) {
        log::ErrorWithCode("HALGvspRDMA::FireDisconnect(): Failed.", GC_ERR_INVALID_HANDLE);
        return GENTL_RAISE("GenTL::HALGvspRDMA::FireDisconnect", GC_ERR_INVALID_HANDLE,
                           "HALGvspRDMA::FireDisconnect(): Failed.");
    }
    plat::NdStatus s = connector_->Disconnect(disconnect_.get());
    if (s == plat::kNdPending) {
        s = Await(*disconnect_);
        if (plat::NdFailed(s)) {
            const std::string text = "HALGvspRDMA::FireDisconnect(): GetOverlappedResult failed. Err: ";
            log::ErrorWithCode(text + Hex(uint32_t(s)), GC_ERR_ERROR);
            return GENTL_RAISE("GenTL::HALGvspRDMA::FireDisconnect", GC_ERR_ERROR, text + Hex(uint32_t(s)));
        }
    } else if (plat::NdFailed(s)) {
        const std::string text = "HALGvspRDMA::FireDisconnect(): Failed. Err: ";
        log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
        return GENTL_RAISE("GenTL::HALGvspRDMA::FireDisconnect", GC_ERR_ERROR, text + Name(s));
    }
    return GC_ERR_SUCCESS;
}

// Threads that were never started are skipped. It must not run on one of the three threads, as a
// thread cannot join itself. The stop flag has to be set first, or the join may not return.
void HALGvspRDMA::JoinThreads() {
    for (std::thread* t : {&disconnectThread_, &workerThread_, &cqThread_})
        if (t->joinable()) t->join();
}

// Can be called repeatedly and after a Start that failed part way, since each object is tested
// before use. Failures are logged and the tear-down goes on. The lock is held across the joins, so
// a HAL thread that called this or FireDisconnect would deadlock.
void HALGvspRDMA::RdmaCleanup() {
    std::lock_guard<std::mutex> lock(cleanupMutex_);
    if (connector_) {
        // The disconnect comes first, while the queue pair and the threads still exist, and is
        // waited for before anything is released.
        plat::NdStatus s = connector_->Disconnect(disconnect_.get());
        if (s == plat::kNdPending) s = Await(*disconnect_);
        if (plat::NdFailed(s))
            log::ErrorWithCode(
                "HALGvspRDMA::RdmaCleanup(): Failed to disconnect queue pair from listening peer. Err: " + Name(s),
                GC_ERR_ERROR);
    }
    stop_ = true;
    // From here on no HAL thread touches the queues or the Network Direct objects, which is what
    // allows the steps below to release them.
    JoinThreads();
    if (qp_) {
        // Flush ends the requests still posted. Their results land in the completion queue, which
        // is why that queue is drained afterwards and released later.
        if (const plat::NdStatus s = qp_->Flush(); plat::NdFailed(s))
            log::ErrorWithCode("HALGvspRDMA::RdmaCleanup(): Flush failed. Err: " + Name(s), GC_ERR_ERROR);
        qp_.reset();
    }
    if (cq_) {
        plat::NdStatus s = cq_->CancelOverlappedRequests();
        if (plat::NdFailed(s))
            log::ErrorWithCode("HALGvspRDMA::RdmaCleanup(): CancelOverlappedRequests failed. Err: " + Name(s),
                               GC_ERR_ERROR);
        plat::NdResult r;
        // Takes the leftover results one by one and discards them until none is returned. Their
        // contexts point into the record lists, so they are removed before the records are
        // deregistered.
        while (cq_->GetResults(&r, 1) == 1) {
        }
    }
    // The three queues hold plain pointers into the record lists, so they are emptied before
    // DeRegisterAllMemory takes those records away.
    completed_.Clear();
    ready_.Clear();
    credits_.Clear();
    DeRegisterAllMemory();
    // Children go before parents: queue and connector first, then the file they were created with,
    // then the adapter. The overlapped records follow, once nothing is left that could complete
    // into them.
    cq_.reset();
    connector_.reset();
    file_.reset();
    adapter_.reset();
    registration_.reset();
    notification_.reset();
    watch_.reset();
    disconnect_.reset();
    if (startedUp_) {
        // Cleared before the call, so a failing NdCleanup is logged once and not tried again by
        // the next tear-down.
        startedUp_ = false;
        if (const plat::NdStatus s = plat::NdCleanup(); plat::NdFailed(s))
            log::ErrorWithCode("HALGvspRDMA::RdmaCleanup(): NdCleanup failed. Err: " + Name(s), GC_ERR_ERROR);
    }
}

// Closes the camera's stream channel where this host has control, then tears down the host side.
// The host side is released even if the camera refuses the write. The packet size is not used.
GC_ERROR HALGvspRDMA::Stop(IHALGev* hal, DeviceHandle* device, uint32_t /*packetSize*/, uint32_t deviceAccessMode) {
    if (!hal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (streamMode_ == STREAM_MODE_GVSP && HasControl(deviceAccessMode)) {
        const GC_ERROR rc = hal->WriteReg(device, kScp, 0);
        // A timeout is logged and Stop carries on to return success, so a camera that no longer
        // answers can still be stopped. Any other write error is returned, after the host side has
        // been released.
        if (rc == GC_ERR_TIMEOUT) {
            log::ErrorWithCode("GenTL::HALGvsp::Stop WriteReg Timed out SCP", rc);
        } else if (rc != GC_ERR_SUCCESS) {
            log::ErrorWithCode("GenTL::HALGvsp::Stop WriteReg SCP", rc);
            CleanupNicStateChangeContext();
            RdmaCleanup();
            std::lock_guard<std::mutex> lock(recordMutex_);
            retired_.clear();
            return rc;
        }
    }
    // The removal watch is stopped before the tear-down, so that no notification can start a
    // second one alongside it.
    CleanupNicStateChangeContext();
    RdmaCleanup();
    {
        // The stream's threads are joined: no region handed out is read any more.
        std::lock_guard<std::mutex> lock(recordMutex_);
        retired_.clear();
    }
    // Releases a thread still waiting for a leader, as none will come now. Start resets the signal
    // before the next run.
    leader_.Signal();
    // Makes the next Start read the configuration register again instead of building on a word the
    // camera may have changed since.
    configurationCache_ = 0;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
