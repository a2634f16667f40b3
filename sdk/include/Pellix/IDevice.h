#pragma once
// Pellix::IDevice: an opened camera as SDK users see it. Made by the system's
// CreateDevice, destroyed by its DestroyDevice (which stops the stream first). The
// slot order of the operations is part of the library's interface: users call them
// by their place, so it never changes.
//
// Failures: GenICam exceptions (a failed producer call names its GenTL code).

#include <Pellix/PellixExport.h>

#include <GenApi/INodeMap.h>

#include <cstddef>
#include <cstdint>

class IImageCallback;

namespace Pellix {

class IBuffer;
class IImage;
class ICompressedImage;

// One external-trigger edge of an event-based sensor.
struct EvsTriggerEvent {
    uint8_t id = 0;          // trigger channel, 0 to 15
    uint8_t polarity = 0;    // 0 or 1
    uint64_t timestamp = 0;  // event time in microseconds
    uint64_t blockId = 0;
};

class PELLIX_API IDevice {
public:
    IDevice(const IDevice&);
    // Copies nothing.
    IDevice& operator=(const IDevice&);

    // The connection flag the producer's control-protocol layer keeps for the
    // opened device. Throws a GenICam exception when the producer cannot answer.
    virtual bool IsConnected() = 0;
    // Starts acquisition on the stream the stream choice picks, with numBuffers
    // buffers.
    virtual void StartStream(size_t numBuffers) = 0;
    virtual void StopStream() = 0;
    // Waits at most timeoutMs for the next delivered buffer; the caller hands it
    // back with RequeueBuffer.
    virtual IImage* GetImage(uint64_t timeoutMs) = 0;
    virtual ICompressedImage* GetCompressedImage(uint64_t timeoutMs) = 0;
    virtual IBuffer* GetBuffer(uint64_t timeoutMs) = 0;
    virtual void RequeueBuffer(IBuffer* buffer) = 0;
    virtual void WaitForNextLeader(uint64_t timeoutMs) = 0;
    virtual void ResetWaitForNextLeader() = 0;
    // The camera's event messages into its node map.
    virtual void InitializeEvents() = 0;
    virtual void DeinitializeEvents() = 0;
    virtual void WaitOnEvent(uint64_t timeoutMs) = 0;
    // Node maps, owned by the device: the camera's, the producer's device module's,
    // the chosen stream's, and the host interface's (null once that interface has
    // been closed; it dies with the interface).
    virtual GenApi::INodeMap* GetNodeMap() = 0;
    virtual GenApi::INodeMap* GetTLDeviceNodeMap() = 0;
    virtual GenApi::INodeMap* GetTLStreamNodeMap() = 0;
    virtual GenApi::INodeMap* GetTLInterfaceNodeMap() = 0;
    virtual void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) = 0;
    // Image callbacks (owned by the user), called on the device's callback thread.
    virtual void RegisterImageCallback(IImageCallback* callback) = 0;
    virtual bool DeregisterImageCallback(IImageCallback* callback) = 0;
    virtual bool DeregisterAllImageCallbacks() = 0;
    virtual EvsTriggerEvent GetNextEvsTriggerEvent(uint64_t timeoutMs) = 0;
    // Writes the camera's description to "<DeviceSerialNumber>.xml".
    virtual void DownloadXml() = 0;
    virtual ~IDevice();

protected:
    IDevice();
};

}  // namespace Pellix
