#pragma once
// Pellix::Device: the SDK's one implementation of IDevice, an opened camera. Made by
// the system's CreateDevice over the device module the producer has just opened,
// deleted by its DestroyDevice.
//
// Built so far: the device module's wrapper and its transport-layer node map, and
// the link to the interface that opened the device. The stream-number forms, the
// camera's own node map, events, streams and callbacks come later; until then their
// operations throw LogicalErrorException "Not implemented" (source "Device"), and
// StopStream does nothing.
//
// Ownership: the device owns the wrapper (its destructor closes the handle with
// DevClose) and the node map. The interface is borrowed: the link is cleared by the
// Interface when it goes first.
// Threads: the link mutex guards the link alone and is never held with another of
// the device's mutexes; the state mutex serialises construction and destruction.
// Lock order: the system's inner mutex, then the link mutex.
// Failures: a constructor that throws leaves the wrapper and its open handle to the
// caller.

#include <Pellix/IDevice.h>

#include <GenApi/INodeMap.h>

#include <mutex>

#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/system/Interface.h"
#include "sdk/system/InterfaceMember.h"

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
    void DownloadXml() override;

    // Stream-number forms; the stream number indexes the device's stream list.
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

private:
    TLDevice* tlDevice_ = nullptr;
    TLBase* remotePortModule_ = nullptr;
    Interface* interface_ = nullptr;  // guarded by interfaceMutex_
    GenApi::INodeMap* tlDeviceNodeMap_ = nullptr;
    GenApi::INodeMap* nodeMap_ = nullptr;
    Port tlDevicePort_;
    std::mutex interfaceMutex_;
    std::mutex stateMutex_;
};

}  // namespace Pellix
