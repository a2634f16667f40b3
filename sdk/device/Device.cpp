/*
 * Builds the object for an opened camera and takes it down again, with simple queries and the
 * current-stream forwarders between. Construction makes the device module's node map, reads the
 * camera's description through the remote port, makes the camera's node map from it, opens the
 * streams and adds the chunk adapter. Pieces are stored in members as they are made, so
 * ReleaseBuilt can undo a half-built object as well as a whole one. Teardown goes from the users
 * of a resource to the resource, with the device handle last.
 */
#include "sdk/device/Device.h"

#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeCallback.h>
#include <GenApi/Pointer.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sdk/device/UrlInfo.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/NodeMapUtility.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/system/MakeDevice.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr uint32_t kMultipartStream = 4;
// A description longer than this is no camera's: its URL is refused before the
// buffer is allocated.
constexpr uint32_t kMaxDescriptionLength = 64u << 20;
constexpr double kErcLinkSpeedLimit = 312500000.0;

// The caller owns the new wrapper. BuildDeviceNodeMap stores it in the device's member at once, so
// ReleaseBuilt frees it when a later step throws.
TLBase* GetRemotePort(TLDevice* device) {
    GenTL::PORT_HANDLE port = nullptr;
    const GenTL::GC_ERROR rc = device->DevGetPort(&port);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get remote device", kFile, PELLIX_ANONYMOUS_FUNCTION("GetRemotePort"),
                        "DevGetPort", __LINE__);
    return new TLBase(port);
}

// The description's bytes at the address and length of the URL's third and fourth
// pieces, read in one GCReadPort.
std::unique_ptr<uint8_t[]> ReadXML(TLBase* port, UrlInfo info, size_t& size) {
    constexpr const char* kFunction = PELLIX_ANONYMOUS_FUNCTION("ReadXML");
    if (!port) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Module is null", kFile, kFunction, __LINE__);
    size_t pos = 0;
    // Each GetToken moves pos past the piece it returns, so the two unused results are still
    // needed to reach the numbers. In Local:cam.xml;F0F00000;3BF the address is hex F0F00000 and
    // the length hex 3BF, 959 bytes.
    GetToken(info.url, ":", pos);  // scheme
    GetToken(info.url, ";", pos);  // file name
    const uint32_t address = HexStringToUInt(GetToken(info.url, ";", pos));
    const uint32_t length = HexStringToUInt(GetToken(info.url, ";", pos));
    if (length == 0 || length > kMaxDescriptionLength)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Description length out of range", kFile, kFunction, __LINE__);
    auto data = std::make_unique<uint8_t[]>(length);  // zero-filled
    // Goes in as the buffer's capacity and comes back as the number of bytes read, which is the
    // size the factory is given.
    size = length;
    const GenTL::GC_ERROR rc = port->GCReadPort(address, data.get(), &size);
    if (rc != GenTL::GC_ERR_SUCCESS) {
        data.reset();
        ThrowGenTLError(rc, "Unable to read port", kFile, kFunction, "GCReadPort", __LINE__);
    }
    return data;
}

// Event-based sensors on a slow link: the event rate is capped to what the link
// carries (link speed / 6.25 / 1e6). Nothing here may stop the device's creation.
void ConfigureEventRateControl(GenApi::INodeMap* map) {
    try {
        if (!map->GetNode("EventFormat")) return;
        GenApi::CIntegerPtr linkSpeed = map->GetNode("DeviceLinkSpeed");
        // A node the map lacks gives a null pointer, for which IsReadable is false, so a missing
        // feature ends the function quietly.
        if (!GenApi::IsReadable(linkSpeed)) return;
        const double speed = static_cast<double>(linkSpeed->GetValue(false, false));
        if (!(speed < kErcLinkSpeedLimit)) return;
        GenApi::CFloatPtr rateLimit = map->GetNode("ErcRateLimit");
        if (!GenApi::IsWritable(rateLimit) || !GenApi::IsReadable(rateLimit)) return;
        const double limit = speed / 6.25 / 1000000.0;
        // A link speed of 125000000 gives a limit of 20. A lower limit already set is kept, and
        // the limit is in place before the control is enabled.
        if (rateLimit->GetValue(false, false) > limit) rateLimit->SetValue(limit, true);
        GenApi::CBooleanPtr enable = map->GetNode("ErcEnable");
        if (GenApi::IsWritable(enable)) enable->SetValue(true, true);
    } catch (const GenICam::GenericException&) {
        // what was set before stays set
    }
}

// Streams opened before a failure stay in the list, which is the device's own member, so the
// constructor's cleanup closes them.
void EnumerateStreams(TLDevice* device, std::vector<StreamInfo*>& streams) {
    constexpr const char* kFunction = PELLIX_ANONYMOUS_FUNCTION("EnumerateStreams");
    if (!device) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Device is null", kFile, kFunction, __LINE__);
    uint32_t count = 0;
    GenTL::GC_ERROR rc = device->DevGetNumDataStreams(&count);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get number of datastreams", kFile, kFunction, "DevGetNumDataStreams", __LINE__);
    for (uint32_t i = 0; i < count; ++i) {
        GenTL::DS_HANDLE handle = nullptr;
        // The id is the index as decimal text, so id, stream number and list position agree.
        const std::string id = std::to_string(i);
        rc = device->DevOpenDataStream(id.c_str(), &handle);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to open datastream", kFile, kFunction, "DevOpenDataStream", __LINE__);
        auto wrapper = std::make_unique<TLDataStream>(handle);
        try {
            streams.push_back(new StreamInfo(wrapper.get()));
        } catch (...) {
            (void)wrapper->DSClose();  // not listed: closed here
            throw;
        }
        wrapper.release();  // the list's entry holds it
    }
}

// Highest stream number first, each fully released before the next.
void DestroyStreams(std::vector<StreamInfo*>& streams) {
    while (!streams.empty()) {
        StreamInfo* info = streams.back();
        TLDataStream* wrapper = info->GetTLDataStream();
        streams.pop_back();
        (void)wrapper->DSClose();
        delete wrapper;
        delete info;
    }
}

void BuildDeviceNodeMap(OwnedNodeMap& nodeMap, TLBase*& remotePortModule, TLDevice* device, Port& remotePort,
                        std::vector<StreamInfo*>& streams, std::vector<std::shared_ptr<TLEvent>>& newBufferEvents,
                        std::vector<std::shared_ptr<TLEvent>>& triggerEvents, GenApi::CNodeMapFactory& chunkFactory,
                        std::string& description) {
    if (nodeMap) return;
    remotePortModule = GetRemotePort(device);
    const UrlInfo info = GetUrlInfo(remotePortModule);
    size_t size = 0;
    std::unique_ptr<uint8_t[]> data = ReadXML(remotePortModule, info, size);
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, data.get(), size, GenApi::CacheUsage_Automatic, false);
    try {
        // The chunk part is taken out before the description data is released below. ChunkData is
        // tried only when extracting ChunkDataControl fails.
        chunkFactory = factory.ExtractSubtree("ChunkDataControl", false);
    } catch (const GenICam::GenericException&) {
        try {
            chunkFactory = factory.ExtractSubtree("ChunkData", false);
        } catch (const GenICam::GenericException&) {
            // no chunk subtree: chunk buffers get no chunk node map
        }
    }
    nodeMap.reset(factory.CreateNodeMap("Device", false));
    if (!factory.IsPreprocessed()) factory.Preprocess();
    factory.ReleaseCameraDescriptionFileData();
    // The text kept is the factory's output, not the bytes read from the camera, and is what
    // DownloadXml writes.
    description = factory.ToXml().c_str();
    data.reset();
    // The port needs its module before the map is connected, because the map's register accesses
    // then go through it; ConfigureEventRateControl below already reads and writes the camera that
    // way.
    remotePort.module = remotePortModule;
    ConnectNodeMap(*nodeMap, &remotePort, nullptr, "Pellix::Device::Device");
    EnumerateStreams(device, streams);
    newBufferEvents.assign(streams.size(), nullptr);
    triggerEvents.assign(streams.size(), nullptr);
    ConfigureEventRateControl(nodeMap.get());
}

}  // namespace

IDevice* MakeDevice(TLDevice* tlDevice, Interface* owningInterface) { return new Device(tlDevice, owningInterface); }

Device::Device(TLDevice* tlDevice, Interface* owningInterface) : tlDevicePort_(tlDevice) {
    std::lock_guard<std::mutex> state(stateMutex_);
    tlDevice_ = tlDevice;
    remotePortModule_ = nullptr;
    try {
        tlDeviceNodeMap_ = CreateNodeMap(tlDevice_, &tlDevicePort_);
        interface_ = owningInterface;
        BuildDeviceNodeMap(nodeMap_, remotePortModule_, tlDevice_, remotePort_, streams_, newBufferEvents_,
                           triggerEvents_, chunkFactory_, description_);
        streamStops_.assign(streams_.size(), 0);
        chunkAdapter_ = new GenApi::CChunkAdapterGEV(nodeMap_.get(), -1);
        // Multipart features, decided once: a line-scan camera gets them.
        GenApi::CEnumerationPtr scanType = nodeMap_->GetNode("DeviceScanType");
        if (GenApi::IsImplemented(scanType) && GenApi::IsReadable(scanType)) {
            if (GenApi::IEnumEntry* entry = scanType->GetCurrentEntry(false, false)) {
                const bool lineScan = entry->GetSymbolic() == "Linescan";
                SetNodeValue<bool>(tlDeviceNodeMap_.get(), "MultipartFeaturesImplementedEnable", lineScan);
                if (lineScan) RegisterMultipartCallback();
            }
        }
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so what was built so far has
        // to be released here.
        ReleaseBuilt();
        throw;  // the creator closes the handle
    }
}

Device::~Device() {
    // Ended before anything is freed, since a pass of that thread takes a buffer from a stream and
    // hands it back.
    StopCallbackThread();  // the system stops the stream first; this is for the rest
    std::lock_guard<std::mutex> state(stateMutex_);
    ReleaseBuilt();
    // Closed last, because the streams and the device module's node map released above work
    // through this module. The result is dropped, as a destructor has no caller to report to.
    if (tlDevice_) {
        (void)tlDevice_->DevClose();
        delete tlDevice_;
        tlDevice_ = nullptr;
    }
}

// Each step accepts a member that was never built, so construction may fail at any point. The
// order matters: the chunk adapter lets go of the camera's node map while it exists, the multipart
// callback is deregistered before its map is destroyed, and both maps go before the remote port's
// wrapper, which remotePort_ points to.
void Device::ReleaseBuilt() {
    if (chunkAdapter_) {
        chunkAdapter_->DetachNodeMap();
        delete chunkAdapter_;
        chunkAdapter_ = nullptr;
    }
    ReleaseEventObjects();
    if (multipartCallback_ != 0) {
        GenApi::Deregister(multipartCallback_);
        multipartCallback_ = 0;
    }
    nodeMap_.reset();
    tlDeviceNodeMap_.reset();
    delete remotePortModule_;  // its handle is not closed
    remotePortModule_ = nullptr;
    {
        std::lock_guard<std::mutex> events(eventMutex_);
        while (!newBufferEvents_.empty()) newBufferEvents_.pop_back();  // the last first
        while (!triggerEvents_.empty()) triggerEvents_.pop_back();
    }
    DestroyStreams(streams_);
}

void Device::RegisterMultipartCallback() {
    GenApi::INodeMap* map = GetTLDeviceNodeMap();
    if (!map) return;
    GenApi::INode* node = map->GetNode("StreamMultipartEnable");
    if (!node || !GenApi::IsAvailable(node)) return;
    GenApi::CBooleanPtr enable(node);  // another kind: GenApi's null-pointer exception
    // With cbPostInsideLock the handler runs after the change while the node map's lock is still
    // held. The handle is kept so that ReleaseBuilt can deregister it; 0 means none is registered.
    multipartCallback_ =
        GenApi::Register(enable->GetNode(), *this, &Device::OnStreamMultipartEnableChanged, GenApi::cbPostInsideLock);
}

void Device::OnStreamMultipartEnableChanged(GenApi::INode*) {
    // Without a multipart stream the number stays one of the list's.
    if (streams_.size() > kMultipartStream) currentStream_ = kMultipartStream;
    // With 6 streams, numbers 0 to 4 are invalidated and 5 is left alone; with one stream, only 0.
    // The size test also keeps GetStreamNodeMap from throwing inside the callback.
    for (size_t i = 0; i <= kMultipartStream && i < streams_.size(); ++i)
        if (GenApi::INodeMap* map = GetStreamNodeMap(static_cast<int>(i))) map->InvalidateNodes();
}

void Device::ClearInterface() {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    interface_ = nullptr;
}

Interface* Device::GetInterface() {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    return interface_;
}

GenApi::INodeMap* Device::GetTLInterfaceNodeMap() {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    return interface_ ? interface_->GetNodeMap() : nullptr;
}

// Asks the producer on each call and caches nothing. A failed query throws instead of counting as
// disconnected.
bool Device::IsConnected() {
    GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_BOOL8;
    uint8_t connected = 0;
    size_t size = 1;
    const GenTL::GC_ERROR rc = tlDevice_->DevGetInfo(GenTL::DEVICE_INFO_IS_CONNECTED, &type, &connected, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get info about device connection status", kFile, "Pellix::Device::IsConnected",
                        "DeviceGetInfo", __LINE__);
    return connected != 0;
}

GenApi::INodeMap* Device::GetNodeMap() { return nodeMap_.get(); }
GenApi::INodeMap* Device::GetTLDeviceNodeMap() { return tlDeviceNodeMap_.get(); }

GenApi::INodeMap* Device::GetStreamNodeMap(int streamNumber) {
    // The sign is tested before the cast, which would turn -1 into a huge index. With no streams,
    // every number is refused.
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams_.size())
        ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kFile, "Pellix::Device::GetStreamNodeMap",
                      __LINE__);
    return streams_[static_cast<size_t>(streamNumber)]->GetNodeMap();
}

void Device::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) {
    const GenTL::GC_ERROR rc = tlDevice_->DevSendActionCommand(deviceKey, groupKey, groupMask, actionTime);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Failed to issue action command", kFile, "Pellix::Device::SendActionCommand",
                        "DeviceSendActionCommand", __LINE__);
}

void Device::DownloadXml() {
    const auto fail = [] {
        ThrowOwnCheck(ExceptionClass::Runtime, "Unable to download XML", kFile, "Pellix::Device::DownloadXml",
                      __LINE__);
    };
    GenApi::INodeMap* map = GetTLDeviceNodeMap();
    if (!map) fail();
    GenApi::CStringPtr serialNode = map->GetNode("DeviceSerialNumber");
    if (!GenApi::IsReadable(serialNode)) fail();
    const std::string serial = serialNode->GetValue(false, false).c_str();
    // The serial becomes the file name, so one with a path separator or a colon is refused and the
    // file stays in the working directory: 12345678 gives 12345678.xml.
    if (serial.empty() || serial.find_first_of("\\/:") != std::string::npos) fail();
    // The bytes unchanged (no line-end conversion); a failed write or close is a
    // failed download, not a shortened file reported as saved.
    std::FILE* file = std::fopen((serial + ".xml").c_str(), "wb");
    if (!file) fail();
    const bool written = std::fwrite(description_.data(), 1, description_.size(), file) == description_.size();
    // Closed even after a short write, so the handle is not leaked. Buffered bytes may fail to
    // reach the disk only at this point, hence the separate result.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) fail();
}

namespace {
// Without this test a device with no streams would pass on 0, the initial current stream number,
// which would index nothing.
void RequireStreams(const std::vector<StreamInfo*>& streams, const char* function) {
    if (streams.empty())
        ThrowOwnCheck(ExceptionClass::LogicalError, "Device has no available streams", kFile, function, __LINE__);
}
}  // namespace

// The public forms over the current stream; the stream-number forms are in
// DeviceGetBuffer.cpp and DeviceRequeue.cpp.
IImage* Device::GetImage(uint64_t timeoutMs) {
    RequireStreams(streams_, "Pellix::Device::GetImage");
    // The stream number is passed as a copy, so a switch of the current stream during the wait
    // reaches only later calls. The forwarders below work the same way.
    return GetImage(static_cast<int>(currentStream_.load()), timeoutMs);
}
ICompressedImage* Device::GetCompressedImage(uint64_t timeoutMs) {
    RequireStreams(streams_, "Pellix::Device::GetCompressedImage");
    return GetCompressedImage(static_cast<int>(currentStream_.load()), timeoutMs);
}
IBuffer* Device::GetBuffer(uint64_t timeoutMs) {
    RequireStreams(streams_, "Pellix::Device::GetBuffer");
    return GetBuffer(static_cast<int>(currentStream_.load()), timeoutMs);
}
void Device::RequeueBuffer(IBuffer* buffer) {
    RequireStreams(streams_, "Pellix::Device::RequeueBuffer");
    RequeueBuffer(static_cast<int>(currentStream_.load()), buffer);
}
void Device::WaitForNextLeader(uint64_t timeoutMs) {
    RequireStreams(streams_, "Pellix::Device::WaitForNextLeader");
    WaitForNextLeader(static_cast<int>(currentStream_.load()), timeoutMs);
}
void Device::ResetWaitForNextLeader() {
    RequireStreams(streams_, "Pellix::Device::ResetWaitForNextLeader");
    ResetWaitForNextLeader(static_cast<int>(currentStream_.load()));
}

// Null while the slot is empty; a number outside the list throws std::out_of_range. The raw
// pointer does not keep the wrapper alive, so it is good only while the slot or another holder
// still shares it.
TLEvent* Device::NewBufferEvent(size_t streamNumber) {
    std::lock_guard<std::mutex> events(eventMutex_);
    return newBufferEvents_.at(streamNumber).get();
}

TLEvent* Device::TriggerEvent(size_t streamNumber) {
    std::lock_guard<std::mutex> events(eventMutex_);
    return triggerEvents_.at(streamNumber).get();
}

// The list passed in must be one that the event mutex guards, and the stream number must be in
// range, as the index is not checked. A null wrapper empties the slot. When the slot held the last
// reference, the old wrapper is destroyed with the mutex held, so its destructor must not need
// that mutex.
void Device::SetEventSlot(std::vector<std::shared_ptr<TLEvent>>& slots, size_t streamNumber,
                          std::shared_ptr<TLEvent> wrapper) {
    std::lock_guard<std::mutex> events(eventMutex_);
    slots[streamNumber] = std::move(wrapper);  // an earlier wrapper goes once its last user is done
}

}  // namespace Pellix
