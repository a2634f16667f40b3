// Pellix::Device: the stream choice's node map and the stream start (both forms).
#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <limits>
#include <string>

#include "sdk/device/Device.h"
#include "sdk/device/StreamChoice.h"
#include "sdk/device/StreamStart.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/SdkLog.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kStart = "Pellix::Device::StartStream";
// These two numbers must equal kTcp and kEventSensor in StreamChoice.cpp, whose result they are
// compared with.
constexpr uint32_t kTcpStream = 1;
constexpr uint32_t kEventSensorStream = 3;
constexpr int64_t kTcpPacketSize = 9000;
// A request for an automatic count, not a real one. It passes the tests for 0 and for fewer than
// 2, and is replaced once the final payload size is known.
constexpr size_t kAutomaticCount = std::numeric_limits<size_t>::max();

const std::string kLegacyText =
    "Device Stream Protocol node is not set to 'Legacy' while Transport Stream Protocol is being used! "
    "\t\t\t\t\t\t"
    "Consider updating device to firmware that supports GigE Vision 3.0 or set Device Stream Protocol to 'Legacy'";

// The caller passes its own __LINE__, so the error points at the check that failed.
[[noreturn]] void Refuse(ExceptionClass cls, const std::string& text, int line) {
    ThrowOwnCheck(cls, text, kFile, kStart, line);
}

// Returns the symbolic name as a std::string copy, so it does not depend on the lifetime of
// GenApi's temporary string.
std::string EntryName(GenApi::INodeMap* map, const char* name) {
    GenApi::CEnumerationPtr e = map->GetNode(name);
    return e->GetCurrentEntry(false, false)->GetSymbolic().c_str();
}

// The step's checks of the camera's and the producer's stream protocols.
void CheckProtocols(TLDevice* device, GenApi::INodeMap* remote, GenApi::INodeMap* tlDevice) {
    // Without an available DeviceStreamProtocol node there is nothing to compare, and both checks
    // are skipped.
    if (!GenApi::IsAvailable(tlDevice->GetNode("DeviceStreamProtocol"))) return;
    const std::string protocol = EntryName(tlDevice, "DeviceStreamProtocol");
    if (protocol == "GVRSP" && !streamchoice::IsGvrspStreamable(device))
        Refuse(ExceptionClass::InvalidArgument, "Cannot force GVRSP because it is not supported on current connection",
               __LINE__);
    if (!GenApi::IsAvailable(remote->GetNode("TransportStreamProtocol"))) return;
    const std::string transport = EntryName(remote, "TransportStreamProtocol");
    // For example, "Automatic" with a camera set to "TCP" is refused, while "Legacy" with "TCP" or
    // "Automatic" with "UDP" passes.
    if (protocol != "Legacy" && (transport == "RDMA" || transport == "TCP")) {
        LogError(kLegacyText.c_str());
        Refuse(ExceptionClass::InvalidArgument, kLegacyText, __LINE__);
    }
}

// The producer's own payload size, for the streams that define one.
uint64_t ProducerPayloadSize(TLDataStream* stream, uint64_t cameraPayload) {
    GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_BOOL8;
    uint8_t defines = 0;
    size_t size = 1;
    (void)stream->DSGetInfo(GenTL::STREAM_INFO_DEFINES_PAYLOADSIZE, &type, &defines, &size);
    // The first query's result is ignored on purpose: if it fails and leaves `defines` at 0, the
    // camera's size stands. If only the second query fails, `payload` stays 0 and StartStream
    // refuses it.
    if (!defines) return cameraPayload;
    type = GenTL::INFO_DATATYPE_SIZET;
    uint64_t payload = 0;
    size = sizeof payload;
    (void)stream->DSGetInfo(GenTL::STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
    return payload;
}

// The part count of a multipart image, kept within what the camera's height allows;
// 1 when multipart is off.
int64_t PartCount(GenApi::INodeMap* tlDevice, GenApi::INodeMap* stream, GenApi::INodeMap* remote, int64_t height) {
    GenApi::INode* enable = tlDevice->GetNode("StreamMultipartEnable");
    if (!GenApi::IsAvailable(enable)) return 1;
    GenApi::CBooleanPtr on(enable);
    if (!on.IsValid() || !on->GetValue(false, false)) return 1;
    GenApi::CIntegerPtr parts = stream ? stream->GetNode("StreamMultipartNumParts") : nullptr;
    if (!GenApi::IsImplemented(parts)) return 1;
    int64_t count = parts->GetValue(false, false);
    // Tested before the division below, which a height of 0 would break.
    if (height < 1) Refuse(ExceptionClass::InvalidArgument, "Height must be 1 or greater", __LINE__);
    GenApi::CIntegerPtr heightNode = remote->GetNode("Height");
    // With a Height maximum of 3000 and a current height of 900, the integer division allows 3
    // parts; a request for 5 is then cut to 3.
    const auto maximum =
        static_cast<int64_t>(static_cast<uint64_t>(heightNode->GetMax()) / static_cast<uint64_t>(height));
    if (count > maximum) {
        LogWarning(("Number of parts selected for multipart greater than maximum allowed. Setting number of parts to "
                    "maximum: " +
                    std::to_string(maximum))
                       .c_str());
        // The corrected count is written back to the node, so the producer's setting agrees with
        // the payload size StartStream computes from it.
        SetNodeValue<int64_t>(stream, "StreamMultipartNumParts", maximum);
        count = maximum;
    } else if (count == 0) {
        LogWarning("Number of parts cannot be 0. Setting number of parts to minimum value 1");
        SetNodeValue<int64_t>(stream, "StreamMultipartNumParts", int64_t{1});
        count = 1;
    }
    return count;
}

}  // namespace

// Works out the stream anew on each call, so the map follows the current camera and producer
// settings. It leaves currentStream_ alone.
GenApi::INodeMap* Device::GetTLStreamNodeMap() {
    if (streams_.empty())
        ThrowOwnCheck(ExceptionClass::LogicalError, "Device has no available streams", kFile,
                      "Pellix::Device::GetTLStreamNodeMap", __LINE__);
    const uint32_t stream =
        streamchoice::GetStreamNumber(tlDevice_, GetNodeMap(), GetTLDeviceNodeMap(), streams_.size());
    return GetStreamNodeMap(static_cast<int>(stream));
}

// Chooses the stream, prepares the packet size for TCP and hands over to the numbered form. It
// does not take stateMutex_ itself: the numbered form locks it, and a std::mutex cannot be locked
// twice by one thread.
void Device::StartStream(size_t numBuffers) {
    if (streams_.empty())
        ThrowOwnCheck(ExceptionClass::LogicalError, "Device has no available streams", kFile, kStart, __LINE__);
    RefuseInsideCallback(kStart);
    currentStream_ = streamchoice::GetStreamNumber(tlDevice_, GetNodeMap(), GetTLDeviceNodeMap(), streams_.size());
    const uint32_t stream = currentStream_;
    // The camera's own size is saved once: a start while a TCP start runs (refused
    // later) must not save the 9000 of the running one over it.
    bool savedHere = false;
    if (stream == kTcpStream && streams_.size() >= 2) {
        // -1 means that nothing is saved. With a camera at 1500, the first TCP start saves 1500
        // and writes 9000; if that start fails, 1500 is written back and the field returns to -1.
        if (savedPacketSize_ == -1) {
            savedPacketSize_ = GetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize");
            savedHere = true;
        }
        SetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize", kTcpPacketSize);
    }
    try {
        if (stream == kEventSensorStream)
            StartStreamEVS(static_cast<int>(stream), numBuffers);
        else
            StartStream(static_cast<int>(stream), numBuffers);
    } catch (...) {
        // A failed TCP start gives the camera its packet size back, so the next one
        // saves the camera's own value and not 9000.
        if (savedHere) {
            try {
                SetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize", savedPacketSize_.load());
            } catch (const GenICam::GenericException&) {
                // the start's own failure is the one reported
            }
            savedPacketSize_ = -1;
        }
        throw;
    }
}

// Does the checks first, then announces buffers, registers the event, locks the camera's transport
// parameters, and starts the producer's engine and the camera in that order. stateMutex_ is held
// throughout, so a numbered StopStream cannot run in between.
void Device::StartStream(int streamNumber, size_t numBuffers) {
    RefuseInsideCallback(kStart);
    std::lock_guard<std::mutex> state(stateMutex_);
    if (numBuffers == 0)
        Refuse(ExceptionClass::InvalidArgument, "Number of acquisition buffers must be 1 or greater", __LINE__);
    GenApi::INodeMap* remote = GetNodeMap();
    if (!remote) Refuse(ExceptionClass::Runtime, "Node map not present", __LINE__);
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams_.size())
        Refuse(ExceptionClass::Runtime, "error indexing a stream!", __LINE__);
    GenApi::INodeMap* tlDevice = GetTLDeviceNodeMap();
    GenApi::CIntegerPtr payloadNode = remote->GetNode("PayloadSize");
    GenApi::CIntegerPtr heightNode = remote->GetNode("Height");
    uint64_t payload = static_cast<uint64_t>(payloadNode->GetValue(false, false));
    const int64_t height = heightNode->GetValue(false, false);
    CheckProtocols(tlDevice_, remote, tlDevice);

    currentStream_ = streamchoice::GetStreamNumber(tlDevice_, remote, tlDevice, streams_.size());
    GenApi::INodeMap* chosenMap = GetStreamNodeMap(static_cast<int>(currentStream_.load()));
    const GenICam::gcstring mode = GetNodeValue<GenICam::gcstring>(chosenMap, "StreamBufferHandlingMode");
    // Only this mode needs a second buffer; a count of 1 is accepted for the others.
    if (numBuffers < 2 && mode == "OldestFirstOverwrite")
        Refuse(ExceptionClass::InvalidArgument,
               "Number of acquisition buffers must be 2 or greater for OldestFirstOverwrite mode", __LINE__);

    StreamInfo* info = streams_[static_cast<size_t>(streamNumber)];
    TLDataStream* stream = info->GetTLDataStream();
    // The order of these four lines matters: the producer's size replaces the camera's, zero is
    // refused, the part count multiplies it, and only then is the automatic count computed. With
    // 1,000,000 bytes and 3 parts, each buffer gets 3,000,000.
    payload = ProducerPayloadSize(stream, payload);
    if (payload == 0) Refuse(ExceptionClass::InvalidArgument, "Payload size must be 1 or greater", __LINE__);
    payload *= static_cast<uint64_t>(PartCount(tlDevice, chosenMap, remote, height));
    if (numBuffers == kAutomaticCount) numBuffers = CalculateAutoNumberOfBuffers(remote, payload);

    // Each failing producer call gives back what the start announced, then reports
    // its own failure (the cleanup leaves the producer's text in place).
    const auto failWithCleanup = [&](GenTL::GC_ERROR rc, const char* what, const char* call, int line) {
        CleanupAnnouncedBuffersOnStartFailure(info);
        ThrowGenTLError(rc, what, kFile, kStart, call, line);
    };
    // The producer allocates each buffer itself. If queueing fails for i = 2, three buffers are
    // already announced, and the cleanup has to cover the unqueued one too.
    for (size_t i = 0; i < numBuffers; ++i) {
        GenTL::BUFFER_HANDLE buffer = nullptr;
        GenTL::GC_ERROR rc = stream->DSAllocAndAnnounceBuffer(payload, nullptr, &buffer);
        if (rc != GenTL::GC_ERR_SUCCESS)
            failWithCleanup(rc, "Unable to prepare internal buffer", "DSAllocAndAnnounceBuffer", __LINE__);
        rc = stream->DSQueueBuffer(buffer);
        if (rc != GenTL::GC_ERR_SUCCESS)
            failWithCleanup(rc, "Unable to queue internal buffer", "DSQueueBuffer", __LINE__);
    }
    PassResendParameters(stream, remote);

    GenTL::EVENT_HANDLE event = nullptr;
    // Registered before the engine starts, so no delivered buffer can come before its event
    // exists.
    GenTL::GC_ERROR rc = stream->GCRegisterEvent(GenTL::EVENT_NEW_BUFFER, &event);
    if (rc != GenTL::GC_ERR_SUCCESS)
        failWithCleanup(rc, "Unable to register new buffer events", "GCRegisterEvent, EVENT_NEW_BUFFER", __LINE__);
    // GetBuffer copies this slot under the same mutex, so it sees either the whole wrapper or
    // null.
    const auto setSlot = [&](std::shared_ptr<TLEvent> wrapper) {
        std::lock_guard<std::mutex> events(eventMutex_);
        newBufferEvents_[static_cast<size_t>(streamNumber)] = std::move(wrapper);
    };
    setSlot(std::make_shared<TLEvent>(event));

    // From here a failure takes back what this start set up: the callback thread it
    // started, the event and its wrapper, the buffers; then the failure is reported.
    bool startedThread = false;
    // Runs in reverse order of the setup: the thread ends before the event and buffers go. A
    // callback thread that was already running is left alone, because this start did not create
    // it.
    const auto undo = [&] {
        if (startedThread) StopCallbackThread();
        (void)stream->GCUnregisterEvent(GenTL::EVENT_NEW_BUFFER);
        setSlot(nullptr);
        CleanupAnnouncedBuffersOnStartFailure(info);
    };
    GenApi::CCommandPtr acquisitionStart;
    try {
        // Set before the engine and the camera start, so the transport parameters stay fixed while
        // streaming; StopStream unlocks them.
        GenApi::CIntegerPtr locked = remote->GetNode("TLParamsLocked");
        locked->SetValue(1, true);
        acquisitionStart = remote->GetNode("AcquisitionStart");
        {
            std::lock_guard<std::mutex> callbacks(callbackMutex_);
            // joinable() keeps a second start from launching another callback thread. The check
            // and the launch share one lock, so the callback list cannot change between them.
            if (!imageCallbacks_.empty() && !callbackThread_.joinable()) {
                StartCallbackThreadLocked();
                startedThread = true;
            }
        }
    } catch (...) {
        undo();
        throw;
    }
    rc = stream->DSStartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, numBuffers);
    if (rc != GenTL::GC_ERR_SUCCESS) {
        undo();
        ThrowGenTLError(rc, "Unable to start acquisition", kFile, kStart, "DSStartAcquisition", __LINE__);
    }
    // The camera starts last, when buffers are queued and the engine runs, so its first frame has
    // somewhere to go. Without read-write access no command is sent, and the host side alone is
    // started.
    if (IsReadWriteAccess(tlDevice)) acquisitionStart->Execute(true);
}

}  // namespace Pellix
