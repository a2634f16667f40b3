#pragma once
// Pellix::Device: the SDK's one implementation of IDevice, an opened camera. Made by
// the system's CreateDevice over the device module the producer has just opened,
// deleted by its DestroyDevice.
//
// Built: the device module's node map; the camera's own node map from the
// description its remote port's URL names; every data stream of the device module,
// open for the device's whole life (stream number = position in the list); the
// chunk adapter and the line-scan multipart set-up; the connection state, action
// commands and the description's download; the link to the interface that opened
// the device; requeueing delivered buffers and the leader waits (DeviceRequeue.cpp,
// no device lock). Stream choice, start, images, callbacks, events and trigger
// events come later: their operations throw LogicalErrorException "Not
// implemented" (source "Device"), and past its empty-list check StopStream does
// nothing.
//
// Ownership: the device owns the wrapper (its destructor closes the handle with
// DevClose), the remote port's wrapper (never closed: GenTL has no port close), the
// node maps, the stream records and their wrappers, the event wrappers and the
// adapters. The interface is borrowed: the Interface clears the link when it goes.
// Threads: any thread may call in; there is no thread of the device yet.
//   state mutex     construction and destruction (and later the starts and stops)
//   callback mutex  the image-callback list
//   link mutex      the interface link alone, never held with another
// The node maps, the stream list and the wrappers are fixed from construction to
// destruction and read without a lock. The current stream number is atomic: the
// multipart callback writes it on the thread that writes the node.
// Lock order: the system's inner mutex, then the link mutex; state before callback.
// Failures: GenICam exceptions in the device's form "<Class>: <text> (Device,
// <function>)" or the GenTL translation. A constructor that throws has released
// what it built, but leaves the device wrapper and its open handle to the caller.

#include <Pellix/IDevice.h>

#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/EventAdapterGEV.h>
#include <GenApi/INodeMap.h>
#include <GenApi/NodeMapFactory.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/foundation/TLEvent.h"
#include "sdk/system/Interface.h"
#include "sdk/system/InterfaceMember.h"
#include "sdk/system/StreamInfo.h"

namespace Pellix {

class Device : public IDevice, public InterfaceMember {
public:
    Device(TLDevice* tlDevice, Interface* owningInterface);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool IsConnected() override;
    void StartStream(size_t numBuffers) override;
    void StopStream() override;
    IImage* GetImage(uint64_t timeoutMs) override;
    ICompressedImage* GetCompressedImage(uint64_t timeoutMs) override;
    IBuffer* GetBuffer(uint64_t timeoutMs) override;
    void RequeueBuffer(IBuffer* buffer) override;
    void WaitForNextLeader(uint64_t timeoutMs) override;
    void ResetWaitForNextLeader() override;
    void InitializeEvents() override;
    void DeinitializeEvents() override;
    void WaitOnEvent(uint64_t timeoutMs) override;
    GenApi::INodeMap* GetNodeMap() override;
    GenApi::INodeMap* GetTLDeviceNodeMap() override;
    GenApi::INodeMap* GetTLStreamNodeMap() override;
    // The owning interface's node map read under the link mutex, so the interface
    // cannot be destroyed between reading the link and its map; null without an
    // interface. The map dies with the interface.
    GenApi::INodeMap* GetTLInterfaceNodeMap() override;
    void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) override;
    void RegisterImageCallback(IImageCallback* callback) override;
    bool DeregisterImageCallback(IImageCallback* callback) override;
    bool DeregisterAllImageCallbacks() override;
    EvsTriggerEvent GetNextEvsTriggerEvent(uint64_t timeoutMs) override;
    // Writes the kept description text, byte for byte, to "<DeviceSerialNumber>.xml"
    // in the working directory.
    void DownloadXml() override;

    // Stream-number forms; the stream number indexes the device's stream list.
    // GetStreamNodeMap refuses a number outside it ("error indexing a stream!").
    virtual GenApi::INodeMap* GetStreamNodeMap(int streamNumber);
    virtual void StartStream(int streamNumber, size_t numBuffers);
    virtual void StopStream(int streamNumber);
    virtual ICompressedImage* GetCompressedImage(int streamNumber, uint64_t timeoutMs);
    virtual IImage* GetImage(int streamNumber, uint64_t timeoutMs);
    virtual IBuffer* GetBuffer(int streamNumber, uint64_t timeoutMs);
    virtual void RequeueBuffer(int streamNumber, IBuffer* buffer);
    virtual void WaitForNextLeader(int streamNumber, uint64_t timeoutMs);
    virtual void ResetWaitForNextLeader(int streamNumber);
    virtual void ImageCallbackThread();
    // The interface link (see InterfaceMember): cleared once, never set again.
    void ClearInterface() override;
    Interface* GetInterface() override;
    virtual void StartStreamEVS(int streamNumber, size_t numBuffers);
    virtual void StopStreamEVS(int streamNumber);

    // For tests: the stream number the public forms use, and the chunk subtree.
    uint32_t CurrentStreamNumber() const { return currentStream_; }
    GenApi::CNodeMapFactory& ChunkNodeMapFactory() { return chunkFactory_; }

private:
    void RegisterMultipartCallback();
    void OnStreamMultipartEnableChanged(GenApi::INode* node);
    // Destruction steps 3 to 11 (also the failure path of construction).
    void ReleaseBuilt();

    std::vector<TLEvent*> triggerEvents_;
    TLDevice* tlDevice_ = nullptr;
    TLBase* remotePortModule_ = nullptr;
    Interface* interface_ = nullptr;  // guarded by interfaceMutex_
    GenApi::INodeMap* tlDeviceNodeMap_ = nullptr;
    GenApi::INodeMap* nodeMap_ = nullptr;
    Port tlDevicePort_;
    Port remotePort_;
    std::vector<StreamInfo*> streams_;
    std::vector<TLEvent*> newBufferEvents_;
    TLEvent* remoteEvent_ = nullptr;
    GenApi::CEventAdapterGEV* eventAdapter_ = nullptr;
    GenApi::CChunkAdapterGEV* chunkAdapter_ = nullptr;
    GenApi::CNodeMapFactory chunkFactory_;
    std::mutex interfaceMutex_;
    std::mutex stateMutex_;
    std::mutex callbackMutex_;
    std::vector<IImageCallback*> imageCallbacks_;  // guarded by callbackMutex_
    std::thread callbackThread_;
    std::atomic<bool> running_{false};
    std::string description_;
    int64_t savedPacketSize_ = -1;
    std::atomic<uint32_t> currentStream_{0};
    GenApi::CallbackHandleType multipartCallback_ = 0;
};

}  // namespace Pellix
